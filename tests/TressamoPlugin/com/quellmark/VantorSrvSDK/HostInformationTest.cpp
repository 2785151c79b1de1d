// The host functions of the SDK on an antivirus server installed in the
// folder "C:\Srv\" of the test's platform root: folders, the Brix Manager's
// version, settings from the server's INI files, the login cookie header and
// login sessions whose key files the console's CGI library keeps.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VantorTestSupport.h"
#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/CryptValueFixtures.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_SessionFiles.h"

using namespace VantorTest;
using HvaTest::CHostInstallation;
using ZorPlatform::Utf8ToUtf16;

namespace {

// The server's install folder as a Windows path with its trailing backslash. Tests append relative
// Windows paths to it, and CHostInstallation::LinuxPath maps them into the test's platform root.
const char16_t* const SERVER = u"C:\\Srv\\";
// Filler put into buffers before a call, so a test can see which units the call wrote and which it
// left alone.
constexpr char16_t UNTOUCHED = u'#';

std::string PlainCrypt(const std::string& plain)
{
    // The server's deciphered text carries three characters before the value.
    return HvaTest::CryptValueOf({"abc" + plain});
}

class VantorHost : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a running server every later expectation would fail, so the test stops here and
        // shows the server's output.
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        AddonTest::ResetDebugLog();
        // The host functions find the server folder through this path; tests that clear it get the
        // no-server results.
        CHostInstallation::SetLocalPath(SERVER);
    }

    static void WriteFile(const std::u16string& relative, const std::string& text)
    {
        std::string path = CHostInstallation::LinuxPath(SERVER + relative);
        // Files such as private\\plovserver.ini sit in subfolders, which must exist before the
        // file is opened.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    // The secrets no log line may hold.
    void ExpectNoLineHolds(const std::vector<std::u16string>& secrets)
    {
        for (const std::u16string& line : AllLoggedLines(m_server)) {
            for (const std::u16string& secret : secrets)
                EXPECT_EQ(line.find(secret), std::u16string::npos) << ZorPlatform::Utf16ToUtf8(line);
        }
    }

    // Declared before the server, so it is constructed before it and destroyed after it.
    HvaTest::CTempPlatformRoot m_root;
    CTressamoServer m_server;
};

} // namespace

TEST_F(VantorHost, PathsOfEachType)
{
    using namespace std::string_literals;
    struct Case {
        unsigned type;
        unsigned size;
        unsigned expected;
        std::u16string start;  // the buffer's first units after the call
    };
    // Types 0 to 3 give the temp, add-on, download and install folders under SERVER and return 0.
    // Type 4 returns 1 and writes nothing. The ""s literals keep the embedded NUL, so each start
    // also checks the NUL and that the unit after it is untouched.
    const Case cases[] = {
        {0, 64, 0, u"C:\\Srv\\TEMP\\Vantor\0#"s},
        {1, 64, 0, u"C:\\Srv\\Addon\0#"s},
        {2, 64, 0, u"C:\\Srv\\Download\0#"s},
        {3, 64, 0, u"C:\\Srv\\\0#"s},
        {4, 64, 1, u"##"},
        // Too long for the buffer: filled, and no NUL after it.
        {3, 4, 0, u"C:\\S#"},
    };
    for (const Case& c : cases) {
        // One unit more than the size passed, so the unit just past the allowed range can be
        // checked. For {3, 4} the call writes "C:\\S" into units 0 to 3, and unit 4 stays '#'.
        std::u16string buffer(c.size + 1, UNTOUCHED);
        EXPECT_EQ(VantorSrv_GetPathInfo(c.type, u"ignored", c.size, buffer.data()), c.expected) << c.type;
        EXPECT_EQ(buffer.substr(0, c.start.size()), c.start) << c.type << "/" << c.size;
    }
    EXPECT_TRUE(Logged(m_server, u"<== VantorSrv_GetPathInfo(1)"));
}

