/*
 * Keeps account names keyed by SID text, each with the clock reading taken when it was stored.
 * Lookup answers from a fresh entry, or asks the resolver and stores the answer, storing an empty
 * name when it fails. When an insert takes the map above capacity, PrunePass is repeated: each
 * pass drops expired entries, then the single oldest while still over capacity. Ages are unsigned
 * 32-bit differences, so a wrapping clock still gives correct ages.
 */
#include "core/AccountNameCache.h"

#include "rpc/base/Helpers.h"

namespace ZorAgent {

CAccountNameCache::CAccountNameCache(size_t capacity, std::uint32_t expiryMs, Resolver resolver, Clock clock)
    : m_capacity(capacity), m_expiryMs(expiryMs), m_resolver(resolver), m_clock(clock ? clock : ZorRpc::SystemTickCount)
{
}

bool CAccountNameCache::Lookup(const wxString& contextPath, const wxString& sidText, wxString& name)
{
    // Held across the resolver too: one translation of a SID at a time.
    std::lock_guard<std::mutex> lock(m_lock);
    name.clear();
    std::uint32_t now = m_clock();
    auto found = m_entries.find(sidText);
    if (found != m_entries.end()) {
        // Unsigned subtraction survives the wrap: stored 0xFFFFFF00 and now 0x100 give an age of
        // 0x200.
        if (now - found->second.stored <= m_expiryMs) {
            name = found->second.name;
            return !name.empty();
        }
        m_entries.erase(found);
    }
    if (!m_resolver(contextPath, sidText, name))
        name.clear();
    // Stamped with the reading taken before the resolver ran, so a slow resolve counts toward the
    // entry's age.
    m_entries[sidText] = CEntry{name, now};
    if (m_entries.size() > m_capacity) {
        while (PrunePass(m_clock())) {
        }
    }
    return !name.empty();
}

void CAccountNameCache::Prune()
{
    std::lock_guard<std::mutex> lock(m_lock);
    while (PrunePass(m_clock())) {
    }
}

bool CAccountNameCache::PrunePass(std::uint32_t now)
{
    bool removed = false;
    auto oldest = m_entries.end();
    std::uint32_t oldestAge = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        std::uint32_t age = now - it->second.stored;
        if (age > m_expiryMs) {
            it = m_entries.erase(it);
            removed = true;
            continue;
        }
        // On equal ages the later key wins.
        if (oldest == m_entries.end() || age >= oldestAge) {
            oldest = it;
            oldestAge = age;
        }
        ++it;
    }
    // An entry of age 0 is never evicted, so the loop ends even if entries stored in the current
    // tick keep the map above capacity.
    if (m_entries.size() > m_capacity && oldestAge > 0) {
        m_entries.erase(oldest);
        removed = true;
    }
    return removed;
}

void CAccountNameCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
}

size_t CAccountNameCache::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

} // namespace ZorAgent
