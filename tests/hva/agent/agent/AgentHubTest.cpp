/*
 * Tests the agent application's settings table, database key lifetime, manager version parsing,
 * interface listing, clock shift checks, account name cache and event message table. Most tests
 * run on the App() of a database fixture and check what it logs through a log capture. Subclasses
 * of CAgentApp override protected hooks (the host interface listing, the maximum clock shift) to
 * feed fixed host data into the public methods under test. Schemas must be upgraded before the
 * settings table is used. The cache tests share a fake clock and a resolve counter, which their
 * fixture resets before each test.
 */
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "core/AccountNameCache.h"
#include "core/ConfigUpdateThread.h"
#include "core/EventMessageTable.h"
#include "core/SchemaUpgrade.h"
#include "platform/ComputerName.h"
#include "rpc/config/Interfaces.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

using namespace ZorAgent;

namespace {

using AgentHub = HvaTest::CDatabaseFixture;

} // namespace

TEST_F(AgentHub, TheSettingsTableKeepsTextAndBinaryValues)
{
    // The schemas have to exist before any settings statement can succeed; the next test shows
    // every call failing without them.
    ASSERT_TRUE(UpgradeSchemas(true, false));
    EXPECT_EQ(App().GetSetting(wxS("lastBoot")), "");
    ASSERT_TRUE(App().SetSetting(wxS("lastBoot"), wxS("1700000000000")));
    // A second write to the same name replaces the value rather than adding one, so only the later
    // text is read back.
    ASSERT_TRUE(App().SetSetting(wxS("lastBoot"), wxS("1700000005000")));
    EXPECT_EQ(App().GetSetting(wxS("lastBoot")), "1700000005000");

    wxMemoryBuffer value;
    // A binary name that was never stored reads as false, leaving no value to compare.
    EXPECT_FALSE(App().GetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, value));
    // The bytes start and end with zero and include 0xFF, and the length is compared before the
    // bytes, so a value cut short at a zero byte fails the test.
    const unsigned char bytes[] = {0, 1, 0xFF, 0x27, 0};
    wxMemoryBuffer stored;
    stored.AppendData(bytes, sizeof bytes);
    ASSERT_TRUE(App().SetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, stored));
    ASSERT_TRUE(App().GetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, value));
    ASSERT_EQ(value.GetDataLen(), sizeof bytes);
    EXPECT_EQ(memcmp(value.GetData(), bytes, sizeof bytes), 0);
}

TEST_F(AgentHub, TheSettingsTableAnswersEmptyWhenTheDatabaseCannotBeUsed)
{
    // No schema: every statement fails after the open.
    HvaTest::CLogCapture log;
    EXPECT_EQ(App().GetSetting(wxS("lastBoot")), "");
    EXPECT_FALSE(App().SetSetting(wxS("lastBoot"), wxS("1")));
    wxMemoryBuffer value;
    EXPECT_FALSE(App().GetSettingBinary(wxS("zorInfo"), value));
    // Each of the three failing calls logs one record with this prefix, built from the main
    // database file name, while GetSetting still answers an empty string.
    EXPECT_EQ(log.Count(wxS("!3010!") + File(DB_MAIN) + wxS(": ")), 3u);

    // No file name at all: the open fails.
    App().SetPaths(CAgentPaths());
    log.Clear();
    EXPECT_FALSE(App().SetSettingBinary(wxS("zorInfo"), value));
    EXPECT_TRUE(log.Contains(wxS("Internal error - filename for DB number 0 is invalid!")));
}

// The threads left over when the agent never ran its exit read the database
// key where the application keeps it: the application wipes it only once they
// have stopped, so that one still opening its database finds the key.
TEST_F(AgentHub, TheDatabaseKeyIsWipedOnlyAfterTheThreadsLeftOverHaveStopped)
{
    ASSERT_TRUE(UpgradeSchemas(false, true));
    HvaTest::CLogCapture log;
    // Ended at once: the thread opens its database while the application ends.
    App().StartIntegrityThread();
    // The application is deleted right after the thread starts, so the thread may still be opening
    // its database; any log of the message below means the key was gone too early.
    DeleteApp();
    EXPECT_EQ(log.Count(wxS("before the database key is available")), 0u);
}

