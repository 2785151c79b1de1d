/*
 * Registers and unregisters the plug-in with the add-on manager and keeps the add-on root folder.
 * VantorSrv_Register and VantorSrv_Unregister share Exchange. It serializes the record with
 * SerializeVantorData, sends it as a command line over the manager's pipe with
 * BRIXCmdMgr_SendCommand, and reads the manager's status from the reply with ReadReply. It returns
 * 1 when no status can be read. VantorSrv_GetPathInfo sets the root that AddonRoot returns, and
 * GetInstallPath then adds a trailing backslash; the root stays empty until one of them succeeds.
 */
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"

#include "platform/LastError.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/pipe_Server.h"
#include "zelk/common/pipe_Util.h"
#include "zelk/common/util_brix_cmdHandler.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"VantorSrvRegistration";
constexpr int TRACE = 68;
constexpr int FAILURE = 87;

// Returned by reference, so VantorSrv_GetPathInfo and GetInstallPath change the one copy that
// AddonRoot reads.
std::u16string& AddonRootFolder()
{
    static std::u16string root;
    return root;
}

// How the two exchanges differ.
struct CExchange {
    const char16_t* function;
    std::int32_t messageId;
    const char16_t* command;
    std::int32_t replyId;
    // Registration traces its failures and the reply at the trace level;
    // removal traces the reply only, at the failure level.
    bool registering;
};

// Each exchange names its own message id, command and expected reply id; Exchange uses nothing
// else to tell them apart.
const CExchange REGISTER = {u"VantorSrv_Register", VANTOR_REGISTER_MESSAGE, u"vantormgr_VANTOR_PLUGIN_REGISTER",
                            VANTOR_REGISTER_REPLY, true};
const CExchange UNREGISTER = {u"VantorSrv_Unregister", VANTOR_UNREGISTER_MESSAGE, u"vantormgr_VANTOR_PLUGIN_UNREGISTER",
                              VANTOR_UNREGISTER_REPLY, false};

// A null list is written as count 0, so the message never announces entries it does not carry. A
// negative count is written as it is, with no entries.
template <typename Entry, typename Write>
void WriteList(CIPCMsgBuffer& message, std::int32_t count, const Entry* entries, Write write)
{
    if (!entries)
        count = 0;
    message << count;
    for (std::int32_t i = 0; i < count; ++i)
        write(entries[i]);
}

// The add-on manager's status from its reply.
std::int32_t ReadReply(const CExchange& exchange, CIPCMsgBuffer& reply)
{
    const int replyLevel = exchange.registering ? TRACE : FAILURE;
    std::int32_t replyId = 0;
    reply >> replyId;
    WriteDebugLog(replyLevel, SOURCE, __LINE__, u"iMsgReplyID(%d)", replyId);
    // A reply with another id yields 1 at once; the status and text are read only after the id
    // matches.
    if (replyId != exchange.replyId) {
        if (exchange.registering)
            WriteDebugLog(FAILURE, SOURCE, __LINE__, u"Wrong iMsgReplyID(%d)", replyId);
        return 1;
    }
    std::int32_t status = 0;
    reply >> status;
    WriteDebugLog(replyLevel, SOURCE, __LINE__, u"iStatusCode(%d)", status);
    const char16_t* text = nullptr;
    // The error text is read and logged even when the status is 0. A reply that ends after the
    // status fails here, and Exchange turns that into 1.
    reply >> text;
    WriteDebugLog(replyLevel, SOURCE, __LINE__, u"strErrMsg(%s)", text);
    return status;
}

std::int32_t Exchange(const CExchange& exchange, const VantorPluginInfo* record)
{
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"==> %s()", exchange.function);
    // A null record returns 1 with no exit line logged.
    if (!record)
        return 1;
    // Starts at 1, so a failed send or an empty reply counts as a failure.
    std::int32_t result = 1;
    try {
        // Message and reply are local to the attempt. An exception from serializing or sending is
        // caught below as well.
        CIPCMsgBuffer message;
        CIPCMsgBuffer reply;
        SerializeVantorData(exchange.messageId, message, *record);
        bool sent = BRIXCmdMgr_SendCommand(exchange.command, message, reply);
        if (sent && reply.Size() > 0)
            result = ReadReply(exchange, reply);
        else if (exchange.registering)
            WriteDebugLog(FAILURE, SOURCE, __LINE__, u"bSuccess(%d) && ipcOutMsgBuffer.BytesUsed(%d)", sent ? 1 : 0,
                          static_cast<int>(reply.Size()));
    } catch (const OS::CException& exception) {
        WriteDebugLog(FAILURE, SOURCE, __LINE__, u"OS::CException occured(%s)", exception.GetDescription().c_str());
        // A reply cut short raises "Out of range", whose code is 0: no success.
        result = exception.GetErrorCode() != 0 ? exception.GetErrorCode() : 1;
    }
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"<== %s(%d)", exchange.function, result);
    return result;
}

} // namespace

const std::u16string& AddonRoot()
{
    return AddonRootFolder();
}

