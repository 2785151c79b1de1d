/*
 * Loads the sign-on library for a single call of ValidateSSO and frees it before returning. The
 * path is built from the registry's install folder or from the running program's folder. The
 * library is then mapped and loaded, its three entries are looked up, and all three are called in
 * turn with the same arguments. The expiry check's result is returned, the parsed output is
 * dropped and the created response is copied out. Any failure before the calls logs a line and
 * returns 1.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_SSOImp.h"

#include <cstring>
#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"cgi_SSOImp";
constexpr const char16_t* LIBRARY_NAME = u"SSO_PKIHelper.dll";
constexpr const char16_t* SERVER_CGI_FOLDER = u"\\Web_TRESSA\\Web\\CGI\\";
// The install folder as the library lookup reads it, NUL included.
constexpr size_t INSTALL_FOLDER_UNITS = 256;
// The space given to the parse call; what it writes there is not read afterwards.
constexpr int PARSED_SESSION_SIZE = 37;

using IsSessionExpiredEntry = int (*)(const char* firstValue, const char* sessionData, const char* secondValue, int timeout);
using SessionDataEntry = int (*)(const char* firstValue, const char* sessionData, const char* secondValue, char* out);

// The library beside the server's CGI programs; "" (logged) when the
// install folder cannot be read.
std::u16string ServerLibraryPath()
{
    CRegistryKey key;
    DWORD error = key.Open(HKEY_LOCAL_MACHINE, SERVER_INFORMATION_KEY, KEY_READ | OS::DEFAULT_REGISTRY_VIEW);
    if (error != ERROR_SUCCESS) {
        WriteDebugLog(69, SOURCE, __LINE__, u"[ValidateSSO]RegOpenKeyEx failed(%s)(%d)", SERVER_INFORMATION_KEY,
                      static_cast<int>(error));
        return std::u16string();
    }
    std::u16string folder;
    error = OS::ReadPathValue(key, u"Local_Path", folder);
    // A folder of 256 units or more leaves no room for the NUL within INSTALL_FOLDER_UNITS, so it
    // is logged as ERROR_MORE_DATA and no path is built.
    if (error == ERROR_SUCCESS && folder.size() >= INSTALL_FOLDER_UNITS)
        error = ERROR_MORE_DATA;
    if (error != ERROR_SUCCESS) {
        WriteDebugLog(69, SOURCE, __LINE__, u"[ValidateSSO]RegQueryValueEx failed(%s)(%d)", u"Local_Path",
                      static_cast<int>(error));
        return std::u16string();
    }
    // One trailing backslash is dropped so the appended folder does not double it: "C:\Srv\" gives
    // "C:\Srv\Web_TRESSA\Web\CGI\SSO_PKIHelper.dll". A folder of just "\" is kept.
    if (folder.size() > 1 && folder.back() == u'\\')
        folder.pop_back();
    return folder + SERVER_CGI_FOLDER + LIBRARY_NAME;
}

// The library in the running program's folder.
std::u16string ProgramLibraryPath()
{
    const std::u16string program = GetModuleWindowsPath();
    // Everything up to and including the last backslash is kept as the folder. A path without a
    // backslash yields "", and ValidateSSO then returns 1.
    const size_t separator = program.rfind(u'\\');
    if (separator == std::u16string::npos)
        return std::u16string();
    return program.substr(0, separator + 1) + LIBRARY_NAME;
}

HMODULE LoadSignOnLibrary(const std::u16string& path)
{
    std::string linuxPath;
    DWORD error = ERROR_FILE_NOT_FOUND;
    HMODULE library = nullptr;
    // A path of MAX_PATH_UNITS or more units is not mapped and is logged with
    // ERROR_FILE_NOT_FOUND.
    if (path.size() < OS::MAX_PATH_UNITS && (error = MapWindowsPath(path, linuxPath)) == ERROR_SUCCESS) {
        library = LoadLibraryA(linuxPath.c_str());
        error = library ? ERROR_SUCCESS : GetLastError();
    }
    if (!library)
        WriteDebugLog(87, SOURCE, __LINE__, u"[ValidateSSO]Load sso library failed(%s)(%d)", path.c_str(),
                      static_cast<int>(error));
    return library;
}

} // namespace

std::int32_t ValidateSSO(const char16_t* sessionData, const char* secondValue, const char* firstValue, char* response,
                         bool useServerFolder)
{
    const std::u16string path = useServerFolder ? ServerLibraryPath() : ProgramLibraryPath();
    if (path.empty())
        return 1;
    HMODULE library = LoadSignOnLibrary(path);
    if (!library)
        return 1;
    const auto isSessionExpired = reinterpret_cast<IsSessionExpiredEntry>(GetProcAddress(library, "En_SSO_PKI_IsSessionExpired"));
    const auto parseSessionData = reinterpret_cast<SessionDataEntry>(GetProcAddress(library, "En_SSO_PKI_ParseSessionData"));
    const auto createResponse = reinterpret_cast<SessionDataEntry>(GetProcAddress(library, "En_SSO_PKI_CreateSessionResponse"));
    if (!isSessionExpired || !parseSessionData || !createResponse) {
        // Taken before FreeLibrary so the log shows the lookup's error, not one the unload sets.
        const DWORD error = GetLastError();
        FreeLibrary(library);
        WriteDebugLog(87, SOURCE, __LINE__, u"[ValidateSSO]Load function failed(%d)", static_cast<int>(error));
        return 1;
    }
    const std::string data = Utf16ToUtf8(sessionData ? sessionData : u"");
    char parsed[PARSED_SESSION_SIZE] = {};
    char created[SSO_RESPONSE_SIZE] = {};
    // The three calls run in this order whatever the expiry result is, all on the same UTF-8
    // session data. A null sessionData is sent as "".
    const std::int32_t result = isSessionExpired(firstValue, data.c_str(), secondValue, SSO_SESSION_TIMEOUT);
    parseSessionData(firstValue, data.c_str(), secondValue, parsed);
    createResponse(firstValue, data.c_str(), secondValue, created);
    FreeLibrary(library);
    // The forced NUL bounds the copy at SSO_RESPONSE_SIZE bytes: 255 characters and the
    // terminator. A shorter reply copies its length plus one.
    created[SSO_RESPONSE_SIZE - 1] = '\0';
    std::memcpy(response, created, std::strlen(created) + 1);
    return result;
}