// The manager version is three numbers in parentheses. Text without "HVM", with only two numbers
// or with a number too large to parse counts as 0.0.0, and a later parenthesised triple is
// ignored.
TEST_F(AgentHub, TheManagerVersionComesFromTheFirstParenthesisedTriple)
{
    struct Case {
        const wchar_t* text;
        unsigned major, minor, build;
    };
    const Case cases[] = {
        {L"HVM 4.0 (4.0.191)", 4, 0, 191},
        {L"HVM Manager (7.5.1234) build (8.0.1)", 7, 5, 1234},
        {L"Manager (4.0.191)", 0, 0, 0},
        {L"HVM", 0, 0, 0},
        {L"", 0, 0, 0},
        {L"HVM (4.0)", 0, 0, 0},
        {L"HVM (99999999999999999999.1.1)", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.text));
        App().SetHVMVersion(c.text);
        EXPECT_EQ(App().GetHVMVersion(), c.text);
        // Passing at the exact triple but failing at build + 1 pins the parsed version; for
        // unparsable text that is 0.0.0.
        EXPECT_TRUE(App().IsHVMVersionAtLeast(c.major, c.minor, c.build));
        EXPECT_FALSE(App().IsHVMVersionAtLeast(c.major, c.minor, c.build + 1));
    }
    App().SetHVMVersion(L"HVM (4.0.191)");
    // Comparison goes by major, then minor, then build: 3.99.999 is below 4.0.191 despite its
    // larger minor and build.
    EXPECT_TRUE(App().IsHVMVersionAtLeast(3, 99, 999));
    EXPECT_TRUE(App().IsHVMVersionAtLeast(4, 0, 190));
    EXPECT_FALSE(App().IsHVMVersionAtLeast(4, 1, 0));
    EXPECT_FALSE(App().IsHVMVersionAtLeast(5, 0, 0));
}

namespace {

// An interface of the host, before the agent's rules.
struct CHostInterface {
    const char* name;
    std::string mac;
    bool hasAddress;
    bool dhcp;
};

// An agent on a host with the interfaces the test gives.
class CInterfacesApp : public CAgentApp {
public:
    std::vector<CHostInterface> host;
    bool listingFails = false;

protected:
    // Replaces the real adapter listing: on failure it sets error 111 and its text and returns
    // false; otherwise it appends one CInterface per host entry, in order, with at most one IP.
    bool ListHostInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText) override
    {
        if (listingFails) {
            errorCode = 111;
            errorText = wxS("GetAdaptersInfo() failed.");
            return false;
        }
        for (const CHostInterface& entry : host) {
            auto* interface = new ZorRpc::CInterface();
            interface->SetName(entry.name);
            interface->SetMACBinary(entry.mac);
            interface->SetDHCP(entry.dhcp);
            if (entry.hasAddress) {
                auto* ip = new ZorRpc::CIP();
                ip->SetIpAddress(wxS("192.0.2.5"));
                interface->GetIPs().Append(ip);
            }
            list.Append(interface);
        }
        return true;
    }
};

using LocalInterfaces = HvaTest::CAgentAppFixtureOf<CInterfacesApp>;

// Builds the string from iterators, so zero bytes are kept as content and not taken as an end.
std::string Mac(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

} // namespace