TEST_F(VantorHost, TheNewestInstalledBrixManagerGivesTheVersion)
{
    char16_t buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), UNTOUCHED);
    // With no Brix Manager component installed, the call returns 1011 and logs that the service's
    // registry key could not be opened.
    EXPECT_EQ(VantorSrv_GetBRIXVersionInfo(buffer, 32), 1011);
    EXPECT_TRUE(Logged(m_server, u"failed on regVantor.Open(SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor)"));

    auto record = [](const char16_t* version, const char16_t* status) {
        return CHostInstallation::Values{
            {u"ID", u"TRESSA_ADDON_BRIX"}, {u"Platform", u"1"}, {u"Language", u"ENU"}, {u"Version", version}, {u"Status", status}};
    };
    // A lone component with status 1 gives 0 but writes nothing into the buffer.
    CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_ENU_1.0.4000", record(u"1.0.4000", u"1"));
    EXPECT_EQ(VantorSrv_GetBRIXVersionInfo(buffer, 32), 0);
    EXPECT_EQ(buffer[0], UNTOUCHED);

    // With two more components of status 7 and 8, the buffer gets 1.0.3200, the higher of those
    // two, while 1.0.4000 with status 1 is still not taken.
    CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_ENU_1.0.3151", record(u"1.0.3151", u"7"));
    CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_ENU_1.0.3200", record(u"1.0.3200", u"8"));
    EXPECT_EQ(VantorSrv_GetBRIXVersionInfo(buffer, 32), 0);
    EXPECT_EQ(std::u16string(buffer), u"1.0.3200");
    EXPECT_TRUE(Logged(m_server, u"<== VantorSrv_GetBRIXVersionInfo(), 0"));
}

TEST_F(VantorHost, SettingsAreTheServersValuesInTheirFormats)
{
    // The main INI holds the proxy, master server, cookie period and client port; the proxy
    // password is stored only in its enciphered form.
    const std::string main = "[INI_INTERNET_PROXY_SECTION]\r\nUse_Internet_Proxy=1\r\nInternet_Proxy_Socks=0\r\n"
                             "Internet_Proxy_IP=10.0.0.1\r\nInternet_Proxy_Port=8080\r\nInternet_Proxy_Login=user\r\n"
                             "Internet_Proxy_Pwd=" + PlainCrypt("S3cret-Pw") + "\r\n"
                             "[INI_SERVER_SECTION]\r\nMaster_DomainName=master.example\r\nMaster_DomainPort=8080\r\n"
                             "Master_EnableSSL=1\r\nMaster_SSLPort=4343\r\nCookie_Expire_Period=45\r\n"
                             "[INI_CLIENT_SECTION]\r\nClient_LocalServer_Port=21112\r\n";
    // Builds the private INI from an update source of the given type, the UNC credentials, and the
    // web-service and database sections passed in, so each case can vary one section.
    auto privateIni = [](const std::string& sourceType, const std::string& services, const std::string& database) {
        return "[INI_UPDATE_SETTING]\r\nUpdateSourceType=" + sourceType +
               "\r\nUpdateSource=src\r\nUpdateEnableHTTPS=0\r\n"
               "QFServerUNCPath=\\\\unc\\qf\r\nQFServerHTTP=http://qf.example/\r\n"
               "[INI_QFUNC_SUPPORT]\r\nUNC_QFUserID=uncuser\r\nUNC_QFUserPWD=" + PlainCrypt("UncPw") + "\r\n"
               "[QKCSS]\r\n" + services + "[DBServer]\r\n" + database;
    };
    const std::string services = "WSS_INSTALL=1\r\nWSS_HTTP_URL=http://H:8082/qkcss/\r\nWSS_URL=https://H:4345/qkcss/\r\nWSS_ENABLE=1\r\n";
    const std::string database = "AuthType=2\r\nConnectionString=Server=db;\r\nUser=" + PlainCrypt("sa") + "\r\nPWD=" +
                                 PlainCrypt("DbPw") + "\r\n";
    struct Case {
        const char* name;
        std::string privateText;
        int id;
        unsigned capacity;
        int expected;
        std::u16string text;
        unsigned length;
    };
    const std::string standard = privateIni("1", services, database);
    const Case cases[] = {
        {"proxy", standard, 0, 64, 0, u"011;0;10.0.0.1;8080;user;S3cret-Pw", 34},
        {"master server", standard, 2, 64, 0, u"01master.example;8080;1;4343;", 29},
        {"update source over UNC", standard, 4, 64, 0, u"011;src;0;uncuser;UncPw", 23},
        {"client port", standard, 5, 64, 0, u"0121112;", 8},
        {"cookie period", standard, 6, 64, 0, u"0145;", 5},
        {"update source by type 1", standard, 7, 64, 0, u"011;\\\\unc\\qf;0;uncuser;UncPw", 28},
        {"update source by type 2", privateIni("2", services, database), 7, 64, 0, u"012;http://qf.example/;0", 24},
        {"update source by type 3", privateIni("3", services, database), 7, 64, 0, u"013;src;0", 9},
        {"web service", standard, 8, 64, 0, u"01H;8082;4345;1;", 16},
        {"web service URLs without a port", privateIni("1", "WSS_INSTALL=1\r\nWSS_HTTP_URL=http://H/qkcss/\r\nWSS_URL=https://H/qkcss/\r\nWSS_ENABLE=0\r\n", database),
         8, 64, 0, u"01H;;;0;", 8},
        {"web service not installed", privateIni("1", "WSS_INSTALL=0\r\n", database), 8, 64, -3, u"", 0},
        {"database", standard, 9, 64, 0, u"051\t2\tServer=db;\tsa\tDbPw\t", 25},
        {"no database", privateIni("1", services, "AuthType=2\r\n"), 9, 64, 0, u"050\t", 4},
        {"unknown id 10", standard, 10, 64, -2, u"", 0},
        {"unknown id 1", standard, 1, 64, -2, u"", 0},
        {"exactly the capacity", standard, 5, 8, 0, u"0121112;", 8},
        {"one more than the capacity", standard, 5, 7, -1, u"", 0},
    };
    // The main INI stays the same for every case; only the private INI is rewritten.
    WriteFile(u"plovscan.ini", main);
    for (const Case& c : cases) {
        WriteFile(u"private\\plovserver.ini", c.privateText);
        std::u16string buffer(c.capacity + 1, UNTOUCHED);
        // In, the capacity in units; out, the text's length, or 0 where the cases expect a
        // failure.
        unsigned length = c.capacity;
        EXPECT_EQ(VantorSrv_GetTRESSASetting(c.id, buffer.data(), &length), c.expected) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(buffer.substr(0, length), c.text) << c.name;
            // No NUL after a text that fills the capacity.
            EXPECT_EQ(buffer[length], length == c.capacity ? UNTOUCHED : buffer[length]) << c.name;
        }
    }
    // Passwords the calls returned deciphered must not appear in any log line.
    ExpectNoLineHolds({u"S3cret-Pw", u"UncPw", u"DbPw"});
}

