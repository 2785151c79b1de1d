// The JNI library in a real virtual machine: the test programs of the Java
// harness run under java -Xcheck:jni in a platform root of the test's own,
// against the fixtures and peers that this driver prepares.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../VantorSrvSDK/VantorTestSupport.h"
#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "platform/DynamicLibraries.h"
#include "platform/NamedMutex.h"
#include "platform/TickCount.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/libCGIConsoleCommon/cgi_SessionFiles.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;
using VantorTest::CTressamoServer;

namespace {

// Two minutes, in milliseconds: the limit for each line a Java program prints and for the rest of
// its output once its last step is done.
constexpr int LINE_WAIT_MS = 120000;
// TryUpdateMutex opens this name as it stands, while the test with a holder in this process opens
// it with the "Global\\" prefix.
constexpr const char* UPDATE_MUTEX = "Tressamo Download Process";

// The program is a class of the zelktest package in the harness jar, and testCase is its one
// argument; -Xcheck:jni turns on the virtual machine's checks of every JNI call the library makes.
std::vector<std::string> JavaCommand(const std::string& program, const std::string& testCase)
{
    // The library path option is joined to HVA_JNI_LIBRARY_DIR by string literal concatenation, so
    // that macro must expand to a string literal.
    return {HVA_JAVA,
            "-Xcheck:jni",
            "-Djava.library.path=" HVA_JNI_LIBRARY_DIR,
            "-cp",
            HVA_JAVA_HARNESS,
            "zelktest." + program,
            testCase};
}

// The virtual machine's own checks of the library's JNI use print warnings.
void ExpectNoJniWarning(const std::string& output)
{
    // Both searches cover everything collected from the program, so a warning at any step fails
    // the test, not only one near the end.
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(output.find("FATAL ERROR"), std::string::npos) << output;
}

// A test program that the driver steps through: it says where it is and
// waits for a line before it goes on.
class CJavaProgram {
public:
    // The process starts at construction, so the program runs from here on and the driver's reads
    // follow its progress.
    CJavaProgram(const std::string& program, const std::string& testCase)
        : m_process(JavaCommand(program, testCase))
    {
    }
    // Reads up to the line; what came before it is kept for the end.
    bool Reaches(const std::string& expected)
    {
        // Every line read is appended to m_output, matched or not, so Output() and ExpectPassed
        // later see the whole run; when ReadLine yields false the loop ends and Reaches answers
        // false.
        for (std::string line; m_process.ReadLine(line, LINE_WAIT_MS);) {
            m_output += line + "\n";
            // Whole-line equality: a line that only contains the expected text does not count.
            if (line == expected)
                return true;
        }
        return false;
    }
    // An empty line is all the program waits for after it reports a step.
    void GoOn() { m_process.WriteInput("\n"); }
    const std::string& Output() const { return m_output; }
    // The program ended with "passed" and status 0, without a JNI warning.
    void ExpectPassed()
    {
        // The rest of the output is read before the exit status is taken, so the "passed" search
        // and the warning checks cover the whole run.
        m_output += m_process.ReadAll(LINE_WAIT_MS);
        EXPECT_EQ(m_process.Wait(), 0) << m_output;
        EXPECT_NE(m_output.find("passed\n"), std::string::npos) << m_output;
        ExpectNoJniWarning(m_output);
    }

private:
    // The java process started from JavaCommand.
    HvaTest::CChildProcess m_process;
    // All output read so far, each line with its newline put back.
    std::string m_output;
};

// For programs with no steps to drive; "-" is the argument when the program has a single case, as
// RegistryCases does.
void ExpectPasses(const std::string& program, const std::string& testCase = "-")
{
    CJavaProgram java(program, testCase);
    java.ExpectPassed();
}

// Each test gets a CTempPlatformRoot of its own, made before the test body runs.
class JavaBridge : public testing::Test {
protected:
    HvaTest::CTempPlatformRoot m_root;
};

// Whether the update mutex is free for another process: this one's thread
// takes and gives it back.
DWORD TryUpdateMutex()
{
    // WAIT_FAILED stands for a mutex that could not be opened, so it never matches the
    // WAIT_TIMEOUT or WAIT_OBJECT_0 the tests expect.
    CNamedMutex mutex;
    if (mutex.Open(UPDATE_MUTEX) != ERROR_SUCCESS)
        return WAIT_FAILED;
    // A zero timeout never blocks: WAIT_TIMEOUT here means another holder has it.
    const DWORD result = mutex.Acquire(0);
    // Whatever IsTaken accepts is given back at once, so a probe leaves the mutex as it found it
    // for the Java program and the next probe.
    if (IsTaken(result))
        mutex.Release();
    return result;
}

} // namespace