// tun0 (no MAC) and dummy0 (all-zero MAC) never appear. eth1 has no address and is marked DHCP
// only when the manager is older than 4.0.191 or unknown. ppp0 keeps the DHCP flag the host
// reports.
TEST_F(LocalInterfaces, DropThoseWithoutAMacMarkDhcpForOldManagersAndCarryThePortInTestMode)
{
    App().host = {
        {"eth0", Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}), true, false},
        {"eth1", Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x04}), false, false},
        {"tun0", "", false, false},
        {"dummy0", Mac({0, 0, 0, 0, 0, 0}), false, false},
        {"ppp0", Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x07}), false, true},
    };
    struct Expected {
        const char* name;
        bool dhcp;
        std::string mac;
    };
    struct Case {
        const wchar_t* manager;
        bool testMode;
        std::uint16_t port;
        std::vector<Expected> interfaces;
    };
    const Case cases[] = {
        {L"HVM (4.0.191)", false, 4118,
         {{"eth0", false, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03})},
          {"eth1", false, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x04})},
          {"ppp0", true, Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x07})}}},
        // An older manager, or one not known yet, takes an interface without
        // addresses for a DHCP client.
        {L"HVM (4.0.190)", false, 4118,
         {{"eth0", false, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03})},
          {"eth1", true, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x04})},
          {"ppp0", true, Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x07})}}},
        {L"", false, 4118,
         {{"eth0", false, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03})},
          {"eth1", true, Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x04})},
          {"ppp0", true, Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x07})}}},
        // In test mode the listen port (4118 is 0x1016) leads each address.
        {L"HVM (4.0.191)", true, 4118,
         {{"eth0", false, Mac({0x10, 0x16, 0x3e, 0x01, 0x02, 0x03})},
          {"eth1", false, Mac({0x10, 0x16, 0x3e, 0x01, 0x02, 0x04})},
          {"ppp0", true, Mac({0x10, 0x16, 0x00, 0x00, 0x00, 0x07})}}},
        {L"HVM (4.0.191)", true, 0xABCD,
         {{"eth0", false, Mac({0xAB, 0xCD, 0x3e, 0x01, 0x02, 0x03})},
          {"eth1", false, Mac({0xAB, 0xCD, 0x3e, 0x01, 0x02, 0x04})},
          {"ppp0", true, Mac({0xAB, 0xCD, 0x00, 0x00, 0x00, 0x07})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << wxString(c.manager) << " test mode " << c.testMode << " port " << c.port);
        // The same App is reused across cases, so version, test mode and port are set each time;
        // the output keeps host order minus the dropped entries.
        App().SetHVMVersion(c.manager);
        App().SetTestMode(c.testMode);
        App().SetListenPort(c.port);
        ZorRpc::CInterfaces list;
        ZorPlatform::DWORD code = 0;
        wxString text;
        ASSERT_TRUE(App().GetLocalInterfaces(list, code, text));
        ASSERT_EQ(list.GetCount(), c.interfaces.size());
        size_t i = 0;
        for (const ZorRpc::CInterface* interface : list) {
            const Expected& e = c.interfaces[i++];
            EXPECT_EQ(interface->GetName(), e.name);
            EXPECT_EQ(interface->GetDHCP(), e.dhcp) << e.name;
            EXPECT_EQ(interface->GetMACBinary(), e.mac) << e.name;
        }
    }

    // A host whose adapters cannot be listed gives the listing's error.
    App().listingFails = true;
    ZorRpc::CInterfaces list;
    ZorPlatform::DWORD code = 0;
    wxString text;
    // The hook's error code and text reach the caller unchanged.
    EXPECT_FALSE(App().GetLocalInterfaces(list, code, text));
    EXPECT_EQ(code, 111u);
    EXPECT_EQ(text, wxS("GetAdaptersInfo() failed."));
}

TEST_F(LocalInterfaces, AreWhatTheConfigurationStoreMatches)
{
    App().host = {
        {"eth0", Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}), true, false},
        {"dummy0", Mac({0, 0, 0, 0, 0, 0}), false, false},
    };
    App().SetTestMode(true);
    App().SetListenPort(4118);
    // The callback does nothing; the thread has to report ready before Update is called.
    std::unique_ptr<CConfigUpdateThread> thread(CConfigUpdateThread::StartForAgent(App(), [](bool) {}));
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return thread->IsReady(); }));
    // Returns once a kernel update, which lists the interfaces, has run.
    ASSERT_TRUE(thread->Update(new ZorRpc::CSecurityConfiguration(), wxString(), wxString(), nullptr));
    wxString name;
    // Lookups use the address the agent reports: in test mode port 4118 puts 0x10 0x16 first, so
    // the host's raw MAC and the all-zero MAC find nothing.
    EXPECT_TRUE(thread->GetInterfaceName(Mac({0x10, 0x16, 0x3e, 0x01, 0x02, 0x03}), name));
    EXPECT_EQ(name, wxS("eth0"));
    EXPECT_FALSE(thread->GetInterfaceName(Mac({0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}), name));
    EXPECT_FALSE(thread->GetInterfaceName(Mac({0, 0, 0, 0, 0, 0}), name));
    // Stopped before the unique_ptr deletes the thread at scope end.
    thread->Stop();
}

namespace {

// An agent whose configuration allows a clock shift of 300 seconds.
class CClockApp : public CAgentApp {
public:
    void Activate(bool activated) { m_activated = activated; }

protected:
    // Fixed at 300 seconds so each test can place readings just inside or outside that limit.
    bool GetMaxClockShift(unsigned& seconds) const override
    {
        seconds = 300;
        return true;
    }
};

class AgentClock : public HvaTest::CAgentAppFixtureOf<CClockApp> {
protected:
    // The reference becomes time T at tick 0: a reported shift of an
    // unactivated agent re-bases it.
    static constexpr std::int64_t T = 1700000000;
    void SetUp() override
    {
        CAgentAppFixtureOf::SetUp();
        // Reports with a reference time and the tick count in milliseconds; an unactivated agent
        // only rebases, which sets T at tick 0.
        App().CheckForTimeChangeAt(true, T, 0);
    }
};

} // namespace

