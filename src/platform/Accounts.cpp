/*
 * Translates between Linux accounts and SIDs for the two Lookup functions declared in the header.
 * A uid or gid becomes a SID with authority 22 and two sub-authorities: the kind (1 for a user, 2
 * for a group) and then the id, which UserSidText and GroupSidText write as text. A SID look-up
 * tries that form first and then the well-known table by the SID's text. A name look-up tries
 * local users, then local groups, then the well-known table. Both Lookup functions refuse other
 * systems and work out every buffer size needed before copying anything into the caller's buffers.
 */
#include "platform/Accounts.h"

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <strings.h>

#include "platform/ComputerName.h"
#include "platform/Sddl.h"
#include "platform/Security.h"
#include "platform/WellKnownSids.h"

namespace ZorPlatform {

namespace {

constexpr BYTE UNIX_AUTHORITY = 22;
constexpr DWORD UNIX_USER = 1;
constexpr DWORD UNIX_GROUP = 2;

std::vector<BYTE> UnixSid(DWORD kind, std::uint32_t id)
{
    // Two sub-authorities follow the authority: uid 1000 gives kind 1 and id 1000, the binary form
    // of S-1-22-1-1000.
    std::vector<BYTE> sid(GetSidLengthRequired(2));
    InitializeSid(sid.data(), SID_IDENTIFIER_AUTHORITY{{0, 0, 0, 0, 0, UNIX_AUTHORITY}}, 2);
    SetSidSubAuthority(sid.data(), 0, kind);
    SetSidSubAuthority(sid.data(), 1, id);
    return sid;
}

// Runs a getpwuid_r-style look-up with a growing buffer and hands the record
// to the reader; false when there is none.
template <typename Record, typename Lookup, typename Reader>
bool FindRecord(Lookup lookup, Reader reader)
{
    // Starts at 1024 bytes and doubles on ERANGE (1024, 2048, … 1048576); once the buffer has
    // reached 1 MiB, a further ERANGE ends the search with false.
    std::vector<char> buffer(1024);
    for (;;) {
        Record record{};
        Record* result = nullptr;
        int rc = lookup(&record, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A zero return with a null result means there is no such entry.
        if (rc != 0 || !result)
            return false;
        reader(*result);
        return true;
    }
}

bool UserName(std::uint32_t uid, std::string& name)
{
    return FindRecord<passwd>([uid](passwd* r, char* b, size_t s, passwd** o) { return getpwuid_r(uid, r, b, s, o); },
                              [&](const passwd& record) { name = record.pw_name; });
}

bool GroupName(std::uint32_t gid, std::string& name)
{
    return FindRecord<group>([gid](group* r, char* b, size_t s, group** o) { return getgrgid_r(gid, r, b, s, o); },
                             [&](const group& record) { name = record.gr_name; });
}

bool UserId(const std::string& name, std::uint32_t& uid)
{
    return FindRecord<passwd>(
        [&](passwd* r, char* b, size_t s, passwd** o) { return getpwnam_r(name.c_str(), r, b, s, o); },
        [&](const passwd& record) { uid = record.pw_uid; });
}

bool GroupId(const std::string& name, std::uint32_t& gid)
{
    return FindRecord<group>(
        [&](group* r, char* b, size_t s, group** o) { return getgrnam_r(name.c_str(), r, b, s, o); },
        [&](const group& record) { gid = record.gr_gid; });
}

bool IsLocalSystem(const char* systemName)
{
    if (!systemName)
        return true;
    // Leading backslashes are dropped, so "\\HOST" is compared as HOST, without regard to case; a
    // name made only of backslashes counts as local.
    while (*systemName == '\\')
        ++systemName;
    return *systemName == '\0' || strcasecmp(systemName, GetComputerName().c_str()) == 0;
}

// The account found: its SID and names.
struct CAccount {
    std::vector<BYTE> sid;
    std::string domain;
    std::string name;
    SID_NAME_USE use = SidTypeUnknown;
};

bool FindUnixAccountBySid(const void* sid, CAccount& account)
{
    SID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
    static const BYTE UNIX_AUTHORITY_BYTES[6] = {0, 0, 0, 0, 0, UNIX_AUTHORITY};
    // Only S-1-22 SIDs with exactly two sub-authorities are Linux accounts: the first tells a user
    // from a group, and the second is the id.
    if (std::memcmp(authority.Value, UNIX_AUTHORITY_BYTES, 6) != 0 || GetSidSubAuthorityCount(sid) != 2)
        return false;
    std::uint32_t id = GetSidSubAuthority(sid, 1);
    switch (GetSidSubAuthority(sid, 0)) {
    case UNIX_USER: account.use = SidTypeUser; return UserName(id, account.name);
    // Groups are reported as aliases, the same use FindAccountByName gives them.
    case UNIX_GROUP: account.use = SidTypeAlias; return GroupName(id, account.name);
    default: return false;
    }
}

bool FindAccountBySid(const void* sid, CAccount& account)
{
    // Linux accounts come first, and their domain is the machine's name. The sid field is left
    // empty, as only the names and the use are returned.
    if (FindUnixAccountBySid(sid, account)) {
        account.domain = GetComputerName();
        return true;
    }
    std::string text;
    ConvertSidToStringSid(sid, text);
    const CWellKnownSid* known = FindWellKnownSidByText(text);
    // A well-known entry without a name cannot be reported, so it counts as no account.
    if (!known || !known->name)
        return false;
    account.domain = known->domain;
    account.name = known->name;
    account.use = known->use;
    return true;
}

bool FindAccountByName(const std::string& fullName, CAccount& account)
{
    std::string domain;
    std::string name = fullName;
    // The text is split at the first backslash: "HOST\alice" gives domain HOST and name alice.
    // Without a backslash, the whole text is the name and the domain stays empty.
    size_t separator = fullName.find('\\');
    if (separator != std::string::npos) {
        domain = fullName.substr(0, separator);
        name = fullName.substr(separator + 1);
    }
    std::string computer = GetComputerName();
    // Linux accounts are sought only when there is no domain or the domain is this machine's name
    // in any case. A user wins over a group of the same name, and the reported domain is the
    // machine name as found, not as typed.
    if (domain.empty() || strcasecmp(domain.c_str(), computer.c_str()) == 0) {
        std::uint32_t id = 0;
        if (UserId(name, id)) {
            account = CAccount{UserSid(id), computer, name, SidTypeUser};
            return true;
        }
        if (GroupId(name, id)) {
            account = CAccount{GroupSid(id), computer, name, SidTypeAlias};
            return true;
        }
    }
    // Another domain, or a local name with no account, falls through to the well-known table.
    const CWellKnownSid* known = FindWellKnownSidByName(domain, name);
    if (!known)
        return false;
    account.domain = known->domain;
    account.name = known->name;
    account.use = known->use;
    // The SID is made from its text in the table; if that conversion fails, the look-up fails.
    return ConvertStringSidToSid(known->sid, account.sid) == ERROR_SUCCESS;
}

// Copies the text when it fits; otherwise size becomes what is needed.
bool FitText(const std::string& text, DWORD& size)
{
    // The terminating zero needs room too: a 5-byte name needs a size of at least 6, and a smaller
    // size is raised to 6. Nothing is copied here.
    if (size < text.size() + 1) {
        size = static_cast<DWORD>(text.size() + 1);
        return false;
    }
    return true;
}

void StoreText(const std::string& text, char* buffer, DWORD& size)
{
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // On success the size counts the text without its zero, so 5 for that name.
    size = static_cast<DWORD>(text.size());
}

} // namespace

std::string UserSidText(std::uint32_t uid)
{
    return "S-1-22-1-" + std::to_string(uid);
}

std::string GroupSidText(std::uint32_t gid)
{
    return "S-1-22-2-" + std::to_string(gid);
}

std::vector<BYTE> UserSid(std::uint32_t uid)
{
    return UnixSid(UNIX_USER, uid);
}

std::vector<BYTE> GroupSid(std::uint32_t gid)
{
    return UnixSid(UNIX_GROUP, gid);
}

DWORD LookupAccountSid(const char* systemName, const void* sid, char* name, DWORD& nameSize, char* domain,
                       DWORD& domainSize, SID_NAME_USE& use)
{
    if (!IsValidSid(sid))
        return ERROR_INVALID_SID;
    CAccount account;
    if (!IsLocalSystem(systemName) || !FindAccountBySid(sid, account))
        return ERROR_NONE_MAPPED;
    // Both sizes are computed before either shortfall fails the call, so one call reports every
    // size the caller must supply.
    bool nameFits = FitText(account.name, nameSize);
    bool domainFits = FitText(account.domain, domainSize);
    if (!nameFits || !domainFits)
        return ERROR_INSUFFICIENT_BUFFER;
    StoreText(account.name, name, nameSize);
    StoreText(account.domain, domain, domainSize);
    use = account.use;
    return ERROR_SUCCESS;
}

DWORD LookupAccountName(const char* systemName, const char* accountName, void* sid, DWORD& sidSize, char* domain,
                        DWORD& domainSize, SID_NAME_USE& use)
{
    CAccount account;
    if (!accountName || !IsLocalSystem(systemName) || !FindAccountByName(accountName, account))
        return ERROR_NONE_MAPPED;
    // A binary SID has no terminator, so its length is compared as it is; a size that is too small
    // is raised to the SID's length.
    bool sidFits = sidSize >= account.sid.size();
    if (!sidFits)
        sidSize = static_cast<DWORD>(account.sid.size());
    bool domainFits = FitText(account.domain, domainSize);
    if (!sidFits || !domainFits)
        return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(sid, account.sid.data(), account.sid.size());
    sidSize = static_cast<DWORD>(account.sid.size());
    StoreText(account.domain, domain, domainSize);
    use = account.use;
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
