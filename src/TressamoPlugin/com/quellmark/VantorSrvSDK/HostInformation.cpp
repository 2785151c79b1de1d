/*
 * Answers the console's questions about the local antivirus server by reading its folders, the
 * add-on's registry key, its two INI files and the login cookie helpers, and writes each answer
 * only into the caller's buffer. For settings, VantorSrv_GetTRESSASetting finds the server folder
 * and opens both INI files through CServerSettings. SettingText then picks a builder for the id,
 * which reads its keys and joins them behind a two-character tag. Enciphered values are read
 * straight from the file and decoded by Password. Several intermediate copies of cookie lines and
 * setting texts are overwritten with NULs before they are freed.
 */
#include "com/quellmark/VantorSrvSDK/HostInformation.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "platform/ProfileFiles.h"
#include "platform/Registry.h"
#include "zelk/common/CryptValue.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/IniCache.h"
#include "zelk/common/os_RegKey.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/mbwc_MBWC.h"
#include "zelk/common/os_String.h"
#include "zelk/common/util_brix_compList.h"

using namespace ZorPlatform;

namespace {

// Source name passed to every WriteDebugLog call in this file.
const char16_t* const SOURCE = u"VantorSrvSDK";
// Capacity, NUL included, of the buffer handed to GetString for a plain value; the same holds for
// PASSWORD_SIZE with enciphered values.
constexpr DWORD VALUE_SIZE = 1024;
constexpr DWORD PASSWORD_SIZE = 128;

// wcsncpy: at most size characters, a NUL only when the text is shorter.
void CopyLimited(char16_t* buffer, size_t size, const std::u16string& text)
{
    // With size 4, "abcdef" fills "abcd" with no terminator, while "ab" gives "ab" followed by a
    // NUL.
    size_t count = std::min(size, text.size());
    std::copy_n(text.data(), count, buffer);
    if (count < size)
        buffer[count] = u'\0';
}

// The server's two INI files, read through caches that live for one call.
class CServerSettings {
public:
    bool Open(const std::u16string& serverFolder)
    {
        // Both files are opened before the results are combined, so the main file is tried even
        // when the private one fails. The folder is concatenated as it is, so it must end with its
        // separator, as in "C:\srv\" + "private\plovserver.ini".
        bool privateOpened = m_private.Open((serverFolder + u"private\\plovserver.ini").c_str(), 0);
        bool mainOpened = m_main.Open((serverFolder + SERVER_INI_FILE).c_str(), 0);
        return privateOpened && mainOpened;
    }