TEST_F(JavaBridge, TwoJavaThreadsShareTheWorkersOwnershipOfTheUpdateLock)
{
    CJavaProgram java("UpdateLockCases", "twoThreads");
    ASSERT_TRUE(java.Reaches("held once"));
    // While the program holds the lock, this process's probe must time out.
    EXPECT_EQ(TryUpdateMutex(), WAIT_TIMEOUT);
    java.GoOn();
    ASSERT_TRUE(java.Reaches("released"));
    // Once the program reports the lock released, this process can take it.
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
    java.GoOn();
    java.ExpectPassed();
    // Nothing was left owned when the machine ended.
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
}

TEST_F(JavaBridge, AnUpdateLockHeldByAnotherProcessTimesOut)
{
    // HVA_UPDATE_LOCK_WAIT_MS is set to 50 for as long as this object lives, which covers the
    // whole Java run below.
    HvaTest::CEnvironmentVariable wait("HVA_UPDATE_LOCK_WAIT_MS", "50");
    CNamedMutex held;
    ASSERT_EQ(held.Open(std::string("Global\\") + UPDATE_MUTEX), ERROR_SUCCESS);
    // The mutex is taken before the program starts and stays held through the heldElsewhere case;
    // its release afterwards must succeed.
    ASSERT_EQ(held.Acquire(0), WAIT_OBJECT_0);
    ExpectPasses("UpdateLockCases", "heldElsewhere");
    EXPECT_EQ(held.Release(), ERROR_SUCCESS);
}

TEST_F(JavaBridge, AnUpdateLockAbandonedByAKilledHolderFailsOnceAndIsFreeAfter)
{
    // The holder is killed only after it prints "held", so it dies owning the mutex; SIGKILL gives
    // it no chance to release it, which leaves it abandoned.
    HvaTest::CChildProcess holder({HVA_MUTEX_HOLDER, UPDATE_MUTEX, "1"});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line, LINE_WAIT_MS));
    ASSERT_EQ(line, "held");
    ASSERT_TRUE(holder.Signal(SIGKILL));
    // The holder is reaped before the Java program runs, so the abandonment has already happened
    // when the program tries the lock.
    holder.Wait();
    ExpectPasses("UpdateLockCases", "abandoned");
    // After the abandoned case the mutex must be free for this process.
    EXPECT_EQ(TryUpdateMutex(), WAIT_OBJECT_0);
}

