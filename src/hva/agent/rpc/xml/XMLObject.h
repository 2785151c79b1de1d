// The base of every protocol, configuration, status and database-row object.
//
// A data class registers its attributes (XML name, member, value type, default,
// primary-key flag) in its constructor and appends its member child objects in
// the order they are written. From that registry the object reads itself from
// XML, writes itself as XML, stores and loads itself as a database row, copies
// and resets itself. Declaring a data class takes three steps:
//
//   class CThing : public XMLObject {
//   public:
//       CThing() { AddAttribute(L"count", &m_Count, 0, false); AddChild(&m_Part); }
//       const wchar_t* GetElementName() const override { return L"Thing"; }
//       ZOR_XML_INT(Count, m_Count)          // AttrCount, GetCount, SetCount,
//   private:                                 // SetCountNull, HasCount
//       int m_Count = 0;
//       CPart m_Part;
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <wx/buffer.h>
#include <wx/stream.h>
#include <wx/string.h>
#include <wx/txtstrm.h>
#include <wx/wxsqlite3.h>

#include "platform/WinTypes.h"
#include "rpc/base/Export.h"
#include "rpc/base/HashMap.h"
#include "rpc/base/SecureString.h"

namespace ZorRpc {

// Attribute value types; the numbers are part of the EnumAttributes interface.
enum _PrimitiveType {
    ptBuffer = 0,        // wxMemoryBuffer
    ptBool = 1,          // bool
    ptInt = 2,           // int (32 bits)
    ptInt64 = 3,         // std::int64_t
    ptString = 4,        // wxString
    ptSecureString = 5,  // wxSecureString
};

class XMLObject;
class CAttributeRegistry;

// One registry entry: an attribute's value type, default, key flag and where
// its value lives in the object. An entry serves every object of its class
// (the registry is shared, see XMLObjectRegistry.h); each object keeps the
// null and parsed marks of its own values.
class ZORRPC_API XMLAttribute {
public:
    enum _Flags : unsigned { HAS_DEFAULT = 1, PRIMARY_KEY = 4 };
    union Default {
        bool b;
        int i;
        std::int64_t i64;
        const wchar_t* text;  // the two string types; null for none
    };

    // The offset is the member's address less the object's.
    XMLAttribute(int type, std::ptrdiff_t offset, unsigned flags, Default value)
        : m_offset(offset), m_default(value), m_type(type), m_flags(flags)
    {
    }

    int Type() const { return m_type; }
    bool Has(unsigned flag) const { return (m_flags & flag) != 0; }
    std::ptrdiff_t Offset() const { return m_offset; }
    // Where the object's marks of this attribute are kept.
    unsigned Slot() const { return m_slot; }
    void* Field(XMLObject& object) const
    {
        return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(&object) + static_cast<std::uintptr_t>(m_offset));
    }
    const void* Field(const XMLObject& object) const { return Field(const_cast<XMLObject&>(object)); }
    // The XML name in UTF-8, as the parser gives names.
    const char* Utf8Name() const { return m_utf8Name; }

    // Sets the value back to the default (the marks are the object's).
    void SetToDefault(void* field) const;
    // True when the writer leaves the attribute out (it equals its default or is empty).
    bool IsSkippedInXML(const void* field) const;

private:
    friend class CAttributeRegistry;

    std::ptrdiff_t m_offset;
    Default m_default;
    int m_type;  // a _PrimitiveType; kept as int so that a bad value can be reported
    unsigned m_flags;
    unsigned m_slot = 0;
    std::uint32_t m_utf8Hash = 0;  // spares most lookups a visit to the name
    const char* m_utf8Name = nullptr;
};

// The null and parsed marks of an object's attributes, by registration slot.
class ZORRPC_API CAttributeStates {
public:
    bool IsNull(unsigned slot) const { return (Word(slot, NULL_WORD) >> (slot % 64)) & 1; }
    bool WasParsed(unsigned slot) const { return (Word(slot, PARSED_WORD) >> (slot % 64)) & 1; }
    void SetNull(unsigned slot, bool isNull) { Put(slot, NULL_WORD, isNull); }
    void Set(unsigned slot, bool isNull, bool wasParsed)
    {
        Put(slot, NULL_WORD, isNull);
        Put(slot, PARSED_WORD, wasParsed);
    }
    // A new slot, the one after the last: null and unparsed, as every slot
    // starts, so only a slot that opens a further block needs work.
    void Register(unsigned slot)
    {
        if (slot >= 64 && slot % 64 == 0)
            Grow(slot / 64);
    }
    // The slots below the count null and unparsed.
    void Reset(unsigned slots);

private:
    static constexpr unsigned NULL_WORD = 0, PARSED_WORD = 1;

