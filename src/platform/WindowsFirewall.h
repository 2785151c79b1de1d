// The Windows Firewall's COM interfaces, in-process classes of a stand-in
// library (src/standins/netfw) reached through the object broker,
// and the firewall's state that they keep under the platform root
// (firewall/state): the three profiles of the newer interface and its rule
// collection, the older interface's current profile and its authorized
// applications. A change takes the state's lock, reads it, changes it and
// replaces the file whole.
//
// Tests make a named call fail with the file firewall/fail: lines
// "<call>=<HRESULT in hex>", the call named as the interface method
// ("put_FirewallEnabled", "get_Rules", "Add" ...), a profile's
// put_FirewallEnabled also as "put_FirewallEnabled:<profile type>".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ObjectBroker.h"

namespace ZorPlatform {

// {E2B3C97F-6AE1-41AC-817A-F6F92166D7DD}
constexpr CLSID CLSID_NetFwPolicy2 = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
// {98325047-C671-4174-8D81-DEFCD3F03186}
constexpr IID IID_INetFwPolicy2 = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
// {304CE942-6E39-40D8-943A-B913C40C9CD4}
constexpr CLSID CLSID_NetFwMgr = {0x304CE942, 0x6E39, 0x40D8, {0x94, 0x3A, 0xB9, 0x13, 0xC4, 0x0C, 0x9C, 0xD4}};
// {F7898AF5-CAC4-4632-A2EC-DA06E5111AF2}
constexpr IID IID_INetFwMgr = {0xF7898AF5, 0xCAC4, 0x4632, {0xA2, 0xEC, 0xDA, 0x06, 0xE5, 0x11, 0x1A, 0xF2}};
// {2C5BC43E-3369-4C33-AB0C-BE9469677AF4}
constexpr CLSID CLSID_NetFwRule = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
// {AF230D27-BABA-4E42-ACED-F524F22CFCE2}
constexpr IID IID_INetFwRule = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};
// {EC9846B3-2762-4A6B-A214-6ACB603462D2}
constexpr CLSID CLSID_NetFwAuthorizedApplication = {0xEC9846B3, 0x2762, 0x4A6B,
                                                    {0xA2, 0x14, 0x6A, 0xCB, 0x60, 0x34, 0x62, 0xD2}};
// {B5E64FFA-C2C5-444E-A301-FB5E00018050}
constexpr IID IID_INetFwAuthorizedApplication = {0xB5E64FFA, 0xC2C5, 0x444E,
                                                 {0xA3, 0x01, 0xFB, 0x5E, 0x00, 0x01, 0x80, 0x50}};

enum NET_FW_PROFILE_TYPE2 : LONG {
    NET_FW_PROFILE2_DOMAIN = 1,
    NET_FW_PROFILE2_PRIVATE = 2,
    NET_FW_PROFILE2_PUBLIC = 4,
    NET_FW_PROFILE2_ALL = 0x7FFFFFFF,
};
enum NET_FW_ACTION : LONG { NET_FW_ACTION_BLOCK = 0, NET_FW_ACTION_ALLOW = 1 };
enum NET_FW_RULE_DIRECTION : LONG { NET_FW_RULE_DIR_IN = 1, NET_FW_RULE_DIR_OUT = 2 };
constexpr LONG NET_FW_IP_PROTOCOL_TCP = 6;

class INetFwRule : public IUnknown {
public:
    virtual HRESULT get_Name(std::u16string& name) = 0;
    virtual HRESULT put_Name(const std::u16string& name) = 0;
    virtual HRESULT put_Action(NET_FW_ACTION action) = 0;
    virtual HRESULT put_Grouping(const std::u16string& grouping) = 0;
    virtual HRESULT get_ApplicationName(std::u16string& path) = 0;
    virtual HRESULT put_ApplicationName(const std::u16string& path) = 0;
    virtual HRESULT put_Protocol(LONG protocol) = 0;
    virtual HRESULT put_Profiles(LONG profiles) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL& enabled) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
    virtual HRESULT put_Direction(NET_FW_RULE_DIRECTION direction) = 0;
};

