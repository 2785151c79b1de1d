/*
 * Keeps a fixed table of well-known SIDs with their SDDL aliases, domains, names and account
 * types. Entries are looked up by string form, by alias, or by domain and name. Each lookup is a
 * linear scan through Find that returns the first matching entry in table order, or null.
 */
#include "platform/WellKnownSids.h"

#include <strings.h>

namespace ZorPlatform {

namespace {

constexpr const char* NT_AUTHORITY = "NT AUTHORITY";
constexpr const char* BUILTIN = "BUILTIN";

// Entries with a null name, the integrity labels, are found only by SID text or alias; the empty
// domain "" marks accounts with no domain part.
const CWellKnownSid WELL_KNOWN_SIDS[] = {
    {"S-1-0-0", nullptr, "", "Null SID", SidTypeWellKnownGroup},
    {"S-1-1-0", "WD", "", "Everyone", SidTypeWellKnownGroup},
    {"S-1-2-0", nullptr, "", "Local", SidTypeWellKnownGroup},
    {"S-1-3-0", "CO", "", "Creator Owner", SidTypeWellKnownGroup},
    {"S-1-3-1", "CG", "", "Creator Group", SidTypeWellKnownGroup},
    {"S-1-3-2", nullptr, "", "Creator Owner Server", SidTypeWellKnownGroup},
    {"S-1-3-3", nullptr, "", "Creator Group Server", SidTypeWellKnownGroup},
    {"S-1-5-1", nullptr, NT_AUTHORITY, "Dialup", SidTypeWellKnownGroup},
    {"S-1-5-2", "NU", NT_AUTHORITY, "Network", SidTypeWellKnownGroup},
    {"S-1-5-3", nullptr, NT_AUTHORITY, "Batch", SidTypeWellKnownGroup},
    {"S-1-5-4", "IU", NT_AUTHORITY, "Interactive", SidTypeWellKnownGroup},
    {"S-1-5-6", "SU", NT_AUTHORITY, "Service", SidTypeWellKnownGroup},
    {"S-1-5-7", "AN", NT_AUTHORITY, "Anonymous Logon", SidTypeWellKnownGroup},
    {"S-1-5-8", nullptr, NT_AUTHORITY, "Proxy", SidTypeWellKnownGroup},
    {"S-1-5-9", "ED", NT_AUTHORITY, "Enterprise Domain Controllers", SidTypeWellKnownGroup},
    {"S-1-5-10", "PS", NT_AUTHORITY, "Principal Self", SidTypeWellKnownGroup},
    {"S-1-5-11", "AU", NT_AUTHORITY, "Authenticated Users", SidTypeWellKnownGroup},
    {"S-1-5-12", "RC", NT_AUTHORITY, "Restricted Code", SidTypeWellKnownGroup},
    {"S-1-5-13", nullptr, NT_AUTHORITY, "Terminal Server User", SidTypeWellKnownGroup},
    {"S-1-5-18", "SY", NT_AUTHORITY, "Local System", SidTypeWellKnownGroup},
    {"S-1-5-32-544", "BA", BUILTIN, "Administrators", SidTypeAlias},
    {"S-1-5-32-545", "BU", BUILTIN, "Users", SidTypeAlias},
    {"S-1-5-32-546", "BG", BUILTIN, "Guests", SidTypeAlias},
    {"S-1-5-32-547", "PU", BUILTIN, "Power Users", SidTypeAlias},
    {"S-1-5-32-548", "AO", BUILTIN, "Account Operators", SidTypeAlias},
    {"S-1-5-32-549", "SO", BUILTIN, "Server Operators", SidTypeAlias},
    {"S-1-5-32-550", "PO", BUILTIN, "Print Operators", SidTypeAlias},
    {"S-1-5-32-551", "BO", BUILTIN, "Backup Operators", SidTypeAlias},
    {"S-1-5-32-552", "RE", BUILTIN, "Replicator", SidTypeAlias},
    {"S-1-5-32-553", "RS", BUILTIN, "RAS Servers", SidTypeAlias},
    {"S-1-5-32-554", "RU", BUILTIN, "Pre-Windows 2000 Compatible Access", SidTypeAlias},
    // Integrity levels: SDDL aliases only.
    {"S-1-16-4096", "LW", nullptr, nullptr, SidTypeLabel},
    {"S-1-16-8192", "ME", nullptr, nullptr, SidTypeLabel},
    {"S-1-16-12288", "HI", nullptr, nullptr, SidTypeLabel},
    {"S-1-16-16384", "SI", nullptr, nullptr, SidTypeLabel},
};

template <typename Match>
const CWellKnownSid* Find(Match match)
{
    for (const CWellKnownSid& entry : WELL_KNOWN_SIDS) {
        if (match(entry))
            return &entry;
    }
    return nullptr;
}

} // namespace

const CWellKnownSid* FindWellKnownSidByText(const std::string& sidText)
{
    // Exact, case-sensitive comparison with the string form; "S-1-5-32-544" finds Administrators.
    return Find([&](const CWellKnownSid& entry) { return sidText == entry.sid; });
}

const CWellKnownSid* FindWellKnownSidByAlias(const std::string& alias)
{
    // Entries without an alias never match, and the comparison is case-sensitive, so "ba" finds
    // nothing.
    return Find([&](const CWellKnownSid& entry) { return entry.alias && alias == entry.alias; });
}

const CWellKnownSid* FindWellKnownSidByName(const std::string& domain, const std::string& name)
{
    return Find([&](const CWellKnownSid& entry) {
        // The name check comes first, so label entries, whose domain is null, never reach
        // strcasecmp. Domain "builtin" with name "users" finds S-1-5-32-545, while "NT AUTHORITY"
        // with "Everyone" finds nothing, since Everyone's domain is empty.
        return entry.name && strcasecmp(name.c_str(), entry.name) == 0 &&
               (domain.empty() || strcasecmp(domain.c_str(), entry.domain) == 0);
    });
}

} // namespace ZorPlatform