    void Grow(unsigned blocks);

    std::uint64_t Word(unsigned slot, unsigned which) const
    {
        return slot < 64 ? m_first[which] : m_more[(slot / 64 - 1) * 2 + which];
    }
    void Put(unsigned slot, unsigned which, bool on)
    {
        std::uint64_t& word = slot < 64 ? m_first[which] : m_more[(slot / 64 - 1) * 2 + which];
        std::uint64_t bit = std::uint64_t(1) << (slot % 64);
        word = on ? (word | bit) : (word & ~bit);
    }

    // Slots 0 to 63 (almost every class) need no allocation; further blocks
    // of 64 follow in m_more, two words each.
    std::uint64_t m_first[2] = {~std::uint64_t(0), 0};
    std::unique_ptr<std::uint64_t[]> m_more;
};

// An ordered list of object pointers that may own its objects.
class ZORRPC_API XMLObjectPtrList {
public:
    using iterator = std::vector<XMLObject*>::iterator;
    using const_iterator = std::vector<XMLObject*>::const_iterator;

    XMLObjectPtrList() = default;
    XMLObjectPtrList(const XMLObjectPtrList&) = delete;
    XMLObjectPtrList& operator=(const XMLObjectPtrList&) = delete;
    ~XMLObjectPtrList();

    // When owning, removing an object deletes it.
    void DeleteContents(bool owning) { m_owning = owning; }
    bool GetDeleteContents() const { return m_owning; }

    size_t GetCount() const { return m_items.size(); }
    size_t size() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    XMLObject* Item(size_t index) const { return m_items[index]; }
    XMLObject* operator[](size_t index) const { return m_items[index]; }
    XMLObject* GetFirst() const { return m_items.empty() ? nullptr : m_items.front(); }
    XMLObject* GetLast() const { return m_items.empty() ? nullptr : m_items.back(); }
    // Index of the object, or -1.
    int IndexOf(const XMLObject* object) const;
    bool Contains(const XMLObject* object) const { return IndexOf(object) >= 0; }

    void Append(XMLObject* object)
    {
        // Objects have a few children: room for them at once rather than growing one by one.
        if (m_items.empty())
            m_items.reserve(4);
        m_items.push_back(object);
    }
    void Insert(size_t index, XMLObject* object);
    // Removes the object (deleting it when owning); false when it is not in the list.
    bool DeleteObject(XMLObject* object);
    // Removes the object at the index (deleting it when owning).
    void DeleteNode(size_t index);
    // Removes the object without deleting it; false when it is not in the list.
    bool Detach(XMLObject* object);
    // Removes every object (deleting them when owning).
    void Clear();

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    std::vector<XMLObject*> m_items;
    bool m_owning = false;
};

// A prepared statement that knows its database, so that an insert can read the
// new row id of its connection.
class ZORRPC_API CSqlStatement : public wxSQLite3Statement {
public:
    CSqlStatement(wxSQLite3Database& database, const wxString& sql)
        : wxSQLite3Statement(database.PrepareStatement(sql)), m_database(&database) {}
    wxSQLite3Database& Database() const { return *m_database; }

private:
    wxSQLite3Database* m_database;
};

class ZORRPC_API XMLObject {
public:
    using AttributeCallback = bool (*)(const XMLObject* object, const wchar_t* name, _PrimitiveType type,
                                       const void* field, void* user);
    using ChildCallback = bool (*)(const XMLObject* parent, const XMLObject* child, void* user);

    XMLObject();
    XMLObject(bool keepCharacterData, bool strict);
    // A copy would not register its own members: data classes copy with CopyFrom.
    XMLObject(const XMLObject&) = delete;
    XMLObject& operator=(const XMLObject& other) { return CopyFrom(other); }
    virtual ~XMLObject();