TEST_F(JavaBridge, RegistryStringsComeFromThe32BitViewAsStored)
{
    CRegistryKey native;
    // A same-named value in the native view; the program must read the 32-bit view's "View"
    // instead.
    ASSERT_EQ(native.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(native.SetValue(u"View", REG_SZ, RegStringData(u"native view")), ERROR_SUCCESS);
    CRegistryKey view32;
    ASSERT_EQ(view32.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    // The cases: an expandable string kept unexpanded, a multi-string, a string without a
    // terminator, zero bytes of data, the default value (empty name), a character outside the
    // 16-bit range, and a DWORD.
    const struct {
        std::u16string name;
        DWORD type;
        std::string data;
    } values[] = {
        {u"View", REG_SZ, RegStringData(u"32-bit view")},
        {u"Expand", REG_EXPAND_SZ, RegStringData(u"%SystemRoot%\\tmp")},
        {u"Multi", REG_MULTI_SZ, RegMultiStringData({u"one", u"two"})},
        {u"Bare", REG_SZ, Utf16LeBytes(u"no terminator")},
        {u"Empty", REG_SZ, ""},
        {u"", REG_SZ, RegStringData(u"default")},
        {u"Wide", REG_SZ, RegStringData(u"\U0001F600\u00E9")},
        {u"Number", REG_DWORD, RegDwordData(7)},
    };
    // ASSERT_EQ stops the test at the first value that cannot be written, before the program runs
    // on a partial key.
    for (const auto& value : values)
        ASSERT_EQ(view32.SetValue(value.name, value.type, value.data), ERROR_SUCCESS);
    ExpectPasses("RegistryCases");
}

TEST_F(JavaBridge, EachArgumentCheckThrowsItsMessage)
{
    ExpectPasses("SdkCases", "arguments");
}

TEST_F(JavaBridge, WithoutARegisteredServerEachMethodReportsTheMissingObject)
{
    // Nothing is registered in this test's root, so each method's answer comes from a missing
    // server object.
    ExpectPasses("SdkCases", "unregistered");
}

namespace {

// The SDK server registered in the test's root, the manager stand-in with
// its domain tree, a console login session and a setting text of units from
// one to four UTF-8 bytes.
class JavaBridgeServer : public JavaBridge {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        std::string output;
        ASSERT_EQ(HvaTest::RunProgram({HVA_WRAPPER_PROGRAM, "/RegServer"}, output), 0) << output;
        // The proxy stub is loaded into the test process, and its DllRegisterServer is called
        // directly, which must return S_OK.
        HMODULE proxyStub = LoadLibraryA(HVA_WRAPPER_PROXY_STUB);
        ASSERT_NE(proxyStub, nullptr);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(proxyStub, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_ENU_2.0.1100",
                                        {{u"ID", u"TRESSA_ADDON_BRIX"}, {u"Platform", u"1"}, {u"Language", u"ENU"},
                                         {u"Version", u"2.0.1100"}, {u"Status", u"8"}});
        // The port value mixes UTF-8 sequences one to four bytes long, so the Java string's UTF-16
        // units, shown in the "setting" line, include a surrogate pair.
        m_host.WriteServerFile(u"plovscan.ini",
                               "[INI_CLIENT_SECTION]\r\n"
                               "Client_LocalServer_Port=A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\r\n"
                               "[INI_SERVER_SECTION]\r\nCookie_Expire_Period=30\r\n");
        std::u16string keyFile;
        // The key file belongs to session "123" and holds the same key as m_cookie; stamping it
        // with the current tick count is what lets the program report "live session: 0".
        ASSERT_TRUE(SessionKeyFilePath(CHostInstallation::SERVER_FOLDER, u"123", keyFile));
        ASSERT_TRUE(CSessionKeyFile::Create(ServerTempFolder(CHostInstallation::SERVER_FOLDER), keyFile,
                                            "K3yOfSession123", GetTickCount(), nullptr));
    }

    CHostInstallation m_host;
    // Members are built in declaration order after JavaBridge's m_root and before SetUp; the reply
    // text's tab-separated fields reappear in the DoInstall command checked below.
    CTressamoServer m_server{{{"vantormgr_notify_get_qf_info.reply.text", "5\t1\tENU\t2.0\t1000"},
                              {"database", std::string(HVA_FIXTURES_DIR) + "/addon/tree"}}};
    // The cookie pairs session 123 with the key that SetUp writes into its key file.
    HvaTest::CEnvironmentVariable m_cookie{"HTTP_COOKIE", "session=123; key=K3yOfSession123"};
};

} // namespace

TEST_F(JavaBridgeServer, TheMethodsDriveTheServerThatTheBrokerStarts)
{
    CJavaProgram java("SdkCases", "server");
    java.ExpectPassed();
    // What each method gave, in the program's order; the header by its length.
    const char* const shown[] = {
        "session open: true",
        "add A: 0",
        "add B: 0",
        "close: 0",
        "domains result: 0",
"domains: [11111111-1111-1111-1111-111111111111|Sales, "
        "22222222-2222-2222-2222-222222222222|Sales East]",
        "tree result: 3",
"tree: [11111111-1111-1111-1111-111111111111|Sales|00000000-0000-0000-0000-000000000000, "
        "22222222-2222-2222-2222-222222222222|Sales East|11111111-1111-1111-1111-111111111111, "
        "33333333-3333-3333-3333-333333333333|Lab|00000000-0000-0000-0000-000000000000]",
        "clients result: 0",
"clients: [c0000000-0000-0000-0000-000000000001|pc-one|192.168.0.1:80||2, "
        "c0000000-0000-0000-0000-000000000002|pc-two|127.0.0.1:8080||1, "
        "c0000000-0000-0000-0000-000000000003|pc-three|0.0.0.0:0||3, "
        "c0000000-0000-0000-0000-000000000004|pc-four|255.255.255.255:65535||3]",
"group 0 (java.lang.Integer): [c0000000-0000-0000-0000-000000000002, "
        "c0000000-0000-0000-0000-000000000004]",
"group 1 (java.lang.Integer): [c0000000-0000-0000-0000-000000000001, "
        "c0000000-0000-0000-0000-000000000003, c0000000-0000-0000-0000-000000000005, "
        "c0000000-0000-0000-0000-000000000007]",
        "path: C:\\Program Files\\Quellmark\\Tressamo\\Addon",
        "setting: 0030 0031 0041 00e9 4e2d d83d de00 003b",
        "live session: 0",
        "unknown session: -5",
    };
    // Each expected line is searched for with its newline, so it must end a line of the output.
    for (const char* line : shown)
        EXPECT_NE(java.Output().find(std::string(line) + "\n"), std::string::npos) << line << "\n" << java.Output();
    // The test process asks for the same header with 4096 units of room; only its length up to the
    // first NUL is compared with the program's "header length" line.
    std::vector<char16_t> header(4096, u'\0');
    ASSERT_EQ(VantorSrv_GetHTTPHeader(0, header.data(), 4096), 0u);
    const std::string headerLength = "header length: " + std::to_string(std::u16string(header.data()).size()) + "\n";
    EXPECT_NE(java.Output().find(headerLength), std::string::npos) << headerLength << java.Output();

    // The session's lines reached the add-on manager: both clients in one install command.
    const std::vector<std::u16string> lines = VantorTest::ReceivedLines(m_server, VantorTest::VANTOR_MANAGER);
    // Three lines: the qf_info query, the install command and the session run command.
    ASSERT_EQ(lines.size(), 3u);
    // 28 is the length of each command name, so only the name is compared.
    EXPECT_EQ(lines[0].substr(0, 28), u"vantormgr_notify_get_qf_info");
    EXPECT_NE(lines[1].find(u"/VANTOR?SvcID=ZelkAddon&Cmd=DoInstall&QFID=5&Platform=1&Language=ENU&Version=2.0"
                            u"\t1000\t2\t"),
              std::u16string::npos);
    EXPECT_NE(lines[1].find(u"a1b2c3d4-0000-1111-2222-333344445555"), std::u16string::npos);
    EXPECT_NE(lines[1].find(u"a1b2c3d4-0000-1111-2222-666677778888"), std::u16string::npos);
    EXPECT_EQ(lines[2].substr(0, 28), u"vantormgr_notify_session_run");
}

TEST_F(JavaBridgeServer, ManyClientRowsPassWithTheDefaultLocalFrame)
{
    // 100000 rows make the library handle each row's objects many times over in one native call.
    constexpr int ROWS = 100000;
    HvaTest::CTempDir database;
    std::string clients;
    for (int row = 0; row < ROWS; ++row) {
        char line[160];
        // The longest row start is 78 characters (a 36-character id, "\tpc-99999", seven "\tx"
        // columns, and the two numbers), well within 160.
        std::snprintf(line, sizeof line,
                      "c0000000-0000-0000-0000-%012d\tpc-%d\tx2\tx3\tx4\tx5\tx6\tx7\tx8\t16820416\t80", row, row);
        clients += line;
        // Columns 11 to 40 are filler, except column 20, which is "1".
        for (int column = 11; column < 41; ++column)
            clients += column == 20 ? "\t1" : "\tx";
        clients += "\t\n";
    }
    // The file name carries the Sales domain's id from the fixture tree.
    HvaTest::WriteFileBytes(database.File("clients_11111111-1111-1111-1111-111111111111"), clients);
    m_server.SetState({{"database", database.Path()}});
    CJavaProgram java("SdkCases", "manyClients");
    java.ExpectPassed();
    // The count line must follow the result line directly, and ExpectPassed has already failed the
    // test on any JNI warning.
    EXPECT_NE(java.Output().find("clients result: 0\nclient rows: 100000\n"), std::string::npos) << java.Output();
}