    CIniCache& Private() { return m_private; }
    CIniCache& Main() { return m_main; }

private:
    // The private file private\plovserver.ini; m_main is SERVER_INI_FILE in the same folder.
    CIniCache m_private;
    CIniCache m_main;
};

std::u16string Text(CIniCache& ini, const char16_t* section, const char16_t* key)
{
    // The buffer starts zeroed and a missing key yields the default "", so an absent value comes
    // back as an empty string. Building the result from data() stops at the first NUL, so the
    // unused tail is never copied.
    std::vector<char16_t> value(VALUE_SIZE, u'\0');
    ini.GetString(value.data(), section, key, u"", VALUE_SIZE, 0);
    return value.data();
}

// An enciphered value, read from the file itself and decoded; "" for one
// that is not enciphered.
std::u16string Password(CIniCache& ini, const char16_t* section, const char16_t* key)
{
    std::vector<char16_t> value(PASSWORD_SIZE, u'\0');
    ini.GetString(value.data(), section, key, u"", PASSWORD_SIZE, CIniCache::READ_DIRECT);
    DecryptCryptValueW(value.data());
    std::u16string plain = value.data();
    // Clears the decoded characters from the buffer before the vector frees it, so the returned
    // string is the only copy left.
    std::fill(value.begin(), value.end(), u'\0');
    return plain;
}

// The values with the separator between them or after each.
std::u16string Joined(const char16_t* tag, const std::vector<std::u16string>& values, const char16_t* separator, bool afterEach)
{
    // No separator goes between the tag and the first value. For example, tag "01" with
    // {"1","0","h"} gives "011;0;h", or "011;0;h;" with afterEach. Empty values keep their
    // separators, so {"",""} gives "01;".
    std::u16string text = tag;
    for (size_t i = 0; i < values.size(); ++i)
        text += values[i] + (afterEach || i + 1 < values.size() ? separator : u"");
    return text;
}

std::u16string ProxySetting(CServerSettings& ini)
{
    const char16_t* section = u"INI_INTERNET_PROXY_SECTION";
    std::vector<std::u16string> values;
    for (const char16_t* key : {u"Use_Internet_Proxy", u"Internet_Proxy_Socks", u"Internet_Proxy_IP", u"Internet_Proxy_Port",
                                u"Internet_Proxy_Login"})
        values.push_back(Text(ini.Main(), section, key));
    // The sixth field is the decoded proxy password, as in "01" + "1;0;host;8080;user;pw".
    values.push_back(Password(ini.Main(), section, u"Internet_Proxy_Pwd"));
    return Joined(u"01", values, u";", false);
}

std::u16string TextsAfterEach(CIniCache& ini, const char16_t* section, std::initializer_list<const char16_t*> keys)
{
    std::vector<std::u16string> values;
    for (const char16_t* key : keys)
        values.push_back(Text(ini, section, key));
    // Each value is followed by ";", so id 5 with port 8080 gives "018080;".
    return Joined(u"01", values, u";", true);
}

// Ids 4 and 7: the update source (the source's own key for id 7), with the
// UNC account when the source type is 1.
std::u16string UpdateSetting(CServerSettings& ini, bool sourceByType)
{
    const char16_t* section = u"INI_UPDATE_SETTING";
    // Read as a number to choose the keys (0 when missing). The first field still carries the text
    // as written.
    int type = ini.Private().GetInt(section, u"UpdateSourceType", 0, 0);
    // Id 4 always reads UpdateSource. Id 7 reads QFServerUNCPath for type 1, QFServerHTTP for type
    // 2, and UpdateSource otherwise.
    const char16_t* sourceKey = !sourceByType ? u"UpdateSource" : type == 1 ? u"QFServerUNCPath" : type == 2 ? u"QFServerHTTP"
                                                                                                            : u"UpdateSource";
    std::vector<std::u16string> values = {Text(ini.Private(), section, u"UpdateSourceType"), Text(ini.Private(), section, sourceKey),
                                          Text(ini.Private(), section, u"UpdateEnableHTTPS")};
    // Only type 1 adds the UNC user and the decoded password, so the text has five fields instead
    // of three, as in "011;\\host\share;0;user;pw".
    if (type == 1) {
        values.push_back(Text(ini.Private(), u"INI_QFUNC_SUPPORT", u"UNC_QFUserID"));
        values.push_back(Password(ini.Private(), u"INI_QFUNC_SUPPORT", u"UNC_QFUserPWD"));
    }
    return Joined(u"01", values, u";", false);
}

// A web-service URL without its scheme and path: host and port around the
// first ":" (the whole as host and no port without one).
void SplitServiceUrl(std::u16string url, const char16_t* scheme, std::u16string& host, std::u16string& port)
{
    OS::ReplaceFirst(url, scheme, u"");
    OS::ReplaceFirst(url, u"/qkcss/", u"");
    size_t colon = url.find(u':');
    host = url.substr(0, colon);
    port = colon == std::u16string::npos ? u"" : url.substr(colon + 1);
}

// Id 8; false when the web service is not installed.
bool WebServiceSetting(CServerSettings& ini, std::u16string& text)
{
    const char16_t* section = u"QKCSS";
    // A missing or zero WSS_INSTALL makes id 8 report VANTOR_SETTING_NOT_READABLE instead of an
    // empty text.
    if (ini.Private().GetInt(section, u"WSS_INSTALL", 0, 0) == 0)
        return false;
    std::u16string host;
    std::u16string httpPort;
    std::u16string ignoredHost;
    std::u16string httpsPort;
    SplitServiceUrl(Text(ini.Private(), section, u"WSS_HTTP_URL"), u"http://", host, httpPort);
    // Only the port is taken from the HTTPS URL; the host always comes from the HTTP URL, giving
    // for example "01srv;8080;4343;1;".
    SplitServiceUrl(Text(ini.Private(), section, u"WSS_URL"), u"https://", ignoredHost, httpsPort);
    text = Joined(u"01", {host, httpPort, httpsPort, Text(ini.Private(), section, u"WSS_ENABLE")}, u";", true);
    return true;
}

std::u16string DatabaseSetting(CServerSettings& ini)
{
    const char16_t* section = u"DBServer";
    std::u16string connection = Text(ini.Private(), section, u"ConnectionString");
    // Without a connection string the text is just "050\t". Otherwise it is "051\t" followed by
    // the auth type, connection, decoded user and decoded password, each ending in a tab.
    if (connection.empty())
        return Joined(u"05", {u"0"}, u"\t", true);
    return Joined(u"05",
                  {u"1", Text(ini.Private(), section, u"AuthType"), connection, Password(ini.Private(), section, u"User"),
                   Password(ini.Private(), section, u"PWD")},
                  u"\t", true);
}

// The text of the id: 0, VANTOR_SETTING_UNKNOWN or VANTOR_SETTING_NOT_READABLE.
int SettingText(int id, CServerSettings& ini, std::u16string& text)
{
    // Ids 1 and 3, negative ids and ids above 9 fall through to VANTOR_SETTING_UNKNOWN.
    switch (id) {
    case 0: text = ProxySetting(ini); return 0;
    case 2:
        text = TextsAfterEach(ini.Main(), u"INI_SERVER_SECTION",
                              {u"Master_DomainName", u"Master_DomainPort", u"Master_EnableSSL", u"Master_SSLPort"});
        return 0;
    case 4: text = UpdateSetting(ini, false); return 0;
    case 5: text = TextsAfterEach(ini.Main(), u"INI_CLIENT_SECTION", {u"Client_LocalServer_Port"}); return 0;
    case 6: text = TextsAfterEach(ini.Main(), u"INI_SERVER_SECTION", {u"Cookie_Expire_Period"}); return 0;
    case 7: text = UpdateSetting(ini, true); return 0;
    case 8: return WebServiceSetting(ini, text) ? 0 : VANTOR_SETTING_NOT_READABLE;
    case 9: text = DatabaseSetting(ini); return 0;
    default: return VANTOR_SETTING_UNKNOWN;
    }
}

} // namespace

