/*
 * Builds and tears down the module's tables and resolves slots and handles in them. Each table is
 * a calloc'd array of record pointers where a null entry is a free slot. log4x_init and
 * log4x_deinit take the lock exclusively and set or clear the initialised flag, so the tables
 * exist while the flag is set. TakeSlot never hands out slot 0.
 */
#include "zelk/ZelkClientAgent/log4x/log4x_module.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "zelk/ZelkClientAgent/log4x/log4x_appender.h"

namespace Log4x {

namespace {

template <typename Record>
log4x_rc CreateTable(CTable<Record>& table)
{
    table.slots = static_cast<Record**>(std::calloc(INITIAL_TABLE_SIZE, sizeof(Record*)));
    // On failure the size stays 0, so At and the FreeAll loops see an empty table.
    table.size = table.slots ? INITIAL_TABLE_SIZE : 0;
    return table.slots ? LOG4X_OK : LOG4X_NO_MEMORY;
}

template <typename Record>
log4x_rc Grow(CTable<Record>& table)
{
    if (table.size >= TABLE_LIMIT)
        return LOG4X_TABLE_FULL;
    // Growth of 2n+1 capped at 255: from the initial 2 the sizes run 5, 11, 23, 47, 95, 191, then
    // 255.
    const unsigned int size = std::min(2 * table.size + 1, TABLE_LIMIT);
    Record** slots = static_cast<Record**>(std::calloc(size, sizeof(Record*)));
    if (!slots)
        return LOG4X_NO_MEMORY;
    // The new tail keeps calloc's zeros, so the added slots read as free.
    std::copy(table.slots, table.slots + table.size, slots);
    std::free(table.slots);
    table.slots = slots;
    table.size = size;
    return LOG4X_OK;
}

template <typename Record>
void FreeTable(CTable<Record>& table)
{
    std::free(table.slots);
    // Reset so that a later CreateTable or FreeTable starts from an empty table.
    table = CTable<Record>();
}

void FreeReferences(log4x_appref* first)
{
    if (!first)
        return;
    // Breaks the circle at the last element, so the walk ends on null instead of coming back to
    // first.
    first->previous->next = nullptr;
    while (first) {
        log4x_appref* next = first->next;
        delete first;
        first = next;
    }
}

void FreeAll(CModule& module)
{
    for (unsigned int slot = 0; slot < module.domains.size; ++slot)
        FreeDomain(module.domains.slots[slot]);
    for (unsigned int slot = 0; slot < module.apps.size; ++slot)
        if (log4x_app* app = module.apps.slots[slot])
            DestroyAppender(module, app);
    for (unsigned int slot = 0; slot < module.types.size; ++slot)
        DestroyType(module.types.slots[slot]);
    FreeTable(module.domains);
    FreeTable(module.apps);
    FreeTable(module.types);
    module.currentDomain = 0;
}

} // namespace

CModule& Module()
{
    static CModule module;
    return module;
}

template <typename Record>
log4x_rc TakeSlot(CTable<Record>& table, unsigned int& slot)
{
    // Starts at 1. The domain table's slot 0 holds the record made by log4x_init, and a handle
    // with slot 0 lies below FIRST_HANDLE, which FindAppender rejects.
    unsigned int free = 1;
    while (free < table.size && table.slots[free])
        ++free;
    if (free >= table.size)
        return LOG4X_TABLE_FULL;
    // Example: at size 2 with slot 1 empty, the table grows to 5 before 1 is returned.
    if (free == table.size - 1)
        if (log4x_rc rc = Grow(table))
            return rc;
    slot = free;
    return LOG4X_OK;
}

// Explicit instantiations, because the template is defined here but declared in the header.
template log4x_rc TakeSlot(CTable<log4x_dom>&, unsigned int&);
template log4x_rc TakeSlot(CTable<log4x_apptype>&, unsigned int&);
template log4x_rc TakeSlot(CTable<log4x_app>&, unsigned int&);

void SetLevel(CModule& module, unsigned int domain, signed char level)
{
    // No bounds check, so domain must index an occupied slot. Domains from 32 up have no cache
    // entry and keep their level only in the record.
    module.domains.slots[domain]->level = level;
    if (domain < CACHED_LEVELS)
        module.levelCache[domain].store(level, std::memory_order_relaxed);
}

log4x_rc FindAppender(const CModule& module, log4x_handle handle, log4x_app*& app)
{
    // Example: handle 0x3000007 gives slot 3. The whole handle, serial bits included, must then
    // equal the stored one, so an old handle to a reused slot is reported as stale.
    const unsigned int slot = handle >> SLOT_SHIFT;
    if (handle < FIRST_HANDLE || slot >= module.apps.size)
        return LOG4X_BAD_ARGUMENT;
    app = module.apps.slots[slot];
    return app && app->handle == handle ? LOG4X_OK : LOG4X_STALE_HANDLE;
}

void FreeDomain(log4x_dom* domain)
{
    if (!domain)
        return;
    FreeReferences(domain->apps);
    Free(domain->name);
    Free(domain->fullName);
    Free(domain->wideFullName);
    delete domain;
}

} // namespace Log4x

using namespace Log4x;

log4x_rc log4x_init(void)
{
    CModule& module = Module();
    CExclusive exclusive(module.lock);
    if (module.initialised)
        return LOG4X_ALREADY_INITIALISED;
    // Cleared on every init, because FreeAll leaves the cache untouched.
    for (auto& level : module.levelCache)
        level.store(0, std::memory_order_relaxed);
    module.currentDomain = 0;
    module.serial = 1;
    log4x_rc rc = CreateTable(module.domains);
    if (!rc)
        rc = CreateTable(module.types);
    if (!rc)
        rc = CreateTable(module.apps);
    if (!rc) {
        // Slot 0 gets a default domain record, which TakeSlot never hands out.
        module.domains.slots[0] = new (std::nothrow) log4x_dom;
        rc = module.domains.slots[0] ? LOG4X_OK : LOG4X_NO_MEMORY;
    }
    // Any failure frees whatever was built. FreeAll copes with tables left at size 0.
    if (rc) {
        FreeAll(module);
        return rc;
    }
    module.initialised = true;
    return LOG4X_OK;
}

log4x_rc log4x_deinit(void)
{
    CModule& module = Module();
    // Every other operation checks the flag again once it holds the lock, so
    // none uses what is freed here.
    CExclusive exclusive(module.lock);
    if (!module.initialised)
        return LOG4X_NOT_INITIALISED;
    // The flag drops before the tables are freed, while the exclusive lock is still held.
    module.initialised = false;
    FreeAll(module);
    return LOG4X_OK;
}
