// The configuration store thread's driver operations against the simulated
// driver: what each request carries, the events of failures, the readers of
// the channels and the compile-and-load step with compilers of the tests.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "AgentTestSupport.h"
#include "DriverRecords.h"
#include "core/ConfigUpdateThread.h"
#include "driver/DriverAccess.h"
#include "platform/CompiledConfiguration.h"
#include "platform/FilterDriver.h"
#include "support/LogCapture.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;
using HvaTest::CSimulatedDriver;
using HvaTest::Word;
using HvaTest::WordAt;

// A store outside test mode whose configuration a test may set.
class CDriverStore : public ZorAgent::CConfigUpdateThread {
public:
    // The flag goes to the base thread unchanged. Every store in these tests passes false, except
    // the one built in TheVersionIsAskedOfAClosedDriverTooAndMustParse, which expects a test-mode
    // store to answer without sending requests to the driver.
    explicit CDriverStore(bool testMode = false) : CConfigUpdateThread(testMode) {}
    using CConfigUpdateThread::ReplaceConfiguration;

    void SetSignedText(const wxString& text)
    {
        // Replaces the store's configuration with an empty security configuration object and the
        // given text. The tests pass either a signed configuration element or an empty string.
        // SendCompiledConfig then compiles and loads the rules, or clears the driver when the text
        // is empty, as TheCompiledConfigurationIsLoadedWhole checks.
        ReplaceConfiguration(std::make_unique<ZorRpc::CSecurityConfiguration>(), text, wxS("AB"));
    }
};

class DriverOperations : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. Then the simulated driver must be ready before the
        // store opens it, and a failed assertion ends SetUp before any test body runs.
        HvaTest::CAgentAppFixture::SetUp();
        ASSERT_TRUE(m_driver.Ready());
        // Every test starts with an open driver; only
        // TheVersionIsAskedOfAClosedDriverTooAndMustParse closes it.
        ASSERT_TRUE(m_store.OpenDriver());
    }

    // Events and errors logged by the operations, as their texts.
    bool Logged(const wxString& text)
    {
        // Flushing the active wx log target first moves pending messages into the capture, so a
        // message logged just before this call is not missed.
        wxLog::FlushActive();
        return m_log.Contains(text);
    }

    // A compiler program of the test.
    void InstallCompiler(const std::string& script)
    {
        // The script is written into the test's own temporary folder and made executable for its
        // owner only.
        const std::string path = m_tools.File("hvc");
        HvaTest::WriteFileBytes(path, "#!/bin/sh\n" + script);
        chmod(path.c_str(), 0700);
        // The app's paths are copied, only the payload compiler is changed, and the copy is set
        // back, so the other paths stay as they were.
        ZorAgent::CAgentPaths paths = App().Paths();
        paths.payloadCompiler = wxString::FromUTF8(path.c_str());
        App().SetPaths(paths);
    }

    // Members are destroyed in reverse order, so the store goes before the log capture and the
    // simulated driver.
    CSimulatedDriver m_driver;
    HvaTest::CLogCapture m_log;
    HvaTest::CTempDir m_tools;
    CDriverStore m_store;
};

TEST_F(DriverOperations, ClearingADriverWithoutConfigurationSucceeds)
{
    // With no configuration loaded, the driver answers the single CLR_CONFIG request with
    // CLR_CONFIG_EMPTY. The store counts that as success and logs no 1001 event.
    EXPECT_TRUE(m_store.DriverClearConfig());
    const auto requests = m_driver.Requests(IOCTL_CLR_CONFIG);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(CLR_CONFIG_EMPTY, requests[0].status);
    EXPECT_FALSE(Logged(wxS("1001|")));
}

