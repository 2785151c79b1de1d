// The client plug-in's queries of the SDK: whether the add-on manager is
// available and whether the agent may be removed now.
#include <algorithm>
#include <cstring>

#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDKInternal.h"

using namespace ZorPlatform;
using namespace VantorCntSdk;

namespace {

// Trace levels, passed as Trace's first argument.
constexpr int TRACE_DEBUG = 'D';
constexpr int TRACE_WARNING = 'W';
// Size of the buffer the application path is read into. The path itself is not used afterwards.
constexpr size_t APPLICATION_PATH_UNITS = 261;
constexpr char16_t APPLICATION_PATH_VALUE[] = u"Application Path";
constexpr char16_t UNINSTALL_IN_PROGRESS_VALUE[] = u"UninstallInProgress";
// The UninstallInProgress value that means removal is under way. Any other value counts as not.
constexpr DWORD UNINSTALL_IN_PROGRESS = 1;

// The add-on manager's answer to the status query: available exactly when
// the status code in its first four bytes is 100.
bool IsAvailableAnswer(const KIPC_CMD& command)
{
    // Anything other than the expected answer counts as unavailable.
    if (!IsAnswer("IsTRESSAClientBRIXAvailable", command, TRACE_DEBUG))
        return false;
    Trace(TRACE_DEBUG, __LINE__,
          "[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] CNTVantorMgr has successfully responded the status IPC "
          "check. CNTVantorMgr is available.");
    const KIPC_DATA& data = command.IpcInfo.Request.Data;
    // An empty payload or a null data pointer counts as unavailable.
    if (data.dwSize == 0 || !data.pData)
        return false;
    // Little-endian: a shorter answer fills the low bytes, the rest stay zero.
    std::uint8_t bytes[sizeof(std::int32_t)] = {};
    std::memcpy(bytes, data.pData, std::min<size_t>(data.dwSize, sizeof bytes));
    // Example: a one-byte payload 0x64 gives status 100, and the bytes 04 03 02 01 give
    // 0x01020304.
    const std::int32_t status = static_cast<std::int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                                          static_cast<std::uint32_t>(bytes[3]) << 24);
    Trace(TRACE_DEBUG, __LINE__, "[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] CNTVantorMgr status code: %d", status);
    return status == VANTOR_CNT_MANAGER_AVAILABLE;
}

bool AskManager()
{
    KIPC_CMD command{};
    const std::int32_t sent =
        SendIPCCommand("IsTRESSAClientBRIXAvailable", nullptr, command, VANTOR_CNT_CMD_MANAGER_STATUS, 0);
    // A failed send returns before KIPC_FreeCommand, so only a command that was sent is freed.
    if (sent != VANTOR_CNT_OK) {
        Trace(TRACE_WARNING, __LINE__, "[VANTOR Client SDK][SendData] SendIPCCommand failed, Error code:%d", sent);
        return false;
    }
    // The answer is read before the command is freed.
    bool available = IsAvailableAnswer(command);
    if (const DWORD freed = KIPC_FreeCommand(&command, Handle())) {
        Trace(TRACE_DEBUG, __LINE__,
              "[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] KIPC_FreeCommand failed, IPC error code:0x%X", freed);
        // A failure to free overrides an available answer.
        available = false;
    }
    return available;
}

bool IsAntivirusClientInstalled()
{
    char16_t applicationPath[APPLICATION_PATH_UNITS];
    // The client counts as installed only when the read returns 1.
    return GetRegStrSetting(ANTIVIRUS_CLIENT_KEY, APPLICATION_PATH_VALUE, applicationPath, APPLICATION_PATH_UNITS) == 1;
}

bool IsAntivirusClientBeingRemoved()
{
    DWORD inProgress = 0;
    // Both conditions must hold: the read returns 1 and the value equals 1. A missing value counts
    // as not being removed.
    return GetRegDWSetting(VANTOR_KEY, UNINSTALL_IN_PROGRESS_VALUE, inProgress) == 1 &&
           inProgress == UNINSTALL_IN_PROGRESS;
}

bool IsUninstallAllowed()
{
    // Either registry test alone allows removal. The manager is asked only when the client is
    // installed and not being removed.
    if (!IsAntivirusClientInstalled()) {
        Trace(TRACE_DEBUG, __LINE__,
              "[VANTOR Client SDK][IsPLSUninstallOK] TRESSA client does not exist on this mahcine OR had already been "
              "uninstalled from the machine. Allowing plug-in service to uninstall without unregisteration.");
        return true;
    }
    if (IsAntivirusClientBeingRemoved()) {
        Trace(TRACE_DEBUG, __LINE__,
              "[VANTOR Client SDK][IsPLSUninstallOK] TRESSA client is being uninstalled. Allowing plug-in service to "
              "uninstall without unregisteration.");
        return true;
    }
    Trace(TRACE_DEBUG, __LINE__,
          "[VANTOR Client SDK][IsPLSUninstallOK] Check if CNTVantorMgr process is available for unregisteration before "
          "allowing plug-in service to uninstall.");
    // In that case removal is allowed only if the add-on manager answers as available.
    return VantorCNT_IsTRESSAClientBRIXAvailable();
}

} // namespace

bool VantorCNT_IsTRESSAClientBRIXAvailable()
{
    Trace(TRACE_DEBUG, __LINE__,
          "[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] ==> VantorCNT_IsTRESSAClientBRIXAvailable()");
    // The exit trace prints the bool result as 0 or 1.
    const bool available = AskManager();
    Trace(TRACE_DEBUG, __LINE__,
          "[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] <== VantorCNT_IsTRESSAClientBRIXAvailable(%d)", available);
    return available;
}

bool VantorCNT_IsPLUninstallOK()
{
    Trace(TRACE_DEBUG, __LINE__, "[VANTOR Client SDK][IsPLSUninstallOK] ==> VantorCNT_IsPLUninstallOK()");
    const bool allowed = IsUninstallAllowed();
    Trace(TRACE_DEBUG, __LINE__, "[VANTOR Client SDK][IsPLSUninstallOK] <== VantorCNT_IsPLUninstallOK(%d)", allowed);
    return allowed;
}
