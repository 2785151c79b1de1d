// hv_agent as a real process: start-up in its work directory, the listening
// port, the start and stop events, the settings written back, the service
// shell's reports, and the command-line and settings cases of start-up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include "AgentProcessSupport.h"
#include "core/AgentApp.h"
#include "DatabaseTestSupport.h"
#include "platform/EventLog.h"
#include "support/TempDir.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

constexpr int START_TIMEOUT_MS = 60000;

bool EndsWith(const std::vector<int>& codes, const std::vector<int>& tail)
{
    return codes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), codes.end() - tail.size());
}

int Mode(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

class AgentStopSignalTest : public testing::TestWithParam<int> {};

TEST_P(AgentStopSignalTest, StartsInItsWorkDirectoryListensAndStopsCleanly)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    std::filesystem::create_directory(work);
    WriteFileBytes(work + "/hv_agent.ini",
                  "LastAgentToMgr=1700000000\nLastMgrToAgent=1700000100\nInterfaces=stale\n");
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"--testmode", "--debug", "--workdir", work, "--port", std::to_string(port)});

    ASSERT_TRUE(agent.WaitUntilListening(port));
    // The start events, then the change event of the empty configuration's rules.
    EXPECT_TRUE(agent.WaitFor("the start events and the rules' change event", [&] {
        return StoredEventCodes(work + "/hv_agent.db") == std::vector<int>{5005, 5000, 2000};
    }));
    const std::string credentials = ReadFileBytes(work + "/hv_agent.crt");
    EXPECT_NE(credentials.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(credentials.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(credentials.find("-----BEGIN Zor PARAMETERS-----"), std::string::npos);
    for (const char* database : {"hv_agent.db", "am.db", "si.db", "lca.db"})
        EXPECT_TRUE(std::filesystem::exists(work + "/" + database)) << database;
    EXPECT_EQ(Mode(work + "/diag"), 0700);

    ASSERT_TRUE(agent.Signal(GetParam()));
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_TRUE(EndsWith(StoredEventCodes(work + "/hv_agent.db"), {5003, 5006}));
    const std::string settings = ReadFileBytes(work + "/hv_agent.ini");
    EXPECT_NE(settings.find("LastAgentToMgr=1700000000"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LastMgrToAgent=1700000100"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LastMgrVersion="), std::string::npos) << settings;
    EXPECT_EQ(settings.find("Interfaces"), std::string::npos) << settings;
    EXPECT_EQ(Mode(work + "/hv_agent.ini"), 0600);
}

INSTANTIATE_TEST_SUITE_P(InterruptServiceStopAndHangUp, AgentStopSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP));

// Threads that keep every core busy while they live (at most for the limit),
// so that the agent's threads lose the processor at any point.
class CCpuLoad {
public:
    explicit CCpuLoad(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this, end] {
                while (!m_stop && std::chrono::steady_clock::now() < end) {
                }
            });
    }
    ~CCpuLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A stop by signal while the machine is busy: the signal thread's request
// may reach the main thread only after it has left and deleted its message
// loop. Every run ends with status 0 and without the crash handler's core.
TEST(AgentProcessTest, StopsCleanlyBySignalManyTimesUnderLoad)
{
    constexpr int RUNS = 20;
    CAgentRun run;
    const std::string core = run.Work("diag/hv_agent.mdmp");
    CCpuLoad load(std::chrono::minutes(4));
    for (int i = 0; i < RUNS; ++i) {
        if (i > 0)
            run.Restart();
        ASSERT_TRUE(run.WaitUntilListening()) << "run " << i;
        ASSERT_TRUE(run.Process().Signal(i % 2 == 0 ? SIGINT : SIGTERM)) << "run " << i;
        ASSERT_EQ(run.Process().Wait(), 0) << "run " << i;
        ASSERT_FALSE(std::filesystem::exists(core)) << "run " << i;
    }
}

