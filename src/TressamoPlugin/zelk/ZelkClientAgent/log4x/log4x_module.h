// The module-wide state of log4x and its records: the domain, appender type
// and appender instance tables (indexed by byte, grown to 2n+1 entries when
// their last free slot is taken), the level cache, the lock and the serial
// counter of handles. Every module that links the library has its own.
// Internal to log4x.
#pragma once

#include <atomic>
#include <mutex>

#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/log4x/log4x_lock.h"
#include "zelk/ZelkClientAgent/log4x/log4x_str.h"

// One reference of a domain to an appender instance: a circular doubly
// linked list, in the order of attachment.
struct log4x_appref {
    unsigned char slot = 0;
    log4x_appref* previous = nullptr;
    log4x_appref* next = nullptr;
};

struct log4x_dom {
    signed char level = 0;
    // 1 when the level was set explicitly; propagation leaves such a domain
    // and its subtree alone.
    unsigned char manual = 0;
    unsigned char firstChild = 0;
    unsigned char nextSibling = 0;
    unsigned char parent = 0;
    log4x_str name;
    log4x_str fullName;
    log4x_wstr wideFullName;
    unsigned int fullNameLength = 0;
    log4x_appref* apps = nullptr;
};

struct log4x_apptype {
    log4x_open_fn open = nullptr;
    log4x_close_fn close = nullptr;
    log4x_get_fn get = nullptr;
    log4x_set_fn set = nullptr;
    log4x_write_fn write = nullptr;
    log4x_write_fn writeWide = nullptr;
    unsigned int flags = 0;
    log4x_str name;
    void* reserved[2] = {nullptr, nullptr};
};

struct log4x_app {
    unsigned char type = 0;
    void* props = nullptr;
    unsigned int propsLength = 0;
    void* instance = nullptr;
    // Present when the type serialises writes.
    std::mutex* lock = nullptr;
    log4x_str name;
    log4x_handle handle = 0;
};

namespace Log4x {

constexpr unsigned int CACHED_LEVELS = 32;
// Indexes are bytes.
constexpr unsigned int TABLE_LIMIT = 255;
constexpr unsigned int INITIAL_TABLE_SIZE = 2;
constexpr log4x_handle FIRST_HANDLE = 0x1000000;
constexpr unsigned int SLOT_SHIFT = 24;
constexpr unsigned int SERIAL_MASK = 0xFFFFFF;

template <typename Record>
struct CTable {
    Record** slots = nullptr;
    unsigned int size = 0;
};

struct CModule {
    std::atomic<bool> initialised{false};
    // Read without the lock by the level check.
    std::atomic<unsigned char> currentDomain{0};
    CTable<log4x_dom> domains;
    CTable<log4x_apptype> types;
    CTable<log4x_app> apps;
    std::atomic<signed char> levelCache[CACHED_LEVELS] = {};
    CLock lock;
    unsigned int serial = 0;
};

// The module's state.
CModule& Module();

// The first free slot from index 1; when it is the table's last slot the
// table grows first, so that a free slot always follows the last one used.
// 0, 1 when the table cannot grow, 2 when memory runs out.
template <typename Record>
log4x_rc TakeSlot(CTable<Record>& table, unsigned int& slot);

// The record at the slot, null for an empty slot or one outside the table.
template <typename Record>
Record* At(const CTable<Record>& table, unsigned int slot)
{
    return slot < table.size ? table.slots[slot] : nullptr;
}

// Sets a domain's level and its cache entry.
void SetLevel(CModule& module, unsigned int domain, signed char level);

// The instance of a handle: 0, 3 for a malformed handle (below 0x1000000 or
// its slot outside the table), 10 for a stale one (empty slot, other serial).
log4x_rc FindAppender(const CModule& module, log4x_handle handle, log4x_app*& app);

void FreeDomain(log4x_dom* domain);

} // namespace Log4x