TEST_F(VantorHost, SettingsNeedTheServerAndItsFiles)
{
    struct Case {
        const char* name;
        std::u16string localPath;
        bool privateFile;
        int expected;
    };
    // An empty local path gives -4; a server folder without private\\plovserver.ini gives -3.
    const Case cases[] = {
        {"no server folder", u"", true, -4},
        {"no private INI file", SERVER, false, -3},
    };
    for (const Case& c : cases) {
        // Each case starts from the same files: the main INI is written, and the private INI is
        // removed, then recreated empty only when the case asks for it.
        WriteFile(u"plovscan.ini", "[INI_CLIENT_SECTION]\r\nClient_LocalServer_Port=1\r\n");
        std::filesystem::remove(CHostInstallation::LinuxPath(std::u16string(SERVER) + u"private\\plovserver.ini"));
        if (c.privateFile)
            WriteFile(u"private\\plovserver.ini", "");
        CHostInstallation::SetLocalPath(c.localPath);
        // Only unit 0 is '#' and the rest are zero; unit 0 is the only one the check reads.
        char16_t buffer[8] = {UNTOUCHED};
        unsigned length = 8;
        EXPECT_EQ(VantorSrv_GetTRESSASetting(5, buffer, &length), c.expected) << c.name;
        // A failed call leaves length as it was passed and writes nothing.
        EXPECT_EQ(length, 8u) << c.name;
        EXPECT_EQ(buffer[0], UNTOUCHED) << c.name;
    }
}

class VantorLogin : public VantorHost {
protected:
    void SetUp() override
    {
        VantorHost::SetUp();
        // The tick count is frozen at 5000000, so the key file's stamp and the expiry checks see
        // only the advances the tests make.
        ZorPlatform::FreezeTickCount(true);
        ZorPlatform::SetTickCount(5000000);
        // A 30-minute cookie period; the expired case advances 31 minutes, counted in
        // milliseconds.
        WriteFile(u"plovscan.ini", "[INI_SERVER_SECTION]\r\nCookie_Expire_Period=30\r\n");
        CreateKeyFile(u"123", "K3yOfSession123", ZorPlatform::GetTickCount());
        // The request's cookies as a CGI request carries them, naming session 123 and its key.
        setenv("HTTP_COOKIE", "session=123; key=K3yOfSession123", 1);
    }
    void TearDown() override
    {
        unsetenv("HTTP_COOKIE");
        ZorPlatform::FreezeTickCount(false);
    }

    static void CreateKeyFile(const std::u16string& id, const char* key, ZorPlatform::DWORD stamp)
    {
        std::u16string path;
        // The console library gives the key file's path for the server and id, and the file is
        // created in the server's temp folder with the key and the tick stamp.
        ASSERT_TRUE(SessionKeyFilePath(SERVER, id.c_str(), path));
        ASSERT_TRUE(CSessionKeyFile::Create(ServerTempFolder(SERVER), path, key, stamp, nullptr));
    }
};

