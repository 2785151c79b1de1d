// The Windows Firewall's in-process classes: every call reads or changes the
// firewall's state under the platform root (WindowsFirewall.h), so objects
// of several processes see one firewall. A call named in firewall/fail
// answers that HRESULT and changes nothing.
#include <algorithm>

#include "platform/CRuntime.h"
#include "platform/Module.h"
#include "platform/WindowsFirewall.h"

using namespace ZorPlatform;

namespace {

// What Item answers when no stored entry matches the name or path.
const HRESULT NOT_FOUND = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Names and image paths match without regard to case, so "Rule" finds a rule stored as "RULE".
bool SameText(const std::u16string& a, const std::u16string& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

VARIANT_BOOL Bool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The knob's answer for a call, else what the call itself gives.
template <typename Call>
HRESULT Checked(const std::string& name, Call call)
{
    // The knob is looked up before the call runs, so a failing call never reaches the lambda and
    // leaves every field and the stored state as they were.
    const HRESULT failure = FirewallCallFailure(name);
    return failure != S_OK ? failure : call();
}

// The out value is written only when the knob lets the call through; on a failure the caller's
// variable keeps what it held.
template <typename Value>
HRESULT Get(const char* name, Value& out, const Value& value)
{
    return Checked(name, [&] {
        out = value;
        return S_OK;
    });
}

// Changes only this object's own copy, never the stored state; a rule reaches the store only
// through CNetFwRules::Add.
template <typename Value>
HRESULT Put(const char* name, Value& field, const Value& value)
{
    return Checked(name, [&] {
        field = value;
        return S_OK;
    });
}

// Reads the stored state anew on each call, so objects in other processes see each other's
// changes; a failed read is returned without calling read.
HRESULT ReadState(const std::function<HRESULT(const CFirewallState&)>& read)
{
    CFirewallState state;
    const HRESULT result = ReadFirewallState(state);
    return result < 0 ? result : read(state);
}

// A rule's own data: a new rule until it is added; a rule that Item gave
// is a copy of the stored one.
class CNetFwRule : public INetFwRule {
public:
    CNetFwRule() = default;
    // Used by Item: the rule holds a copy, so its put calls do not change the stored rule.
    explicit CNetFwRule(CFirewallRule data) : m_data(std::move(data)) {}
    const CFirewallRule& Data() const { return m_data; }

    HRESULT get_Name(std::u16string& name) override { return Get("get_Name", name, m_data.name); }
    HRESULT put_Name(const std::u16string& name) override { return Put("put_Name", m_data.name, name); }
    HRESULT put_Action(NET_FW_ACTION action) override { return Put("put_Action", m_data.action, LONG(action)); }
    HRESULT put_Grouping(const std::u16string& grouping) override
    {
        return Put("put_Grouping", m_data.grouping, grouping);
    }
    HRESULT get_ApplicationName(std::u16string& path) override
    {
        return Get("get_ApplicationName", path, m_data.applicationName);
    }
    HRESULT put_ApplicationName(const std::u16string& path) override
    {
        return Put("put_ApplicationName", m_data.applicationName, path);
    }
    HRESULT put_Protocol(LONG protocol) override { return Put("put_Protocol", m_data.protocol, protocol); }
    HRESULT put_Profiles(LONG profiles) override { return Put("put_Profiles", m_data.profiles, profiles); }
    HRESULT get_Enabled(VARIANT_BOOL& enabled) override
    {
        return Get("get_Enabled", enabled, Bool(m_data.enabled));
    }
    // Any nonzero VARIANT_BOOL counts as enabled.
    HRESULT put_Enabled(VARIANT_BOOL enabled) override { return Put("put_Enabled", m_data.enabled, enabled != 0); }
    HRESULT put_Direction(NET_FW_RULE_DIRECTION direction) override
    {
        return Put("put_Direction", m_data.direction, LONG(direction));
    }

private:
    CFirewallRule m_data;
};

// Holds no data of its own: each call goes to the stored state. Its knob names ("get_Count",
// "Add", "Remove", "Item") are the same as those of the authorized applications, so one entry in
// firewall/fail makes both fail.
class CNetFwRules : public INetFwRules {
public:
    HRESULT get_Count(LONG& count) override
    {
        return Checked("get_Count", [&] {
            return ReadState([&](const CFirewallState& state) {
                count = static_cast<LONG>(state.rules.size());
                return S_OK;
            });
        });
    }
    HRESULT Add(const std::shared_ptr<INetFwRule>& rule) override
    {
        // Only a rule made by this library carries data to store; any other is refused before the
        // knob is consulted.
        const auto own = std::dynamic_pointer_cast<CNetFwRule>(rule);
        if (!own)
            return E_INVALIDARG;
        return Checked("Add", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                // Appends even when a rule of the same name is stored, so duplicates can exist;
                // Item and Remove then reach only the first of them.
                state.rules.push_back(own->Data());
                return S_OK;
            });
        });
    }
    HRESULT Remove(const std::u16string& name) override
    {
        // A name that matches nothing still answers S_OK.
        return Checked("Remove", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                const auto found = std::find_if(state.rules.begin(), state.rules.end(),
                                                [&](const CFirewallRule& rule) { return SameText(rule.name, name); });
                if (found != state.rules.end())
                    state.rules.erase(found);
                return S_OK;
            });
        });
    }
    HRESULT Item(const std::u16string& name, std::shared_ptr<INetFwRule>& rule) override
    {
        return Checked("Item", [&] {
            return ReadState([&](const CFirewallState& state) {
                for (const CFirewallRule& stored : state.rules)
                    if (SameText(stored.name, name)) {
                        // The rule handed out is a copy of the first stored match.
                        rule = std::make_shared<CNetFwRule>(stored);
                        return S_OK;
                    }
                return NOT_FOUND;
            });
        });
    }
};

