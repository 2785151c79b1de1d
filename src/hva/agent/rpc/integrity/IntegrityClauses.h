// The parts of an entity set that select entities and name what is recorded of
// them: include and exclude clauses with their key patterns and features, and
// the attribute list. Which features and attributes are allowed comes from the
// owning entity set, so every object here holds a reference to it and must not
// outlive it.
#pragma once

#include "rpc/base/HashMap.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class CEntitySet;

class ZORRPC_API CKey : public XMLObject {
public:
    CKey();
    CKey& operator=(const CKey& other);
    static const wchar_t* ElementName() { return L"Key"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    ZOR_XML_STRING(Pattern, m_Pattern)

private:
    wxString m_Pattern;
};

// Lenient; the keys may stand directly in the clause.
class ZORRPC_API CKeys : public XMLNamedList<CKeys, CKey> {
public:
    CKeys() : XMLNamedList(false, true) {}
    static const wchar_t* ElementName() { return L"Keys"; }
};

// A clause: a key pattern, further "Key" patterns, and features, which are extra
// attributes whose names the owning set allows. Other names are kept as
// unsupported or unknown and written back with that mark.
class ZORRPC_API CIncludeOrExclude : public XMLObject {
public:
    ZOR_XML_STRING(Key, m_Key)
    // "true" or "false" in any case; anything else means the platform's default.
    ZOR_XML_STRING(CaseSensitive, m_CaseSensitive)

    // Feature names as read, with their values.
    const MapStringToString& GetFeatures() const { return m_Features; }
    const WxStringSet& GetUnknownFeatures() const { return m_UnknownFeatures; }
    const WxStringSet& GetUnsupportedFeatures() const { return m_UnsupportedFeatures; }

    bool HasChildElements() const override;
    void PrintAttributes(wxTextOutputStream& stream) const override;
    void SetToDefaults() override;

    CKeys m_Keys;

protected:
    explicit CIncludeOrExclude(const CEntitySet& entitySet);
    void OnUnhandledAttribute(const wxString& name, const wxString& value) override;

private:
    wxString m_Key;
    wxString m_CaseSensitive;
    WxStringSet m_AllowedFeatures;  // lower case; filled when first needed
    MapStringToString m_Features;
    WxStringSet m_UnknownFeatures;
    WxStringSet m_UnsupportedFeatures;
    const CEntitySet& m_EntitySet;
};

class ZORRPC_API CInclude : public CIncludeOrExclude {
public:
    explicit CInclude(const CEntitySet& entitySet) : CIncludeOrExclude(entitySet) {}
    static const wchar_t* ElementName() { return L"Include"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
};

class ZORRPC_API CExclude : public CIncludeOrExclude {
public:
    explicit CExclude(const CEntitySet& entitySet) : CIncludeOrExclude(entitySet) {}
    static const wchar_t* ElementName() { return L"Exclude"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
};

// Lenient, unwrapped clause lists that give their owning set to every clause
// they create; a copy keeps the same owner.
template <typename List, typename Clause>
class CClauseList : public XMLNamedList<List, Clause> {
public:
    explicit CClauseList(const CEntitySet& entitySet) : XMLNamedList<List, Clause>(false, true), m_EntitySet(entitySet) {}
    CClauseList(const CClauseList& other) : CClauseList(other.m_EntitySet) { this->CopyFrom(other); }

    XMLObject* CreateListElement() const override { return new Clause(m_EntitySet); }

private:
    const CEntitySet& m_EntitySet;
};

class ZORRPC_API CIncludes : public CClauseList<CIncludes, CInclude> {
public:
    using CClauseList::CClauseList;
    static const wchar_t* ElementName() { return L"Includes"; }
};

class ZORRPC_API CExcludes : public CClauseList<CExcludes, CExclude> {
public:
    using CClauseList::CClauseList;
    static const wchar_t* ElementName() { return L"Excludes"; }
};

// The attributes to record, one empty element each: an allowed attribute name,
// or "standard" or "all" for the owning set's standard or allowed attributes.
// Other names are kept as unsupported or unknown. A set read without an
// attribute list records its standard attributes.
class ZORRPC_API CAttributes : public XMLObject {
public:
    explicit CAttributes(const CEntitySet& entitySet);
    static const wchar_t* ElementName() { return L"Attributes"; }

    // Lower-case names: those of the list read, or the standard ones when the
    // document had no list.
    void GetAttributesToMonitor(WxStringSet& attributes) const;
    const WxStringSet& GetUnknownAttributes() const { return m_UnknownAttributes; }
    const WxStringSet& GetUnsupportedAttributes() const { return m_UnsupportedAttributes; }

    // Visits one stand-in object per monitored name, named after it.
    bool EnumChildObjects(ChildCallback callback, void* user) const override;
    const wchar_t* GetElementName() const override { return ElementName(); }
    bool HasChildElements() const override;
    void PrintChildElements(wxTextOutputStream& stream, unsigned level) const override;
    void SetToDefaults() override;
    // Nothing when the list is empty and the document read had none.
    using XMLObject::ToXML;
    wxTextOutputStream& ToXML(wxTextOutputStream& stream, unsigned level = 0) const override;

protected:
    void OnUnhandledChildElement(const wxString& name) override;

private:
    WxStringSet m_AllowedAttributes;  // lower case; filled when first needed
    WxStringSet m_Attributes;
    WxStringSet m_UnknownAttributes;
    WxStringSet m_UnsupportedAttributes;
    const CEntitySet& m_EntitySet;
};

// An empty element named by a text it does not own.
class ZORRPC_API AttributeDummyObject : public XMLObject {
public:
    explicit AttributeDummyObject(const wchar_t* name) : XMLObject(false, true), m_Name(name) {}
    const wchar_t* GetElementName() const override { return m_Name; }

private:
    const wchar_t* m_Name;
};

} // namespace ZorRpc
