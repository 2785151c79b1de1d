// The host-metadata scanners on the host itself and a keyed si.db: a test
// account added, changed and removed with the system's own tools between
// scans, a listener opened between scans and checked with ss, and the
// features that the scanners decide themselves, and the one host query of a
// scanner with several sets.
#include <algorithm>
#include <atomic>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "integrity/HostMetaDataIntegrityScanThread.h"
#include "support/TestHttpServer.h"
#include "support/TestService.h"
#include "support/WaitUntil.h"

namespace {

using HvaTest::Base64;
using HvaTest::FirstWord;
using ZorRpc::CSqlScan;

// Runs the program and returns its combined output. The exit status is checked with EXPECT, not
// ASSERT, so on a non-zero status the test goes on with whatever output was captured, and that
// output is printed with the failure.
std::string Output(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return output;
}

// A port scanner that counts its host queries.
class CCountingPortScanner : public ZorAgent::CPortIntegrityScanThread {
public:
    using CPortIntegrityScanThread::CPortIntegrityScanThread;
    // The number of host queries made so far, read from the atomic counter.
    int Queries() const { return m_queries; }

protected:
    // Counts every host query and then does the normal query. This lets a test check that one
    // subscan asks the host once, however many sets of the type it serves.
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override
    {
        ++m_queries;
        return CPortIntegrityScanThread::FetchHostData(result);
    }

private:
    // Starts at zero and is raised once for each FetchHostData call.
    std::atomic<int> m_queries{0};
};

class HostMetaDataScanner : public HvaTest::CScannerFixture {
protected:
    // Removes the test account only when the test left it in place. A test that deletes the
    // account itself clears m_account. The exit status of userdel is ignored and its output
    // discarded, so a half-created account does not fail the teardown.
    void TearDown() override
    {
        if (!m_account.empty()) {
            std::string output;
            HvaTest::RunProgram({"userdel", m_account}, output);
        }
        HvaTest::CScannerFixture::TearDown();
    }

    // Wraps the set XML in an IntegrityRule with the given id, the name "Rule <id>" and severity
    // 2. StoreRules must report no errors (an empty vector) for the rule to count as stored.
    void StoreRule(int ruleId, const std::string& sets)
    {
        EXPECT_EQ(StoreRules(wxString::FromUTF8(("<IntegrityRule id=\"" + std::to_string(ruleId) + "\" name=\"Rule " +
                                                 std::to_string(ruleId) + "\" severity=\"2\">" + sets +
                                                 "</IntegrityRule>")
                                                    .c_str())),
                  std::vector<std::string>());
    }

    // The account is "hvat" plus the pid modulo 100000; pid 123456 gives "hvat23456". The name is
    // at most nine characters and differs between concurrently running test processes with
    // different pids.
    std::string m_account = "hvat" + std::to_string(::getpid() % 100000);
};

TEST_F(HostMetaDataScanner, AnAccountAddedChangedAndRemovedGivesItsThreeEvents)
{
    // Only the test account is included, and only its description and groups are tracked.
    StoreRule(1, "<UserSet><Include key=\"" + m_account + "\"/><Attributes><Description/><Groups/></Attributes>"
                 "</UserSet>");
    // The baseline is taken before the account exists, so the account must be absent from it.
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("User")));
    EXPECT_EQ(Baseline(wxS("User")).count(m_account), 0u);

    // The description is what follows the full name in the comment field.
    Output({"useradd", "-M", "-c", "Test,first", "-G", "users", m_account});
    // The change scan must pick up the new account and store it in the baseline.
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    const std::string passwd = Output({"getent", "passwd", m_account});
    EXPECT_NE(passwd.find(":Test,first:"), std::string::npos) << passwd;
    // at() throws if the account is missing, which fails the test.
    const auto added = Baseline(wxS("User")).at(m_account);
    EXPECT_EQ(added.at("description"), "first");
    // Group SIDs as the value, their names as the friendly value.
    const std::string groups = added.at("groups");
    const std::string users = FirstWord({"getent", "group", "users"});
    // The group line begins "users:x:", which is eight characters, so the GID runs from index 8 to
    // the next ':'. For "users:x:100:" this gives "100".
    const std::string usersGid = users.substr(8, users.find(':', 8) - 8);
    EXPECT_NE(groups.find("S-1-22-2-" + usersGid), std::string::npos) << groups;
    // The part from the first '/' holds the friendly group names, here "users" and then a group
    // named after the account.
    EXPECT_EQ(groups.substr(groups.find('/')), "/users," + m_account);

    // Only the description changes between these scans, so it is the one change recorded.
    Output({"usermod", "-c", "Test,second", m_account});
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    Output({"userdel", m_account});
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    // Each event is "<kind>|<key>|<changes>", with 1, 2 and 3 for added, changed and removed. A
    // change is written as "attribute:" followed by the old value in Base64, "_", and the new
    // value in Base64.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "1|" + m_account + "|",
                            "2|" + m_account + "|description:" + Base64("first") + "_" + Base64("second"),
                            "3|" + m_account + "|",
                        }));
    // Cleared so that TearDown does not try to delete an account that is already gone.
    m_account.clear();
}