    virtual void AddChild(XMLObject* child);
    // Visits the attributes in registry order; false when a callback returned false.
    virtual bool EnumAttributes(AttributeCallback callback, void* user) const;
    virtual bool EnumChildObjects(ChildCallback callback, void* user) const;
    virtual const wchar_t* GetElementName() const;
    virtual bool HasChildElements() const;
    virtual bool IsCollection() const;
    virtual void PrintAttributes(wxTextOutputStream& stream) const;
    virtual void PrintChildElements(wxTextOutputStream& stream, unsigned level) const;
    virtual void SetToDefaults();
    virtual wxTextOutputStream& ToXML(wxTextOutputStream& stream, unsigned level = 0) const;
    // UTF-8 with CR LF line ends, written without plain copies of secrets.
    virtual wxOutputStream& ToXML(wxOutputStream& stream, unsigned level = 0) const;

    virtual wxString GetSQLDeleteStatement(const wchar_t* schema = nullptr) const;
    virtual wxString GetSQLInsertStatement(const wchar_t* schema = nullptr) const;
    virtual wxString GetSQLLoadStatement(const wchar_t* schema = nullptr) const;
    virtual wxString GetSQLUpdateStatement(const wchar_t* schema = nullptr) const;
    virtual int SQLDelete(CSqlStatement& statement) const;
    virtual int SQLDelete(wxSQLite3Database& database, const wchar_t* schema) const;
    virtual int SQLInsert(CSqlStatement& statement);
    virtual int SQLInsert(wxSQLite3Database& database, const wchar_t* schema);
    virtual bool SQLLoad(wxSQLite3ResultSet& row);
    virtual bool SQLLoad(wxSQLite3Database& database, const wchar_t* schema);
    virtual int SQLUpdate(CSqlStatement& statement) const;
    virtual int SQLUpdate(wxSQLite3Database& database, const wchar_t* schema) const;

    // 0: success (also for an empty document or a root element of another name,
    // see ElementWasParsed); 1: no parser; otherwise the parser's error code.
    int FromXML(wxInputStream& stream);
    int FromXML(const wxString& text);
    // Copies by writing the other object and reading the text back.
    XMLObject& CopyFrom(const XMLObject& other);
    // The object as XML text (CR LF line ends).
    wxString toString() const;

    bool ElementWasParsed() const { return m_elementParsed; }
    const wxString& GetCharacterData() const;
    XMLObject* GetParent() const { return m_parent; }
    bool IsStrict() const { return m_strict; }
    bool AttributeWasParsed(const void* field) const;

    static bool Parse(const wxString& text, int& value);
    static bool Parse(const wxString& text, std::int64_t& value);
    static bool Parse(const wxString& text, bool& value);
    static bool Parse(const wxString& text, wxString& value);
    static bool Parse(const wxString& text, wxSecureString& value);
    static bool Parse(const wxString& text, wxMemoryBuffer& value);
    static bool Parse(const wxString& text, ZorPlatform::GUID& value);

    static wxString QuoteAttribute(const wxString& text) { return QuoteString(text, false); }
    static wxString QuoteCharData(const wxString& text) { return QuoteString(text, true); }

protected:
    // Registration. Names are literals as a rule: the registry that the
    // class's objects share keeps copies of its texts and compares a literal
    // by its address.
    void AddAttribute(const wchar_t* name, wxMemoryBuffer* field);
    void AddAttribute(const wchar_t* name, bool* field);
    void AddAttribute(const wchar_t* name, bool* field, bool defaultValue);
    void AddAttribute(const wchar_t* name, int* field);
    void AddAttribute(const wchar_t* name, int* field, int defaultValue, bool primaryKey);
    void AddAttribute(const wchar_t* name, std::int64_t* field);
    void AddAttribute(const wchar_t* name, std::int64_t* field, std::int64_t defaultValue, bool primaryKey);
    void AddAttribute(const wchar_t* name, wxString* field, const wchar_t* defaultValue);
    void AddAttribute(const wchar_t* name, wxSecureString* field);
    // Gives an inherited int attribute another name (a row class's own key column).
    void ReplaceAttribute(const wchar_t* oldName, const wchar_t* newName, int* field, int defaultValue, bool primaryKey);