class CNetFwPolicy2 : public INetFwPolicy2 {
public:
    HRESULT get_Rules(std::shared_ptr<INetFwRules>& rules) override
    {
        return Checked("get_Rules", [&] {
            // A new collection each time; it keeps nothing, so every instance sees the same stored
            // rules.
            rules = std::make_shared<CNetFwRules>();
            return S_OK;
        });
    }
    HRESULT get_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL& enabled) override
    {
        // The profile is checked before any knob, so an invalid profile answers E_INVALIDARG even
        // when a failure is asked for.
        if (!IsProfile(profile))
            return E_INVALIDARG;
        return Checked("get_FirewallEnabled", [&] {
            return ReadState([&](const CFirewallState& state) {
                // ProfileEnabled is called on a copy, as the state handed in is const.
                enabled = Bool(CFirewallState(state).ProfileEnabled(profile));
                return S_OK;
            });
        });
    }
    HRESULT put_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL enabled) override
    {
        if (!IsProfile(profile))
            return E_INVALIDARG;
        // A knob named for a single profile is consulted before the general one: for a profile
        // whose value is 2 the name is "put_FirewallEnabled:2".
        const HRESULT profileFailure = FirewallCallFailure("put_FirewallEnabled:" + std::to_string(profile));
        if (profileFailure != S_OK)
            return profileFailure;
        return Checked("put_FirewallEnabled", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                state.ProfileEnabled(profile) = enabled != 0;
                return S_OK;
            });
        });
    }

private:
    // Only the three single profiles; any other value, including a combination of them, is
    // refused.
    static bool IsProfile(NET_FW_PROFILE_TYPE2 profile)
    {
        return profile == NET_FW_PROFILE2_DOMAIN || profile == NET_FW_PROFILE2_PRIVATE ||
               profile == NET_FW_PROFILE2_PUBLIC;
    }
};

// Like CNetFwRule, it holds its own data until Add stores a copy; its "get_Name", "get_Enabled"
// and "put_Enabled" knobs are shared with the rule's.
class CNetFwAuthorizedApplication : public INetFwAuthorizedApplication {
public:
    CNetFwAuthorizedApplication() = default;
    explicit CNetFwAuthorizedApplication(CAuthorizedApplication data) : m_data(std::move(data)) {}
    const CAuthorizedApplication& Data() const { return m_data; }

    HRESULT get_Name(std::u16string& name) override { return Get("get_Name", name, m_data.name); }
    HRESULT put_Name(const std::u16string& name) override { return Put("put_Name", m_data.name, name); }
    HRESULT get_ProcessImageFileName(std::u16string& path) override
    {
        return Get("get_ProcessImageFileName", path, m_data.imagePath);
    }
    HRESULT put_ProcessImageFileName(const std::u16string& path) override
    {
        return Put("put_ProcessImageFileName", m_data.imagePath, path);
    }
    HRESULT get_Enabled(VARIANT_BOOL& enabled) override
    {
        return Get("get_Enabled", enabled, Bool(m_data.enabled));
    }
    HRESULT put_Enabled(VARIANT_BOOL enabled) override { return Put("put_Enabled", m_data.enabled, enabled != 0); }

private:
    CAuthorizedApplication m_data;
};

class CNetFwAuthorizedApplications : public INetFwAuthorizedApplications {
public:
    HRESULT get_Count(LONG& count) override
    {
        return Checked("get_Count", [&] {
            return ReadState([&](const CFirewallState& state) {
                count = static_cast<LONG>(state.applications.size());
                return S_OK;
            });
        });
    }
    HRESULT Add(const std::shared_ptr<INetFwAuthorizedApplication>& application) override
    {
        // As with rules, only an application made by this library is accepted.
        const auto own = std::dynamic_pointer_cast<CNetFwAuthorizedApplication>(application);
        if (!own)
            return E_INVALIDARG;
        return Checked("Add", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                // Any entry with the same image path, in any case, is removed first, so Add
                // replaces rather than duplicates an application.
                Erase(state, own->Data().imagePath);
                state.applications.push_back(own->Data());
                return S_OK;
            });
        });
    }
    HRESULT Remove(const std::u16string& imagePath) override
    {
        return Checked("Remove", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                // Every match is removed; a path that matches nothing still answers S_OK.
                Erase(state, imagePath);
                return S_OK;
            });
        });
    }
    HRESULT Item(const std::u16string& imagePath, std::shared_ptr<INetFwAuthorizedApplication>& application) override
    {
        return Checked("Item", [&] {
            return ReadState([&](const CFirewallState& state) {
                for (const CAuthorizedApplication& stored : state.applications)
                    if (SameText(stored.imagePath, imagePath)) {
                        application = std::make_shared<CNetFwAuthorizedApplication>(stored);
                        return S_OK;
                    }
                return NOT_FOUND;
            });
        });
    }

