// hv_agent outside test mode on the simulated driver, configured by the test
// manager with log inspection rules for an sshd log: the engine files it
// writes and removes, the lines it collects and the alerts it answers to
// curl, its database on disk, and its recovery from a rule file the engine
// refuses.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "LogAnalysisTestSupport.h"
#include "rpc/status/Envelope.h"
#include "rpc/status/Events.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/TestPKI.h"

namespace {

using HvaTest::CAgentRun;
using HvaTest::CTestManager;

// The names created ("+name") and deleted ("-name") in folders, in order.
class CFileWatch {
public:
    // Opens one non-blocking inotify descriptor and adds one watch per folder for creations and
    // deletions. m_watches[i] and m_names[i] share an index, so the folder numbers of Names follow
    // the constructor's order.
    explicit CFileWatch(const std::vector<std::string>& folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const std::string& folder : folders) {
            m_watches.push_back(inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_DELETE));
            m_names.emplace_back();
        }
    }
    ~CFileWatch() { close(m_fd); }

    // Drains every pending event, stopping when the non-blocking read returns nothing more. Each
    // name goes to the list of its own folder, so lists grow across calls whatever folder is asked
    // for. The result is a copy of one list.
    std::vector<std::string> Names(size_t folder)
    {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t got; (got = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                for (size_t i = 0; i < m_watches.size(); ++i) {
                    // Events with no name, len 0, come from the watched folder itself and are
                    // skipped.
                    if (m_watches[i] == event->wd && event->len > 0)
                        m_names[i].push_back((event->mask & IN_CREATE ? "+" : "-") + std::string(event->name));
                }
                // Each record is the fixed header plus len bytes of name with its padding, so this
                // steps to the next record.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_names[folder];
    }

private:
    int m_fd;
    // One watch descriptor per folder, in constructor order; m_names holds the matching "+name"
    // and "-name" lists.
    std::vector<int> m_watches;
    std::vector<std::vector<std::string>> m_names;
};

// The process has the file open and has read it to its end.
bool HasReadToTheEnd(pid_t pid, const std::string& file)
{
    // Finds a descriptor in /proc/PID/fd whose link names the file. It then reads the first line
    // of that descriptor's fdinfo, "pos: N", and compares N with the file's current size. All
    // errors go to an error code, so a process that is gone simply gives false.
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(process + "/fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error) != file)
            continue;
        std::ifstream info(process + "/fdinfo/" + fd.path().filename().string());
        std::string key;
        long long position = -1;
        info >> key >> position;
        if (key == "pos:" && position == static_cast<long long>(std::filesystem::file_size(file, error)))
            return true;
    }
    return false;
}

// The process's threads by name.
bool HasThread(pid_t pid, const std::string& name)
{
    std::error_code error;
    // Each thread's comm file holds its name followed by a newline. Linux keeps at most 15
    // characters of a thread name, which "CLogInspectionT" exactly fills.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        if (HvaTest::ReadFileBytes(task.path().string() + "/comm") == name + "\n")
            return true;
    }
    return false;
}