// Reads the agent's output up to the line that holds the text; false when
// the output ends or stalls first. The lines read are added to the output.
bool ReadUntil(CAgentProcess& agent, const std::string& text, std::string& output)
{
    std::string line;
    while (agent.ReadLine(line, START_TIMEOUT_MS)) {
        output += line + "\n";
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// What a newcomer sees: the options explained, one line for where the agent
// listens and one for its stop, and a port check (a connection closed
// before TLS) only in the HTTP trace, not as an error.
TEST(AgentProcessTest, TheAgentSaysWhereItListensAndThatItStoppedAndTracesAPortCheck)
{
    std::string help;
    RunProgram({CAgentProcess::AgentProgram(), "--help"}, help);
    EXPECT_NE(help.find("debug mode - keeps the log on standard error and allows the debug-only commands"),
              std::string::npos)
        << help;

    CTempDir work;
    WriteFileBytes(work.File("hv_agent.ini"), "Trace=HTTP\n");
    const std::uint16_t port = FreePort();
    CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(port)});
    std::string output;
    ASSERT_TRUE(ReadUntil(agent, "CListenThread::SetupListenSocket() - listening on 0.0.0.0:" + std::to_string(port) + ".",
                          output))
        << output;
    // Every database of a fresh work directory has its information row.
    EXPECT_EQ(output.find("DatabaseInfo"), std::string::npos) << output;
    EXPECT_NE(output.find("si.db from schema version 0 to version 23"), std::string::npos) << output;
    ASSERT_TRUE(WaitForListener(port, START_TIMEOUT_MS));
    EXPECT_TRUE(ReadUntil(agent, "the peer closed the connection before the handshake began.", output)) << output;
    agent.Signal(SIGINT);
    output += agent.ReadAll(START_TIMEOUT_MS);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_EQ(output.find("peer closed connection"), std::string::npos) << output;
    const std::string stopped = "CAgentApp::OnExit() - the agent has stopped.\n";
    ASSERT_GE(output.size(), stopped.size());
    EXPECT_EQ(output.substr(output.size() - stopped.size()), stopped) << output;
}

TEST(AgentProcessTest, UnregisterEndsAtOnceWithoutTouchingTheWorkDirectory)
{
    CTempDir scratch;
    const std::string work = scratch.File("work");
    CAgentProcess agent({"-u", "-w", work});
    EXPECT_EQ(agent.Wait(), 255);
    EXPECT_FALSE(std::filesystem::exists(work));
}

struct CPortOption {
    const char* value;
    // What the agent says when it refuses the value; null when it takes it.
    const char* refusal;
};

class PortOption : public testing::TestWithParam<CPortOption> {};

