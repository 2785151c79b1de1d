/*
 * Builds a snapshot of the local users and groups from the system's shadow, passwd and group
 * enumerations, and answers membership questions from that snapshot. Load reads the whole shadow
 * database into a map keyed by user name. It then walks passwd, joins each user to its shadow
 * entry to derive Windows-style account flags, and finally walks the group database. All three
 * enumerations run under one process-wide mutex. LocalGroupsOf, GlobalGroupsOf, MembersOf and
 * FindUser only read m_users and m_groups, so they reflect the last Load, and a pointer into
 * m_users lasts only until the next Load clears it.
 */
#include "platform/NetAccounts.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>

#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include "platform/ComputerName.h"

namespace ZorPlatform {

namespace {

// chage reports a maximum age of this many days or more as "never".
constexpr long NEVER_EXPIRES_DAYS = 10000;
// Converts between the time() clock and shadow's day counts, in both directions.
constexpr long SECONDS_PER_DAY = 86400;

// Held by Load across the shadow, passwd and group passes, so two Loads in this process never move
// one enumeration cursor at the same time.
std::mutex g_enumerationLock;

// Runs one getpwent_r-style enumeration to its end, growing the buffer of a
// record that does not fit, and hands every record to the reader.
template <typename Record, typename Next, typename Reader>
void Enumerate(Next next, Reader reader)
{
    // The buffer starts at 4096 bytes and doubles on each ERANGE, with another call made using the
    // larger buffer. Once it reaches 1 << 24 bytes, after twelve doublings, a further ERANGE falls
    // through and ends the enumeration like any other error.
    std::vector<char> buffer(4096);
    for (;;) {
        Record record{};
        Record* result = nullptr;
        int rc = next(&record, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any nonzero code, including the one the end of the database gives, ends the walk without
        // reporting it, and the records already handed to the reader stay.
        if (rc != 0 || !result)
            return;
        reader(*result);
    }
}

// A null GECOS gives two empty strings. "Ann Lee,Room 4,555" gives fullName "Ann Lee" and comment
// "Room 4,555". With no comma, substr(0, npos) makes the whole text the full name and the comment
// is empty.
void SplitGecos(const char* gecos, std::string& fullName, std::string& comment)
{
    const std::string text = gecos ? gecos : "";
    const size_t comma = text.find(',');
    fullName = text.substr(0, comma);
    comment = comma == std::string::npos ? std::string() : text.substr(comma + 1);
}

struct CShadowEntry {
    std::string password;
    CShadowAges ages;
};

std::map<std::string, CShadowEntry> ReadShadow()
{
    std::map<std::string, CShadowEntry> entries;
    setspent();
    Enumerate<spwd>(getspent_r, [&](const spwd& record) {
        // operator[] creates the entry; a second record with the same name overwrites the first.
        CShadowEntry& entry = entries[record.sp_namp];
        entry.password = record.sp_pwdp ? record.sp_pwdp : "";
        // The fields go in CShadowAges order (last change, minimum, maximum, expire), and shadow's
        // -1 for an empty field carries straight into the "unset" convention IsSet tests.
        entry.ages = CShadowAges{record.sp_lstchg, record.sp_min, record.sp_max, record.sp_expire};
    });
    endspent();
    return entries;
}

// Only negative values, the -1 of an empty field, count as unset; a 0 is a real day number.
bool IsSet(long days) { return days >= 0; }

} // namespace

// Flags are derived independently, except that expiry is checked only when the password can
// expire. For example, maximum 90, lastChange 19000 and today 19090 give 19000 + 90 <= 19090, so
// UF_PASSWORD_EXPIRED is set. Maximum 99999 gives UF_DONT_EXPIRE_PASSWD and skips that check.
DWORD UserAccountFlags(const std::string& passwordField, const CShadowAges& ages, long today)
{
    DWORD flags = 0;
    const bool neverExpires = !IsSet(ages.maximum) || ages.maximum >= NEVER_EXPIRES_DAYS;
    if (neverExpires)
        flags |= UF_DONT_EXPIRE_PASSWD;
    else if (IsSet(ages.lastChange) && today >= ages.lastChange + ages.maximum)
        flags |= UF_PASSWORD_EXPIRED;
    // An empty field compares "" with "!" and does not match, so an empty password never sets
    // UF_LOCKOUT.
    if (passwordField.compare(0, 1, "!") == 0)
        flags |= UF_LOCKOUT;
    // The expiry date must be positive: 0 and the unset -1 never disable the account.
    if (ages.expire > 0 && today >= ages.expire)
        flags |= UF_ACCOUNTDISABLE;
    if (IsSet(ages.maximum) && ages.minimum > ages.maximum)
        flags |= UF_PASSWD_CANT_CHANGE;
    return flags;
}

void CLocalAccounts::Load()
{
    m_users.clear();
    m_groups.clear();
    // Whole UTC days since 1970, truncated, which is the unit of every shadow age compared against
    // it.
    const long today = static_cast<long>(std::time(nullptr) / SECONDS_PER_DAY);
    std::lock_guard<std::mutex> lock(g_enumerationLock);
    // ReadShadow runs its own setspent/endspent pair before passwd starts. When the shadow data
    // cannot be read, the map is empty and each user falls back to its passwd password field.
    const std::map<std::string, CShadowEntry> shadow = ReadShadow();
    setpwent();
    Enumerate<passwd>(getpwent_r, [&](const passwd& record) {
        CLocalUser user;
        user.name = record.pw_name;
        user.uid = record.pw_uid;
        user.gid = record.pw_gid;
        user.homeDirectory = record.pw_dir ? record.pw_dir : "";
        SplitGecos(record.pw_gecos, user.fullName, user.comment);
        auto entry = shadow.find(user.name);
        const bool hasShadow = entry != shadow.end();
        // Without a shadow entry all ages stay -1, so the flags are UF_DONT_EXPIRE_PASSWD plus
        // UF_LOCKOUT if the passwd field starts with "!".
        const CShadowAges ages = hasShadow ? entry->second.ages : CShadowAges();
        user.flags = UserAccountFlags(hasShadow ? entry->second.password : std::string(record.pw_passwd ? record.pw_passwd : ""),
                                      ages, today);
        // Both an unset and a zero last change leave passwordLastChanged at 0. Day 19000 becomes
        // 19000 * 86400 = 1641600000 seconds.
        if (ages.lastChange > 0)
            user.passwordLastChanged = static_cast<std::int64_t>(ages.lastChange) * SECONDS_PER_DAY;
        m_users.push_back(user);
    });
    endpwent();
    setgrent();
    Enumerate<group>(getgrent_r, [&](const group& record) {
        CLocalGroup group;
        group.name = record.gr_name;
        group.gid = record.gr_gid;
        // gr_mem is a null-terminated array; a null array itself is also tolerated and gives no
        // listed members.
        for (char** member = record.gr_mem; member && *member; ++member)
            group.listedMembers.push_back(*member);
        m_groups.push_back(group);
    });
    endgrent();
}

// Names are compared exactly, case included; the break keeps a group that lists the same user
// twice from appearing twice.
std::vector<CGroupMembership> CLocalAccounts::LocalGroupsOf(const CLocalUser& user) const
{
    std::vector<CGroupMembership> groups;
    for (const CLocalGroup& group : m_groups) {
        for (const std::string& member : group.listedMembers) {
            if (member == user.name) {
                groups.push_back({group.name, group.gid});
                break;
            }
        }
    }
    return groups;
}

// Only the first group carrying the user's gid is reported, even if several groups share it.
std::vector<CGroupMembership> CLocalAccounts::GlobalGroupsOf(const CLocalUser& user) const
{
    for (const CLocalGroup& group : m_groups) {
        if (group.gid == user.gid)
            return {{group.name, group.gid}};
    }
    return {};
}

// Listed names with no matching user are dropped. Deduplication compares pointers into m_users, so
// a user both listed and having this primary group appears once, in its listed position.
std::vector<LOCALGROUP_MEMBERS_INFO_2> CLocalAccounts::MembersOf(const CLocalGroup& group) const
{
    std::vector<const CLocalUser*> users;
    auto add = [&](const CLocalUser* user) {
        for (const CLocalUser* known : users) {
            if (known == user)
                return;
        }
        users.push_back(user);
    };
    for (const std::string& name : group.listedMembers) {
        if (const CLocalUser* user = FindUser(name))
            add(user);
    }
    for (const CLocalUser& user : m_users) {
        if (user.gid == group.gid)
            add(&user);
    }
    // Every member is qualified with the computer name as its domain, and its SID is built by
    // UserSid from the uid.
    const std::string domain = GetComputerName();
    std::vector<LOCALGROUP_MEMBERS_INFO_2> members;
    for (const CLocalUser* user : users)
        members.push_back({UserSid(user->uid), SidTypeUser, domain + "\\" + user->name});
    return members;
}

// Returns the first exact, case-sensitive match, as a pointer into m_users.
const CLocalUser* CLocalAccounts::FindUser(const std::string& name) const
{
    for (const CLocalUser& user : m_users) {
        if (user.name == name)
            return &user;
    }
    return nullptr;
}

} // namespace ZorPlatform
