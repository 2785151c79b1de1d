// Apartments per thread and in-process activation through InprocServer32,
// with the firewall stand-in's classes as the library.
#include <thread>

#include <gtest/gtest.h>

#include "platform/ObjectBroker.h"
#include "platform/WindowsFirewall.h"
#include "support/ComRegistration.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

class InprocActivation : public testing::Test {
protected:
    // The fixture's root exists before SetUp, so the library's DllRegisterServer writes its
    // classes into that root.
    void SetUp() override { ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK); }

    static HRESULT Create(const CLSID& clsid, const IID& iid, std::shared_ptr<IUnknown>& object)
    {
        // object gets the interface only on success.
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    }

    HvaTest::CTempPlatformRoot m_root;
};

TEST_F(InprocActivation, EachThreadKeepsTheApartmentKindItEnteredFirst)
{
    // A fresh thread starts with no apartment, whatever the main thread entered.
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Entering the same kind again gives S_FALSE and needs its own CoUninitialize. The other
        // kind gives RPC_E_CHANGED_MODE and is not counted, so two calls leave the apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Left for good: the thread may enter the other kind now.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}

TEST_F(InprocActivation, AnswersEachWayAnActivationFails)
{
    std::thread([] {
        std::shared_ptr<IUnknown> object;
        // Activation before CoInitializeEx fails with CO_E_NOTINITIALIZED.
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, object), CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The class lacks INetFwMgr, so it returns E_NOINTERFACE and leaves object null.
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwMgr, object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        // Pointing the class at a missing library gives CO_E_DLLNOTFOUND. Removing its
        // registration gives REGDB_E_CLASSNOTREG.
        EXPECT_EQ(RegisterInprocServer(CLSID_NetFwPolicy2, "/nonexistent/library.so"), S_OK);
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, object), CO_E_DLLNOTFOUND);
        EXPECT_EQ(UnregisterInprocServer(CLSID_NetFwPolicy2), S_OK);
        EXPECT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, object), REGDB_E_CLASSNOTREG);
        CoUninitialize();
    }).join();
}

TEST_F(InprocActivation, MakesObjectsThatChangeTheFirewallState)
{
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    std::shared_ptr<IUnknown> object;
    ASSERT_EQ(Create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, object), S_OK);
    // The cast gives the interface from the IUnknown pointer, or null if the object lacks it.
    const auto policy = std::dynamic_pointer_cast<INetFwPolicy2>(object);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->put_FirewallEnabled(NET_FW_PROFILE2_PRIVATE, VARIANT_FALSE), S_OK);
    CFirewallState state;
    ASSERT_EQ(ReadFirewallState(state), S_OK);
    // The change is read back from the stored state and touches only the private profile.
    EXPECT_FALSE(state.ProfileEnabled(NET_FW_PROFILE2_PRIVATE));
    EXPECT_TRUE(state.ProfileEnabled(NET_FW_PROFILE2_PUBLIC));

    // A named call fails with the knob's HRESULT and changes nothing.
    ASSERT_TRUE(SetFirewallCallFailure("put_FirewallEnabled", E_ACCESSDENIED));
    EXPECT_EQ(policy->put_FirewallEnabled(NET_FW_PROFILE2_PUBLIC, VARIANT_FALSE), E_ACCESSDENIED);
    ASSERT_EQ(ReadFirewallState(state), S_OK);
    EXPECT_TRUE(state.ProfileEnabled(NET_FW_PROFILE2_PUBLIC));
    CoUninitialize();
}

TEST(FirewallStateText, KeepsTextsWithSeparatorsAndRefusesOtherLines)
{
    CFirewallState state;
    // ProfileEnabled returns something assignable, so the domain profile is switched off in place.
    state.ProfileEnabled(NET_FW_PROFILE2_DOMAIN) = false;
    CFirewallRule rule;
    rule.name = u"tab\there\nline\\";
    rule.applicationName = u"C:\\a b\\x.exe";
    state.rules.push_back(rule);
    state.applications.push_back({u"app", u"C:\\y.exe", false});
    CFirewallState read;
    // Parsing the text must give a state with identical text. A name holding a tab, a newline and
    // a backslash must survive unchanged.
    ASSERT_TRUE(ParseFirewallState(FirewallStateText(state), read));
    EXPECT_EQ(FirewallStateText(read), FirewallStateText(state));
    EXPECT_EQ(read.rules.at(0).name, rule.name);
    // Each of these malformed texts makes the whole parse fail.
    for (const char* bad : {"rule\t1\n", "profile\t3\t1\n", "other\n", "app\tx\ta\tb\n"})
        EXPECT_FALSE(ParseFirewallState(bad, read)) << bad;
}

} // namespace