// The id argument is never read. Type 1 starts from the root path, while the others start from the
// local path.
unsigned VantorSrv_GetPathInfo(unsigned type, const char16_t*, unsigned size, char16_t* buffer)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_GetPathInfo()");
    std::u16string server = GetHostServerLocalPath();
    std::u16string path;
    switch (type) {
    case 0: path = OS::CombinePath(server.c_str(), u"TEMP\\Vantor"); break;
    case 1: path = OS::CombinePath(GetHostServerRootPath().c_str(), u"\\Addon"); break;
    case 2: path = OS::CombinePath(server.c_str(), u"Download"); break;
    case 3: path = server; break;
    default: WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetPathInfo(%d)", 1); return 1;
    }
    // A null buffer still returns 0 with nothing written. A path of size or more characters is
    // left without a NUL, as in CopyLimited.
    if (buffer)
        CopyLimited(buffer, size, path);
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetPathInfo(%d)", 0);
    return 0;
}

int VantorSrv_GetBRIXVersionInfo(char16_t* buffer, unsigned size)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_GetBRIXVersionInfo()");
    OS::CRegKey key;
    int result = 0;
    // Only a failed open changes the result. A missing Brix Manager or Version value still returns
    // 0 and leaves the buffer as it was.
    if (key.Open(HKEY_LOCAL_MACHINE, VANTOR_COMPONENT_ROOT) != ERROR_SUCCESS) {
        WriteDebugLog('W', SOURCE, __LINE__, u"failed on regVantor.Open(%s)", VANTOR_COMPONENT_ROOT);
        result = VANTOR_BRIX_KEY_MISSING;
    } else {
        CVantorComponentList components(key);
        CVantorComponent* manager = components.GetCurrentVersion();
        CVar version;
        if (manager && manager->GetValue(std::u16string(u"Version"), &version) && buffer)
            CopyLimited(buffer, size, version.ToWString());
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetBRIXVersionInfo(), %d", result);
    key.Close();
    return result;
}

