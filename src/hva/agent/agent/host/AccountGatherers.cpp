/*
 * Builds host-metadata entries for the local accounts, loaded through CLocalAccounts. GetUsers
 * adds one "user" entry per account, holding its flag attributes, a SID looked up by name, the
 * password change time, the home folder, and its local and global group memberships. GetGroups
 * adds one "group" entry per group, whose SID is built from its gid, and sorts its members into
 * users and sub-groups. CSidList keeps each SID paired with its name as two parallel
 * comma-separated lists and writes them as a pair of attributes. Both gatherers ignore their
 * arguments, set command version 1 and return true.
 */
#include "host/AccountGatherers.h"

#include <vector>

#include "host/HostMetaDataQueries.h"
#include "host/sekra/Sid.h"
#include "platform/NetAccounts.h"
#include "platform/Sddl.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// Account fields come from the platform as UTF-8 std::string and are converted here.
wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// A flag test such as flags & UF_LOCKOUT converts to bool, so any nonzero mask result gives
// "true".
const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

// Two comma-separated lists of the same length and order: SIDs and names.
class CSidList {
public:
    // Appending to both lists in the same call keeps the n-th SID paired with the n-th name.
    void Add(const wxString& sid, const wxString& name)
    {
        Append(m_sids, sid);
        Append(m_names, name);
    }
    // Both lists, when both are non-empty.
    void Write(ZorRpc::CHostMetaData& entry, const wchar_t* sidName, const wchar_t* friendlyName) const
    {
        // Because Add fills both lists together, an empty list here means nothing was added. The
        // entry then gets neither attribute, not two empty ones.
        if (m_sids.empty() || m_names.empty())
            return;
        entry.AppendAttribute(sidName, m_sids);
        entry.AppendAttribute(friendlyName, m_names);
    }

private:
    // A comma goes only between items: adding "a" and then "b" gives "a,b".
    static void Append(wxString& list, const wxString& item)
    {
        if (!list.empty())
            list += wxS(",");
        list += item;
    }

    wxString m_sids;
    wxString m_names;
};

// Groups carry their gid: a name alone may be a user's as well (a user's own
// group), and users win the look-up of a name.
wxString GroupSid(std::uint32_t gid) { return Utf8(GroupSidText(gid)); }

// Groups with an empty name are skipped. The SID is built from the gid instead of being looked up
// by name, as the comment above explains.
void AddMemberships(CSidList& list, const std::vector<CGroupMembership>& groups)
{
    for (const CGroupMembership& group : groups) {
        if (!group.name.empty())
            list.Add(GroupSid(group.gid), Utf8(group.name));
    }
}

void AddUser(ZorRpc::CHostMetaDataQueryResult& result, const CLocalAccounts& accounts, const CLocalUser& user)
{
    const wxString name = Utf8(user.name);
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"user", name);
    entry.AppendAttribute(L"passwordNeverExpires", Bool(user.flags & UF_DONT_EXPIRE_PASSWD));
    entry.AppendAttribute(L"passwordHasExpired", Bool(user.flags & UF_PASSWORD_EXPIRED));
    entry.AppendAttribute(L"lockedOut", Bool(user.flags & UF_LOCKOUT));
    entry.AppendAttribute(L"fullName", Utf8(user.fullName));
    entry.AppendAttribute(L"disabled", Bool(user.flags & UF_ACCOUNTDISABLE));
    entry.AppendAttribute(L"description", Utf8(user.comment));
    entry.AppendAttribute(L"cannotChangePassword", Bool(user.flags & UF_PASSWD_CANT_CHANGE));
    // The SID is looked up by name with an empty system name. On a sekra::ex the Win32 code is
    // logged and the exception freed with Delete. The plain name is then written as "user", and no
    // "userFriendly" is added.
    sekra::sid sid;
    try {
        sid.LookupName(wxString(), name);
        entry.AppendAttribute(L"user", sid.ToString());
        entry.AppendAttribute(L"userFriendly", name);
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), L"Couldn't resolve SID of user %ls", name);
        e->Delete();
        entry.AppendAttribute(L"user", name);
    }
    // A value of 0 means no change time is known, so the attribute is left out. Any other value is
    // written multiplied by 1000: 1234 becomes "1234000".
    if (user.passwordLastChanged != 0)
        entry.AppendAttribute(L"passwordLastChanged",
                              ZorRpc::Format(L"%I64d", static_cast<long long>(user.passwordLastChanged) * 1000));
    AppendIfNotEmpty(entry, L"homeFolder", Utf8(user.homeDirectory));
    // Local memberships come first and global ones after, all in one list, so both end up in a
    // single groups/groupsFriendly pair.
    CSidList groups;
    AddMemberships(groups, accounts.LocalGroupsOf(user));
    AddMemberships(groups, accounts.GlobalGroupsOf(user));
    groups.Write(entry, L"groups", L"groupsFriendly");
}

// Members whose SID has no string form are left out; groups and well-known
// groups among them are sub-groups.
void AddMembers(ZorRpc::CHostMetaData& entry, const std::vector<LOCALGROUP_MEMBERS_INFO_2>& members)
{
    CSidList users;
    CSidList subGroups;
    for (const LOCALGROUP_MEMBERS_INFO_2& member : members) {
        std::string sid;
        // A member is left out when it has no domain-and-name or its SID will not convert to a
        // string. Such a member appears in neither list.
        if (member.domainAndName.empty() || ConvertSidToStringSid(member.sid.data(), sid) != ERROR_SUCCESS)
            continue;
        // Any other SID usage, such as a user or an alias, goes to the members list.
        const bool isGroup = member.sidUsage == SidTypeGroup || member.sidUsage == SidTypeWellKnownGroup;
        (isGroup ? subGroups : users).Add(Utf8(sid), Utf8(member.domainAndName));
    }
    users.Write(entry, L"members", L"membersFriendly");
    subGroups.Write(entry, L"subGroups", L"subGroupsFriendly");
}

} // namespace

// There is no failure path: an empty account database yields no entries and still returns true.
bool GetUsers(ZorRpc::CHostMetaDataQueryResult& result, int, const wxString*)
{
    CLocalAccounts accounts;
    accounts.Load();
    for (const CLocalUser& user : accounts.Users())
        AddUser(result, accounts, user);
    result.SetCommandVersion(1);
    return true;
}

bool GetGroups(ZorRpc::CHostMetaDataQueryResult& result, int, const wxString*)
{
    CLocalAccounts accounts;
    accounts.Load();
    // No global groups: every group is a local one.
    for (const CLocalGroup& group : accounts.Groups()) {
        const wxString name = Utf8(group.name);
        ZorRpc::CHostMetaData& entry = AppendEntry(result, L"group", name);
        entry.AppendAttribute(L"group", GroupSid(group.gid));
        entry.AppendAttribute(L"groupFriendly", name);
        // The description is always written, and always empty.
        entry.AppendAttribute(L"description", wxString());
        AddMembers(entry, accounts.MembersOf(group));
    }
    result.SetCommandVersion(1);
    return true;
}

} // namespace ZorAgent
