/*
 * Handles the web console's login cookies inside the CGI process. It parses the request's
 * HTTP_COOKIE into a LoginCookieInfo and checks it against a session key file in the server
 * folder's TEMP: the key, the login-information digest and both stamps. It also writes the
 * Set-Cookie lines of the reply. Key files hold a key, an optional digest and a tick-count stamp
 * that each read renews; the purge functions delete old key and login-information files. The
 * console kind, read from the module's path, decides cookie paths, which cookies are issued and
 * the CGI folder.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/CodePages.h"
#include "platform/CRuntime.h"
#include "platform/CryptRandom.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/cmdao_OutputCmd.h"
#include "zelk/common/libCGIConsoleCommon/cgi_CookieText.h"
#include "zelk/common/libCGIConsoleCommon/cgi_SSOImp.h"
#include "zelk/common/libCGIConsoleCommon/cgi_SessionFiles.h"
#include "zelk/common/os_RegKey.h"
#include "zelk/common/util_brix_cmdHandler.h"

using namespace ZorPlatform;

// Expands where it is used, so SOURCE, defined below, is in scope by then.
#define CGI_TRACE(...) WriteDebugLog(8, SOURCE, __LINE__, __VA_ARGS__)

namespace {

const char16_t* const SOURCE = u"..\\libCGIConsoleCommon\\cgi_ConsoleCommon";

// The cookie text read from the request, and the parser's segment, in units.
constexpr size_t COOKIE_TEXT_UNITS = 2047;
constexpr size_t COOKIE_SEGMENT_UNITS = 1023;
constexpr size_t LOGIN_FIELD_UNITS = 2047;
constexpr size_t ID_LIST_UNITS = 1023;
constexpr size_t LOGON_USER_UNITS = 259;
// Session identifiers are decimal texts of a 32-bit number, so they have at most 10 digits
// (4294967295).
constexpr size_t SESSION_ID_DIGITS = 10;
// One day: key files unused that long are purged whatever the cookie period.
constexpr std::uint32_t KEY_FILE_LIFETIME_MINUTES = 1440;

struct SConsoleKind {
    ConsoleType type;
    const char16_t* folder;
    const char* cookiePath;
};

// In the order the folder names are tested.
constexpr SConsoleKind CONSOLE_KINDS[] = {
    {ConsoleKolt, u"Web_Kolt", "/Kolt"},
    {ConsoleKestova, u"Web_KESTOVA", "/kestova"},
    {ConsoleWrix, u"Web_Wrix", "/Wrix"},
};
constexpr const char* TRESSAMO_COOKIE_PATH = "/tressamo";
constexpr const char* SSO_COOKIE_PATH = "/Kestova/SSO_PKI";

// Cookies that only one console receives; the sign-on data is never issued.
struct SCookieAudience {
    const char16_t* name;
    ConsoleType only;
};
constexpr SCookieAudience COOKIE_AUDIENCES[] = {
    {u"enablePMCBREL", ConsoleKolt}, {u"enableEPS", ConsoleWrix},   {u"enableSpam", ConsoleWrix},
    {u"enableWrix", ConsoleWrix},    {u"HasVeskLink", ConsoleWrix},
};
// Left out of every reply, even when the request or an extra list carries them.
constexpr const char16_t* NEVER_ISSUED[] = {u"KESTOVA_Session_Data", u"KESTOVA_VirtualPath", u"session_id"};

// Key files are created and purged in the folder the program runs below.
std::u16string ServerFolder(bool useRegistryPath)
{
    char16_t folder[OS::MAX_PATH_UNITS];
    GetHostServerFolder(folder, OS::MAX_PATH_UNITS, useRegistryPath);
    return folder;
}

// At most units characters of value, terminated, into a zeroed field.
template <size_t N>
void CopyCut(char16_t (&field)[N], const std::u16string& value, size_t units)
{
    // The smallest of value, limit and room wins, e.g. a 300-unit user name keeps 259 units in
    // logonUser.
    const size_t length = std::min({value.size(), units, N - 1});
    std::copy_n(value.begin(), length, field);
    field[length] = u'\0';
}

// ANSI text of value cut at a whole character to fit the field.
template <size_t N>
void CopyAnsiCut(char (&field)[N], const std::u16string& value)
{
    std::memset(field, 0, N);
    // The conversion is held to N - 1 bytes and the field was zeroed, so the text stays
    // terminated.
    if (!value.empty())
        WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()), field, N - 1, nullptr, nullptr);
}

template <typename Number>
std::u16string DecimalText(Number value)
{
    return Utf8ToUtf16(std::to_string(value));
}

std::int32_t CurrentSeconds()
{
    // Seconds since the epoch kept to 32 bits and then read as signed.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
}

// Whether more than the period has passed from stamp to now on the tick
// count; a period of 0 or less leaves no session alive.
bool PeriodElapsed(DWORD now, DWORD stamp, std::int32_t periodMinutes)
{
    // The DWORD subtraction copes with a wrapped tick count and the 64-bit product cannot
    // overflow: a 30-minute period allows 1,800,000 ms, and now 5000 against stamp 4294967000 is
    // 6296 ms, so the period has not passed.
    return periodMinutes <= 0 || static_cast<std::uint64_t>(now - stamp) > static_cast<std::uint64_t>(periodMinutes) * 60000;
}

bool HoldsControlCharacter(const std::u16string& text)
{
    // Refusing units below 0x20 and DEL keeps a CR or LF from ending a Set-Cookie line early.
    return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x20 || unit == 0x7F; });
}

bool RandomNumber(std::uint32_t& value)
{
    // Fills the number from the platform's cryptographic random source.
    return CryptGenRandom(sizeof value, reinterpret_cast<BYTE*>(&value));
}

// The request's cookie header, at most COOKIE_TEXT_UNITS units; false without one.
bool RequestCookieText(std::u16string& text)
{
    const char* cookie = std::getenv("HTTP_COOKIE");
    if (!cookie)
        return false;
    // The cut to COOKIE_TEXT_UNITS is applied after decoding UTF-8.
    text = Utf8ToUtf16(cookie).substr(0, COOKIE_TEXT_UNITS);
    return true;
}

// The fields that ParseCookieValue fills, by cookie name.
struct SParsedCookies {
    std::u16string timestamp;
    std::u16string ssoSessionData;
    std::u16string ssoVirtualPath;
};

// The login information by cookie name; other names are left.
void StoreLoginInfo(const std::u16string& name, const std::u16string& value, SLoginInfoBlock& loginInfo)
{
    if (name == u"DisabledIds")
        CopyCut(loginInfo.disabledIds, value, ID_LIST_UNITS);
    else if (name == u"ReadOnlyIds")
        CopyCut(loginInfo.readOnlyIds, value, ID_LIST_UNITS);
    else if (name == u"LogonUser")
        CopyCut(loginInfo.logonUser, value, LOGON_USER_UNITS);
}

void StoreParsedCookie(const std::u16string& name, const std::u16string& value, LoginCookieInfo& record,
                       SParsedCookies& working)
{
    // Stamp, key and session go straight into the record; the timestamp and the sign-on pair wait
    // for AdjustStamp and ValidateSignOn, which run once every cookie is read, and other names go
    // to StoreLoginInfo.
    if (name == u"stamp")
        CopyCut(record.stamp, value, LOGIN_FIELD_UNITS);
    else if (name == u"key")
        CopyCut(record.key, value, LOGIN_FIELD_UNITS);
    else if (name == u"session")
        CopyCut(record.session, value, LOGIN_FIELD_UNITS);
    else if (name == u"timestamp")
        working.timestamp = value.substr(0, LOGIN_FIELD_UNITS);
    else if (name == u"KESTOVA_Session_Data")
        working.ssoSessionData = value.substr(0, LOGIN_FIELD_UNITS);
    else if (name == u"KESTOVA_VirtualPath")
        working.ssoVirtualPath = value.substr(0, LOGIN_FIELD_UNITS);
    else
        StoreLoginInfo(name, value, record.loginInfo);
}

// A timestamp cookie newer than the stamp moves the stamp forward, never
// beyond the current tick count.
void AdjustStamp(LoginCookieInfo& record, const std::u16string& timestampText)
{
    // A missing or zero stamp, or no timestamp cookie, leaves the stamp as read.
    const std::int32_t stamp = _wtoi(record.stamp);
    if (timestampText.empty() || stamp == 0)
        return;
    const DWORD tick = GetTickCount();
    // The cookie's time minus now in seconds, wrapping when negative, is added to the tick in ms:
    // with stamp 1000 and tick 5000, a timestamp 2 s old gives 3000, which replaces the stamp, and
    // one 10 s ahead gives 15000, capped at 5000.
    const DWORD seconds = static_cast<DWORD>(_wtoi(timestampText.c_str())) - static_cast<DWORD>(std::time(nullptr));
    const DWORD moved = seconds * 1000 + tick;
    if (static_cast<std::int32_t>(moved) <= stamp)
        return;
    CopyCut(record.stamp, DecimalText(static_cast<std::int32_t>(std::min(moved, tick))), LOGIN_FIELD_UNITS);
}

void ValidateSignOn(LoginCookieInfo& record, const SParsedCookies& working, bool useRegistryPath)
{
    std::u16string config;
    if (!cmdao_GetSSOConfig(config))
        return;
    // The configuration reply holds two narrow tokens, which ValidateSSO receives second one
    // first.
    brix::CCmdProtocol reply(config.c_str(), static_cast<std::uint32_t>(config.size() * sizeof(char16_t)));
    char firstValue[260];
    char secondValue[260];
    reply.ReadNarrow(firstValue, sizeof firstValue).ReadNarrow(secondValue, sizeof secondValue);
    CGI_TRACE(u"[ParseCookieValue]SSO case, session data of %d characters", static_cast<int>(working.ssoSessionData.size()));
    CGI_TRACE(u"[ParseCookieValue]SSO case, virtual path=%s", working.ssoVirtualPath.c_str());
    // When the configuration cannot be fetched, ssoResult keeps the 1 that ParseCookieValue set.
    record.ssoResult = ValidateSSO(working.ssoSessionData.c_str(), secondValue, firstValue, record.ssoResponse, useRegistryPath);
    CGI_TRACE(u"[ParseCookieValue]SSO case, check result=%d", record.ssoResult);
    CopyAnsiCut(record.ssoVirtualPath, working.ssoVirtualPath);
}

// The key file as it was before this read renewed its stamp.
struct SSessionKeyRead {
    char16_t key[2048];
    char digest[KEY_FILE_DIGEST_SIZE];
    DWORD previousStamp;
};

bool ReadKeyFile(const LoginCookieInfo& record, char16_t* keyOut, size_t keyOutSize, char* digestOut,
                 size_t digestOutSize, bool useRegistryPath, DWORD& previousStamp)
{
    std::u16string path;
    CSessionKeyFile file;
    SKeyFileHeader header{};
    // Fails for a session identifier that is not 1 to 10 digits, a missing file or an unreadable
    // header.
    if (!SessionKeyFilePath(ServerFolder(useRegistryPath).c_str(), record.session, path) || !file.Open(path) ||
        !file.ReadHeader(header))
        return false;
    if (keyOut && keyOutSize > 0) {
        // The key is stored as UTF-8 and is cut to keyOutSize - 1 units.
        const std::u16string key = Utf8ToUtf16(header.key).substr(0, keyOutSize - 1);
        std::copy(key.begin(), key.end(), keyOut);
        keyOut[key.size()] = u'\0';
    }
    if (digestOut)
        file.ReadDigest(digestOut, digestOutSize);
    // The old stamp is kept before the file's stamp is renewed to now, so the caller can still
    // judge expiry by it.
    previousStamp = header.stamp;
    file.WriteStamp(header, GetTickCount());
    return true;
}

// A new session: its identifier and key from the random source, its key
// file in the server folder's TEMP.
void CreateSession(const CookieList* extraCookies, CookieMap& cookies)
{
    std::uint32_t numbers[4];
    for (std::uint32_t& number : numbers) {
        // A failure of the random source leaves no new cookie and no file.
        if (!RandomNumber(number)) {
            CGI_TRACE(u"[ShowSetCookieInHeader] The random source failed; no session created");
            return;
        }
    }
    const std::u16string session = DecimalText(numbers[0]);
    // Numbers 7, 12, 34 and 56 give session "7" and key "563412".
    const std::u16string key = DecimalText(numbers[3]) + DecimalText(numbers[2]) + DecimalText(numbers[1]);
    cookies.emplace(u"key", key);

    SLoginInfoBlock loginInfo{};
    for (const auto& [name, value] : extraCookies ? *extraCookies : CookieList())
        StoreLoginInfo(name, value, loginInfo);
    char digest[KEY_FILE_DIGEST_SIZE] = {};
    // A digest is stored only when both id lists are set and the digest could be computed.
    const bool withDigest = loginInfo.disabledIds[0] && loginInfo.readOnlyIds[0] &&
                            CAuthInfoMD5(&loginInfo).GetDigest(digest, sizeof digest) == CAuthInfoMD5::OK;

    cookies.emplace(u"session", session);
    const std::u16string folder = ServerFolder(false);
    std::u16string path;
    // A key file that cannot be created is only traced; the cookies are issued anyway.
    if (!SessionKeyFilePath(folder.c_str(), session.c_str(), path) ||
        !CSessionKeyFile::Create(ServerTempFolder(folder.c_str()), path, Utf16ToUtf8(key).c_str(), GetTickCount(),
                                 withDigest ? digest : nullptr))
        CGI_TRACE(u"[ShowSetCookieInHeader] The session key file could not be created");
}

// A revoked account: the session's stamps become "0" and its key file goes.
void CheckAccount(CookieMap& cookies)
{
    const auto index = cookies.find(u"LoginNameIndex");
    if (index == cookies.end())
        return;
    std::u16string account;
    // An empty index or a failed lookup leaves account empty and is treated as a revoked account.
    if (!index->second.empty())
        cmdao_GetAccountByIndex(_wtoi(index->second.c_str()), account);
    if (!account.empty())
        return;
    // These replace the stamps that ShowSetCookieInHeader set just before.
    cookies[u"timestamp"] = u"0";
    cookies[u"stamp"] = u"0";
    CGI_TRACE(u"[ShowSetCookieInHeader][cookie]account auth fail: someone kill the account account index=[%s].",
              index->second.c_str());
    const auto session = cookies.find(u"session");
    std::u16string path;
    if (session != cookies.end() &&
        SessionKeyFilePath(ServerFolder(false).c_str(), session->second.c_str(), path))
        CSessionKeyFile::Remove(path);
}

const char* CookiePathOf(ConsoleType type)
{
    for (const SConsoleKind& kind : CONSOLE_KINDS) {
        if (kind.type == type)
            return kind.cookiePath;
    }
    // A console kind missing from CONSOLE_KINDS, such as ConsoleTressamo, gets
    // TRESSAMO_COOKIE_PATH.
    return TRESSAMO_COOKIE_PATH;
}

bool ConsoleAdmits(ConsoleType type, const std::u16string& name)
{
    if (std::find(std::begin(NEVER_ISSUED), std::end(NEVER_ISSUED), name) != std::end(NEVER_ISSUED))
        return false;
    for (const SCookieAudience& audience : COOKIE_AUDIENCES) {
        // A listed cookie goes only to its one console; unlisted cookies go to every console.
        if (name == audience.name)
            return type == audience.only;
    }
    return true;
}

void AppendSetCookieLines(const CookieMap& cookies, ConsoleType type, const char* cookiePath, std::string& header)
{
    for (const auto& [name, value] : cookies) {
        if (!ConsoleAdmits(type, name))
            continue;
        if (HoldsControlCharacter(name) || HoldsControlCharacter(value)) {
            CGI_TRACE(u"[ShowSetCookieInHeader] A cookie holding a control character is not issued (name of %d characters)",
                      static_cast<int>(name.size()));
            continue;
        }
        // Name "a", value "1" and path "/Kolt" give "Set-Cookie: a=1;path=/Kolt" followed by CR
        // LF.
        header += "Set-Cookie: " + Utf16ToUtf8(name) + "=" + Utf16ToUtf8(value) + ";path=" + cookiePath + "\r\n";
    }
}

} // namespace

bool IsSessionIdText(const char16_t* sessionId)
{
    const size_t length = Utf16Length(sessionId);
    // Only 1 to 10 ASCII digits pass, so an identifier cannot bring a separator or ".." into the
    // key file's path.
    return length > 0 && length <= SESSION_ID_DIGITS &&
           std::all_of(sessionId, sessionId + length, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::u16string ServerTempFolder(const char16_t* serverFolder)
{
    if (!serverFolder || !*serverFolder)
        return std::u16string();
    // Empty for a null or empty folder, which callers take as failure.
    return OS::CombinePath(serverFolder, u"TEMP");
}

bool SessionKeyFilePath(const char16_t* serverFolder, const char16_t* sessionId, std::u16string& path)
{
    path.clear();
    const std::u16string temp = ServerTempFolder(serverFolder);
    if (temp.empty() || !IsSessionIdText(sessionId))
        return false;
    // The key file is named ".key_" plus the identifier, e.g. ".key_12345", in TEMP below the
    // server folder.
    path = OS::CombinePath(temp.c_str(), (u".key_" + std::u16string(sessionId)).c_str());
    return !path.empty();
}

void ParseCookieValue(const char16_t* cookieText, LoginCookieInfo& record, bool useRegistryPath)
{
    CGI_TRACE(u"==> ParseCookieValue()");
    // Zeroing makes the field of any missing cookie read as empty; ssoResult starts at 1 and
    // changes only when both sign-on cookies are present.
    std::memset(&record, 0, sizeof record);
    record.ssoResult = 1;
    SParsedCookies working;
    ForEachLoginCookie(cookieText ? cookieText : u"", COOKIE_SEGMENT_UNITS,
                       [&](const std::u16string& name, const std::u16string& value) {
                           StoreParsedCookie(name, value, record, working);
                       });
    AdjustStamp(record, working.timestamp);
    if (!working.ssoVirtualPath.empty() && !working.ssoSessionData.empty())
        ValidateSignOn(record, working, useRegistryPath);
    CGI_TRACE(u"<== ParseCookieValue()");
}

std::int32_t ReadSessionKeyFile(const LoginCookieInfo& record, char16_t* keyOut, size_t keyOutSize, char* digestOut,
                                size_t digestOutSize, bool useRegistryPath)
{
    DWORD previousStamp = 0;
    // This also renews the key file's stamp; the previous stamp is not returned.
    return ReadKeyFile(record, keyOut, keyOutSize, digestOut, digestOutSize, useRegistryPath, previousStamp) ? 1 : 0;
}

std::int32_t VerifyLoginCookie(LoginCookieInfo& record, bool useRegistryPath)
{
    CGI_TRACE(u"==> VerifyLoginCookie()");
    std::memset(&record, 0, sizeof record);
    record.ssoResult = 1;
    std::int32_t period = 0;
    // The period defaults to 30 minutes; a failed request leaves it 0, and PeriodElapsed then
    // treats every session as expired.
    cmdao_GetIniInt(u"INI_SERVER_SECTION", u"Cookie_Expire_Period", 30, period, nullptr);
    // Purging runs first on every call, even when the request carries no cookie.
    PurgeExpiredSessionKeyFiles(KEY_FILE_LIFETIME_MINUTES);
    // A negative period purges with 0 minutes.
    PurgeExpiredLoginInfoFiles(static_cast<std::uint32_t>(std::max(period, 0)));

    std::u16string cookieText;
    // The checks run in this order (cookie, key file, key, login digest, age) and the first
    // failure gives the result.
    if (!RequestCookieText(cookieText)) {
        CGI_TRACE(u"[VerifyLoginCookie]HTTP_COOKIE not exist");
        CGI_TRACE(u"<== VerifyLoginCookie()");
        return CONSOLE_NO_COOKIE;
    }
    ParseCookieValue(cookieText.c_str(), record, useRegistryPath);

    SSessionKeyRead file{};
    if (!ReadKeyFile(record, file.key, std::size(file.key), file.digest, sizeof file.digest, useRegistryPath,
                     file.previousStamp)) {
        CGI_TRACE(u"retrieve session key failed.");
        return CONSOLE_NO_SESSION_FILE;
    }
    if (std::u16string(file.key) != record.key)
        return CONSOLE_KEY_MISMATCH;
    // The digest of the cookie's login information must match the one stored when the session was
    // created.
    if (CAuthInfoMD5(&record.loginInfo).validateAuthInfoMD5(file.digest, sizeof file.digest) != CAuthInfoMD5::OK) {
        CGI_TRACE(u"validateAuthInfoMD5 failed");
        return CONSOLE_LOGIN_INFO_MISMATCH;
    }
    // Read as unsigned so that it compares with the tick count.
    const DWORD stamp = wcstoul(record.stamp, nullptr, 10);
    const DWORD now = GetTickCount();
    CGI_TRACE(u"[VerifyLoginCookie]nExpirePeriod=%d minute, GetTickCount()=%u, dwStamp=%u", period, now, stamp);
    // The cookie's stamp is the browser's to forge; the key file's is ours.
    if (PeriodElapsed(now, stamp, period) || PeriodElapsed(now, file.previousStamp, period)) {
        CGI_TRACE(u"[VerifyLoginCookie]GetTickCount()=%u, dwStamp=%u, key file stamp=%u", now, stamp, file.previousStamp);
        return CONSOLE_SESSION_EXPIRED;
    }
    return CONSOLE_SUCCESS;
}

void PurgeExpiredSessionKeyFiles(std::uint32_t minutes)
{
    const std::u16string temp = ServerTempFolder(ServerFolder(false).c_str());
    if (temp.empty())
        return;
    ForEachTempFile(temp, u".key_", u"", [minutes](const std::u16string& path) {
        SKeyFileHeader header{};
        CSessionKeyFile file;
        // Age uses the same wrapping DWORD subtraction as PeriodElapsed; a file that cannot be
        // read is kept.
        if (file.Open(path) && file.ReadHeader(header) &&
            static_cast<std::uint64_t>(GetTickCount() - header.stamp) > static_cast<std::uint64_t>(minutes) * 60000)
            CSessionKeyFile::Remove(path);
    });
}

void PurgeExpiredLoginInfoFiles(std::uint32_t minutes)
{
    const std::u16string temp = ServerTempFolder(ServerFolder(false).c_str());
    if (temp.empty())
        return;
    ForEachTempFile(temp, u"", u".lci", [minutes](const std::u16string& path) {
        char start[15] = {};
        size_t got = 0;
        // The file begins with its writing tick count in decimal; up to 14 bytes are read, and
        // start keeps a NUL after them.
        if (!ReadFileStart(path, start, 14, got))
            return;
        const DWORD written = std::strtoul(start, nullptr, 10);
        const DWORD now = GetTickCount();
        // A stamp ahead of now is kept, as is one still within the period.
        if (now < written || static_cast<std::uint64_t>(now - written) <= static_cast<std::uint64_t>(minutes) * 60000)
            return;
        // Cutting "lci" keeps the dot, so the four siblings of one base name go together: "x.lci",
        // "x.lco", "x.lcx" and "x.lcd".
        const std::u16string base = path.substr(0, path.size() - 3);
        for (const char16_t* extension : {u"lci", u"lco", u"lcx", u"lcd"})
            CSessionKeyFile::Remove(base + extension);
    });
}

std::int32_t ShowSetCookieInHeader(bool createNew, std::string& header, const CookieList* extraCookies, CookieMap& cookies,
                                   bool sso, const char* /*ssoVirtualPath*/, std::string* cookiePathOut)
{
    CGI_TRACE(u"==> ShowSetCookieInHeader()");
    if (createNew) {
        CGI_TRACE(u"[ShowSetCookieInHeader] Will create the new cookie.");
        // A new session adds only key and session; the request's cookies are not read on this
        // path.
        CreateSession(extraCookies, cookies);
    } else {
        CGI_TRACE(u"[ShowSetCookieInHeader] Skip the creation of new cookie.");
        std::u16string cookieText;
        if (RequestCookieText(cookieText)) {
            CGI_TRACE(u"[ShowSetCookieInHeader] Get environmental variable HTTP_COOKIE");
            SplitCookieText(cookieText, cookies);
        } else {
            CGI_TRACE(u"[ShowSetCookieInHeader] Could not get env HTTP_COOKIE");
        }
    }
    for (const auto& [name, value] : extraCookies ? *extraCookies : CookieList()) {
        // An extra cookie replaces any of the same name, whether read from the request or created
        // above.
        cookies.erase(name);
        cookies.emplace(name, value);
        CGI_TRACE(u"[ShowSetCookieInHeader] get extra cookie name =%s value of %d characters", name.c_str(),
                  static_cast<int>(value.size()));
    }
    const std::u16string stamp = DecimalText(GetTickCount());
    CGI_TRACE(u"[ShowSetCookieInHeader] The new stamp value (now) is: %s", stamp.c_str());
    // Every reply carries a fresh stamp in tick milliseconds and a timestamp in epoch seconds, the
    // pair that AdjustStamp relates on the next request.
    cookies[u"stamp"] = stamp;
    CGI_TRACE(u"[ShowSetCookieInHeader] The new stamp value (now:) was inserted successfully");
    cookies[u"timestamp"] = DecimalText(CurrentSeconds());

    const ConsoleType type = GetConsoleType();
    // Sign-on replies use the SSO path whatever the console kind.
    const char* cookiePath = sso ? SSO_COOKIE_PATH : CookiePathOf(type);
    CGI_TRACE(u"[ShowSetCookieInHeader] Non-defined _NEUTRAL");
    // Runs after the stamps are set, so a revoked account's "0" values replace them.
    CheckAccount(cookies);
    if (cookiePathOut)
        *cookiePathOut = cookiePath;
    AppendSetCookieLines(cookies, type, cookiePath, header);
    CGI_TRACE(u"<== ShowSetCookieInHeader()");
    // The result is always 0.
    return 0;
}

