// The host-metadata scanners on the host itself and a keyed si.db: a test
// account added, changed and removed with the system's own tools between
// scans, a listener opened between scans and checked with ss, and the
// features that the scanners decide themselves.
#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "integrity/HostMetaDataIntegrityScanThread.h"

namespace {

using HvaTest::Base64;
using HvaTest::FirstWord;
using ZorRpc::CSqlScan;

std::string Output(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return output;
}

// A TCP listener on a loopback port of the system's choosing.
class CListener {
public:
    CListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_socket, 1), 0);
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~CListener() { ::close(m_socket); }
    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;
    int Port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

class HostMetaDataScanner : public HvaTest::CScannerFixture {
protected:
    void TearDown() override
    {
        if (!m_account.empty()) {
            std::string output;
            HvaTest::RunProgram({"userdel", m_account}, output);
        }
        HvaTest::CScannerFixture::TearDown();
    }

    void StoreRule(int ruleId, const std::string& sets)
    {
        EXPECT_EQ(StoreRules(wxString::FromUTF8(("<IntegrityRule id=\"" + std::to_string(ruleId) + "\" name=\"Rule " +
                                                 std::to_string(ruleId) + "\" severity=\"2\">" + sets +
                                                 "</IntegrityRule>")
                                                    .c_str())),
                  std::vector<std::string>());
    }

    std::string m_account = "hvat" + std::to_string(::getpid() % 100000);
};

TEST_F(HostMetaDataScanner, AnAccountAddedChangedAndRemovedGivesItsThreeEvents)
{
    StoreRule(1, "<UserSet><Include key=\"" + m_account + "\"/><Attributes><Description/><Groups/></Attributes>"
                 "</UserSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("User")));
    EXPECT_EQ(Baseline(wxS("User")).count(m_account), 0u);

    // The description is what follows the full name in the comment field.
    Output({"useradd", "-M", "-c", "Test,first", "-G", "users", m_account});
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    const std::string passwd = Output({"getent", "passwd", m_account});
    EXPECT_NE(passwd.find(":Test,first:"), std::string::npos) << passwd;
    const auto added = Baseline(wxS("User")).at(m_account);
    EXPECT_EQ(added.at("description"), "first");
    // Group SIDs as the value, their names as the friendly value.
    const std::string groups = added.at("groups");
    const std::string users = FirstWord({"getent", "group", "users"});
    const std::string usersGid = users.substr(8, users.find(':', 8) - 8);
    EXPECT_NE(groups.find("S-1-22-2-" + usersGid), std::string::npos) << groups;
    EXPECT_EQ(groups.substr(groups.find('/')), "/users," + m_account);

    Output({"usermod", "-c", "Test,second", m_account});
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    Output({"userdel", m_account});
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("User")));
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "1|" + m_account + "|",
                            "2|" + m_account + "|description:" + Base64("first") + "_" + Base64("second"),
                            "3|" + m_account + "|",
                        }));
    m_account.clear();
}

TEST_F(HostMetaDataScanner, AListenerOpenedBetweenScansIsCreatedWithItsOwner)
{
    StoreRule(1, "<PortSet><Attributes><User/><Process/></Attributes></PortSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Port")));

    CListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    const std::string sockets = Output({"ss", "-ltnp"});
    ASSERT_NE(sockets.find("127.0.0.1:" + std::to_string(listener.Port())), std::string::npos) << sockets;
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("Port")));

    const auto events = Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "1|" + key + "|"), events.end());
    const auto baseline = Baseline(wxS("Port"));
    ASSERT_EQ(baseline.count(key), 1u) << ::testing::PrintToString(Rows("SELECT key FROM Entitys;"));
    const auto& port = baseline.at(key);
    // The account name is the machine's "domain\name".
    EXPECT_EQ(port.at("user"),
              "S-1-22-1-" + FirstWord({"id", "-u"}) + "/" + FirstWord({"hostname"}) + "\\" + FirstWord({"id", "-un"}));
}

TEST_F(HostMetaDataScanner, APortUserFeatureMatchesTheOwnersName)
{
    CListener listener;
    const std::string key = "tcp/127.0.0.1/" + std::to_string(listener.Port());
    const std::string user = FirstWord({"id", "-un"});
    StoreRule(1, "<PortSet><Include key=\"" + key + "\" user=\"*\\" + user + "\"/></PortSet>"
                 "<PortSet><Include key=\"" + key + "\" user=\"*\\nobody-" + user + "\"/></PortSet>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Port")));
    EXPECT_EQ(Rows("SELECT entitySetId FROM Entitys WHERE entityType='Port';"),
              Rows("SELECT MIN(entitySetId) FROM PortSets;"));
}

} // namespace
