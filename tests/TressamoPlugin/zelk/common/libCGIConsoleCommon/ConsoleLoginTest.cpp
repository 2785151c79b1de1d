// The console's login sessions end to end: the test page in the consoles'
// CGI folders of a host installation, served by a real lighttpd, curl as the
// browser, the antivirus server stand-in as command handler (accounts,
// settings, sign-on configuration) and log server.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../AddonTestSupport.h"
#include "KeyFiles.h"
#include "platform/Environment.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/HostInstallation.h"
#include "support/Lighttpd.h"
#include "support/PlatformRoot.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;
using HvaTest::CTressamoServer;

namespace {

// The fixed tick count that SetUp sets before anything runs.
constexpr DWORD TICK = 0x40000000u;
// GetTickCount counts milliseconds, so one minute is 60000 ticks. The stamp cases age files by
// multiples of this.
constexpr DWORD MINUTE = 60000;
// The server folder of the host installation, in backslash form. LinuxPath maps paths under it to
// the real directories.
const std::u16string SERVER = CHostInstallation::SERVER_FOLDER;
const std::string PAGE = "console_page.cgi";

struct SConsoleSite {
    const char* prefix;
    const char16_t* folder;
};
// Each URL prefix is served from the CGI folder of one console under the server folder. SetUp puts
// the page and the SSO library into each folder.
const SConsoleSite SITES[] = {
    {"/tressamo/", u"Web_TRESSA\\Web\\CGI"},
    {"/Wrix/", u"Web_Wrix\\Web_Console\\CGI"},
    {"/Kolt/", u"Web_Kolt\\Web_Console\\CGI"},
    {"/kestova/", u"Web_KESTOVA\\Web_Console\\CGI"},
};

struct SPage {
    std::string output;
    // The Set-Cookie lines, in order, without "Set-Cookie: ".
    std::vector<std::string> setCookies;
    std::map<std::string, std::string> body;

    // Returns an empty string for a name the body does not hold, so checks on absent keys fail by
    // value instead of throwing.
    std::string Body(const std::string& name) const
    {
        const auto value = body.find(name);
        return value == body.end() ? std::string() : value->second;
    }
    // The values of the Set-Cookie lines by name.
    std::map<std::string, std::string> Cookies() const
    {
        std::map<std::string, std::string> cookies;
        for (const std::string& line : setCookies) {
            const size_t equals = line.find('=');
            cookies[line.substr(0, equals)] = line.substr(equals + 1, line.find(";path=") - equals - 1);
        }
        return cookies;
    }
};

SPage ParsePage(const std::string& output)
{
    SPage page;
    page.output = output;
    // curl's "-D -" writes the headers before the body, so the first blank line (CRLF CRLF)
    // separates the Set-Cookie lines from the name=value body lines.
    const size_t end = output.find("\r\n\r\n");
    size_t start = 0;
    while (start < end) {
        const size_t lineEnd = output.find("\r\n", start);
        const std::string line = output.substr(start, lineEnd - start);
        if (line.rfind("Set-Cookie: ", 0) == 0)
            page.setCookies.push_back(line.substr(12));
        start = lineEnd + 2;
    }
    // Body lines end at '\n' and are split at their first '='. The last line may lack a newline,
    // which is why lineEnd is clamped to the output's size.
    for (size_t line = end == std::string::npos ? output.size() : end + 4; line < output.size();) {
        const size_t lineEnd = std::min(output.find('\n', line), output.size());
        const std::string text = output.substr(line, lineEnd - line);
        page.body[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
        line = lineEnd + 1;
    }
    return page;
}

std::string Md5Hex(const std::string& text)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({"md5sum"}, output, text), 0);
    // md5sum prints the 32 hex digits first and then the file marker, so only the digest is kept.
    return output.substr(0, 32);
}