std::int32_t HasLoginSessionExpired(std::int32_t expirePeriodMinutes, const char16_t* serverFolder,
                                    const char16_t* sessionId, const char16_t* sessionKey, bool wantHeader,
                                    char16_t* headerOut, std::uint32_t headerOutSize)
{
    CGI_TRACE(u"HasLoginSessionExpired() ==>");
    CGI_TRACE(u"[HasLoginSessionExpired]szSessionID = %s", sessionId ? sessionId : u"");
    CGI_TRACE(u"[HasLoginSessionExpired]szSessionKey of %d characters", static_cast<int>(Utf16Length(sessionKey)));
    std::u16string path;
    // Each failure to find or match the session returns 1, the same result as an expired session.
    if (!SessionKeyFilePath(serverFolder, sessionId, path)) {
        CGI_TRACE(u"[HasLoginSessionExpired] No session key file for this session identifier and server folder");
        return 1;
    }
    CGI_TRACE(u"[HasLoginSessionExpired] Target Session Key File = (%s)", path.c_str());
    CSessionKeyFile file;
    SKeyFileHeader header{};
    if (!file.Open(path) || !file.ReadHeader(header)) {
        CGI_TRACE(u"[HasLoginSessionExpired] The session key file (%s) can not be found on TRESSA server", path.c_str());
        return 1;
    }
    if (Utf8ToUtf16(header.key) != (sessionKey ? sessionKey : u"")) {
        CGI_TRACE(u"[HasLoginSessionExpired] The given session key does not match with the one from the session file.");
        return 1;
    }
    CookieMap cookies;
    std::string headerText;
    // Used only for the fresh stamp and the header text it builds; it also reads the request's
    // cookies.
    ShowSetCookieInHeader(false, headerText, nullptr, cookies, false, nullptr, nullptr);
    const auto stamp = cookies.find(u"stamp");
    if (stamp == cookies.end()) {
        CGI_TRACE(u"[HasLoginSessionExpired] Unable to obtain the stamp");
        return -1;
    }
    DWORD now = static_cast<DWORD>(_wtoi(stamp->second.c_str()));
    CGI_TRACE(u"[HasLoginSessionExpired] nExpirePeriod=%d minute, The new stamp value (now)=%u, Stamp from key file=%u",
              expirePeriodMinutes, now, header.stamp);
    // A key file stamp ahead of the computed now is compared against a fresh tick count instead.
    if (header.stamp > now) {
        now = GetTickCount();
        CGI_TRACE(u"[HasLoginSessionExpired] The stamp for now is incorrect. Get the new one. (The new stamp value (now)=%u)", now);
    }
    if (PeriodElapsed(now, header.stamp, expirePeriodMinutes)) {
        CGI_TRACE(u"[HasLoginSessionExpired] The TRESSA session is now expired since it has elapsed the specified period (%d mins)",
                  expirePeriodMinutes);
        return 1;
    }
    if (wantHeader) {
        const std::u16string text = Utf8ToUtf16(headerText);
        // Needs room for the header and a NUL in UTF-16 units; otherwise 122 is returned and the
        // file's stamp is not renewed.
        if (!headerOut || headerOutSize < text.size() + 1) {
            CGI_TRACE(u"[HasLoginSessionExpired] Insufficient buffer for retured HTTP header");
            return 122;
        }
        std::copy(text.begin(), text.end(), headerOut);
        headerOut[text.size()] = u'\0';
        // The key file's stamp is renewed only when a header is returned.
        file.WriteStamp(header, now);
        CGI_TRACE(u"[HasLoginSessionExpired] Returning HTTP Header Buffer of %d characters", static_cast<int>(text.size()));
    }
    CGI_TRACE(u"<== HasLoginSessionExpired()");
    return 0;
}

