#include "rpc/xml/XMLObjectRegistry.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <new>
#include <vector>

#include <dlfcn.h>

#include "rpc/base/Format.h"

namespace ZorRpc {

// The registries that follow one registry: an open-addressed table of
// pointers that readers probe without a lock. A slot, once filled, keeps its
// registry; a full table is replaced by a larger copy and the old one kept,
// since a reader may still be probing it.
struct CAttributeRegistry::Children {
    explicit Children(std::size_t capacity) : mask(capacity - 1), slots(new std::atomic<const CAttributeRegistry*>[capacity])
    {
        for (std::size_t i = 0; i < capacity; ++i)
            slots[i].store(nullptr, std::memory_order_relaxed);
    }
    std::size_t Capacity() const { return mask + 1; }
    void Insert(const CAttributeRegistry* next)
    {
        std::size_t i = next->m_stepHash & mask;
        while (slots[i].load(std::memory_order_relaxed))
            i = (i + 1) & mask;
        slots[i].store(next, std::memory_order_release);
        ++count;
    }

    std::size_t mask;
    std::size_t count = 0;
    std::unique_ptr<std::atomic<const CAttributeRegistry*>[]> slots;
    std::unique_ptr<Children> replaced;
};

namespace {

// Guards the creation of shared registries and of tables.
std::mutex& GraphLock()
{
    static auto* lock = new std::mutex();  // never destroyed: objects may outlive static destruction
    return *lock;
}

std::size_t s_sharedRegistries = 0;  // under GraphLock

// Shared registries are never freed; taken one after the other from large
// blocks, the registries of a class lie next to each other, in the order in
// which its construction visits them.
void* AllocateShared(std::size_t size)
{
    constexpr std::size_t BLOCK = 64 * 1024;
    static char* s_next = nullptr;  // under GraphLock
    static std::size_t s_left = 0;
    if (s_left < size) {
        s_next = static_cast<char*>(std::aligned_alloc(alignof(CAttributeRegistry), BLOCK));
        if (!s_next)
            throw std::bad_alloc();
        s_left = BLOCK;
    }
    void* taken = s_next;
    s_next += size;
    s_left -= size;
    return taken;
}

// The length and three of the characters: cheap, and enough to tell the
// names of one class apart before they are compared.
std::uint32_t NameHash(const char* name)
{
    std::size_t length = strlen(name);
    if (length == 0)
        return 0;
    auto at = [name](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])); };
    return static_cast<std::uint32_t>(length) ^ (at(0) << 8) ^ (at(length / 2) << 16) ^ (at(length - 1) << 24);
}

bool IsAscii(const char* text)
{
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

// Two ASCII names equal ignoring case; towlower decides, as in the wide
// comparison, so that the program's locale has its say.
bool SameAsciiIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        if (*a != *b && std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    }
    return *a == *b;
}

} // namespace

// The caller's texts that lie in a loaded program image (literals, static
// tables) and so never change; what the program builds at run time (heap,
// stack) does not. Found before the graph's lock is taken, since dladdr takes
// the loader's lock.
struct CAttributeRegistry::ImageTexts {
    ImageTexts(const wchar_t* name, const XMLAttribute* attribute)
        : name(Resident(name)), defaultText(attribute && IsTextual(*attribute) ? Resident(attribute->m_default.text) : nullptr)
    {
    }
    static const wchar_t* Resident(const wchar_t* text)
    {
        Dl_info info;
        return text && dladdr(text, &info) != 0 ? text : nullptr;
    }

    const wchar_t* name;
    const wchar_t* defaultText;
};

CAttributeRegistry::CAttributeRegistry() : m_lookup(new CLookup()) {}

CAttributeRegistry::CAttributeRegistry(const CAttributeRegistry& before, const wchar_t* name, const XMLAttribute* attribute,
                                       const ImageTexts& images)
    : m_stepHash(StepHash(attribute)), m_imageName(images.name), m_imageDefault(images.defaultText),
      m_slots(before.m_slots + (attribute ? 1 : 0)), m_adds(attribute != nullptr), m_name(name),
      m_utf8Name(NarrowText(name, m_name.length())), m_before(&before)
{
    if (!attribute)
        return;
    m_attribute = *attribute;
    m_attribute.m_utf8Name = m_utf8Name.c_str();
    m_attribute.m_utf8Hash = NameHash(m_attribute.m_utf8Name);
    m_attribute.m_slot = before.m_slots;
    if (IsTextual(m_attribute) && m_attribute.m_default.text) {
        m_defaultText = m_attribute.m_default.text;
        m_attribute.m_default.text = m_defaultText.c_str();
    }
}

CAttributeRegistry::~CAttributeRegistry()
{
    delete m_lookup.load();
    delete m_following.load();
}

const CAttributeRegistry* CAttributeRegistry::Empty()
{
    static const CAttributeRegistry* empty = new CAttributeRegistry();  // the root of the shared graph
    return empty;
}

const CAttributeRegistry* CAttributeRegistry::FindAmongOthers(const wchar_t* name, const XMLAttribute* attribute,
                                                              std::size_t hash) const
{
    const CAttributeRegistry* first = m_firstFollowing.load(std::memory_order_acquire);
    if (!first || first->Takes(name, attribute))
        return first;
    const Children* children = m_following.load(std::memory_order_acquire);
    if (!children)
        return nullptr;
    for (std::size_t i = hash & children->mask;; i = (i + 1) & children->mask) {
        const CAttributeRegistry* next = children->slots[i].load(std::memory_order_acquire);
        if (!next || (next->m_stepHash == hash && next->Takes(name, attribute)))
            return next;
    }
}

