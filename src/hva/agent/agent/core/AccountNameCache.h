// A bounded cache of account names by SID text. Unresolved SIDs are cached too
// (as an empty name), so a SID that cannot be translated is not asked again
// until its entry expires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include <wx/string.h>

namespace ZorAgent {

class CAccountNameCache {
public:
    // Translates a SID text into "domain\name"; the context path names the
    // object the SID came from. True when it resolved.
    using Resolver = bool (*)(const wxString& contextPath, const wxString& sidText, wxString& name);
    // Milliseconds, wrapping at 32 bits.
    using Clock = std::uint32_t (*)();

    CAccountNameCache(size_t capacity, std::uint32_t expiryMs, Resolver resolver, Clock clock = nullptr);

    // The account name of the SID, from the cache while its entry is fresh;
    // true when the name is not empty.
    bool Lookup(const wxString& contextPath, const wxString& sidText, wxString& name);
    // Drops expired entries, then the oldest ones while above capacity.
    void Prune();
    void Clear();
    size_t GetCount() const;

private:
    struct CEntry {
        wxString name;
        std::uint32_t stored;
    };
    using Entries = std::map<wxString, CEntry>;

    // One pass of Prune; true when it removed an entry.
    bool PrunePass(std::uint32_t now);

    const size_t m_capacity;
    const std::uint32_t m_expiryMs;
    const Resolver m_resolver;
    const Clock m_clock;
    mutable std::mutex m_lock;
    Entries m_entries;
};

} // namespace ZorAgent