    wxString GetAttributeName(const void* field) const;
    // With true: back to the default, null and unparsed. With false: not null.
    void SetAttributeNull(const void* field, bool isNull);

    virtual void BeforePrint() const;
    virtual void DeleteChildren();
    virtual XMLObject* ElementNameMatches(const wxString& name);
    virtual bool EndAttributes();
    virtual bool EndElement();
    virtual XMLObject* FindChildElement(const wxString& name);
    virtual void OnUnhandledAttribute(const wxString& name, const wxString& value);
    virtual void OnUnhandledChildElement(const wxString& name);
    // One attribute of the element being read, its name and value in UTF-8 as
    // the parser gives them: a registered attribute's value is converted
    // straight into its member.
    virtual bool SetAttribute(const char* name, const char* value);

    static wxString QuoteString(const wxString& text, bool characterData);
    bool HasAttributes() const;
    // The element's text, for classes that give it a meaning of their own.
    wxString& CharacterData();
    // Compares element or attribute names by this object's strictness.
    bool NamesMatch(const wxString& a, const wchar_t* b) const;

    XMLObjectPtrList m_children;

private:
    friend class CXMLReader;

    // Where a member lies: its address less the object's.
    std::ptrdiff_t OffsetOf(const void* field) const
    {
        return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(field) - reinterpret_cast<std::uintptr_t>(this));
    }
    // Moves on to the registry that follows when the attribute is added (null:
    // when the name is removed).
    void Follow(const wchar_t* name, const XMLAttribute* attribute);
    const XMLAttribute* FindByField(const void* field) const;
    const XMLAttribute* FindForReading(const char* name) const;
    // Back to the default value: null and unparsed.
    void ResetAttribute(const XMLAttribute& attribute);
    // The outcome of reading a value: parsed and not null, or null and unparsed.
    void MarkRead(const XMLAttribute& attribute, bool ok) { m_states.Set(attribute.Slot(), !ok, ok); }
    bool IsNull(const XMLAttribute& attribute) const { return m_states.IsNull(attribute.Slot()); }
    wxString TableName(const wchar_t* schema) const;
    void BindForWrite(wxSQLite3Statement& statement, bool includeKey, const wchar_t* context, bool& keyBoundNull) const;
    // What CopyFrom reads back: one document, so a list keeps its own element.
    void WriteCopyText(wxOutputStream& stream) const;

protected:
    // The element with its attributes, children and character data.
    void WriteElement(wxTextOutputStream& stream, unsigned level) const;

private:
    // Shared with every object of the class, or this object's own (see
    // XMLObjectRegistry.h), which m_privateRegistry then holds.
    const CAttributeRegistry* m_registry;
    std::unique_ptr<CAttributeRegistry> m_privateRegistry;
    CAttributeStates m_states;
    // Only objects that keep their element's text have one.
    std::unique_ptr<wxString> m_characterData;
    XMLObject* m_parent = nullptr;
    bool m_keepCharacterData;
    bool m_strict;
    bool m_elementParsed = false;
};

// A list of objects of one class, created by the list while reading or loading
// and owned by it.
class ZORRPC_API XMLObjectList : public XMLObject {
public:
    ~XMLObjectList() override;

    XMLObjectPtrList& Children() { return m_children; }
    const XMLObjectPtrList& Children() const { return m_children; }
    size_t GetCount() const { return m_children.GetCount(); }
    bool IsUnwrapped() const { return m_unwrapped; }
    unsigned GetMaximum() const { return m_maximum; }

    void DeleteChildren() override;
    bool IsCollection() const override;
    void SetToDefaults() override;
    // Nothing when empty; an unwrapped list without attributes writes only its items.
    using XMLObject::ToXML;
    wxTextOutputStream& ToXML(wxTextOutputStream& stream, unsigned level = 0) const override;

