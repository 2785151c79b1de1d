// The console's login sessions. A CGI program of the console keeps the login
// session in browser cookies ("session", "key", "stamp", "timestamp" and the
// login information) and in one key file per session in the server folder's
// TEMP folder, "<server folder>TEMP\.key_<session>": the session key, the
// tick count of its last use and the digest of the login information. These
// functions read the cookie header into a login record, check that a request
// belongs to a live session, build the Set-Cookie lines that create or
// refresh one, and check a session by identifier and key for the SDK.
//
// Identifiers and keys come from the system's random source; an identifier
// is 1 to 10 digits and is checked before it names a file. Session keys, key
// cookies, sign-on session data and headers never reach the debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zelk/common/brix_MessageDigest5.h"

// The console a CGI program runs in, told by the folder below "GANTSRV\".
enum ConsoleType : std::int32_t {
    ConsoleTressamo = 6,
    ConsoleWrix = 88,
    ConsoleKolt = 108,
    ConsoleKestova = 109,
};

// Console error codes.
enum ConsoleErrorCode : std::int32_t {
    CONSOLE_SUCCESS = 3900,
    CONSOLE_KEY_MISMATCH = 3904,
    CONSOLE_SESSION_EXPIRED = 3905,
    CONSOLE_NO_COOKIE = 3906,
    CONSOLE_NO_SESSION_FILE = 3907,
    CONSOLE_LOGIN_INFO_MISMATCH = 3912,
};

// What the cookie header tells of a request's login.
struct LoginCookieInfo {
    char16_t key[2048];
    char16_t stamp[2048];
    char16_t session[2048];
    // The sign-on library's verdict; 1 when no sign-on was validated.
    std::int32_t ssoResult;
    char ssoResponse[256];
    char ssoVirtualPath[260];
    // logonUser, disabledIds, readOnlyIds: what the digest covers.
    SLoginInfoBlock loginInfo;
};

// The cookie set: name to value, ordered by code units.
using CookieMap = std::map<std::u16string, std::u16string>;
// Cookies to add, in order.
using CookieList = std::vector<std::pair<std::u16string, std::u16string>>;

// True for a session identifier of 1 to 10 decimal digits.
bool IsSessionIdText(const char16_t* sessionId);
// The key file of a session below a server folder (with or without its
// trailing "\"): "<folder>\TEMP\.key_<id>" with one separator. False, path
// empty, without a folder, for an identifier that IsSessionIdText refuses, or
// when the path does not fit a Windows path.
bool SessionKeyFilePath(const char16_t* serverFolder, const char16_t* sessionId, std::u16string& path);
// The TEMP folder of a server folder, "<folder>\TEMP"; "" without a folder.
std::u16string ServerTempFolder(const char16_t* serverFolder);

// Reads the cookie header into record (zeroed first); validates a sign-on
// when the header carries the console's sign-on data.
void ParseCookieValue(const char16_t* cookieText, LoginCookieInfo& record, bool useRegistryPath);
// 3900 when the request's cookies (HTTP_COOKIE) belong to a live session,
// else a code of ConsoleErrorCode; fills record. Purges stale key and
// login-information files first.
std::int32_t VerifyLoginCookie(LoginCookieInfo& record, bool useRegistryPath);
// Appends the Set-Cookie lines of the cookie set to header: with createNew a
// new session (key file included), else the request's cookies refreshed.
// extraCookies (may be null) are added in order; cookiePathOut (may be null)
// receives the cookie path. The result carries no meaning.
std::int32_t ShowSetCookieInHeader(bool createNew, std::string& header, const CookieList* extraCookies, CookieMap& cookies,
                                   bool sso, const char* ssoVirtualPath, std::string* cookiePathOut);
// The SDK's check of a session: 0 live (with wantHeader, the refreshed
// Set-Cookie lines in headerOut of headerOutSize units and the key file's
// stamp renewed), 1 expired, unknown or key mismatch, 122 live but headerOut
// too small, -1 no stamp. serverFolder ends with "\".
std::int32_t HasLoginSessionExpired(std::int32_t expirePeriodMinutes, const char16_t* serverFolder,
                                    const char16_t* sessionId, const char16_t* sessionKey, bool wantHeader,
                                    char16_t* headerOut, std::uint32_t headerOutSize);
// Removes key files unused for longer than minutes.
void PurgeExpiredSessionKeyFiles(std::uint32_t minutes);
// Removes the console's login-information files (.lci with their .lco, .lcx
// and .lcd siblings) written longer than minutes ago.
void PurgeExpiredLoginInfoFiles(std::uint32_t minutes);
// 1 when the session's key file was read: its key into keyOut (keyOutSize
// units with the NUL), digestOutSize bytes of its digest into digestOut, and
// its stamp renewed; 0 otherwise.
std::int32_t ReadSessionKeyFile(const LoginCookieInfo& record, char16_t* keyOut, size_t keyOutSize, char* digestOut,
                                size_t digestOutSize, bool useRegistryPath);

ConsoleType GetConsoleType();
// The console's CGI folder joined with name, into path (MAX_PATH_UNITS units):
// found true for Wrix, Kolt and Kestova; for the Tressamo console, or a path
// that does not fit, path "" and found false.
void GetConsoleCgiPath(const char16_t* name, bool& found, char16_t* path);