int Count(const std::vector<int>& codes, int code)
{
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

// Wraps the log inspection XML in a security configuration whose hvmUrls point at the test manager
// on loopback.
std::string Configuration(const std::string& logInspection, int managerPort)
{
    // Heartbeats only when the agent asks for one: an hour apart otherwise.
    return "<SecurityConfiguration><AgentConfiguration heartbeat=\"3600\" hvmUrls=\"https://127.0.0.1:" +
           std::to_string(managerPort) + "/\"/>" + logInspection + "</SecurityConfiguration>";
}

// The alerts GetEvents answers to curl as the local utility.
std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> AlertsOf(CAgentRun& agent)
{
    // Posts a GetEvents request for log inspection events over the agent's local endpoint. On any
    // failure it records a non-fatal failure and returns an empty collection, so WaitFor loops
    // keep polling instead of dereferencing null.
    std::string answer;
    const int status = agent.Local("cmd", answer, "Content-Type: text/xml",
                                   "<Message count=\"1\"><Request cmd=\"GetEvents\">"
                                   "<EventState type=\"loginspection\" limit=\"100\"/></Request></Message>");
    ZorRpc::CMessageResponse message;
    if (status != 200 || message.FromXML(wxString::FromUTF8(answer.c_str())) != 0 || message.GetCount() != 1) {
        ADD_FAILURE() << status << " " << answer;
        return std::make_unique<ZorRpc::CSqlLogInspectionEvents>();
    }
    // The code takes ownership of the response events, and then of the log inspection events,
    // through unique_ptr.
    std::unique_ptr<ZorRpc::CEvents> events(message.Get(0)->GetResponseEvents());
    std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> alerts(events ? events->GetSqlLogInspectionEvents() : nullptr);
    return alerts ? std::move(alerts) : std::make_unique<ZorRpc::CSqlLogInspectionEvents>();
}

std::string Setting(const std::string& mainDatabase, const char* name)
{
    // Answers an empty string when the database has no row for the name. WaitForRecoveryMark
    // therefore keeps waiting until the row is written.
    wxSQLite3Database database;
    database.Open(wxString::FromUTF8(mainDatabase.c_str()));
    wxSQLite3Statement select = database.PrepareStatement("SELECT value FROM Settings WHERE name=?1;");
    select.Bind(1, wxString(name));
    wxSQLite3ResultSet row = select.ExecuteQuery();
    return row.NextRow() ? std::string(row.GetString(0).utf8_str()) : std::string();
}

class LogInspectionAgent : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_driver.Ready());
        ASSERT_TRUE(m_agent.WaitUntilListening());
    }
    // Activation against the test manager, which sends the configuration.
    void Activate(const std::string& configuration)
    {
        // The configuration is queued first, so it is waiting when activation makes the agent
        // contact the manager. That contact is the first one WaitForContacts counts.
        m_manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(configuration));
        std::string log;
        ASSERT_EQ(m_agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(m_manager.Port()), log), 200)
            << log;
        ASSERT_TRUE(m_agent.WaitForContacts(m_manager, 1));
    }
    // Rereads the event codes stored in hv_agent.db on each call; WaitForEvent polls this until
    // the code appears at least count times.
    std::vector<int> Events() { return HvaTest::StoredEventCodes(m_agent.Work("hv_agent.db")); }
    testing::AssertionResult WaitForRecoveryMark(const std::string& value)
    {
        return m_agent.WaitFor("the setting LIrecovered to be " + value,
                               [&] { return Setting(m_agent.Work("hv_agent.db"), "LIrecovered") == value; });
    }
    testing::AssertionResult WaitForEvent(int code, int count)
    {
        return m_agent.WaitFor(std::to_string(count) + " events " + std::to_string(code),
                               [&] { return Count(Events(), code) >= count; });
    }

    // Members are built in declaration order and destroyed in reverse, so the agent run is torn
    // down before the manager, the log folder and the simulated driver.
    HvaTest::CSimulatedDriver m_driver;
    HvaTest::CTempDir m_logs;
    CTestManager m_manager;
    CAgentRun m_agent{false};
};