    // The statement forms apply to every item on the same statement.
    int SQLDelete(CSqlStatement& statement) const override;
    int SQLInsert(CSqlStatement& statement) override;
    bool SQLLoad(wxSQLite3ResultSet& rows) override;
    int SQLUpdate(CSqlStatement& statement) const override;
    // The database forms prepare one statement and reuse it for every item.
    using XMLObject::SQLDelete;
    using XMLObject::SQLInsert;
    using XMLObject::SQLLoad;
    using XMLObject::SQLUpdate;
    virtual int SQLDelete(wxSQLite3Database& database) const;
    virtual int SQLInsert(wxSQLite3Database& database);
    virtual bool SQLLoad(wxSQLite3Database& database);
    virtual int SQLUpdate(wxSQLite3Database& database) const;

    virtual const wchar_t* ChildElementName() const = 0;
    virtual XMLObject* CreateListElement() const = 0;

protected:
    XMLObjectList();
    XMLObjectList(bool strict, bool unwrapped);
    void SetMaximum(unsigned maximum) { m_maximum = maximum; }

    XMLObject* ElementNameMatches(const wxString& name) override;

private:
    bool WritesNothing() const;
    template <typename Operation>
    int ForEachItem(Operation operation) const;

    bool m_unwrapped;
    unsigned m_maximum = 0;
};

// A list whose items are of class Item, with typed access; concrete lists give
// their element names.
template <typename Item>
class XMLTypedList : public XMLObjectList {
public:
    Item* Get(size_t index) const { return static_cast<Item*>(m_children.Item(index)); }
    Item* GetFirst() const { return static_cast<Item*>(m_children.GetFirst()); }
    Item* GetLast() const { return static_cast<Item*>(m_children.GetLast()); }
    void Append(Item* item) { AddChild(item); }

    template <typename Object, typename List>
    class basic_iterator {
    public:
        basic_iterator(List it) : m_it(it) {}
        Object* operator*() const { return static_cast<Object*>(*m_it); }
        basic_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator!=(const basic_iterator& other) const { return m_it != other.m_it; }
        bool operator==(const basic_iterator& other) const { return m_it == other.m_it; }

    private:
        List m_it;
    };
    using iterator = basic_iterator<Item, XMLObjectPtrList::iterator>;
    using const_iterator = basic_iterator<const Item, XMLObjectPtrList::const_iterator>;
    iterator begin() { return iterator(m_children.begin()); }
    iterator end() { return iterator(m_children.end()); }
    const_iterator begin() const { return const_iterator(m_children.begin()); }
    const_iterator end() const { return const_iterator(m_children.end()); }

    // Items that need constructor arguments (an owner) are created by the
    // concrete list, which overrides this.
    XMLObject* CreateListElement() const override
    {
        if constexpr (std::is_default_constructible<Item>::value)
            return new Item();
        else
            return nullptr;
    }

protected:
    XMLTypedList() = default;
    XMLTypedList(bool strict, bool unwrapped) : XMLObjectList(strict, unwrapped) {}
};

// A concrete list whose element names are the static ElementName of the list
// class and of its item class, copied by serialisation:
//
//   class CThings : public XMLNamedList<CThings, CThing> {
//   public:
//       CThings() : XMLNamedList(false, true) {}   // lenient, unwrapped
//       static const wchar_t* ElementName() { return L"Things"; }
//   };
template <typename List, typename Item>
class XMLNamedList : public XMLTypedList<Item> {
public:
    XMLNamedList(const XMLNamedList& other) : XMLNamedList(other.IsStrict(), other.IsUnwrapped())
    {
        this->SetMaximum(other.GetMaximum());
        this->CopyFrom(other);
    }
    XMLNamedList& operator=(const XMLNamedList& other)
    {
        this->CopyFrom(other);
        return *this;
    }

    const wchar_t* GetElementName() const override { return List::ElementName(); }
    const wchar_t* ChildElementName() const override { return Item::ElementName(); }

protected:
    explicit XMLNamedList(bool strict = true, bool unwrapped = false) : XMLTypedList<Item>(strict, unwrapped) {}
};

} // namespace ZorRpc

// Copy construction for a data class: a new object registers its attributes,
// then takes the other's contents (by serialisation). Classes with state beyond
// their attributes and children write their own.
#define ZOR_XML_COPYABLE(Class)                                                   \
    Class(const Class& other) : Class() { CopyFrom(other); }                      \
    Class& operator=(const Class& other)                                          \
    {                                                                             \
        CopyFrom(other);                                                          \
        return *this;                                                             \
    }

