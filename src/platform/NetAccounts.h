// The local account database as the network-management calls show it
// (NetQueryDisplayInformation, NetUserGetInfo, NetUserGetLocalGroups,
// NetUserGetGroups, NetLocalGroupEnum, NetLocalGroupGetMembers), read from
// the system's user and group databases (getpwent, getgrent) and the shadow
// data (getspent).
//
// A user's flags come from its shadow entry, its password field and today's
// date (days since 1970):
//   UF_DONT_EXPIRE_PASSWD   no maximum age: none set, or 10000 days and more
//                           (what chage -l reports as "never")
//   UF_PASSWORD_EXPIRED     last change plus maximum age reached
//   UF_LOCKOUT              the password field begins with "!"
//   UF_ACCOUNTDISABLE       the account's expiry date reached
//   UF_PASSWD_CANT_CHANGE   a minimum age above the maximum
// The full name is the GECOS field up to its first comma, the comment the
// rest of it. A user without a shadow entry (the caller may not read the
// shadow data) has only the flags its password field gives.
//
// Linux has no domain groups: a user's "local groups" are the groups that
// list it, its "global groups" its primary group (as a stand-alone Windows
// host reports its one pseudo group). Every group is a local group whose
// members are its listed users and the users whose primary group it is;
// groups do not nest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Accounts.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr DWORD UF_ACCOUNTDISABLE = 0x2;
constexpr DWORD UF_LOCKOUT = 0x10;
constexpr DWORD UF_PASSWD_CANT_CHANGE = 0x40;
constexpr DWORD UF_DONT_EXPIRE_PASSWD = 0x10000;
constexpr DWORD UF_PASSWORD_EXPIRED = 0x800000;

// The ages of a shadow entry, in days since 1970; -1 where the field is empty.
struct CShadowAges {
    long lastChange = -1;
    long minimum = -1;
    long maximum = -1;
    long expire = -1;
};

DWORD UserAccountFlags(const std::string& passwordField, const CShadowAges& ages, long today);

struct CLocalUser {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string fullName;
    std::string comment;
    std::string homeDirectory;
    DWORD flags = 0;
    // The last password change in seconds since 1970; 0 when none is recorded.
    std::int64_t passwordLastChanged = 0;
};

struct CLocalGroup {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> listedMembers;
};

// A group as a user's membership names it.
struct CGroupMembership {
    std::string name;
    std::uint32_t gid = 0;
};

struct LOCALGROUP_MEMBERS_INFO_2 {
    std::vector<BYTE> sid;
    SID_NAME_USE sidUsage = SidTypeUser;
    // "domain\name"
    std::string domainAndName;
};

// One consistent reading of the account database, taken under a lock that
// every enumeration of this process shares (the system's enumerations keep
// one position per process).
class CLocalAccounts {
public:
    void Load();

    const std::vector<CLocalUser>& Users() const { return m_users; }
    const std::vector<CLocalGroup>& Groups() const { return m_groups; }

    // The groups that list the user, in the group database's order.
    std::vector<CGroupMembership> LocalGroupsOf(const CLocalUser& user) const;
    // The user's primary group, when the group database has it.
    std::vector<CGroupMembership> GlobalGroupsOf(const CLocalUser& user) const;
    // The listed users that exist, then the users whose primary group it is,
    // each once.
    std::vector<LOCALGROUP_MEMBERS_INFO_2> MembersOf(const CLocalGroup& group) const;

private:
    const CLocalUser* FindUser(const std::string& name) const;

    std::vector<CLocalUser> m_users;
    std::vector<CLocalGroup> m_groups;
};

} // namespace ZorPlatform