std::int32_t VantorSrv_GetPathInfo()
{
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"==> VantorSrv_GetPathInfo()");
    const std::u16string serverRoot = GetHostServerRootPath();
    // Without the server's folder the add-on root would be "\Addon\", a
    // folder of whatever drive is current.
    const std::u16string root = serverRoot.empty() ? std::u16string() : OS::CombinePath(serverRoot.c_str(), u"\\Addon");
    std::int32_t result = 0;
    // On failure the stored root is left as it was, possibly empty.
    if (root.empty())
        result = static_cast<std::int32_t>(ERROR_PATH_NOT_FOUND);
    else
        AddonRootFolder() = root;
    WriteDebugLog(TRACE, SOURCE, __LINE__, u"<== VantorSrv_GetPathInfo(%d)", result);
    return result;
}

std::int32_t GetInstallPath()
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[GetInstallPath] >>");
    std::int32_t result = VantorSrv_GetPathInfo();
    if (result != 0) {
        WriteDebugLog(5, SOURCE, __LINE__, u"VantorSrv_GetPathInfo failed. err = %d", result);
        return result;
    }
    // The root is not empty here, as VantorSrv_GetPathInfo stores only a non-empty path, so back()
    // has a character to read.
    std::u16string& root = AddonRootFolder();
    if (root.back() != u'\\')
        root += u'\\';
    return 0;
}

void SerializeVantorData(std::int32_t messageId, CIPCMsgBuffer& message, const VantorPluginInfo& record)
{
    // The field order here is the order on the wire. Each list after the fields is a count
    // followed by its entries.
    message << messageId << record.wpszVantorID << record.wpszVersion << record.wpszFolder1 << record.wpszFolder2
            << record.wpszModulePath << record.wpszUninstallCommand;
    WriteList(message, record.iTotalTripleCount, record.pTriples, [&message](const VantorTriple& triple) {
        message << triple.wpszFirst << triple.wpszSecond << triple.iThird;
    });
    WriteList(message, record.iTotalUIExtensionDataCount, record.pUIExtensionData,
              [&message](const VantorUIExtensionData& extension) {
                  // The flags go as 32-bit 0 or 1 values, not in the size of their own type.
                  message << extension.wpszGroupId << extension.wpszExtensionFileName << extension.wpszDescription
                          << static_cast<std::int32_t>(extension.bAllowed ? 1 : 0)
                          << static_cast<std::int32_t>(extension.bUIDeletable ? 1 : 0);
              });
    WriteList(message, record.iTotalLinkCount, record.pLinks,
              [&message](const VantorLink& link) { message << link.wpszLinkName << link.wpszLinkURL; });
}

std::int32_t VantorSrv_Register(const VantorPluginInfo* record)
{
    return Exchange(REGISTER, record);
}

std::int32_t VantorSrv_Unregister(const VantorPluginInfo* record)
{
    return Exchange(UNREGISTER, record);
}

bool BRIXCmdMgr_SendCommand(const char16_t* command, CIPCMsgBuffer& message, CIPCMsgBuffer& reply)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[BRIX Util] ==> BRIXCmdMgr_SendCommand (%s)", command);
    // The reply pipe's name goes into the command line and to the transport, so the answer comes
    // back on that pipe.
    const std::u16string replyPipe = BRIXCmdMgr_MakeReplyPipeName(command);
    brix::CCmdProtocol line;
    line.AppendToken(command).AppendToken(replyPipe.c_str());
    const char zeros[2] = {};
    // Two zero bytes, one UTF-16 NUL, end the caller's message and are counted in the size sent.
    message.Append(zeros, sizeof zeros);
    const DWORD size = message.Size();
    line << size;
    WriteDebugLog(8, SOURCE, __LINE__, u"buffer size(%d)", static_cast<int>(size));
    // The binary message is carried as UTF-16LE text so it fits a text token. The size token
    // counts bytes, while the token's length counts char16_t units, half as many.
    const std::u16string text = FromUtf16LeBytes(std::string_view(reinterpret_cast<const char*>(message.Data()), size));
    line.AppendToken(text.data(), static_cast<std::uint32_t>(text.size()));
    WriteDebugLog(8, SOURCE, __LINE__, u"wstring buffer size(%d)", static_cast<int>(text.size()));

    const std::u16string& request = line.Line();
    CPipeServer server;
    std::u16string replyText;
    // The reply is awaited no longer than the transport's reply time-out, so
    // a silent add-on manager cannot hold its caller.
    bool done = PipeSendAndRecvW(request.data(), static_cast<DWORD>(request.size() * sizeof(char16_t)),
                                 replyPipe.c_str(), VANTOR_MANAGER_PIPE, server, nullptr) &&
                server.FetchCmd(replyText);
    if (done) {
        // The reply text is turned back into its UTF-16LE bytes and appended to reply, which
        // Exchange passes in empty.
        const std::string bytes = Utf16LeBytes(replyText);
        reply.Append(bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    WriteDebugLog(8, SOURCE, __LINE__, u"[BRIX Util] <== BRIXCmdMgr_SendCommand(%s), %d", command, done ? 1 : 0);
    return done;
}
