// The attribute registries of the data classes, shared by their objects.
//
// A data class registers its attributes in its constructor, one AddAttribute
// call each, and every object of the class ends with the same registry. So the
// registries live in one graph that all objects share: a registry knows the
// registries that follow it when a given attribute is added or a name removed,
// and an object's construction walks that graph, creating a registry only the
// first time any object takes that step. An entry says where its value lives
// as an offset from the object, so one entry serves every object of a class;
// the object keeps only its values and their null and parsed marks.
//
// A registry's table, in the wxWidgets 2.8 iteration order, is built the first
// time it is read. The graph only grows: a registry, once published, is never
// changed or freed, so it is read without locks; new registries and tables are
// made under one lock. When the graph holds MAX_SHARED_REGISTRIES (names or
// fields that differ from object to object could otherwise grow it without
// end), further objects go on with registries of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "rpc/base/HashMap.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class alignas(64) CAttributeRegistry {
public:
    // The entries in iteration order, keyed by their XML names.
    using Table = CWx28SmallMap<const wchar_t*, XMLAttribute, Wx28CStringHasher, Wx28CStringEqual>;

    static constexpr std::size_t MAX_SHARED_REGISTRIES = 8192;

    CAttributeRegistry(const CAttributeRegistry&) = delete;
    CAttributeRegistry& operator=(const CAttributeRegistry&) = delete;
    ~CAttributeRegistry();

    // The registry of an object that has registered nothing.
    static const CAttributeRegistry* Empty();

    // The shared registry that follows this one when the attribute is
    // registered under the name (attribute null: when the name is removed);
    // null when the shared graph is full. Every registration of every object
    // comes here, so the usual case, a registry followed by one other only,
    // is answered inline.
    const CAttributeRegistry* Following(const wchar_t* name, const XMLAttribute* attribute) const
    {
        const CAttributeRegistry* first = m_firstFollowing.load(std::memory_order_acquire);
        if (first && first->Takes(name, attribute))
            return first;
        return FollowingAmongOthers(name, attribute);
    }
    // The same step into a registry of one object alone, which owns the
    // private registries before it.
    static std::unique_ptr<CAttributeRegistry> FollowingPrivately(const CAttributeRegistry& before,
                                                                  std::unique_ptr<CAttributeRegistry> ownedBefore,
                                                                  const wchar_t* name, const XMLAttribute* attribute);

    const Table& Attributes() const { return Lookup().table; }
    // Registration slots used so far: an object keeps the marks of each.
    unsigned Slots() const { return m_slots; }

    const XMLAttribute* FindByOffset(std::ptrdiff_t offset) const;
    // By the exact name, as the parser gives it.
    const XMLAttribute* FindUtf8(const char* name) const;
    // The first entry whose name equals the name ignoring case, character by
    // character as towlower has it.
    const XMLAttribute* FindNoCase(const char* name) const;
    bool Contains(const wchar_t* name) const;
    const XMLAttribute* PrimaryKey() const { return Lookup().primaryKey; }

private:
    struct Children;
    struct ImageTexts;

    CAttributeRegistry();
    CAttributeRegistry(const CAttributeRegistry& before, const wchar_t* name, const XMLAttribute* attribute,
                       const ImageTexts& images);

    // Where a registry is kept among the others that follow the same one.
    // Siblings seldom share both the member and the type; the name is left
    // out, as reading it would cost more than a rare collision.
    static std::size_t StepHash(const XMLAttribute* attribute)
    {
        if (!attribute)
            return 0;
        std::size_t hash = static_cast<std::size_t>(attribute->m_offset) * 0x9E3779B97F4A7C15ull + static_cast<std::size_t>(attribute->m_type);
        return hash ^ (hash >> 29);
    }
    static bool SameText(const wchar_t* a, const wchar_t* b)
    {
        while (*a && *a == *b) {
            ++a;
            ++b;
        }
        return *a == *b;
    }
    // A text that the registry keeps (null for none) matches the caller's by
    // the address of an image-resident original, or else by content.
    static bool SameText(const wchar_t* own, const wchar_t* image, const wchar_t* text)
    {
        if (image && text == image)
            return true;
        if (!own || !text)
            return own == text;
        return SameText(own, text);
    }
    static bool IsTextual(const XMLAttribute& attribute)
    {
        return attribute.m_type == ptString || attribute.m_type == ptSecureString;
    }
    // True when this registry's step is that registration (or removal).
    bool Takes(const wchar_t* name, const XMLAttribute* attribute) const
    {
        if (m_adds != (attribute != nullptr))
            return false;
        if (attribute && !SameDeclaration(*attribute))
            return false;
        // The copy of the name lies beyond the first cache line: read only when needed.
        return (m_imageName && name == m_imageName) || SameText(m_name.c_str(), name);
    }
    bool SameDeclaration(const XMLAttribute& attribute) const
    {
        const XMLAttribute& own = m_attribute;
        if (own.m_type != attribute.m_type || own.m_offset != attribute.m_offset || own.m_flags != attribute.m_flags)
            return false;
        if (IsTextual(own))
            return SameText(own.m_default.text, m_imageDefault, attribute.m_default.text);
        if (own.m_type == ptBool)
            return own.m_default.b == attribute.m_default.b;
        if (own.m_type == ptInt)
            return own.m_default.i == attribute.m_default.i;
        return own.m_type != ptInt64 || own.m_default.i64 == attribute.m_default.i64;
    }
    const CAttributeRegistry* FollowingAmongOthers(const wchar_t* name, const XMLAttribute* attribute) const;
    const CAttributeRegistry* FindAmongOthers(const wchar_t* name, const XMLAttribute* attribute, std::size_t hash) const;
    void AddFollowing(const CAttributeRegistry* next) const;
    // The table, its primary key and, in its order, what lookups by name or
    // member compare, kept together so that a lookup visits one entry only.
    struct CLookup {
        Table table;
        const XMLAttribute* primaryKey = nullptr;
        std::vector<std::uint32_t> nameHashes;
        std::vector<std::ptrdiff_t> offsets;
    };
    const CLookup& Lookup() const
    {
        const CLookup* lookup = m_lookup.load(std::memory_order_acquire);
        return lookup ? *lookup : BuildLookup();
    }
    const CLookup& BuildLookup() const;

    // The step from the registry before: the attribute it adds under the name,
    // or (without m_adds) the name it removes. Every registration of every
    // object compares it, so what that needs comes first, within the first
    // cache line (the class is aligned to one). The texts are copies, as the
    // caller's may not live as long as the registry; the caller's addresses
    // are kept too when they lie in a loaded program image (literals), whose
    // texts never change, so that a registration can be matched by address.
    std::size_t m_stepHash = 0;
    // The first registry that followed this one, then the others.
    mutable std::atomic<const CAttributeRegistry*> m_firstFollowing{nullptr};
    const wchar_t* m_imageName = nullptr;
    const wchar_t* m_imageDefault = nullptr;
    unsigned m_slots = 0;
    bool m_adds = false;
    XMLAttribute m_attribute{ptBuffer, 0, 0, {}};
    mutable std::atomic<Children*> m_following{nullptr};
    std::wstring m_name;
    std::string m_utf8Name;
    std::wstring m_defaultText;

    const CAttributeRegistry* m_before = nullptr;
    std::unique_ptr<CAttributeRegistry> m_ownedBefore;  // private registries only
    mutable std::atomic<const CLookup*> m_lookup{nullptr};
};

} // namespace ZorRpc