TEST_F(AgentClock, AShiftBeyondTheMaximumOfAnActivatedAgentIsEvent5004)
{
    App().Activate(true);
    HvaTest::CLogCapture log;
    // Ten minutes ahead of what 30 seconds of ticks allow.
    App().CheckForTimeChangeAt(true, T + 30 + 600, 30000);
    // 30000 ticks after T the expected time is T + 30; T + 630 is 600 s off, above 300, so one
    // 5004 record carries the expected and the given time.
    EXPECT_EQ(log.Texts(), std::vector<wxString>{wxString::Format(wxS("5004|%lld|%lld"), T + 30, T + 630)});
    // Re-based: the new time is now the reference.
    log.Clear();
    // From the new reference T + 630 at tick 30000, 10000 more ticks expect T + 640, a shift of 0.
    App().CheckForTimeChangeAt(true, T + 640, 40000);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(AgentClock, AnUnactivatedAgentOnlyRebases)
{
    HvaTest::CLogCapture log;
    // A 600 s shift on an unactivated agent logs nothing but becomes the reference.
    App().CheckForTimeChangeAt(true, T + 630, 30000);
    EXPECT_TRUE(log.Records().empty());
    App().Activate(true);
    // T + 640 at 40000 matches only the rebased reference; from the old one it would be 600 s off
    // and would log once activated.
    App().CheckForTimeChangeAt(true, T + 640, 40000);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(AgentClock, ChecksWithoutReportNeitherReportNorRebaseAShift)
{
    App().Activate(true);
    HvaTest::CLogCapture log;
    // Without reporting, the 600 s shift is neither logged nor taken as the reference.
    App().CheckForTimeChangeAt(false, T + 630, 30000);
    // Still measured against the old reference.
    App().CheckForTimeChangeAt(true, T + 630, 30000);
    EXPECT_EQ(log.Records().size(), 1u);
    log.Clear();
    // Within the allowed shift, and the readings that mean "no time".
    App().CheckForTimeChangeAt(true, T + 630 + 10 + 200, 40000);
    App().CheckForTimeChangeAt(true, 0, 50000);
    App().CheckForTimeChangeAt(true, -1, 50000);
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(AgentClock, AClockThatRunsTrueMovesTheReferenceAcrossTheTickCountsWrap)
{
    App().Activate(true);
    HvaTest::CLogCapture log;
    // 59000 ticks after T expects T + 59 exactly, so nothing is logged.
    App().CheckForTimeChangeAt(true, T + 59, 59000);
    // 4000000 s of true running: re-based.
    App().CheckForTimeChangeAt(true, T + 4000000, 4000000000u);
    // 2^32 + 1000000 ms after the start the tick count has wrapped; measured
    // from the moved reference the clock still runs true.
    App().CheckForTimeChangeAt(true, T + 4295967, 1000000u);
    EXPECT_TRUE(log.Records().empty());
}

namespace {

// Fake 32-bit millisecond clock the cache reads through FakeClock; tests move it by hand.
std::uint32_t s_now = 0;
std::uint32_t FakeClock()
{
    return s_now;
}

std::map<wxString, int> s_resolved;
// Counts every resolve per SID; SIDs starting with "unknown" fail, others resolve to "HOST\" plus
// the SID.
bool CountingResolver(const wxString&, const wxString& sid, wxString& name)
{
    ++s_resolved[sid];
    if (sid.StartsWith(wxS("unknown")))
        return false;
    name = wxS("HOST\\") + sid;
    return true;
}

class AccountNameCache : public testing::Test {
protected:
    void SetUp() override
    {
        s_now = 1000;
        s_resolved.clear();
    }
};

} // namespace

TEST_F(AccountNameCache, AnswersFromTheCacheUntilTheEntryExpires)
{
    // Capacity 64 and a lifetime of 900000 ms; an entry exactly 900000 ms old is still answered
    // from the cache, one later millisecond is not.
    CAccountNameCache cache(64, 900000, CountingResolver, FakeClock);
    wxString name;
    EXPECT_TRUE(cache.Lookup(wxS("/etc"), wxS("S-1"), name));
    EXPECT_EQ(name, "HOST\\S-1");
    s_now += 900000;
    EXPECT_TRUE(cache.Lookup(wxS("/etc"), wxS("S-1"), name));
    EXPECT_EQ(s_resolved[wxS("S-1")], 1);
    // Fifteen minutes and a millisecond: resolved anew.
    s_now += 1;
    EXPECT_TRUE(cache.Lookup(wxS("/etc"), wxS("S-1"), name));
    EXPECT_EQ(s_resolved[wxS("S-1")], 2);
}

TEST_F(AccountNameCache, RemembersSidsThatDoNotResolve)
{
    CAccountNameCache cache(64, 900000, CountingResolver, FakeClock);
    wxString name = wxS("stale");
    // A failed resolve clears the name; the failure is cached too, so the second lookup never
    // calls the resolver and the count stays 1.
    EXPECT_FALSE(cache.Lookup(wxS(""), wxS("unknown-1"), name));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(cache.Lookup(wxS(""), wxS("unknown-1"), name));
    EXPECT_EQ(s_resolved[wxS("unknown-1")], 1);
    EXPECT_EQ(cache.GetCount(), 1u);
}

TEST_F(AccountNameCache, AnEntryBeyondTheCapacityPushesOutTheOldest)
{
    CAccountNameCache cache(256, 900000, CountingResolver, FakeClock);
    wxString name;
    // 257 SIDs at rising times into a capacity of 256: S-000, the oldest, is pushed out and
    // resolved again, while S-001 is still cached.
    for (int i = 0; i < 257; ++i) {
        ++s_now;
        cache.Lookup(wxS(""), wxString::Format(wxS("S-%03d"), i), name);
    }
    EXPECT_EQ(cache.GetCount(), 256u);
    cache.Lookup(wxS(""), wxS("S-001"), name);
    EXPECT_EQ(s_resolved[wxS("S-001")], 1);
    cache.Lookup(wxS(""), wxS("S-000"), name);
    EXPECT_EQ(s_resolved[wxS("S-000")], 2);
}

TEST_F(AccountNameCache, PruningDropsExpiredEntries)
{
    CAccountNameCache cache(64, 900000, CountingResolver, FakeClock);
    wxString name;
    cache.Lookup(wxS(""), wxS("S-old"), name);
    s_now += 500000;
    cache.Lookup(wxS(""), wxS("S-new"), name);
    // S-old is now 900001 ms old and expired; S-new is 400001 ms old and stays, so Prune leaves
    // one entry.
    s_now += 400001;
    cache.Prune();
    EXPECT_EQ(cache.GetCount(), 1u);
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST_F(AgentHub, OwnerAndGroupNamesOfLocalAccounts)
{
    wxString domain = wxString::FromUTF8(ZorPlatform::GetComputerName().c_str());
    wxString name;
    // The same numeric id resolves as an owner in one SID form and as a group in the other, both
    // named with the computer name as domain.
    EXPECT_TRUE(App().LookupOwnerName(wxS("/etc/passwd"), wxS("S-1-22-1-0"), name));
    EXPECT_EQ(name, domain + wxS("\\root"));
    EXPECT_TRUE(App().LookupGroupName(wxS("/etc/passwd"), wxS("S-1-22-2-0"), name));
    EXPECT_EQ(name, domain + wxS("\\root"));
    EXPECT_TRUE(App().LookupOwnerName(wxS("/etc/passwd"), wxS("S-1-5-18"), name));
    EXPECT_EQ(name, wxS("NT AUTHORITY\\Local System"));
    // An id with no local account gives false and an empty name.
    EXPECT_FALSE(App().LookupOwnerName(wxS("/etc/passwd"), wxS("S-1-22-1-4000000000"), name));
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(App().Housekeeping());
    App().ClearAccountNameCaches();
}

// Category names exist for 1 through 6, with null outside; message texts keep their %n and %1
// inserts and line ends, and an unlisted ID gives null.
TEST(EventMessageTable, CategoriesAndMessages)
{
    EXPECT_STREQ(EventCategoryName(1), L"Driver Communication");
    EXPECT_STREQ(EventCategoryName(6), L"Logging");
    EXPECT_EQ(EventCategoryName(0), nullptr);
    EXPECT_EQ(EventCategoryName(7), nullptr);
    EXPECT_STREQ(EventMessageText(0xC0000BC2u), L"Unable to access local database. Database error is%n\r\n%1\r\n");
    EXPECT_STREQ(EventMessageText(0x80007531u), L"Please Reboot%0\r\n");
    EXPECT_EQ(EventMessageText(0xC0000BC3u), nullptr);
}