TEST_F(DriverOperations, ARefusedRequestIsTheEvent1001WithTheSystemsText)
{
    struct CCase {
        DWORD code;
        DWORD error;
        std::function<bool(CDriverStore&)> operation;
        const wchar_t* event;
    };
    // Each case makes the simulated driver refuse one control code with an error. The expected
    // event holds the request name, the error as eight lowercase hex digits, and the system's
    // message; a code with no system message gets "Unknown error".
    const CCase cases[] = {
        {IOCTL_FLUSH_LOGS, ERROR_GEN_FAILURE, [](CDriverStore& store) { return store.DriverFlushLogs(); },
         L"1001|FLUSH_LOGS|0000001f (A device attached to the system is not functioning.)"},
        {IOCTL_CLR_CONFIG, ERROR_ACCESS_DENIED, [](CDriverStore& store) { return store.DriverClearConfig(); },
         L"1001|CLR_CONFIG|00000005 (Access is denied.)"},
        {IOCTL_BLACKLIST_ADD, 0xE0000101, [](CDriverStore& store) { return store.DriverClearBlacklist(); },
         L"1001|BLACKLIST_ADD|e0000101 (Unknown error)"},
    };
    for (const CCase& test : cases) {
        // Clearing the capture first makes Logged look only at this case's event.
        m_log.Clear();
        m_driver.Fail(test.code, test.error);
        EXPECT_FALSE(test.operation(m_store));
        // An error of 0 switches the refusal off. The operation must then succeed again, which
        // shows the refusal applied only to requests of that code.
        m_driver.Fail(test.code, 0);
        EXPECT_TRUE(Logged(test.event)) << test.event;
        EXPECT_TRUE(test.operation(m_store)) << "the failure was the driver's answer to this request only";
    }
}

TEST_F(DriverOperations, StopRequestsCarryTheirBytes)
{
    // Clearing the blacklist is itself a BLACKLIST_ADD request: its input starts with 01 04 00 00,
    // then a zero word, then 16 zero bytes.
    EXPECT_TRUE(m_store.DriverClearBlacklist());
    bool flag = true;
    EXPECT_TRUE(m_store.DriverBlacklistAdd(0x0A010203, wxS("10.1.2.3"), 90, flag));
    EXPECT_FALSE(flag);
    const auto requests = m_driver.Requests(IOCTL_BLACKLIST_ADD);
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(std::string("\x01\x04\0\0", 4) + Word(0) + std::string(16, '\0'), requests[0].input);
    EXPECT_EQ(std::string("\x00\x04\0\0", 4) + Word(90000) + std::string("\x0A\x01\x02\x03", 4) +
                  std::string(12, '\0'),
              requests[1].input);

    std::vector<BYTE> blacklist;
    ASSERT_TRUE(m_store.DriverGetBlacklist(blacklist));
    // After the add, the returned blacklist is the header plus one 4-byte entry. The count at
    // BlacklistCountOffset(0) is 1, and the address bytes sit at bytes 40 to 43.
    ASSERT_EQ(BLACKLIST_HEADER_SIZE + 4, blacklist.size());
    EXPECT_EQ(1u, ReadLE32(blacklist.data() + BlacklistCountOffset(0)));
    EXPECT_EQ(std::string("\x0A\x01\x02\x03", 4), std::string(blacklist.begin() + 40, blacklist.begin() + 44));

    EXPECT_TRUE(m_store.DriverSetPeerAddress(0x0A000001));
    const auto variables = m_driver.Requests(IOCTL_SET_VARIABLE);
    ASSERT_EQ(1u, variables.size());
    // The peer address goes out as the word 60 followed by the address with its byte order
    // reversed: 0x0A000001 becomes 0x0100000A, which is 16777226.
    EXPECT_EQ(Word(60) + Word(16777226), variables[0].input);
}