class INetFwRules : public IUnknown {
public:
    virtual HRESULT get_Count(LONG& count) = 0;
    virtual HRESULT Add(const std::shared_ptr<INetFwRule>& rule) = 0;
    // Removes the first rule of the name; S_OK also when there is none.
    virtual HRESULT Remove(const std::u16string& name) = 0;
    // The first rule of the name (compared without case);
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
    virtual HRESULT Item(const std::u16string& name, std::shared_ptr<INetFwRule>& rule) = 0;
};

class INetFwPolicy2 : public IUnknown {
public:
    virtual HRESULT get_Rules(std::shared_ptr<INetFwRules>& rules) = 0;
    virtual HRESULT get_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL& enabled) = 0;
    virtual HRESULT put_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL enabled) = 0;
};

class INetFwAuthorizedApplication : public IUnknown {
public:
    virtual HRESULT get_Name(std::u16string& name) = 0;
    virtual HRESULT put_Name(const std::u16string& name) = 0;
    virtual HRESULT get_ProcessImageFileName(std::u16string& path) = 0;
    virtual HRESULT put_ProcessImageFileName(const std::u16string& path) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL& enabled) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL enabled) = 0;
};

class INetFwAuthorizedApplications : public IUnknown {
public:
    virtual HRESULT get_Count(LONG& count) = 0;
    // An application of the same image path is replaced.
    virtual HRESULT Add(const std::shared_ptr<INetFwAuthorizedApplication>& application) = 0;
    virtual HRESULT Remove(const std::u16string& imagePath) = 0;
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
    virtual HRESULT Item(const std::u16string& imagePath, std::shared_ptr<INetFwAuthorizedApplication>& application) = 0;
};

class INetFwProfile : public IUnknown {
public:
    virtual HRESULT get_FirewallEnabled(VARIANT_BOOL& enabled) = 0;
    virtual HRESULT put_FirewallEnabled(VARIANT_BOOL enabled) = 0;
    virtual HRESULT get_AuthorizedApplications(std::shared_ptr<INetFwAuthorizedApplications>& applications) = 0;
};

class INetFwPolicy : public IUnknown {
public:
    virtual HRESULT get_CurrentProfile(std::shared_ptr<INetFwProfile>& profile) = 0;
};

class INetFwMgr : public IUnknown {
public:
    virtual HRESULT get_LocalPolicy(std::shared_ptr<INetFwPolicy>& policy) = 0;
};

// ---- The state ----

struct CFirewallRule {
    std::u16string name;
    std::u16string grouping;
    std::u16string applicationName;
    LONG action = NET_FW_ACTION_ALLOW;
    LONG protocol = 256;  // any
    LONG profiles = NET_FW_PROFILE2_ALL;
    LONG direction = NET_FW_RULE_DIR_IN;
    bool enabled = false;
};

struct CAuthorizedApplication {
    std::u16string name;
    std::u16string imagePath;
    bool enabled = true;
};

struct CFirewallState {
    // Domain, private and public, in the order of their bits.
    bool profileEnabled[3] = {true, true, true};
    std::vector<CFirewallRule> rules;
    bool currentProfileEnabled = true;
    std::vector<CAuthorizedApplication> applications;

    bool& ProfileEnabled(NET_FW_PROFILE_TYPE2 profile);
};

// The state as stored, the default one (every profile on, nothing listed)
// when there is none; E_FAIL for an unreadable file.
HRESULT ReadFirewallState(CFirewallState& state);
// Replaces the stored state; E_FAIL when it cannot be written.
HRESULT WriteFirewallState(const CFirewallState& state);
// Reads, changes and writes the state under its lock.
HRESULT ChangeFirewallState(const std::function<HRESULT(CFirewallState&)>& change);

// The HRESULT that firewall/fail names for the call, S_OK when none does.
HRESULT FirewallCallFailure(const std::string& call);
// Sets (S_OK clears) a call's failure.
bool SetFirewallCallFailure(const std::string& call, HRESULT result);

// The state's text: one line per item, texts escaped (LineEscapes.h).
std::string FirewallStateText(const CFirewallState& state);
// False for a text that is no state.
bool ParseFirewallState(const std::string& text, CFirewallState& state);

} // namespace ZorPlatform
