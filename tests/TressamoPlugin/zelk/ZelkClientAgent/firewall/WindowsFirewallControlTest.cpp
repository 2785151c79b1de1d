// The firewall control against the firewall's stand-in classes, loaded
// through the object broker, on Windows 10.0 (rule collection) and 5.1
// (authorized applications and the "SharedAccess" service), each case checked
// in the stand-in's state and in the module's log file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/InstallerProducts.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "platform/WindowsVersion.h"
#include "support/ComRegistration.h"
#include "support/EnvironmentVariable.h"
#include "support/InstallerPackages.h"
#include "support/PlatformRoot.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

using namespace ZorPlatform;

namespace {

// Both the installed product's name set in SetUp and the name, and grouping, the agent's rule is
// expected to carry on 10.0.
constexpr char PRODUCT_NAME[] = "Zelk Agent 5";
// A second rule name the delete case plants: on 10.0 it is removed with the product's rules, on
// 5.1 it is left.
constexpr char DEFAULT_NAME[] = "Quellmark Tressamo Zelkora Client";
// The folder written in SetUp, its trailing separator dropped, plus hv_agent.exe; every agent
// entry must point here.
constexpr char AGENT_PATH[] = "C:\\Program Files\\Quellmark\\Zelk Client\\hv_agent.exe";

struct CVersion {
    DWORD major;
    DWORD minor;
    // Major 6 and up takes the rule-collection path, so of the two parameters only 10.0 counts as
    // Vista.
    bool Vista() const { return major >= 6; }
};

std::string Name(const CVersion& version)
{
    return std::to_string(version.major) + "_" + std::to_string(version.minor);
}

// EXPECT rather than ASSERT: a failed read is recorded and a default state still returned, so the
// checks after it keep running.
CFirewallState State()
{
    CFirewallState state;
    EXPECT_EQ(ReadFirewallState(state), S_OK);
    return state;
}

size_t RulesNamed(const CFirewallState& state, const std::string& name)
{
    return std::count_if(state.rules.begin(), state.rules.end(),
                         [&](const CFirewallRule& rule) { return Utf16ToUtf8(rule.name) == name; });
}

size_t ApplicationsAt(const CFirewallState& state, const std::string& path)
{
    return std::count_if(state.applications.begin(), state.applications.end(),
                         [&](const CAuthorizedApplication& application) {
                             return Utf16ToUtf8(application.imagePath) == path;
                         });
}

CFirewallRule Rule(const std::string& name, const std::string& path)
{
    CFirewallRule rule;
    rule.name = Utf8ToUtf16(name);
    rule.applicationName = Utf8ToUtf16(path);
    rule.enabled = true;
    return rule;
}

// The agent's entry as the version's interface keeps it.
bool HasAgentEntry(const CVersion& version, const CFirewallState& state)
{
    // Before Vista the entry is an authorized application, and exactly one must have the agent's
    // path.
    if (!version.Vista())
        return ApplicationsAt(state, AGENT_PATH) == 1;
    const auto rule = std::find_if(state.rules.begin(), state.rules.end(), [](const CFirewallRule& candidate) {
        return Utf16ToUtf8(candidate.name) == PRODUCT_NAME;
    });
    // The count is tested first, so the rule found above is read only once a rule of that name
    // exists; the rest pins each field the agent's rule must carry.
    return RulesNamed(state, PRODUCT_NAME) == 1 && Utf16ToUtf8(rule->applicationName) == AGENT_PATH &&
           Utf16ToUtf8(rule->grouping) == PRODUCT_NAME && rule->protocol == NET_FW_IP_PROTOCOL_TCP &&
           rule->direction == NET_FW_RULE_DIR_IN && rule->action == NET_FW_ACTION_ALLOW && rule->enabled &&
           rule->profiles == NET_FW_PROFILE2_ALL;
}

bool FirewallOn(const CVersion& version, CFirewallState state)
{
    // 5.1 has one current-profile flag; from 6 on the firewall counts as on when any of the three
    // profiles is.
    if (!version.Vista())
        return state.currentProfileEnabled;
    return state.ProfileEnabled(NET_FW_PROFILE2_DOMAIN) || state.ProfileEnabled(NET_FW_PROFILE2_PRIVATE) ||
           state.ProfileEnabled(NET_FW_PROFILE2_PUBLIC);
}

void SetFirewall(bool domain, bool privateProfile, bool publicProfile)
{
    ASSERT_EQ(ChangeFirewallState([&](CFirewallState& state) {
                  state.ProfileEnabled(NET_FW_PROFILE2_DOMAIN) = domain;
                  state.ProfileEnabled(NET_FW_PROFILE2_PRIVATE) = privateProfile;
                  state.ProfileEnabled(NET_FW_PROFILE2_PUBLIC) = publicProfile;
                  // Kept in step with the three profiles so FirewallOn gives the same answer on
                  // either version.
                  state.currentProfileEnabled = domain || privateProfile || publicProfile;
                  return S_OK;
              }),
              S_OK);
}

DWORD ServiceState()
{
    SERVICE_STATUS status;
    EXPECT_EQ(QueryServiceStatus("SharedAccess", status), ERROR_SUCCESS);
    return status.dwCurrentState;
}

DWORD ServiceStartType()
{
    DWORD startType = 0;
    EXPECT_EQ(QueryServiceStartType("SharedAccess", startType), ERROR_SUCCESS);
    return startType;
}

class WindowsFirewallControl : public testing::TestWithParam<CVersion> {
protected:
    void SetUp() override
    {
        // SetUp runs once per parameter, not per case; the test body's reset undoes what single
        // cases change.
        ASSERT_EQ(SetWindowsVersion(GetParam().major, GetParam().minor, 2600), 0);
        ReadOsVersion();
        ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
        // The value ends in a separator; the agent's path is still expected as AGENT_PATH with a
        // single one.
        ASSERT_EQ(RegSetKeyValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Zelk Client", u"InstallationFolder", REG_SZ,
                                 RegStringData(u"C:\\Program Files\\Quellmark\\Zelk Client\\")),
                  ERROR_SUCCESS);
        CInstalledProduct product;
        product.productCode = "{11111111-2222-3333-4444-555555555555}";
        product.upgradeCode = "{7D80D986-A5B6-4A74-BF95-9DD7C2B43980}";
        product.productName = PRODUCT_NAME;
        product.productVersion = "5.0.0";
        product.features = {"MainApplication", "ZelkFeature"};
        ASSERT_EQ(KeepInstalledProduct(product), ERROR_SUCCESS);
        // SharedAccess starts out auto-start and running, the baseline the per-case reset returns
        // to.
        ASSERT_EQ(CreateHostedService("SharedAccess", SERVICE_AUTO_START), ERROR_SUCCESS);
        ASSERT_EQ(StartService("SharedAccess"), ERROR_SUCCESS);
        OpenLog();
    }