TEST_F(VantorLogin, TheHeaderRefreshesTheRequestsCookiesWhenItFits)
{
    std::vector<char16_t> large(4096, UNTOUCHED);
    // A roomy buffer gets the full header, which refreshes the session cookie with the key taken
    // from HTTP_COOKIE.
    ASSERT_EQ(VantorSrv_GetHTTPHeader(0, large.data(), 4096), 0u);
    std::u16string header(large.data());
    EXPECT_NE(header.find(u"Set-Cookie"), std::u16string::npos);
    EXPECT_NE(header.find(u"K3yOfSession123"), std::u16string::npos);
    EXPECT_EQ(large[4095], u'\0');

    struct Case {
        int id;
        size_t size;
        unsigned expected;
    };
    // The header's length plus one unit fits with the NUL and returns 0. Exactly the header's
    // length leaves no room for the NUL, so the call returns 122, Windows'
    // ERROR_INSUFFICIENT_BUFFER, and writes nothing. Id 1 returns 1.
    const Case cases[] = {{0, header.size() + 1, 0}, {0, header.size(), 122}, {1, 4096, 1}};
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.size + 1, UNTOUCHED);
        EXPECT_EQ(VantorSrv_GetHTTPHeader(c.id, buffer.data(), static_cast<unsigned>(c.size)), c.expected) << c.size;
        if (c.expected == 0) {
            EXPECT_EQ(std::u16string(buffer.data()).size(), header.size());
            // Nothing is written at or past the size passed.
            EXPECT_EQ(buffer[c.size], UNTOUCHED);
        } else {
            EXPECT_EQ(buffer[0], UNTOUCHED);
        }
    }
    EXPECT_TRUE(Logged(m_server, u"<== VantorSrv_GetHTTPHeader(), 122"));
    ExpectNoLineHolds({u"K3yOfSession123"});
}

TEST_F(VantorLogin, SessionsAreLiveExpiredMismatchedOrUnknown)
{
    // A key file the session id "../x" would reach if it were used as a path.
    CreateKeyFile(u"77", "EscapedK3y", ZorPlatform::GetTickCount());
    // A copy of session 77's key file, placed where TEMP\\.key_ followed by the id "..\\x" leads.
    std::string planted = CHostInstallation::LinuxPath(std::u16string(SERVER) + u"TEMP\\.key_..\\x");
    std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
    std::filesystem::copy_file(CHostInstallation::LinuxPath(std::u16string(SERVER) + u"TEMP\\.key_77"), planted);
    // Kept to show later that checking the id "../x" did not rewrite the planted file.
    auto plantedTime = std::filesystem::last_write_time(planted);

    struct Case {
        const char* name;
        const char16_t* id;
        const char16_t* key;
        ZorPlatform::DWORD advance;
        int expected;
    };
    // Advances add up across cases, so the expired case must stay last; every earlier case runs at
    // the frozen start time.
    const Case cases[] = {
        {"live", u"123", u"K3yOfSession123", 0, 0},
        {"mismatched key", u"123", u"WrongKey", 0, 1},
        {"unknown session", u"456", u"K3yOfSession123", 0, 1},
        {"a path for an id", u"../x", u"EscapedK3y", 0, 1},
        {"expired", u"123", u"K3yOfSession123", 31 * 60000, 1},
    };
    for (const Case& c : cases) {
        ZorPlatform::AdvanceTickCount(c.advance);
        std::vector<char16_t> buffer(4096, UNTOUCHED);
        // 0 means the session is live and 1 that it expired or did not match. With refresh true, a
        // live session writes a Set-Cookie header into the buffer.
        EXPECT_EQ(VantorSrv_HasLoginSessionExpired(c.id, c.key, true, buffer.data(), 4096), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_NE(std::u16string(buffer.data()).find(u"Set-Cookie"), std::u16string::npos) << c.name;
        }
    }
    EXPECT_EQ(std::filesystem::last_write_time(planted), plantedTime);
    EXPECT_TRUE(Logged(m_server, u"<== VantorSrv_HasLoginSessionExpired(), 1"));

    // Without the server folder no key file can be found, and the call returns -1.
    CHostInstallation::SetLocalPath(u"");
    std::vector<char16_t> buffer(64, UNTOUCHED);
    EXPECT_EQ(VantorSrv_HasLoginSessionExpired(u"123", u"K3yOfSession123", false, buffer.data(), 64), -1);
    ExpectNoLineHolds({u"K3yOfSession123", u"EscapedK3y"});
}