TEST_F(DriverOperations, BlacklistingOneOfTheHostsAddressesSendsNothing)
{
    ZorRpc::CInterfaces interfaces;
    DWORD code = 0;
    wxString text;
    ASSERT_TRUE(App().GetLocalInterfaces(interfaces, code, text));
    wxString own;
    // Across all interfaces, the last address containing a dot is kept. The test skips when there
    // is none, or when it does not parse as IPv4.
    for (const ZorRpc::CInterface* interface : interfaces) {
        for (const ZorRpc::CIP* ip : interface->GetIPs())
            own = ip->GetIpAddress().Contains(wxS(".")) ? ip->GetIpAddress() : own;
    }
    in_addr address{};
    if (own.empty() || inet_pton(AF_INET, own.utf8_str(), &address) != 1)
        GTEST_SKIP() << "this host has no IPv4 address on an interface with a MAC";
    bool flag = true;
    // ntohl turns the parsed network-order address into the host-order value the store takes, like
    // 0x0A010203 above. The store must refuse the host's own address: it returns false, leaves the
    // flag true, and sends no request.
    EXPECT_FALSE(m_store.DriverBlacklistAdd(ntohl(address.s_addr), own, 60, flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_driver.Requests(IOCTL_BLACKLIST_ADD).empty());
}

TEST_F(DriverOperations, AKernelUpdateMapsTheDriversInterfacesUpToIndex32)
{
    const std::string known("\x02\x00\x00\x00\x00\x01", 6);
    const std::string unknown("\x02\x00\x00\x00\x00\x21", 6);
    // Index 33 has a MAC the store should not map. Indexes 1 and 2 share another MAC, so the table
    // has two entries for it.
    m_driver.SetInterfaces({{33, unknown}, {1, known}, {2, known}});
    // The thread of the agent, outside test mode: its first kernel update
    // asks for the interface table and clears the driver's configuration.
    auto* thread = new ZorAgent::CConfigUpdateThread(false);
    // An empty broadcast callback is installed before start, so configuration changes reach
    // nothing outside the test.
    thread->SetChangedBroadcast([] {});
    ASSERT_TRUE(thread->start());
    // The CLR_CONFIG request shows that the first kernel update has run, so the lookups below read
    // a filled table.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return !m_driver.Requests(IOCTL_CLR_CONFIG).empty(); }));
    EXPECT_EQ(1u, thread->GetDriverInterfaceIndex(known)) << "the first entry of a MAC wins";
    EXPECT_EQ(0u, thread->GetDriverInterfaceIndex(unknown));
    thread->Stop();
    delete thread;
    // The unmapped entry is reported as event 3002 with its MAC, its index 33, and 32. No request
    // failed, so there is no 1001 event.
    EXPECT_TRUE(Logged(wxS("3002|unknown|02:00:00:00:00:21|33|32")));
    EXPECT_FALSE(Logged(wxS("1001|")));
}

TEST_F(DriverOperations, QueriesOfTheDiagnosticPackage)
{
    std::uint16_t version[4] = {};
    ASSERT_TRUE(m_store.DriverGetVersion(version[0], version[1], version[2], version[3]));
    EXPECT_EQ(1, version[0]);

    std::vector<BYTE> counts(COUNT_BUFFER_HEAD_SIZE, 0);
    // The first word of the count buffer is 3. The store sends it back unchanged in both requests
    // it makes.
    WriteLE32(counts.data(), 3);
    ASSERT_TRUE(m_store.DriverGetTcpConnCounts(counts));
    const auto countRequests = m_driver.Requests(IOCTL_GET_TCP_CONN_COUNTS);
    // The first request asks for 16 output bytes with a second word of 0. The second request
    // leaves room for 100 more 8-byte items, 16 + 800 bytes, and sends 100 as the second word.
    ASSERT_EQ(2u, countRequests.size());
    EXPECT_EQ(16u, countRequests[0].outputLength);
    EXPECT_EQ(Word(3) + Word(0), countRequests[0].input.substr(0, 8));
    EXPECT_EQ(16u + 8 * 100, countRequests[1].outputLength) << "room for the items counted and 100 more";
    EXPECT_EQ(Word(3) + Word(100), countRequests[1].input.substr(0, 8));

    std::vector<BYTE> variables(2 * VARIABLE_RECORD_SIZE, 0);
    // Two records with the words 7 and 26 at offsets 0 and 8. One record without a row makes the
    // whole call fail, logged as GET_VARIABLE with error 0x57.
    WriteLE32(variables.data(), 7);
    WriteLE32(variables.data() + 8, 26);
    EXPECT_FALSE(m_store.DriverGetVariables(variables)) << "id 26 has no row";
    EXPECT_TRUE(Logged(wxS("1001|GET_VARIABLE|00000057 (The parameter is incorrect.)")));

    std::vector<BYTE> stats(STATS_RECORD_SIZE, 0);
    // The counter count written before the call must still read 166 after it.
    WriteLE16(stats.data() + STATS_COUNTER_COUNT_OFFSET, 166);
    EXPECT_TRUE(m_store.DriverGetStats(stats.data()));
    EXPECT_EQ(166, ReadLE16(stats.data() + STATS_COUNTER_COUNT_OFFSET));
    // The buffer is filled with 0xEE, so the zero read back at the first table offset shows the
    // call wrote it.
    std::vector<BYTE> states(CONN_STATE_RECORD_SIZE, 0xEE);
    EXPECT_TRUE(m_store.DriverGetConnStates(states.data()));
    EXPECT_EQ(0u, ReadLE32(states.data() + CONN_TABLE_OFFSETS[0]));

    std::vector<BYTE> record(CONTEXT_VARIABLE_RECORD_SIZE, 0);
    // std::string::copy writes no terminating zero; the rest of each field stays zero from the
    // record's fill.
    std::string("/sys/connect").copy(reinterpret_cast<char*>(&record[CONTEXT_PATH_OFFSET]), 12);
    std::string("dc_connected").copy(reinterpret_cast<char*>(&record[CONTEXT_NAME_OFFSET]), 12);
    WriteLE32(record.data() + 4 * CONTEXT_VALUE_WORD, 1);
    EXPECT_TRUE(m_store.DriverSetVariable(record.data()));
    // The store fills the record's first word in place with its checksum before sending it.
    EXPECT_EQ(ContextVariableChecksum(record.data()), ReadLE32(record.data()));
}

TEST_F(DriverOperations, TheVersionIsAskedOfAClosedDriverTooAndMustParse)
{
    ASSERT_TRUE(m_store.CloseDriver());
    std::uint16_t parts[4] = {};
    // Asking for the version succeeds even while the driver is closed, and the store leaves the
    // driver closed afterwards.
    EXPECT_TRUE(m_store.DriverGetVersion(parts[0], parts[1], parts[2], parts[3]));
    EXPECT_FALSE(m_store.IsDriverOpen());
    // Other queries fail on a closed driver without logging a 1001 event.
    EXPECT_FALSE(m_store.DriverGetStats(std::vector<BYTE>(STATS_RECORD_SIZE).data())) << "only the version opens it";
    EXPECT_FALSE(Logged(wxS("1001|GET_STATS")));
    EXPECT_TRUE(m_store.DriverFlushLogs()) << "a closed driver has nothing to flush";
    // Clearing does log its failure, with the invalid-handle error 6.
    EXPECT_FALSE(m_store.DriverClearConfig());
    EXPECT_TRUE(Logged(wxS("1001|CLR_CONFIG|00000006 (The handle is invalid.)")));

    // The test-mode store opens only once the simulated driver counts no open control handles.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return m_driver.State().controlHandles == 0; }));
    CDriverStore testMode(true);
    ASSERT_TRUE(testMode.OpenDriver());
    // In test mode the version query fails, while clearing and sending a configuration succeed
    // even for a file that does not exist. The journal still holds a single request.
    EXPECT_FALSE(testMode.DriverGetVersion(parts[0], parts[1], parts[2], parts[3]));
    EXPECT_TRUE(testMode.DriverClearConfig());
    EXPECT_TRUE(testMode.SendCompiledConfig(wxS("/nonexistent/config.zorc")));
    EXPECT_EQ(m_driver.Journal().size(), 1u) << "only the version request of the closed driver";
}

TEST_F(DriverOperations, AChannelReadFailureIsLoggedOncePerNewCode)
{
    // A record with a payload is read whole: the header is copied into the caller's buffer, and
    // the payload comes back as a pointer and a length.
    m_driver.Inject(0, HvaTest::LogRecord('a', "pay"));
    std::string header(LOG_HEADER_SIZE, '\0');
    const BYTE* payload = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(m_store.GetDriverLog(reinterpret_cast<BYTE*>(&header[0]), payload, length));
    EXPECT_EQ("pay", std::string(reinterpret_cast<const char*>(payload), length));

    for (int i = 0; i < 3; ++i) {
        // A size word of 150, below the 152-byte header, makes each of the three reads fail. The
        // repeated code is logged once, as error -3, and kept as DRIVER_BAD_RECORD cast to
        // unsigned.
        m_driver.Inject(0, HvaTest::LogRecord('b', "", 150));
        EXPECT_FALSE(m_store.GetDriverLog(reinterpret_cast<BYTE*>(&header[0]), payload, length));
    }
    EXPECT_EQ(1u, [&] {
        wxLog::FlushActive();
        return m_log.Count(wxS("GetDriverLog() (error -3:"));
    }());
    EXPECT_EQ(static_cast<std::uint32_t>(ZorAgent::DRIVER_BAD_RECORD), m_store.GetLastDriverError());

    // A failure of the other channel with a new code is reported too.
    m_driver.Inject(1, HvaTest::SslRequest('s', "data"));
    header.assign(SSL_HEADER_SIZE, '\0');
    ASSERT_TRUE(m_store.GetDriverSSLRequest(reinterpret_cast<BYTE*>(&header[0]), payload, length));
    EXPECT_EQ("data", std::string(reinterpret_cast<const char*>(payload), length));
    // Ending the simulated driver with SIGTERM breaks the pipe. The next SSL read fails with error
    // 109, which is logged because it differs from the last code.
    ASSERT_TRUE(m_driver.Signal(SIGTERM));
    EXPECT_FALSE(m_store.GetDriverSSLRequest(reinterpret_cast<BYTE*>(&header[0]), payload, length));
    EXPECT_TRUE(Logged(wxS("GetDriverSSLRequest() (error 109:")));
    EXPECT_EQ(ERROR_BROKEN_PIPE, m_store.GetLastDriverError());
}

// A read that the agent ends itself, through the channel's event (its stop,
// or the driver's close), is no failure: nothing is logged, the last driver
// error stays, and the channel reads on once the event is reset.
TEST_F(DriverOperations, AReadThatTheAgentEndsIsNoFailure)
{
    struct CCase {
        size_t channel;
        const char* name;
        std::string record;
        size_t headerSize;
    };
    const CCase cases[] = {
        {ZorAgent::DRIVER_LOG_CHANNEL, "GetDriverLog()", HvaTest::LogRecord('a', "pay"), LOG_HEADER_SIZE},
        {ZorAgent::DRIVER_SSL_CHANNEL, "GetDriverSSLRequest()", HvaTest::SslRequest('s', "pay"), SSL_HEADER_SIZE},
    };
    // A bad record first leaves a nonzero last error. The reads ended by the event must keep that
    // error unchanged.
    m_driver.Inject(0, HvaTest::LogRecord('b', "", 150));
    std::string header(LOG_HEADER_SIZE, '\0');
    const BYTE* data = nullptr;
    std::uint32_t length = 0;
    ASSERT_FALSE(m_store.GetDriverLog(reinterpret_cast<BYTE*>(&header[0]), data, length));
    const std::uint32_t lastError = m_store.GetLastDriverError();
    ASSERT_NE(0u, lastError);
    for (const CCase& test : cases) {
        const auto read = [&] {
            // Each read resizes the header to the channel's own size.
            header.assign(test.headerSize, '\0');
            // The channel constant also serves as the simulated driver's channel number for Inject
            // below.
            return test.channel == ZorAgent::DRIVER_LOG_CHANNEL
                       ? m_store.GetDriverLog(reinterpret_cast<BYTE*>(&header[0]), data, length)
                       : m_store.GetDriverSSLRequest(reinterpret_cast<BYTE*>(&header[0]), data, length);
        };
        const auto reported = [&] {
            wxLog::FlushActive();
            return m_log.Count(wxString(test.name) + wxS(" (error"));
        };
        const size_t reportedBefore = reported();
        // Two reads after Set both fail, so a set event keeps ending reads rather than being used
        // up by one.
        m_store.GetDriverChannelEvent(test.channel).Set();
        EXPECT_FALSE(read()) << test.name;
        EXPECT_FALSE(read()) << test.name;
        EXPECT_EQ(reportedBefore, reported()) << test.name;
        EXPECT_EQ(lastError, m_store.GetLastDriverError()) << test.name;
        // Once the event is reset, a newly injected record is read normally.
        m_store.GetDriverChannelEvent(test.channel).Reset();
        m_driver.Inject(static_cast<std::uint32_t>(test.channel), test.record);
        ASSERT_TRUE(read()) << test.name;
        EXPECT_EQ("pay", std::string(reinterpret_cast<const char*>(data), length)) << test.name;
    }
}

TEST_F(DriverOperations, TheCompiledConfigurationIsLoadedWhole)
{
    // A configuration as the compiler writes it, from the rule file it got.
    const std::string compiledFile = m_tools.File("compiled");
    // The script insists on exactly -c, the rule file, -o and the output. Any other call prints
    // its arguments and exits 2. It writes the prepared head followed by the rule file's bytes.
    InstallCompiler("[ \"$#\" = 4 ] && [ \"$1\" = -c ] && [ \"$3\" = -o ] || { echo \"arguments: $*\"; exit 2; }\n"
                    "cat '" + compiledFile + "' \"$2\" > \"$4\"\n");
    CCompiledConfiguration compiled;
    compiled.settings = {{"logsPerSec", "12"}};
    compiled.rules = "<fset/>";
    std::string head = compiled.ToBytes();
    // Dropping the trailing rules bytes from ToBytes lets the script's appended rule file complete
    // the same bytes.
    head.resize(head.size() - compiled.rules.size());
    HvaTest::WriteFileBytes(compiledFile, head);
    // A path that a command text would have split or quoted wrongly.
    const wxString folder = wxString::FromUTF8(Work().File("rules \"and\" 'names'").c_str());
    ASSERT_TRUE(wxMkdir(folder));
    const wxString ruleFile = folder + wxS("/config.zorc");
    HvaTest::WriteFileBytes(std::string(ruleFile.utf8_str()), "<fset/>");
    m_store.SetSignedText(wxS("<SignedSecurityConfiguration>QUJD</SignedSecurityConfiguration>"));
    ASSERT_TRUE(m_store.SendCompiledConfig(ruleFile));
    const auto loads = m_driver.Requests(IOCTL_SET_CONFIG);
    ASSERT_EQ(1u, loads.size());
    // The single SET_CONFIG request carries the compiler's whole output. The same bytes are left
    // in config.bin next to the rule file, and nothing is cleared.
    EXPECT_EQ(head + "<fset/>", loads[0].input);
    EXPECT_EQ(loads[0].input, HvaTest::ReadFileBytes(std::string((folder + wxS("/config.bin")).utf8_str())));
    EXPECT_TRUE(m_driver.Requests(IOCTL_CLR_CONFIG).empty());

    // Without a configuration the driver's is cleared instead.
    m_store.SetSignedText(wxString());
    // With empty text the store sends one CLR_CONFIG request and no second SET_CONFIG request.
    ASSERT_TRUE(m_store.SendCompiledConfig(ruleFile));
    EXPECT_EQ(1u, m_driver.Requests(IOCTL_CLR_CONFIG).size());
    EXPECT_EQ(1u, m_driver.Requests(IOCTL_SET_CONFIG).size());
}

TEST_F(DriverOperations, ACompilerThatFailsOrOutlivesItsDeadlineLoadsNothing)
{
    struct CCase {
        const char* what;
        std::string script;
        unsigned waitMs;
        const wchar_t* event;
    };
    const CCase cases[] = {
        {"exit status 1", "echo 'line 3, column 7: element \"PayloadFilter\" lacks \"id\"'\nexit 1\n", 60000,
         L"2085|line 3, column 7: element \"PayloadFilter\" lacks \"id\"\n"},
        // The deadline is shortened; the compiler would run 30 s.
        {"past the deadline", "echo 'compiling'\nexec sleep 30\n", 1000, L"2085|compiling\n"},
    };
    m_store.SetSignedText(wxS("<SignedSecurityConfiguration>QUJD</SignedSecurityConfiguration>"));
    const wxString ruleFile = wxString::FromUTF8(Work().File("config.zorc").c_str());
    HvaTest::WriteFileBytes(std::string(ruleFile.utf8_str()), "<fset/>");
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.what);
        m_log.Clear();
        InstallCompiler(test.script);
        // The first case gets a 60 s wait, so only its exit status makes it fail; the second gets
        // 1 s.
        m_store.SetCompilerWaitMs(test.waitMs);
        EXPECT_FALSE(m_store.SendCompiledConfig(ruleFile));
        // Event 2085 carries the compiler's output, including its final newline.
        EXPECT_TRUE(Logged(test.event));
    }
    // Over both cases the driver gets no load and no clear.
    EXPECT_TRUE(m_driver.Requests(IOCTL_SET_CONFIG).empty());
    EXPECT_TRUE(m_driver.Requests(IOCTL_CLR_CONFIG).empty());
}

} // namespace