    // Pairs with log4x_init in OpenLog.
    void TearDown() override { log4x_deinit(); }

    // The module's log domain with a file appender in C:\logs.
    void OpenLog()
    {
        // C:\logs maps to drives/c/logs under the platform root; the folder must exist before the
        // file appender opens there.
        std::filesystem::create_directories(m_root.Directory().Path() + "/drives/c/logs");
        ASSERT_EQ(log4x_init(), LOG4X_OK);
        ASSERT_EQ(log4x_register_appender_type(__file_app_query), LOG4X_OK);
        ASSERT_EQ(log4x_open_domain("zelk.client.pagent"), LOG4X_OK);
        const std::u16string props = u"C:\\logs;10;1048576;1;";
        log4x_handle handle = 0;
        int error = 0;
        // The size is in bytes and counts the terminating null: 21 characters plus 1, times 2, is
        // 44.
        ASSERT_EQ(log4x_open_appender("test_file", "file", props.c_str(),
                                      static_cast<unsigned>((props.size() + 1) * sizeof(char16_t)), &handle, &error),
                  LOG4X_OK);
        ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
        log4x_propagate_level();
    }

    std::string Log() const
    {
        // The appender named test_file writes its first file as test_file_0.log; binary mode keeps
        // the bytes as written for the substring searches.
        std::ifstream in(m_root.Directory().Path() + "/drives/c/logs/test_file_0.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before m_sleeps and built in the fixture's constructor, so the root exists before
    // SetUp writes registry values, services and files into it.
    HvaTest::CTempPlatformRoot m_root;
    // The waits between service queries move this process's clock instead.
    HvaTest::CEnvironmentVariable m_sleeps{SLEEP_MOVES_TICK_VARIABLE, "1"};
};

struct CCase {
    const char* name;
    // Only on systems before Vista, or only on Vista and later (else both).
    enum { Both, PreVista, Vista } systems;
    std::function<void()> arrange;
    std::function<void(const CVersion&)> act;
};

TEST_P(WindowsFirewallControl, HandlesTheEdgeCases)
{
    const CVersion version = GetParam();
    // 7 is a value EnableFirewall is not expected to write; reset before each case so a case can
    // tell whether the out parameter was set.
    BYTE found = 7;
    const CCase cases[] = {
        {"switching off with the public profile alone on", CCase::Both, [] { SetFirewall(false, false, true); },
         [&](const CVersion& v) {
             // found is 1 because the public profile was on; afterwards every profile is off and
             // the agent's entry is expected to exist anyway.
             EXPECT_EQ(EnableFirewall(0, &found), 0u);
             EXPECT_EQ(found, 1);
             EXPECT_FALSE(FirewallOn(v, State()));
             EXPECT_TRUE(HasAgentEntry(v, State()));
         }},
        {"switching on when on", CCase::Both,
         [] {
             // A rule with the product's name pointing elsewhere; after switching on, exactly one
             // rule of that name may remain. The call's result is not checked here.
             ChangeFirewallState([](CFirewallState& state) {
                 state.rules.push_back(Rule(PRODUCT_NAME, "C:\\elsewhere.exe"));
                 return S_OK;
             });
         },
         [&](const CVersion& v) {
             EXPECT_EQ(EnableFirewall(1, &found), 0u);
             EXPECT_EQ(found, 1);
             EXPECT_EQ(RulesNamed(State(), PRODUCT_NAME), 1u);
         }},
        {"adding twice", CCase::Both, [] {},
         [&](const CVersion& v) {
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_TRUE(HasAgentEntry(v, State()));
             // One entry in all, the single rule on 10.0 or the single application on 5.1, so the
             // second add made no duplicate.
             EXPECT_EQ(State().rules.size() + State().applications.size(), 1u);
         }},
        {"deleting", CCase::Both,
         [] {
             ChangeFirewallState([](CFirewallState& state) {
                 // Two product rules, one other and one with the default name, all but other at
                 // AGENT_PATH; 10.0 is expected to drop the three agent rules and keep other, 5.1
                 // to keep the rules and remove only the authorized application.
                 state.rules = {Rule(PRODUCT_NAME, AGENT_PATH), Rule("other", "C:\\other.exe"),
                                Rule(DEFAULT_NAME, AGENT_PATH), Rule(PRODUCT_NAME, AGENT_PATH)};
                 state.applications = {{u"agent", Utf8ToUtf16(AGENT_PATH), true}};
                 return S_OK;
             });
         },
         [&](const CVersion& v) {
             EXPECT_EQ(FwDelException(0), 0u);
             const CFirewallState state = State();
             EXPECT_EQ(RulesNamed(state, PRODUCT_NAME), v.Vista() ? 0u : 2u);
             EXPECT_EQ(RulesNamed(state, DEFAULT_NAME), v.Vista() ? 0u : 1u);
             EXPECT_EQ(RulesNamed(state, "other"), 1u);
             EXPECT_EQ(state.applications.size(), 0u);
         }},
        {"the original state", CCase::Both, [] {},
         [&](const CVersion&) {
             // The second read giving 0 shows a read hands the stored value back once and then
             // gives 0.
             EXPECT_EQ(SetOriginalFirewallEnabled(1), 0);
             EXPECT_EQ(GetOriginalFirewallEnabled(), 1);
             EXPECT_EQ(GetOriginalFirewallEnabled(), 0);
         }},
        {"a caller's thread in the other apartment", CCase::Both,
         [] { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); },
         [&](const CVersion& v) {
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_TRUE(HasAgentEntry(v, State()));
             // S_FALSE means COM was already initialised in this apartment, so the module left it
             // multithreaded; each successful CoInitializeEx, S_FALSE included, needs one
             // CoUninitialize, hence the two calls.
             EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "left as it was";
             CoUninitialize();
             CoUninitialize();
         }},
        {"a disabled SharedAccess", CCase::PreVista,
         [] {
             SERVICE_STATUS_PROCESS status;
             ASSERT_EQ(StopService("SharedAccess", status), ERROR_SUCCESS);
             ASSERT_EQ(ChangeServiceStartType("SharedAccess", SERVICE_DISABLED), ERROR_SUCCESS);
         },
         [&](const CVersion& v) {
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_TRUE(HasAgentEntry(v, State()));
             // The module has to enable the service to make its change, and is expected to put
             // back the disabled start type and the stopped state.
             EXPECT_EQ(ServiceStartType(), SERVICE_DISABLED);
             EXPECT_EQ(ServiceState(), SERVICE_STOPPED);
             EXPECT_NE(Log().find("Service 'SharedAccess' is disabled - attempting to enable it."), std::string::npos);
         }},
        {"a stop held pending for 3 s", CCase::PreVista,
         [] {
             // Stop pending until the tick count reaches now plus 3000, then stopped.
             ASSERT_EQ(HoldServiceState("SharedAccess", SERVICE_STOP_PENDING, GetTickCount() + 3000, SERVICE_STOPPED),
                       ERROR_SUCCESS);
         },
         [&](const CVersion& v) {
             const DWORD start = GetTickCount();
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_TRUE(HasAgentEntry(v, State()));
             const std::vector<DWORD> ticks = ServiceQueryTicks("SharedAccess");
             // Ticks are DWORDs, so tick - start stays right across a wrap; at one query a second,
             // queries at 0, 1000 and 2000 ms count and one at 3000 does not.
             const size_t pending = std::count_if(ticks.begin(), ticks.end(),
                                                  [&](DWORD tick) { return tick - start < 3000; });
             EXPECT_EQ(pending, 3u) << "one query a second while the stop is pending";
             EXPECT_EQ(ServiceState(), SERVICE_STOPPED) << "stopped again after";
         }},
        {"a service that never starts", CCase::PreVista,
         [] {
             // Start pending for 100000000 ms, beyond any wait the module makes, so waiting for
             // running times out.
             ASSERT_EQ(HoldServiceState("SharedAccess", SERVICE_START_PENDING, GetTickCount() + 100000000,
                                        SERVICE_RUNNING),
                       ERROR_SUCCESS);
         },
         [&](const CVersion& v) {
             EXPECT_EQ(EnableFirewall(0, &found), FIREWALL_CALL_FAILED);
             EXPECT_EQ(found, 7) << "no state handed back";
             EXPECT_TRUE(FirewallOn(v, State()));
             EXPECT_NE(Log().find("Timed out waiting for service 'SharedAccess' to enter the 'running' state"),
                       std::string::npos);
         }},
        {"a failing switch of the private profile", CCase::Vista,
         [] { ASSERT_TRUE(SetFirewallCallFailure("put_FirewallEnabled:2", E_ACCESSDENIED)); },
         [&](const CVersion&) {
             EXPECT_EQ(EnableFirewall(0, &found), FIREWALL_CALL_FAILED);
             EXPECT_NE(Log().find("put_FirewallEnabled(NET_FW_PROFILE2_PRIVATE) failed: 0x80070005"),
                       std::string::npos);
         }},
        {"NetFwPolicy2 unregistered", CCase::Vista, [] { UnregisterInprocServer(CLSID_NetFwPolicy2); },
         [&](const CVersion& v) {
             EXPECT_EQ(EnableFirewall(0, &found), FIREWALL_CALL_FAILED);
             EXPECT_EQ(FwAddException(0), 0u);
             EXPECT_TRUE(FirewallOn(v, State()));
             EXPECT_NE(Log().find("CoCreateInstance(NetFwPolicy2) failed: 0x80040154"), std::string::npos);
         }},
    };
    for (const CCase& c : cases) {
        // Cases marked for one side of Vista are skipped on the other.
        if ((c.systems == CCase::PreVista && version.Vista()) || (c.systems == CCase::Vista && !version.Vista()))
            continue;
        SCOPED_TRACE(c.name);
        found = 7;
        // Each case restores the baseline itself: an empty firewall state, which the failing cases
        // expect to read as on, no injected failure, the library registered again after the
        // unregister case, SharedAccess auto-start and freshly started, and the query record
        // removed so ServiceQueryTicks sees this case's queries alone.
        ASSERT_EQ(WriteFirewallState(CFirewallState()), S_OK);
        ASSERT_TRUE(SetFirewallCallFailure("put_FirewallEnabled:2", S_OK));
        ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
        ASSERT_EQ(ChangeServiceStartType("SharedAccess", SERVICE_AUTO_START), ERROR_SUCCESS);
        SERVICE_STATUS_PROCESS status;
        // Its result is ignored: the service may already be stopped, as the disabled case leaves
        // it.
        StopService("SharedAccess", status);
        ASSERT_EQ(StartService("SharedAccess"), ERROR_SUCCESS);
        std::filesystem::remove(m_root.Directory().Path() + "/services/SharedAccess/queries");
        c.arrange();
        c.act(version);
    }
}

// Two instances, named 10_0 and 5_1 by Name.
INSTANTIATE_TEST_SUITE_P(Versions, WindowsFirewallControl, testing::Values(CVersion{10, 0}, CVersion{5, 1}),
                         [](const testing::TestParamInfo<CVersion>& info) { return Name(info.param); });

// An installer handle whose "CustomActionData" holds no ";": the names
// cannot be found, and nothing changes.
TEST(WindowsFirewallCustomAction, AnswersFailedWithoutTheSeparator)
{
    HvaTest::CTempPlatformRoot root;
    // The vendor is trusted so the signed package opens.
    HvaTest::CTestVendor::Get().Trust();
    const std::string folder = root.Directory().Path() + "/drives/c/pkg";
    std::filesystem::create_directories(folder);
    // CustomActionData is Agent X, with no ";" between names.
    std::ofstream(folder + "/ca.msi", std::ios::binary)
        << HvaTest::CTestVendor::Get().Sign(HvaTest::InstallerDatabase({{"CustomActionData", "Agent X"}}, {}));
    MSIHANDLE installer = 0;
    ASSERT_EQ(MsiOpenPackageExW(u"C:\\pkg\\ca.msi", MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &installer),
              ERROR_SUCCESS);
    EXPECT_EQ(FwAddException(installer), FIREWALL_NAMES_NOT_FOUND);
    EXPECT_EQ(FwDelException(installer), FIREWALL_NAMES_NOT_FOUND);
    // Neither call added a rule.
    EXPECT_EQ(State().rules.size(), 0u);
    MsiCloseHandle(installer);
}

} // namespace