void CAttributeRegistry::AddFollowing(const CAttributeRegistry* next) const
{
    if (!m_firstFollowing.load(std::memory_order_relaxed)) {
        m_firstFollowing.store(next, std::memory_order_release);
        return;
    }
    Children* children = m_following.load(std::memory_order_relaxed);
    // At most half full, so that a probe soon meets an empty slot.
    if (!children || (children->count + 1) * 2 > children->Capacity()) {
        auto* larger = new Children(children ? children->Capacity() * 2 : 4);
        if (children) {
            for (std::size_t i = 0; i < children->Capacity(); ++i) {
                if (const CAttributeRegistry* moved = children->slots[i].load(std::memory_order_relaxed))
                    larger->Insert(moved);
            }
            larger->replaced.reset(children);
        }
        m_following.store(larger, std::memory_order_release);
        children = larger;
    }
    children->Insert(next);
}

const CAttributeRegistry* CAttributeRegistry::FollowingAmongOthers(const wchar_t* name, const XMLAttribute* attribute) const
{
    std::size_t hash = StepHash(attribute);
    if (const CAttributeRegistry* next = FindAmongOthers(name, attribute, hash))
        return next;
    ImageTexts images(name, attribute);
    std::lock_guard<std::mutex> lock(GraphLock());
    if (const CAttributeRegistry* next = FindAmongOthers(name, attribute, hash))
        return next;
    if (s_sharedRegistries >= MAX_SHARED_REGISTRIES)
        return nullptr;
    ++s_sharedRegistries;
    auto* next = new (AllocateShared(sizeof(CAttributeRegistry))) CAttributeRegistry(*this, name, attribute, images);
    AddFollowing(next);
    return next;
}

std::unique_ptr<CAttributeRegistry> CAttributeRegistry::FollowingPrivately(const CAttributeRegistry& before,
                                                                           std::unique_ptr<CAttributeRegistry> ownedBefore,
                                                                           const wchar_t* name, const XMLAttribute* attribute)
{
    std::unique_ptr<CAttributeRegistry> next(new CAttributeRegistry(before, name, attribute, ImageTexts(name, attribute)));
    next->m_ownedBefore = std::move(ownedBefore);
    return next;
}

// The steps from the empty registry to this one, replayed into a new table.
const CAttributeRegistry::CLookup& CAttributeRegistry::BuildLookup() const
{
    std::lock_guard<std::mutex> lock(GraphLock());
    if (const CLookup* lookup = m_lookup.load(std::memory_order_acquire))
        return *lookup;
    std::vector<const CAttributeRegistry*> steps;
    for (const CAttributeRegistry* registry = this; registry->m_before; registry = registry->m_before)
        steps.push_back(registry);
    auto* lookup = new CLookup();
    lookup->table.reserve(m_slots);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // A name registered twice keeps its first entry.
        if ((*step)->m_adds)
            lookup->table.insert((*step)->m_name.c_str(), (*step)->m_attribute);
        else
            lookup->table.erase((*step)->m_name.c_str());
    }
    for (const auto& entry : lookup->table) {
        if (!lookup->primaryKey && entry.second.Has(XMLAttribute::PRIMARY_KEY))
            lookup->primaryKey = &entry.second;
        lookup->nameHashes.push_back(entry.second.m_utf8Hash);
        lookup->offsets.push_back(entry.second.m_offset);
    }
    m_lookup.store(lookup, std::memory_order_release);
    return *lookup;
}

const XMLAttribute* CAttributeRegistry::FindByOffset(std::ptrdiff_t offset) const
{
    const CLookup& lookup = Lookup();
    for (std::size_t i = 0; i < lookup.offsets.size(); ++i) {
        if (lookup.offsets[i] == offset)
            return &lookup.table.at(i).second;
    }
    return nullptr;
}

const XMLAttribute* CAttributeRegistry::FindUtf8(const char* name) const
{
    std::uint32_t hash = NameHash(name);
    const CLookup& lookup = Lookup();
    for (std::size_t i = 0; i < lookup.nameHashes.size(); ++i) {
        if (lookup.nameHashes[i] != hash)
            continue;
        const XMLAttribute& attribute = lookup.table.at(i).second;
        if (strcmp(attribute.m_utf8Name, name) == 0)
            return &attribute;
    }
    return nullptr;
}

const XMLAttribute* CAttributeRegistry::FindNoCase(const char* name) const
{
    bool ascii = IsAscii(name);
    wxString wide;
    for (const auto& entry : Attributes()) {
        const char* own = entry.second.m_utf8Name;
        if (ascii && IsAscii(own)) {
            if (SameAsciiIgnoringCase(own, name))
                return &entry.second;
            continue;
        }
        if (wide.empty())
            wide = wxString::FromUTF8(name);
        if (wide.IsSameAs(entry.first, false))
            return &entry.second;
    }
    return nullptr;
}

bool CAttributeRegistry::Contains(const wchar_t* name) const
{
    return Attributes().find(name) != nullptr;
}

} // namespace ZorRpc
