// Domains: the tree of dotted names, the module's current domain and the
// levels that decide what callers print.
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "zelk/ZelkClientAgent/log4x/log4x_module.h"

using namespace Log4x;

namespace {

// The longest allowed part of a dotted name, in characters.
constexpr size_t NAME_PART_LIMIT = 63;
constexpr signed char PROPAGATED_LEVEL = LOG4X_DETAIL;

bool IsNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The parts of a dotted name; false when a part is empty, too long or holds
// another character.
bool SplitName(std::string_view name, std::vector<std::string_view>& parts)
{
    // Each dot ends a part, so "a..b", ".a", "a." and the empty name all fail on an empty part;
    // "net.http" gives "net" and "http".
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        const size_t end = dot == std::string_view::npos ? name.size() : dot;
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part.size() > NAME_PART_LIMIT)
            return false;
        for (char c : part)
            if (!IsNameCharacter(c))
                return false;
        parts.push_back(part);
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Compares lengths first and then bytes, so a longer name that shares the part's prefix does not
// match.
bool HasName(const log4x_dom& domain, std::string_view part)
{
    return domain.name.length == part.size() && std::memcmp(Text(domain.name), part.data(), part.size()) == 0;
}

// The child of the parent with the name, 0 when there is none. Top-level
// domains are not linked to the root: they are the slots up to the first
// empty one whose parent is the root.
unsigned int FindChild(const CModule& module, unsigned int parent, std::string_view part)
{
    const CTable<log4x_dom>& domains = module.domains;
    if (parent == 0) {
        for (unsigned int slot = 1; slot < domains.size && domains.slots[slot]; ++slot)
            if (domains.slots[slot]->parent == 0 && HasName(*domains.slots[slot], part))
                return slot;
        return 0;
    }
    // Below a parent, children are followed through firstChild and then the nextSibling chain,
    // where 0 ends the chain.
    for (unsigned int child = domains.slots[parent]->firstChild; child; child = domains.slots[child]->nextSibling)
        if (HasName(*domains.slots[child], part))
            return child;
    return 0;
}

// fullName is the parent's full name, a dot and the part, or the part alone at the top, and
// wideFullName is its widened copy; part "io" under "net" gives "net.io".
log4x_rc NameDomain(log4x_dom& domain, const log4x_dom* parent, std::string_view part)
{
    log4x_rc rc = Append(domain.name, part.data(), part.size());
    if (!rc && parent) {
        rc = Append(domain.fullName, Text(parent->fullName), parent->fullName.length);
        if (!rc)
            rc = Append(domain.fullName, ".", 1);
    }
    if (!rc)
        rc = Append(domain.fullName, part.data(), part.size());
    if (!rc)
        rc = AppendWidened(domain.wideFullName, Text(domain.fullName), domain.fullName.length);
    // The length is copied even when an append failed; the caller then frees the domain.
    domain.fullNameLength = domain.fullName.length;
    return rc;
}

// Walks to the end of the sibling chain, so children keep their creation order.
void LinkLastChild(CTable<log4x_dom>& domains, unsigned int parent, unsigned int child)
{
    unsigned char* link = &domains.slots[parent]->firstChild;
    while (*link)
        link = &domains.slots[*link]->nextSibling;
    *link = static_cast<unsigned char>(child);
}

// A new domain below the parent (0: top-level), with the parent's level.
log4x_rc CreateDomain(CModule& module, unsigned int parent, std::string_view part, unsigned int& created)
{
    unsigned int slot = 0;
    if (log4x_rc rc = TakeSlot(module.domains, slot))
        return rc;
    log4x_dom* domain = new (std::nothrow) log4x_dom;
    if (!domain)
        return LOG4X_NO_MEMORY;
    const log4x_dom* parentRecord = parent ? module.domains.slots[parent] : nullptr;
    if (log4x_rc rc = NameDomain(*domain, parentRecord, part)) {
        FreeDomain(domain);
        return rc;
    }
    domain->parent = static_cast<unsigned char>(parent);
    module.domains.slots[slot] = domain;
    // The record is stored in its slot before SetLevel is called with that slot; a top-level
    // domain starts at level 0.
    SetLevel(module, slot, parentRecord ? parentRecord->level : 0);
    if (parent)
        LinkLastChild(module.domains, parent, slot);
    created = slot;
    return LOG4X_OK;
}

// Level 3 for the domains of the sibling chain that starts at first and for
// their subtrees, except where a level was set explicitly.
void PropagateBelow(CModule& module, unsigned int first)
{
    // The recursion goes one call deeper per tree level; a manual domain keeps its level and
    // shields its whole subtree.
    for (unsigned int slot = first; slot; slot = module.domains.slots[slot]->nextSibling) {
        log4x_dom* domain = module.domains.slots[slot];
        if (domain->manual)
            continue;
        SetLevel(module, slot, PROPAGATED_LEVEL);
        PropagateBelow(module, domain->firstChild);
    }
}

} // namespace

log4x_rc log4x_open_domain(const char* name)
{
    if (!name)
        return LOG4X_BAD_ARGUMENT;
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // The current domain is cleared first, so a bad name or a failed creation leaves no domain
    // current.
    module.currentDomain = 0;
    std::vector<std::string_view> parts;
    if (!SplitName(name, parts))
        return LOG4X_BAD_DOMAIN_NAME;
    unsigned int current = 0;
    // Each part is found or created under the previous one, so opening "a.b.c" creates any missing
    // ancestors, each with its parent's level.
    for (std::string_view part : parts) {
        unsigned int next = FindChild(module, current, part);
        if (!next)
            if (log4x_rc rc = CreateDomain(module, current, part, next))
                return rc;
        current = next;
    }
    module.currentDomain = static_cast<unsigned char>(current);
    return LOG4X_OK;
}

// Read without taking the lock.
unsigned char log4x_current_domain(void)
{
    return Module().currentDomain;
}

log4x_rc log4x_propagate_level(void)
{
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // Only the current domain's subtree changes: the domain gets LOG4X_DETAIL and is marked
    // manual, and its descendants that are not manual follow it.
    const unsigned int current = module.currentDomain;
    if (current == 0) {
        log4x_diagnostic("__propagate_level failed, root-index is zero");
        return LOG4X_BAD_ARGUMENT;
    }
    SetLevel(module, current, PROPAGATED_LEVEL);
    module.domains.slots[current]->manual = 1;
    PropagateBelow(module, module.domains.slots[current]->firstChild);
    return LOG4X_OK;
}

log4x_rc log4x_is_level_enabled(int level)
{
    CModule& module = Module();
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    const unsigned int current = module.currentDomain;
    // Slots below CACHED_LEVELS are answered without the lock from the atomic cache; other slots
    // take the shared lock and read the domain, where a missing one counts as level 0. The answer
    // is 1 or 0 as a log4x_rc, so a cached level of 2 asked for 3 gives 0.
    if (current < CACHED_LEVELS)
        return module.levelCache[current].load(std::memory_order_relaxed) >= level;
    CShared shared(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    const log4x_dom* domain = At(module.domains, current);
    return (domain ? domain->level : 0) >= level;
}