// A port outside 1-65535 ends the start before any database, rather than
// listening where nobody asked, and is named as given, also beyond 32 bits;
// the two ends of the range are taken.
TEST_P(PortOption, OutsideThePortRangeTheAgentRefusesToStart)
{
    CTempDir work;
    CAgentProcess agent({"-t", "-w", work.Path(), "-p", GetParam().value});
    if (GetParam().refusal) {
        const std::string output = agent.ReadAll(START_TIMEOUT_MS);
        EXPECT_NE(agent.Wait(), 0);
        EXPECT_NE(output.find(GetParam().refusal), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(work.File("hv_agent.db")));
        return;
    }
    const int port = std::stoi(GetParam().value);
    const bool listening =
        agent.WaitWhileRunning([&] { return ListensOn(agent.Pid(), static_cast<std::uint16_t>(port)); }, AGENT_WAIT);
    agent.Signal(SIGINT);
    const int status = agent.Wait();
    const std::string output = agent.ReadAll(START_TIMEOUT_MS);
    // The port may be someone else's here: then its failed bind shows it was taken.
    EXPECT_TRUE(listening || output.find("bind() to port " + std::to_string(port)) != std::string::npos) << output;
    EXPECT_TRUE(!listening || status == 0) << output;
    EXPECT_EQ(output.find("out of range"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Values, PortOption,
    testing::Values(CPortOption{"4294971414", "The port 4294971414 is out of range (1-65535)."},
                    CPortOption{"2147483648", "The port 2147483648 is out of range (1-65535)."},
                    CPortOption{"-1", "The port -1 is out of range (1-65535)."},
                    CPortOption{"0", "The port 0 is out of range (1-65535)."},
                    CPortOption{"65536", "The port 65536 is out of range (1-65535)."},
                    CPortOption{"abc", "'abc' is not a correct numeric value for option 'p'."},
                    CPortOption{"1", nullptr}, CPortOption{"65535", nullptr}),
    [](const testing::TestParamInfo<CPortOption>& info) {
        const std::string value = info.param.value;
        return (value[0] == '-' ? "Minus" + value.substr(1) : value) + (info.param.refusal ? "Refused" : "Taken");
    });

TEST(AgentProcessTest, ListenPortSettingIsUsedWithoutThePortOption)
{
    CTempDir work;
    const std::uint16_t port = FreePort();
    WriteFileBytes(work.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    CAgentProcess agent({"-t", "-w", work.Path()});
    EXPECT_TRUE(agent.WaitUntilListening(port));
    agent.Signal(SIGINT);
    EXPECT_EQ(agent.Wait(), 0);
}

// Out of range, the setting is ignored with a warning and the agent takes its
// default port; when that port is busy here, its failed bind shows it.
TEST(AgentProcessTest, ListenPortOutOfRangeRevertsToTheDefault)
{
    for (const char* value : {"0", "70000"}) {
        CTempDir work;
        WriteFileBytes(work.File("hv_agent.ini"), std::string("ListenPort=") + value + "\n");
        CAgentProcess agent({"-t", "-d", "-w", work.Path()});
        std::string output;
        std::string line;
        // The lines before it: why a console start has no window, the databases made.
        while (agent.ReadLine(line, START_TIMEOUT_MS) && (line.find("Updating database") != std::string::npos ||
                                                          line.find("The agent's window stays hidden") != std::string::npos)) {
        }
        output += line;
        EXPECT_NE(output.find("ListenPort value out of range (1-65535).  Reverting to default value of 4118"),
                  std::string::npos)
            << value << ": " << output;
        if (agent.WaitWhileRunning([&] { return ListensOn(agent.Pid(), 4118); }, AGENT_WAIT)) {
            agent.Signal(SIGINT);
            EXPECT_EQ(agent.Wait(), 0);
            continue;
        }
        ASSERT_FALSE(agent.Running()) << value << ": hv_agent neither listens on port 4118 nor ended";
        EXPECT_EQ(agent.Wait(), ZorAgent::CAgentApp::EXIT_NO_LISTEN_SOCKET);
        EXPECT_NE(agent.Output().find("bind() to port 4118"), std::string::npos) << value << ": " << agent.Output();
    }
}

// A connection limit below one would close every connection unserved: the
// setting is named in a warning and the limit is the default, 5.
TEST(AgentProcessTest, MaxConnectionsBelowOneRevertsToTheDefault)
{
    for (const std::string value : {"0", "-5"}) {
        CAgentRun run(true, {"-d"}, "Trace=Lstn\nMaxConnections=" + value + "\n");
        ASSERT_TRUE(run.WaitUntilListening()) << value;
        std::string answer;
        EXPECT_EQ(run.Local("GetHostInfo", answer), 200) << value;
        run.Process().Signal(SIGINT);
        EXPECT_EQ(run.Process().Wait(), 0) << value;
        const std::string output = run.Process().ReadAll(START_TIMEOUT_MS);
        EXPECT_NE(output.find("MaxConnections value " + value +
                              " out of range (1-2147483647).  Reverting to default value of 5"),
                  std::string::npos)
            << value << ": " << output;
        EXPECT_NE(output.find("Listener: max connections = 5"), std::string::npos) << value << ": " << output;
    }
}

TEST(AgentProcessTest, ListenSocketFailureStopsTheAgentWithEvent3005AndAFailureStatus)
{
    CTempDir first;
    CTempDir second;
    const std::uint16_t port = FreePort();
    CAgentProcess holder({"-t", "-w", first.Path(), "-p", std::to_string(port)});
    ASSERT_TRUE(holder.WaitUntilListening(port));

    CAgentProcess agent({"-t", "-w", second.Path(), "-p", std::to_string(port)});
    // Not 0: a service manager starts an agent again that failed.
    EXPECT_EQ(agent.Wait(), ZorAgent::CAgentApp::EXIT_NO_LISTEN_SOCKET);
    EXPECT_TRUE(EndsWith(StoredEventCodes(second.File("hv_agent.db")), {5003, 5006}));
    EXPECT_TRUE(EventLogHasRecord(1, 3005, "bind() to port " + std::to_string(port) + "|"));
    holder.Signal(SIGTERM);
    EXPECT_EQ(holder.Wait(), 0);
}

// A stored configuration that cannot be loaded stops the agent before it listens.
TEST(AgentProcessTest, AStoredConfigurationThatCannotBeLoadedStopsTheAgent)
{
    CTempDir work;
    WriteFileBytes(work.File("hv_agent.config"), "not a signed configuration");
    CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(FreePort())});
    const std::string output = agent.ReadAll(START_TIMEOUT_MS);
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_NE(output.find("Unable to load signed security profile"), std::string::npos) << output;
    EXPECT_EQ(StoredEventCodes(work.File("hv_agent.db")), (std::vector<int>{5005, 5000, 5003, 5006}));
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string BROKEN_CERTIFICATE = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";

// The agent's key encrypted under a pass phrase that no machine fingerprint opens.
std::string ForeignEncryptedKey()
{
    std::string key;
    EXPECT_EQ(RunProgram({"openssl", "pkey", "-in", CTestPKI::Get().AgentKeyFile(), "-aes256", "-passout",
                          "pass:not this machine's"},
                         key),
              0);
    return key;
}

// Start-up faults that the test makes in a fresh work directory, and the
// record of the agent's message table that each becomes ({work} is the work
// directory): start-up stops, and where the Windows event log is not enough
// the log names the reason first.
TEST(AgentProcessTest, StartUpFailuresBecomeEventLogRecords)
{
    const CTestPKI& pki = CTestPKI::Get();
    const std::string credentials = "/hv_agent.crt";
    const std::string manager = "/hv_agent_hvm.crt";
    struct Case {
        const char* fault;
        std::function<void(const std::string& work)> make;
        unsigned code;
        const char* record;  // the record's text begins so
        const char* reason;  // a line before the record's, or null
    };
    const Case cases[] = {
        {"a manager certificate file that holds none",
         [&](const std::string& work) { WriteFileBytes(work + manager, ReadFileBytes(pki.NotACertificateFile())); },
         2001, "Bad manager certificate - OpenSSL ", nullptr},
        {"a manager certificate of an issuer the agent does not know",
         [&](const std::string& work) { WriteFileBytes(work + manager, ReadFileBytes(pki.ServerCertFile())); }, 2001,
         "Bad manager certificate - unable to get local issuer certificate", nullptr},
        {"a manager certificate followed by a broken one",
         [&](const std::string& work) { WriteFileBytes(work + manager, ReadFileBytes(pki.CaFile()) + BROKEN_CERTIFICATE); },
         2001, "LoadVerifyLocations({work}/hv_agent_hvm.crt) OpenSSL ", nullptr},
        {"an agent certificate of an issuer the agent does not know",
         [&](const std::string& work) {
             WriteFileBytes(work + credentials, ReadFileBytes(pki.ServerCertFile()) + ReadFileBytes(pki.ServerKeyFile()));
         },
         2001,
         "The agent certificate is not valid. The agent will have to be removed and re-installed. OpenSSL unable to "
         "get local issuer certificate",
         nullptr},
        {"credentials without a private key",
         [&](const std::string& work) { WriteFileBytes(work + credentials, ReadFileBytes(pki.AgentCertFile())); }, 2001,
         "Unable to access the private key. The agent will have to be removed and re-installed.",
         "'{work}/hv_agent.crt' holds no private key."},
        {"a private key under a pass phrase of another machine",
         [&](const std::string& work) {
             WriteFileBytes(work + credentials, ReadFileBytes(pki.AgentCertFile()) + ForeignEncryptedKey());
         },
         2001, "Unable to access the private key. The agent will have to be removed and re-installed.",
         "'{work}/hv_agent.crt' holds a private key encrypted under a pass phrase that this machine cannot open."},
        {"the key of another certificate",
         [&](const std::string& work) {
             WriteFileBytes(work + credentials, ReadFileBytes(pki.AgentCertFile()) + ReadFileBytes(pki.SelfSignedKeyFile()));
         },
         2001, "The agent credentials could not be loaded. The agent will have to be removed and re-installed. OpenSSL ",
         "'{work}/hv_agent.crt' holds a private key that does not belong to its certificate."},
        {"credentials without a certificate",
         [&](const std::string& work) { WriteFileBytes(work + credentials, ReadFileBytes(pki.AgentKeyFile())); }, 2001,
         "The agent credentials could not be loaded. The agent will have to be removed and re-installed. OpenSSL ",
         "'{work}/hv_agent.crt' holds no certificate."},
        {"a main database whose Settings table is gone, so a new key cannot be kept",
         [](const std::string& work) {
             CPeekDatabase main(wxString::FromUTF8((work + "/hv_agent.db").c_str()));
             main.ExecuteUpdate("CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, "
                                "agentPlatform TEXT); CREATE TABLE AgentEvents (jTime INTEGER, severity INTEGER, "
                                "data TEXT, time INTEGER, code INTEGER); PRAGMA user_version = 3;");
         },
         3010, "Unable to access encrypted databases. Try removing '{work}/*.db' and restarting.", nullptr},
        {"an integrity database that another key encrypted",
         [](const std::string& work) {
             CPeekDatabase other(wxString::FromUTF8((work + "/si.db").c_str()), "another agent's key");
             other.ExecuteUpdate("CREATE TABLE t (x);");
         },
         3010, "Unable to access encrypted database {work}/si.db. The agent will have to be removed and re-installed.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CTempDir work;
        c.make(work.Path());
        const unsigned first = NextEventLogRecord();
        CAgentProcess agent({"-t", "-d", "-w", work.Path(), "-p", std::to_string(FreePort())});
        const std::string output = agent.ReadAll(START_TIMEOUT_MS);
        EXPECT_EQ(agent.Wait(), 255) << output;

        const std::string record = Replaced(c.record, "{work}", work.Path());
        EXPECT_TRUE(EventLogHasRecord(first, c.code, record)) << record << "\n" << output;
        const size_t advice = output.find(record);
        EXPECT_NE(advice, std::string::npos) << output;
        if (c.reason) {
            const size_t reason = output.find(Replaced(c.reason, "{work}", work.Path()));
            EXPECT_LT(reason, advice) << output;
        }
    }
}

// A datagram socket standing in for systemd's notification socket.
class CNotifySocket {
public:
    explicit CNotifySocket(const std::string& path) : m_descriptor(socket(AF_UNIX, SOCK_DGRAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~CNotifySocket() { close(m_descriptor); }
    std::string Receive(int timeoutMs)
    {
        pollfd entry{m_descriptor, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) != 1)
            return {};
        char buffer[256];
        const ssize_t got = recv(m_descriptor, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    int m_descriptor;
};

// Without arguments the agent is the service: its work directory is its own
// folder, it reports running to the service record and to systemd, and
// SIGTERM is the service stop.
TEST(AgentProcessTest, WithoutArgumentsRunsAsTheService)
{
    CTempDir bin;
    const std::string program = bin.File("hv_agent");
    std::filesystem::copy_file(CAgentProcess::AgentProgram(), program);
    const std::uint16_t port = FreePort();
    WriteFileBytes(bin.File("hv_agent.ini"), "ListenPort=" + std::to_string(port) + "\n");
    CNotifySocket notify(bin.File("notify"));
    setenv("NOTIFY_SOCKET", bin.File("notify").c_str(), 1);
    CAgentProcess agent({}, program);
    unsetenv("NOTIFY_SOCKET");

    EXPECT_EQ(notify.Receive(START_TIMEOUT_MS), "READY=1");
    const std::string statusFile = std::string(std::getenv("HVA_PLATFORM_ROOT")) + "/services/hv_agent/status";
    EXPECT_NE(ReadFileBytes(statusFile).find("State=4\n"), std::string::npos);
    EXPECT_TRUE(agent.WaitUntilListening(port));

    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(notify.Receive(START_TIMEOUT_MS), "STOPPING=1");
    EXPECT_EQ(agent.Wait(), 0);
    EXPECT_NE(ReadFileBytes(statusFile).find("State=1\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(StoredEventCodes(bin.File("hv_agent.db")), {5003, 5006}));
}

} // namespace
} // namespace HvaTest