ConsoleType GetConsoleType()
{
    const std::u16string path = GetModuleWindowsPath();
    // The last server-folder name in the module's path is the anchor; a path without one is the
    // Tressamo console.
    const size_t position = FindLastServerFolder(path.c_str());
    if (position == std::u16string::npos)
        return ConsoleTressamo;
    const std::u16string_view folder = std::u16string_view(path).substr(position + Utf16Length(SERVER_FOLDER_NAME));
    for (const SConsoleKind& kind : CONSOLE_KINDS) {
        // The text following that name is compared by prefix in CONSOLE_KINDS order, e.g.
        // "Web_Wrix\CGI\..." gives ConsoleWrix.
        if (folder.substr(0, Utf16Length(kind.folder)) == kind.folder)
            return kind.type;
    }
    return ConsoleTressamo;
}

void GetConsoleCgiPath(const char16_t* name, bool& found, char16_t* path)
{
    found = false;
    path[0] = u'\0';
    const ConsoleType type = GetConsoleType();
    const auto kind = std::find_if(std::begin(CONSOLE_KINDS), std::end(CONSOLE_KINDS),
                                   [type](const SConsoleKind& candidate) { return candidate.type == type; });
    // The Tressamo console has no CGI folder here: found stays false and path empty.
    if (kind == std::end(CONSOLE_KINDS))
        return;
    const std::u16string module = GetModuleWindowsPath();
    // Keeps the module path up to and including the server-folder name, then adds the kind's
    // folder, "\Web_Console\CGI\" and the name.
    const std::u16string cgiPath = module.substr(0, FindLastServerFolder(module.c_str()) + Utf16Length(SERVER_FOLDER_NAME)) +
                                   kind->folder + u"\\Web_Console\\CGI\\" + (name ? name : u"");
    // A result that would not fit OS::MAX_PATH_UNITS units with its NUL is refused.
    if (cgiPath.size() >= OS::MAX_PATH_UNITS)
        return;
    std::copy(cgiPath.begin(), cgiPath.end(), path);
    path[cgiPath.size()] = u'\0';
    found = true;
}