unsigned VantorSrv_GetHTTPHeader(int id, char16_t* buffer, unsigned size)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_GetHTTPHeader()");
    unsigned result = 1;
    if (id == 0) {
        std::string header;
        CookieMap cookies;
        ShowSetCookieInHeader(false, header, nullptr, cookies, false, nullptr, nullptr);
        std::u16string wide;
        MBWC::MBToWC(header.c_str(), wide, CP_ACP, 0, nullptr);
        std::u16string text = wide.c_str();
        result = VANTOR_BUFFER_TOO_SMALL;
        // The text needs one more slot for its NUL, so a 10-character header needs size 11 or
        // more. Zeroing the whole buffer first supplies that NUL. When the text does not fit, the
        // buffer is untouched and 122 is returned.
        if (buffer && size >= text.size() + 1) {
            std::fill_n(buffer, size, u'\0');
            std::copy(text.begin(), text.end(), buffer);
            // The lines carry the session's key cookie: the log gets their length only.
            WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server SDK][VantorSrv_GetHTTPHeader]Returning HTTP Header Buffer of %d characters",
                          static_cast<int>(text.size()));
            result = 0;
        }
        // Overwrites all three copies of the cookie lines before they go out of scope, whether or
        // not they were handed out.
        std::fill(text.begin(), text.end(), u'\0');
        std::fill(wide.begin(), wide.end(), u'\0');
        std::fill(header.begin(), header.end(), '\0');
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetHTTPHeader(), %d", static_cast<int>(result));
    return result;
}

int VantorSrv_HasLoginSessionExpired(const char16_t* sessionId, const char16_t* sessionKey, bool keepAlive, char16_t* buffer,
                                     unsigned size)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_HasLoginSessionExpired()");
    std::u16string server;
    getServerPath(server);
    if (server.empty()) {
        WriteDebugLog('E', SOURCE, __LINE__, u"==> VantorSrv_HasLoginSessionExpired()");
        return -1;
    }
    // The cookie period defaults to 30 when the key is missing. It comes from the server folder's
    // INI, while the session check below is given the local path.
    int period = static_cast<int>(
        GetPrivateProfileInt(u"INI_SERVER_SECTION", u"Cookie_Expire_Period", 30, (server + SERVER_INI_FILE).c_str()));
    int result = HasLoginSessionExpired(period, GetHostServerLocalPath().c_str(), sessionId, sessionKey, keepAlive, buffer, size);
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_HasLoginSessionExpired(), %d", result);
    return result;
}

int VantorSrv_GetTRESSASetting(int id, char16_t* buffer, unsigned* length)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"==> VantorSrv_GetTRESSASetting()");
    // A null length, or a null buffer that claims capacity, is refused before anything is read.
    if (!length || (!buffer && *length > 0))
        return VANTOR_SETTING_TOO_SMALL;
    std::u16string server;
    getServerPath(server);
    if (server.empty())
        return VANTOR_SETTING_NO_SERVER;
    CServerSettings ini;
    if (!ini.Open(server))
        return VANTOR_SETTING_NOT_READABLE;
    std::u16string text;
    int result = SettingText(id, ini, text);
    // Every successful text starts with its two-character tag, so a capacity of 0 always ends
    // here. On every failure *length becomes 0, so it never reports the size that was needed.
    if (result == 0 && text.size() > *length)
        result = VANTOR_SETTING_TOO_SMALL;
    if (result != 0) {
        *length = 0;
        return result;
    }
    // The text's characters then overwrite this NUL, and nothing writes a terminator after them,
    // so the caller must read exactly *length characters.
    buffer[0] = u'\0';
    std::copy(text.begin(), text.end(), buffer);
    *length = static_cast<unsigned>(text.size());
    std::fill(text.begin(), text.end(), u'\0');
    WriteDebugLog('D', SOURCE, __LINE__, u"<== VantorSrv_GetTRESSASetting(), %d", 0);
    return 0;
}