TEST_F(LogInspectionAgent, CollectsAnSshdLogAndAnswersItsAlertsToCurl)
{
    const std::string log = m_logs.File("auth.log");
    HvaTest::WriteFileBytes(log, "Mar  3 09:59:59 web1 sshd[1000]: Server listening on 0.0.0.0 port 22.\n");
    const std::string bin = std::filesystem::path(HvaTest::CAgentProcess::AgentProgram()).parent_path().string();
    // The watches exist before activation, so the engine files' creation is caught. Folder 0 is
    // the work directory; folder 1 is the program's own directory.
    CFileWatch watch({m_agent.Work(""), bin});
    Activate(Configuration(HvaTest::SshdLogInspection(log), m_manager.Port()));

    // The engine has started (8102) and its files are gone again: they were
    // in the work directory only.
    ASSERT_TRUE(WaitForEvent(8102, 1));
    // All three engine files are created before any is deleted.
    const std::vector<std::string> files = {"+LAconf.xml", "+LAdecoders.xml", "+LArules.xml",
                                            "-LAconf.xml", "-LAdecoders.xml", "-LArules.xml"};
    std::vector<std::string> created;
    for (const std::string& name : watch.Names(0)) {
        // Keeps only names whose "LA" directly follows the + or - sign, leaving out the agent's
        // other work files.
        if (name.find("LA") == 1)
            created.push_back(name);
    }
    EXPECT_EQ(created, files);
    // No engine file appears next to the program.
    EXPECT_TRUE(watch.Names(1).empty());
    for (const char* name : {"LAconf.xml", "LAdecoders.xml", "LArules.xml"})
        EXPECT_FALSE(std::filesystem::exists(m_agent.Work(name))) << name;

    // What the log held before is passed over; what comes after is collected.
    ASSERT_TRUE(m_agent.WaitFor("the collector to read the log to its end",
                                [&] { return HasReadToTheEnd(m_agent.Process().Pid(), log); }));
    // The temporary stream is closed at the end of the statement, which flushes the appended
    // fixture lines.
    std::ofstream(log, std::ios::app) << HvaTest::ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/loganalysis/sshd.log");
    std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> alerts;
    // Keeps the answer from the last poll once it holds at least seven alerts; the checks below
    // use that answer.
    ASSERT_TRUE(m_agent.WaitFor("7 alerts", [&] { return (alerts = AlertsOf(m_agent))->GetCount() >= 7; }));
    std::vector<std::int64_t> rules;
    for (const ZorRpc::CSqlLogInspectionEvent* alert : *alerts) {
        rules.push_back(alert->GetRuleId());
        // 7 is the log inspection rule under which SshdLogInspection configures the sshd rules.
        EXPECT_EQ(alert->GetLogInspectionRuleId(), 7);
        EXPECT_EQ(alert->GetLocation(), wxString::FromUTF8(log.c_str()));
        EXPECT_EQ(alert->GetHostname(), wxS("web1"));
        EXPECT_EQ(alert->GetProgramName(), wxS("sshd"));
    }
    EXPECT_EQ(rules, (std::vector<std::int64_t>{5716, 5716, 5716, 5710, 5720, 5730, 5730}));
    const ZorRpc::CSqlLogInspectionEvent& first = **alerts->begin();
    EXPECT_EQ(first.GetSourceIP(), wxS("192.0.2.7"));
    EXPECT_EQ(first.GetSourcePort(), wxS("50200"));
    EXPECT_EQ(first.GetDestinationUser(), wxS("bob"));
    EXPECT_EQ(first.GetLevel(), 5);
    EXPECT_EQ(first.GetDescription(), wxS("Password authentication failed."));
    EXPECT_EQ(first.GetLog(), wxS("Failed password for bob from 192.0.2.7 port 50200 ssh2"));
    EXPECT_EQ(first.GetFullLog(), wxS("Mar  3 10:00:01 web1 sshd[1002]: Failed password for bob from 192.0.2.7 port 50200 ssh2"));

    // The database on disk is encrypted.
    const std::string database = HvaTest::ReadFileBytes(m_agent.Work("lca.db"));
    EXPECT_GT(database.size(), 16u);
    // A plain SQLite file starts with the 16-byte header "SQLite format 3" plus its NUL. The
    // string is built with an explicit length so that NUL is compared too.
    EXPECT_NE(database.substr(0, 16), std::string("SQLite format 3\0", 16));

    // The agent must exit with status 0 on SIGTERM.
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

TEST_F(LogInspectionAgent, ARefusedRuleFileEndsTheThreadAndTheNextConfigurationRecovers)
{
    const std::string log = m_logs.File("auth.log");
    HvaTest::WriteFileBytes(log, "");
    // The rule holds an element the engine does not know, so the engine refuses the rule file.
    const std::string refused =
        "<LogInspectionRules>" +
        HvaTest::RuleElement(8, "bad", "", "10", HvaTest::Localfile(log),
                             "<group name=\"bad,\"><rule id=\"10\" level=\"3\"><bogus>x</bogus></rule></group>") +
        "</LogInspectionRules><LogInspectionDecoders>" +
        HvaTest::DecoderElement(3, "<decoder name=\"d\"><prematch>^d</prematch></decoder>") + "</LogInspectionDecoders>";
    Activate(Configuration(refused, m_manager.Port()));

    // The engine's error and its fatal error; the thread has ended, asking
    // for a heartbeat on its way.
    ASSERT_TRUE(WaitForEvent(8100, 1));
    // Exactly one 8101 and no 8102, so the engine never reported a start.
    EXPECT_EQ(Count(Events(), 8101), 1);
    EXPECT_EQ(Count(Events(), 8102), 0);
    EXPECT_TRUE(WaitForRecoveryMark("true"));
    // The second contact is the heartbeat the ending thread asked for.
    EXPECT_TRUE(m_agent.WaitForContacts(m_manager, 2));
    EXPECT_TRUE(m_agent.WaitFor("the log inspection thread to end",
                                [&] { return !HasThread(m_agent.Process().Pid(), "CLogInspectionT"); }));
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);

    // Started again, the stored configuration fails the same way; the next
    // configuration starts the engine, sends a heartbeat and clears the mark.
    m_agent.Restart();
    ASSERT_TRUE(m_agent.WaitUntilListening());
    ASSERT_TRUE(WaitForEvent(8100, 2));
    ASSERT_TRUE(m_agent.WaitForContacts(m_manager, 3));
    std::string answer;
    const HvaTest::CTestPKI& pki = HvaTest::CTestPKI::Get();
    // The new configuration is pushed straight to the agent's cmd endpoint with the self-signed
    // test certificate; an answer with code="0" means it was accepted.
    EXPECT_EQ(m_agent.Request(pki.SelfSignedFile(), pki.SelfSignedKeyFile(), "cmd", answer, "Content-Type: text/xml",
                              CTestManager::SetSecurityConfigurationMessage(
                                  Configuration(HvaTest::SshdLogInspection(log), m_manager.Port()))),
              200);
    EXPECT_NE(answer.find("code=\"0\""), std::string::npos) << answer;
    // This time the engine starts, a fourth contact follows, the mark is set back to false and the
    // thread is running.
    ASSERT_TRUE(WaitForEvent(8102, 1));
    EXPECT_TRUE(m_agent.WaitForContacts(m_manager, 4));
    EXPECT_TRUE(WaitForRecoveryMark("false"));
    EXPECT_TRUE(HasThread(m_agent.Process().Pid(), "CLogInspectionT"));
    ASSERT_TRUE(m_agent.Process().Signal(SIGTERM));
    EXPECT_EQ(m_agent.Process().Wait(), 0);
}

} // namespace