bool IsDigits(const std::string& text, size_t minimum, size_t maximum)
{
    // True only when the length is within [minimum, maximum] and every character is a decimal
    // digit.
    return text.size() >= minimum && text.size() <= maximum &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class ConsoleLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTickCount(TICK);
        // Not the request's default of 30: the period comes from the file.
        m_host.WriteServerFile(u"plovscan.ini", "[INI_SERVER_SECTION]\r\nCookie_Expire_Period=20\r\n");
        HvaTest::CLighttpd::Aliases aliases;
        for (const SConsoleSite& site : SITES) {
            const std::string folder = CHostInstallation::LinuxPath(SERVER + site.folder);
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(HVA_CONSOLE_PAGE, folder + "/" + PAGE);
            std::filesystem::copy_file(HVA_SSO_LIBRARY, folder + "/SSO_PKIHelper.dll");
            aliases.emplace_back(site.prefix, folder);
        }
        m_server = std::make_unique<CTressamoServer>(
            CTressamoServer::State{{"account.3", "admin"}, {"sso.config", "first-value\tsecond-value"}});
        ASSERT_TRUE(m_server->Started()) << m_server->Output();
        // The CGI processes get the test's platform root and the tick offset this process holds
        // after SetTickCount. The refresh test brackets a cookie stamp between its own
        // GetTickCount readings, which depends on this.
        m_web = std::make_unique<HvaTest::CLighttpd>(
            aliases, std::map<std::string, std::string>{{"HVA_PLATFORM_ROOT", PlatformRoot()},
                                                        {TICK_OFFSET_VARIABLE, std::getenv(TICK_OFFSET_VARIABLE)}});
        ASSERT_TRUE(m_web->Started()) << m_web->Diagnostics();
    }

    // The page at prefix with the query (and a body to post), the request's
    // cookies from the jar (kept up to date) or from a Cookie header.
    SPage Get(const std::string& query, const std::string& cookieHeader = "", bool useJar = false,
              const std::string& prefix = "/tressamo/", const std::string& body = "")
    {
        // "-D -" writes the response headers into the same output as the body, for ParsePage to
        // split.
        std::vector<std::string> arguments = {"curl", "-sS", "--max-time", "60", "-D", "-"};
        if (!body.empty())
            arguments.insert(arguments.end(), {"--data-raw", body});
        if (useJar)
            arguments.insert(arguments.end(), {"-b", m_jar.File("jar"), "-c", m_jar.File("jar")});
        if (!cookieHeader.empty())
            arguments.insert(arguments.end(), {"-H", "Cookie: " + cookieHeader});
        // The query string is appended without any encoding, so callers pass it already in URL
        // form.
        arguments.push_back(m_web->Url(prefix + PAGE + "?" + query));
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
        return ParsePage(output);
    }
    SPage Login(const std::string& loginInformation = "DisabledIds=1,2&ReadOnlyIds=3&LogonUser=admin")
    {
        // The login always uses the jar, so a later jar request carries that login's session
        // cookies.
        return Get("mode=login&" + loginInformation, "", true);
    }

    static std::string TempFolder() { return CHostInstallation::LinuxPath(SERVER + u"TEMP"); }
    static std::string KeyFile(const std::string& session) { return TempFolder() + "/.key_" + session; }

    // The log lines that reached the log server, once the lines that end the
    // headers of that many pages have come.
    std::vector<std::string> LogLines(size_t pages) const
    {
        std::vector<std::string> lines;
        // The record list is rebuilt on each poll. The wait ends once "<==
        // ShowSetCookieInHeader()" has appeared at least once for each of the given number of
        // pages.
        HvaTest::WaitUntil([&] {
            lines.clear();
            for (const std::string& record : m_server->Records(CTressamoServer::LOG_SERVER))
                lines.push_back(Utf16ToUtf8(AddonTest::Units(record)));
            return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                       return line.find("<== ShowSetCookieInHeader()") != std::string::npos;
                   })) >= pages;
        });
        return lines;
    }

    HvaTest::CTempPlatformRoot m_root;
    CHostInstallation m_host;
    std::unique_ptr<CTressamoServer> m_server;
    std::unique_ptr<HvaTest::CLighttpd> m_web;
    HvaTest::CTempDir m_jar;
};

// Joins the cookies as name=value pairs separated by "; ", in the map's sorted name order.
std::string CookieHeader(const std::map<std::string, std::string>& cookies)
{
    std::string header;
    for (const auto& [name, value] : cookies)
        header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
}

} // namespace