private:
    // Removes all entries whose image path matches without regard to case.
    static void Erase(CFirewallState& state, const std::u16string& imagePath)
    {
        auto& applications = state.applications;
        applications.erase(std::remove_if(applications.begin(), applications.end(),
                                          [&](const CAuthorizedApplication& application) {
                                              return SameText(application.imagePath, imagePath);
                                          }),
                           applications.end());
    }
};

// Reads and changes the state's current-profile flag; its "get_FirewallEnabled" and
// "put_FirewallEnabled" knobs are the same names CNetFwPolicy2 uses, so one entry fails both.
class CNetFwProfile : public INetFwProfile {
public:
    HRESULT get_FirewallEnabled(VARIANT_BOOL& enabled) override
    {
        return Checked("get_FirewallEnabled", [&] {
            return ReadState([&](const CFirewallState& state) {
                enabled = Bool(state.currentProfileEnabled);
                return S_OK;
            });
        });
    }
    HRESULT put_FirewallEnabled(VARIANT_BOOL enabled) override
    {
        return Checked("put_FirewallEnabled", [&] {
            return ChangeFirewallState([&](CFirewallState& state) {
                state.currentProfileEnabled = enabled != 0;
                return S_OK;
            });
        });
    }
    HRESULT get_AuthorizedApplications(std::shared_ptr<INetFwAuthorizedApplications>& applications) override
    {
        return Checked("get_AuthorizedApplications", [&] {
            // A new collection each time; it keeps nothing, so every instance sees the same stored
            // applications.
            applications = std::make_shared<CNetFwAuthorizedApplications>();
            return S_OK;
        });
    }
};

class CNetFwPolicy : public INetFwPolicy {
public:
    HRESULT get_CurrentProfile(std::shared_ptr<INetFwProfile>& profile) override
    {
        return Checked("get_CurrentProfile", [&] {
            // Like the other getters that hand out an object, it makes a new one that keeps no
            // state of its own.
            profile = std::make_shared<CNetFwProfile>();
            return S_OK;
        });
    }
};

class CNetFwMgr : public INetFwMgr {
public:
    HRESULT get_LocalPolicy(std::shared_ptr<INetFwPolicy>& policy) override
    {
        return Checked("get_LocalPolicy", [&] {
            policy = std::make_shared<CNetFwPolicy>();
            return S_OK;
        });
    }
};

// The requested interface must be the class's own or IUnknown; each call makes a new object.
template <typename Object>
HRESULT Make(const IID& iid, const IID& own, std::shared_ptr<IUnknown>& object)
{
    if (!(iid == own) && !(iid == IID_IUnknown))
        return E_NOINTERFACE;
    object = std::make_shared<Object>();
    return S_OK;
}

// The classes that DllRegisterServer registers and DllUnregisterServer removes, the same four that
// DllGetClassObject makes.
const CLSID* const CLASSES[] = {&CLSID_NetFwPolicy2, &CLSID_NetFwMgr, &CLSID_NetFwRule,
                                &CLSID_NetFwAuthorizedApplication};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                             std::shared_ptr<IUnknown>& object)
{
    if (clsid == CLSID_NetFwPolicy2)
        return Make<CNetFwPolicy2>(iid, IID_INetFwPolicy2, object);
    if (clsid == CLSID_NetFwMgr)
        return Make<CNetFwMgr>(iid, IID_INetFwMgr, object);
    if (clsid == CLSID_NetFwRule)
        return Make<CNetFwRule>(iid, IID_INetFwRule, object);
    if (clsid == CLSID_NetFwAuthorizedApplication)
        return Make<CNetFwAuthorizedApplication>(iid, IID_INetFwAuthorizedApplication, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // The address of a static variable inside this library is enough to find the library's own
    // file.
    static const char inThisLibrary = 0;
    const std::string library = GetModuleFileNameOf(&inThisLibrary);
    HRESULT result = S_OK;
    // Registration stops at the first failure and returns it; classes registered before it stay
    // registered.
    for (const CLSID* clsid : CLASSES)
        if (result >= 0)
            result = RegisterInprocServer(*clsid, library);
    return result;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    // Each class is removed whatever the result, and the answer is always S_OK.
    for (const CLSID* clsid : CLASSES)
        UnregisterInprocServer(*clsid);
    return S_OK;
}