// The five accessors of an attribute: AttrX (its XML name), GetX, SetX (clears the
// null mark), SetXNull (with a bool) and HasX (the value came from XML or a row).
#define ZOR_XML_COMMON_ACCESSORS(Name, member)                                   \
    wxString Attr##Name() const { return GetAttributeName(&member); }             \
    void Set##Name##Null(bool isNull) { SetAttributeNull(&member, isNull); }      \
    bool Has##Name() const { return AttributeWasParsed(&member); }

#define ZOR_XML_VALUE_ACCESSORS(Name, member, Type)                              \
    ZOR_XML_COMMON_ACCESSORS(Name, member)                                        \
    Type Get##Name() const { return member; }                                     \
    void Set##Name(Type value)                                                    \
    {                                                                             \
        member = value;                                                           \
        SetAttributeNull(&member, false);                                         \
    }

#define ZOR_XML_BOOL(Name, member) ZOR_XML_VALUE_ACCESSORS(Name, member, bool)
#define ZOR_XML_INT(Name, member) ZOR_XML_VALUE_ACCESSORS(Name, member, int)
#define ZOR_XML_INT64(Name, member) ZOR_XML_VALUE_ACCESSORS(Name, member, std::int64_t)

// An enumeration carried as an int attribute.
#define ZOR_XML_ENUM(Name, member, Enum)                                          \
    ZOR_XML_COMMON_ACCESSORS(Name, member)                                        \
    Enum Get##Name() const { return static_cast<Enum>(member); }                  \
    void Set##Name(Enum value)                                                    \
    {                                                                             \
        member = static_cast<int>(value);                                         \
        SetAttributeNull(&member, false);                                         \
    }

// Strings also take wide C strings and UTF-8 C strings.
#define ZOR_XML_STRING(Name, member)                                              \
    ZOR_XML_COMMON_ACCESSORS(Name, member)                                        \
    const wxString& Get##Name() const { return member; }                          \
    void Set##Name(const wxString& value)                                         \
    {                                                                             \
        member = value;                                                           \
        SetAttributeNull(&member, false);                                         \
    }                                                                             \
    void Set##Name(const wchar_t* value) { Set##Name(wxString(value)); }          \
    void Set##Name(const char* utf8) { Set##Name(wxString::FromUTF8(utf8)); }

#define ZOR_XML_SECURE(Name, member)                                              \
    ZOR_XML_COMMON_ACCESSORS(Name, member)                                        \
    const wxSecureString& Get##Name() const { return member; }                    \
    void Set##Name(const wxSecureString& value)                                   \
    {                                                                             \
        member = value;                                                           \
        SetAttributeNull(&member, false);                                         \
    }                                                                             \
    void Set##Name(const wchar_t* value)                                          \
    {                                                                             \
        member.assign(value);                                                     \
        SetAttributeNull(&member, false);                                         \
    }                                                                             \
    void Set##Name(const char* value)                                             \
    {                                                                             \
        member.assign(value);                                                     \
        SetAttributeNull(&member, false);                                         \
    }

#define ZOR_XML_BUFFER(Name, member)                                              \
    ZOR_XML_COMMON_ACCESSORS(Name, member)                                        \
    const wxMemoryBuffer& Get##Name() const { return member; }                    \
    void Set##Name(const wxMemoryBuffer& value)                                   \
    {                                                                             \
        member = value;                                                           \
        SetAttributeNull(&member, false);                                         \
    }

// The element name of a data class: the static ElementName and the virtual
// GetElementName give the same text.
#define ZOR_XML_ELEMENT(name)                                                     \
    static const wchar_t* ElementName() { return name; }                          \
    const wchar_t* GetElementName() const override { return ElementName(); }

// The element names of a list whose items declare theirs with ZOR_XML_ELEMENT.
#define ZOR_XML_LIST_ELEMENTS(name, Item)                                         \
    ZOR_XML_ELEMENT(name)                                                         \
    const wchar_t* ChildElementName() const override { return Item::ElementName(); }