TEST_F(ConsoleLogin, ALoginIssuesTheSessionCookiesAndAnOwnerOnlyKeyFileHoldingTheLoginDigest)
{
    // TEMP is removed first, so the login must create it, and its 0700 mode can then be checked.
    std::filesystem::remove_all(TempFolder());
    const SPage page = Login();
    std::map<std::string, std::string> cookies = page.Cookies();
    for (const char* name : {"key", "session", "stamp", "timestamp"})
        EXPECT_NE(std::find(page.setCookies.begin(), page.setCookies.end(),
                            std::string(name) + "=" + cookies[name] + ";path=/tressamo"),
                  page.setCookies.end())
            << name << "\n" << page.output;
    EXPECT_TRUE(IsDigits(cookies["session"], 1, 10)) << cookies["session"];
    EXPECT_TRUE(IsDigits(cookies["key"], 3, 30)) << cookies["key"];
    // Drawn from the random source, not from the clock: a second login,
    // likely within the same second, gets its own.
    const std::map<std::string, std::string> second = Login().Cookies();
    EXPECT_NE(second.at("session"), cookies["session"]);
    EXPECT_NE(second.at("key"), cookies["key"]);

    struct stat status {};
    // The key file is TEMP/.key_<session>; it must be 0600 and exactly 69 bytes long.
    ASSERT_EQ(stat(KeyFile(cookies["session"]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 69);
    ASSERT_EQ(stat(TempFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    const std::string bytes = HvaTest::ReadFileBytes(KeyFile(cookies["session"]));
    // The key is stored as NUL-terminated text at the start of the file, so c_str() stops at its
    // end.
    EXPECT_EQ(std::string(bytes.c_str()), cookies["key"]);
    // The digest is the MD5 hex of DisabledIds, ReadOnlyIds and LogonUser joined without
    // separators ("1,2", "3", "admin"), followed by a NUL from offset 36: 36 + 32 + 1 = 69 bytes.
    EXPECT_EQ(bytes.substr(36), Md5Hex("1,2" "3" "admin") + std::string(1, '\0'));
}

TEST_F(ConsoleLogin, ARequestVerifiesOnlyWithTheKeyTheLoginInformationAndLiveStampsOfItsSession)
{
    struct SCase {
        const char* name;
        // Prepares the key file of the session and gives the request's cookies.
        std::function<std::string(const std::string& session, std::map<std::string, std::string> cookies)> prepare;
        std::int32_t expected;
        // A file of TEMP that the request must not open, which keeps its stamp
        // ("<session>" stands for the session's key file).
        std::string untouched;
    };
    // The only expected result that the loop treats specially is 3900, for which it checks that
    // the stamps were renewed. Every other case is checked by its code alone.
    const SCase cases[] = {
        {"the cookie jar", [](const std::string&, std::map<std::string, std::string>) { return std::string(); }, 3900, ""},
        {"a changed key",
         [](const std::string&, std::map<std::string, std::string> cookies) {
             cookies["key"] += "9";
             return CookieHeader(cookies);
         },
         3904, ""},
        {"a session that names a path",
         [](const std::string& session, std::map<std::string, std::string> cookies) {
             // What the session would lead to if it were taken as a path.
             std::filesystem::create_directories(KeyFile(".."));
             std::filesystem::copy_file(KeyFile(session), KeyFile("..") + "/x");
             cookies["session"] = "../x";
             return CookieHeader(cookies);
         },
         3907, ".key_../x"},
        {"other login information",
         [](const std::string&, std::map<std::string, std::string> cookies) {
             cookies["ReadOnlyIds"] = "3,4";
             return CookieHeader(cookies);
         },
         3912, ""},
        {"a key file unused for longer than the period",
         [](const std::string& session, std::map<std::string, std::string> cookies) {
             // The file is aged 21 minutes, past the 20-minute period, while the cookie stamp is
             // current, so only the file's age can fail the check.
             ConsoleTest::SetKeyFileStamp(KeyFile(session), GetTickCount() - 21 * MINUTE);
             cookies["stamp"] = std::to_string(GetTickCount());
             return CookieHeader(cookies);
         },
         3905, ""},
        {"a key file that is a link",
         [](const std::string& session, std::map<std::string, std::string> cookies) {
             // The real file moves to ".target" and a symlink takes its name. The target must keep
             // its aged stamp, so the request may not follow the link.
             std::filesystem::rename(KeyFile(session), KeyFile(session) + ".target");
             std::filesystem::create_symlink(KeyFile(session) + ".target", KeyFile(session));
             return CookieHeader(cookies);
         },
         3907, "<session>.target"},
        {"a stamp of 0",
         [](const std::string&, std::map<std::string, std::string> cookies) {
             cookies["stamp"] = "0";
             return CookieHeader(cookies);
         },
         3905, ""},
    };
    // Each case logs in afresh and ages the new key file by one minute, so a renewal shows as a
    // stamp later than aged.
    for (const SCase& c : cases) {
        const std::map<std::string, std::string> cookies = Login().Cookies();
        const std::string session = cookies.at("session");
        const DWORD aged = GetTickCount() - MINUTE;
        ConsoleTest::SetKeyFileStamp(KeyFile(session), aged);
        const std::string header = c.prepare(session, cookies);
        // An empty header means the case sends nothing itself, and the request uses the login's
        // cookie jar instead.
        const SPage page = Get("mode=check", header, header.empty());
        EXPECT_EQ(page.Body("result"), std::to_string(c.expected)) << c.name << "\n" << page.output;
        if (c.expected == 3900) {
            // Both stamps move: the key file's as it is read, the cookie's after it.
            const DWORD renewed = ConsoleTest::KeyFileStamp(KeyFile(session));
            EXPECT_GT(renewed, aged) << c.name;
            EXPECT_GE(std::stoul(page.Cookies()["stamp"]), renewed) << c.name;
        }
        if (!c.untouched.empty()) {
            std::string name = c.untouched;
            // "<session>" is 9 characters long and is replaced by ".key_" and the session number.
            if (name.rfind("<session>", 0) == 0)
                name.replace(0, 9, ".key_" + session);
            EXPECT_EQ(ConsoleTest::KeyFileStamp(TempFolder() + "/" + name), aged) << c.name;
        }
    }
}

TEST_F(ConsoleLogin, ASessionCreatedWithoutLoginInformationNeverVerifies)
{
    for (const char* loginInformation : {"LogonUser=admin", "DisabledIds=1&LogonUser=admin", "ReadOnlyIds=1"}) {
        const std::map<std::string, std::string> cookies = Login(loginInformation).Cookies();
        // Without all three login fields, the key file is only the 36-byte part and has no digest.
        // The check then gives the same code as changed login information.
        EXPECT_EQ(std::filesystem::file_size(KeyFile(cookies.at("session"))), 36u) << loginInformation;
        EXPECT_EQ(Get("mode=check", "", true).Body("result"), "3912") << loginInformation;
    }
}

TEST_F(ConsoleLogin, ARequestWithoutCookiesIsRefusedAfterStaleSessionAndLoginFilesArePurged)
{
    const DWORD now = GetTickCount();
    // .key_100 and .key_101 sit on either side of 1440 minutes (24 hours). Each .lci file holds a
    // tick stamp 21 or 19 minutes back, around the 20-minute period; each of its sibling files
    // sits beside it.
    const std::map<std::string, std::string> files = {
        {".key_100", ConsoleTest::KeyFileBytes("1", now - 1441 * MINUTE)},
        {".key_101", ConsoleTest::KeyFileBytes("1", now - 1439 * MINUTE)},
        {"old.lci", std::to_string(now - 21 * MINUTE)},
        {"old.lco", ""}, {"old.lcx", ""}, {"old.lcd", ""},
        {"new.lci", std::to_string(now - 19 * MINUTE)},
        {"new.lco", ""}, {"new.lcx", ""}, {"new.lcd", ""},
    };
    for (const auto& [name, bytes] : files)
        HvaTest::WriteFileBytes(TempFolder() + "/" + name, bytes);

    EXPECT_EQ(Get("mode=check").Body("result"), "3906");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(TempFolder()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The old key file and all four "old" files are removed. The newer key file and the "new"
    // group remain.
    EXPECT_EQ(left, (std::vector<std::string>{".key_101", "new.lcd", "new.lci", "new.lco", "new.lcx"}));
}

TEST_F(ConsoleLogin, AnAccountTheServerNoLongerKnowsEndsTheSession)
{
    struct SCase {
        const char* index;
        bool revoked;
    };
    // Account 3 is known to the server state set up in SetUp, and account 9 is not.
    for (const SCase c : {SCase{"3", false}, SCase{"9", true}}) {
        std::map<std::string, std::string> cookies = Login().Cookies();
        cookies["LoginNameIndex"] = c.index;
        const SPage page = Get("mode=check", CookieHeader(cookies));
        EXPECT_EQ(page.Body("result"), "3900") << c.index;
        const std::map<std::string, std::string> issued = page.Cookies();
        // An unknown account still gives 3900, but the stamp and timestamp cookies are issued as 0
        // and the session's key file is deleted.
        EXPECT_EQ(issued.at("stamp") == "0" && issued.at("timestamp") == "0", c.revoked) << c.index << "\n" << page.output;
        EXPECT_EQ(std::filesystem::exists(KeyFile(cookies["session"])), !c.revoked) << c.index;
    }
}

TEST_F(ConsoleLogin, ACookieHoldingAControlCharacterIsNotIssued)
{
    // The server refuses control characters in URLs: the values come in the body.
    const SPage page = Get("mode=login", "", false, "/tressamo/",
                           "DisabledIds=1&ReadOnlyIds=2&LogonUser=admin&Note=a%0D%0ASet-Cookie:%20evil=1&Tab=x%09y&Fine=ok");
    const std::map<std::string, std::string> cookies = page.Cookies();
    EXPECT_EQ(cookies.count("Note") + cookies.count("Tab") + cookies.count("evil"), 0u) << page.output;
    // "evil" must not appear anywhere in the output, so the forged header line never reaches the
    // response.
    EXPECT_EQ(page.output.find("evil"), std::string::npos) << page.output;
    EXPECT_EQ(cookies.count("Fine"), 1u) << page.output;
    EXPECT_EQ(cookies.count("session"), 1u) << page.output;
}

TEST_F(ConsoleLogin, ARefreshOfSessionAndKeyGivesFourLinesInMapOrder)
{
    const DWORD before = GetTickCount();
    const long long secondsBefore = std::time(nullptr);
    // No login is done first. The refresh reissues whatever session and key cookies it is given.
    const SPage page = Get("mode=refresh", "session=5; key=1");
    const DWORD after = GetTickCount();
    const long long secondsAfter = std::time(nullptr);
    // Key and session come first in name order, followed by stamp, which lies within the ticks
    // read around the request, and timestamp, which lies within the seconds from time() read
    // around it.
    ASSERT_EQ(page.setCookies.size(), 4u) << page.output;
    EXPECT_EQ(page.setCookies[0], "key=1;path=/tressamo");
    EXPECT_EQ(page.setCookies[1], "session=5;path=/tressamo");
    const std::map<std::string, std::string> cookies = page.Cookies();
    EXPECT_EQ(page.setCookies[2], "stamp=" + cookies.at("stamp") + ";path=/tressamo");
    EXPECT_EQ(page.setCookies[3], "timestamp=" + cookies.at("timestamp") + ";path=/tressamo");
    EXPECT_GE(std::stoul(cookies.at("stamp")), before);
    EXPECT_LE(std::stoul(cookies.at("stamp")), after);
    EXPECT_GE(std::stoll(cookies.at("timestamp")), secondsBefore);
    EXPECT_LE(std::stoll(cookies.at("timestamp")), secondsAfter);
    EXPECT_NE(page.output.find("Set-Cookie: key=1;path=/tressamo\r\nSet-Cookie: session=5;path=/tressamo\r\n"),
              std::string::npos);
}

TEST_F(ConsoleLogin, EachConsoleFolderGivesItsCookiePathCgiFolderAndFlags)
{
    const std::string cookies = "enablePMCBREL=1; enableEPS=1; enableSpam=1; enableWrix=1; HasVeskLink=1; "
                                "KESTOVA_Session_Data=0:data; KESTOVA_VirtualPath=/vp; session_id=7; other=x";
    struct SCase {
        const char* prefix;
        const char* console;
        const char* cookiePath;
        const char16_t* cgiFolder;
        std::vector<std::string> flags;
    };
    const SCase cases[] = {
        {"/tressamo/", "6", "/tressamo", nullptr, {}},
        {"/Wrix/", "88", "/Wrix", u"Web_Wrix", {"HasVeskLink", "enableEPS", "enableSpam", "enableWrix"}},
        {"/Kolt/", "108", "/Kolt", u"Web_Kolt", {"enablePMCBREL"}},
        {"/kestova/", "109", "/kestova", u"Web_KESTOVA", {}},
    };
    // The cookie path is the prefix without its trailing '/'. The folder console passes no CGI
    // folder and reports found as 0.
    for (const SCase& c : cases) {
        const SPage page = Get("mode=refresh", cookies, false, c.prefix);
        EXPECT_EQ(page.Body("console"), c.console) << c.prefix;
        EXPECT_EQ(page.Body("cookiePath"), c.cookiePath) << c.prefix;
        const std::string cgiPath =
            c.cgiFolder ? Utf16ToUtf8(SERVER + c.cgiFolder + u"\\Web_Console\\CGI\\res.dll") : std::string();
        EXPECT_EQ(page.Body("cgiPath"), cgiPath) << c.prefix;
        EXPECT_EQ(page.Body("found"), c.cgiFolder ? "1" : "0") << c.prefix;
        std::vector<std::string> names;
        for (const std::string& line : page.setCookies) {
            EXPECT_EQ(line.substr(line.find(";path=")), std::string(";path=") + c.cookiePath) << line;
            names.push_back(line.substr(0, line.find('=')));
        }
        std::vector<std::string> expected = c.flags;
        expected.insert(expected.end(), {"other", "stamp", "timestamp"});
        std::sort(expected.begin(), expected.end());
        // The issued names must equal the sorted expected list, so cookies come out in byte order,
        // where uppercase names sort first. KESTOVA_*, session_id and flags of other consoles are
        // not reissued.
        EXPECT_EQ(names, expected) << c.prefix;
    }
}

TEST_F(ConsoleLogin, ASignOnIsJudgedByTheLibraryBesideThePageAndItsCookiesTakeTheSignOnPath)
{
    struct SCase {
        const char* sessionData;
        const char* verdict;
    };
    for (const SCase c : {SCase{"0:secret-data", "0"}, SCase{"2:secret-data", "2"}}) {
        // The SSO library's call record is deleted each round, so only this request's calls are
        // compared.
        std::filesystem::remove(PlatformPath("sso_pki/calls"));
        const SPage page = Get("mode=check", std::string("KESTOVA_Session_Data=") + c.sessionData +
                                                 "; KESTOVA_VirtualPath=/vp; session=5; key=1");
        // The verdict follows the leading number of the session data. The response joins the
        // second configuration value with the data after the ':'.
        EXPECT_EQ(page.Body("ssoResult"), c.verdict) << page.output;
        EXPECT_EQ(page.Body("ssoResponse"), "X-Sso-Session: second-value/secret-data");
        // The sign-on path replaces the prefix's own cookie path, and no KESTOVA cookie is issued
        // back.
        EXPECT_EQ(page.Body("cookiePath"), "/Kestova/SSO_PKI");
        ASSERT_FALSE(page.setCookies.empty());
        for (const std::string& line : page.setCookies) {
            EXPECT_EQ(line.substr(line.find(";path=")), ";path=/Kestova/SSO_PKI") << line;
            EXPECT_EQ(line.find("KESTOVA"), std::string::npos) << line;
        }
        // Each call gets the first configuration value, the session data and the second value,
        // separated by tabs. The library is loaded and unloaded within the one request.
        const std::string data = std::string("\tfirst-value\t") + c.sessionData + "\tsecond-value\t";
        EXPECT_EQ(HvaTest::ReadFileBytes(PlatformPath("sso_pki/calls")),
                  "load\nIsSessionExpired" + data + "30000\nParseSessionData" + data + "37\nCreateSessionResponse" +
                      data + "256\nunload\n");
    }
}

TEST_F(ConsoleLogin, SessionKeysSignOnDataAndHeadersStayOutOfTheDebugLog)
{
    const std::map<std::string, std::string> cookies = Login().Cookies();
    // Three pages are made: the login, a check through the jar, and a check with sign-on cookies.
    // LogLines(3) waits for the lines of all three.
    Get("mode=check", "", true);
    Get("mode=check", "KESTOVA_Session_Data=0:secret-data; KESTOVA_VirtualPath=/vp; " + CookieHeader(cookies));
    const std::vector<std::string> lines = LogLines(3);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(cookies.at("key")), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-data"), std::string::npos) << line;
        EXPECT_EQ(line.find("Set-Cookie"), std::string::npos) << line;
    }
}