TEST_F(HostMetaDataScanner, AListenerOpenedBetweenScansIsCreatedWithItsOwner)
{
    // The set has no Include entry, so every listening port belongs to it.
    StoreRule(1, "<PortSet><Attributes><User/><Process/></Attributes></PortSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Port")));

    HvaTest::CLoopbackListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    // ss confirms that the socket is listening before the scan. A missing event therefore points
    // at the scanner, not at the listener.
    const std::string sockets = Output({"ss", "-ltnp"});
    ASSERT_NE(sockets.find("127.0.0.1:" + std::to_string(listener.Port())), std::string::npos) << sockets;
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("Port")));

    const auto events = Events();
    // Other ports may open or close between the scans, so the test only looks for this listener's
    // creation event among all the events.
    EXPECT_NE(std::find(events.begin(), events.end(), "1|" + key + "|"), events.end());
    const auto baseline = Baseline(wxS("Port"));
    // On failure, prints every stored key to show what the scanner did find.
    ASSERT_EQ(baseline.count(key), 1u) << ::testing::PrintToString(Rows("SELECT key FROM Entitys;"));
    const auto& port = baseline.at(key);
    // The account name is the machine's "domain\name".
    EXPECT_EQ(port.at("user"),
              "S-1-22-1-" + FirstWord({"id", "-u"}) + "/" + FirstWord({"hostname"}) + "\\" + FirstWord({"id", "-un"}));
}

TEST_F(HostMetaDataScanner, APortUserFeatureMatchesTheOwnersName)
{
    HvaTest::CLoopbackListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    const std::string user = FirstWord({"id", "-un"});
    // Both sets include the same key. Only the first set's user pattern names the listener's
    // owner; the second names an account that does not own it.
    StoreRule(1, "<PortSet><Include key=\"" + key + "\" user=\"*\\" + user + "\"/></PortSet>"
                 "<PortSet><Include key=\"" + key + "\" user=\"*\\nobody-" + user + "\"/></PortSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Port")));
    // Exactly one port entity is stored, and it lies in the set with the lowest id. The second
    // set's user feature does not hold.
    EXPECT_EQ(Rows("SELECT entitySetId FROM Entitys WHERE entityType='Port';"),
              Rows("SELECT MIN(entitySetId) FROM PortSets;"));
}

TEST_F(HostMetaDataScanner, TwoSetsOfATypeShareOneHostQuery)
{
    HvaTest::CLoopbackListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    // Two sets with the same key but different tracked attributes, so both sets need the same host
    // data.
    StoreRule(1, "<PortSet><Include key=\"" + key + "\"/><Attributes><Process/></Attributes></PortSet>"
                 "<PortSet><Include key=\"" + key + "\"/><Attributes><User/></Attributes></PortSet>");
    for (const CSqlScan::_ScanType type : {CSqlScan::stRebuildBaseline, CSqlScan::stScanForChanges}) {
        // A counting scanner runs one subscan of each scan type directly, instead of going through
        // Scan().
        CCountingPortScanner scanner(nullptr, NewSubscan(NewScan(type), wxS("Port")));
        RunToEnd(scanner);
        EXPECT_TRUE(scanner.IsFinished());
        // One host query per subscan, even though two sets are processed.
        EXPECT_EQ(scanner.Queries(), 1) << type;
    }
    // Both sets end up with current (not superseded) entities, so the single query served each of
    // them.
    EXPECT_EQ(Rows("SELECT COUNT(DISTINCT entitySetId) FROM Entitys WHERE entityType='Port' AND supercededBy IS NULL;"),
              std::vector<std::string>{"2"});
}

TEST_F(HostMetaDataScanner, AProcessPathFeatureMatchesByWildcard)
{
    const std::string name = "hvacat" + std::to_string(::getpid() % 10000);
    const std::string program = Path(name);
    // A copy of cat under a fixture path gives a process whose executable has a unique name.
    Output({"cp", "/bin/cat", program});
    HvaTest::CChildProcess child({program});
    ASSERT_TRUE(child.Started());
    const std::string exe = "/proc/" + std::to_string(child.Pid()) + "/exe";
    // Until the child runs the copy, it is a copy of this program.
    ASSERT_TRUE(HvaTest::WaitUntil([&] {
        // readlink does not NUL-terminate its result, so the string is built from the returned
        // length.
        char target[4096];
        const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
        return length > 0 && std::string(target, static_cast<size_t>(length)) == program;
    }));
    StoreRule(1, "<ProcessSet><Include key=\"*\" path=\"*/" + name + "\"/></ProcessSet>"
                 "<ProcessSet><Include key=\"*\" path=\"" + name + "\"/></ProcessSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Process")));
    // Process keys are "<name>\<pid>", for example "hvacat1234\5678".
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE entityType='Process';"),
              std::vector<std::string>{name + "\\" + std::to_string(child.Pid())});
    // The process is stored under the first set only.
    EXPECT_EQ(Rows("SELECT entitySetId FROM Entitys WHERE entityType='Process';"),
              Rows("SELECT MIN(entitySetId) FROM ProcessSets;"));
}

TEST_F(HostMetaDataScanner, AServiceStateFeatureMatchesTheStateByItsName)
{
    const std::string prefix = "hvasvc" + std::to_string(::getpid() % 100000);
    HvaTest::CTestService running(prefix + "run");
    HvaTest::CTestService stopped(prefix + "stop");
    // Only one of the two services is started, so the other is in a state other than running.
    ASSERT_TRUE(running.Start());
    StoreRule(1, "<ServiceSet><Include key=\"" + prefix + "*\" state=\"RUNNING\"/></ServiceSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Service")));
    // Both services match the key pattern, but only the running one passes the state feature.
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE entityType='Service';"), std::vector<std::string>{prefix + "run"});
}

} // namespace
