// Host metadata: the manager's queries about the host (users, services,
// processes, ports, software, registry and the like), the agent's answers with
// their digest, and the query commands the agent supports.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// A list kept in order when filled through AddChild. Items that the reader
// creates stand in document order, so a parsed list is sorted only when the
// document was.
template <typename Item, bool (*SortsBefore)(const Item& item, const Item& node)>
class CHostMetaDataSortedList : public XMLTypedList<Item> {
public:
    void AddChild(XMLObject* child) override { AddChild(static_cast<Item*>(child)); }
    // Before the first item that sorts after it: equal items keep the order of adding.
    virtual void AddChild(Item* item)
    {
        XMLObjectPtrList& items = this->m_children;
        size_t at = 0;
        while (at < items.GetCount() && !SortsBefore(*item, *static_cast<Item*>(items[at])))
            ++at;
        items.Insert(at, item);
    }
};

class ZORRPC_API CHostMetaDataAttribute : public XMLObject {
public:
    CHostMetaDataAttribute();
    ZOR_XML_COPYABLE(CHostMetaDataAttribute)
    ZOR_XML_ELEMENT(L"Attribute")

    ZOR_XML_STRING(Name, m_Name)
    ZOR_XML_STRING(Value, m_Value)

    // By name, then by value, case-sensitive.
    static bool SortsBefore(const CHostMetaDataAttribute& item, const CHostMetaDataAttribute& node);

private:
    wxString m_Name;
    wxString m_Value;
};

class ZORRPC_API CHostMetaDataAttributes
    : public CHostMetaDataSortedList<CHostMetaDataAttribute, &CHostMetaDataAttribute::SortsBefore> {
public:
    CHostMetaDataAttributes() = default;
    ZOR_XML_COPYABLE(CHostMetaDataAttributes)
    ZOR_XML_LIST_ELEMENTS(L"Attributes", CHostMetaDataAttribute)

    // The value of the first attribute of that name (case-sensitive); false and
    // an empty value when there is none. Parsed lists need not be sorted, so
    // the whole list is searched.
    bool GetAttribute(const wchar_t* name, wxString& value) const;
};

class ZORRPC_API CHostMetaData : public XMLObject {
public:
    CHostMetaData();
    ZOR_XML_COPYABLE(CHostMetaData)
    ZOR_XML_ELEMENT(L"HostMetaData")

    ZOR_XML_STRING(Type, m_Type)
    ZOR_XML_STRING(Identifier, m_Identifier)

    void AppendAttribute(const wchar_t* name, const wxString& value);
    void AppendAttribute(const wchar_t* name, const wchar_t* value) { AppendAttribute(name, wxString(value)); }
    bool GetAttribute(const wchar_t* name, wxString& value) const { return m_Attributes.GetAttribute(name, value); }
    wxString GetAttribute(const wchar_t* name) const;

    // By type, then by identifier, ignoring case.
    static bool SortsBefore(const CHostMetaData& item, const CHostMetaData& node);

    CHostMetaDataAttributes m_Attributes;

private:
    wxString m_Type;
    wxString m_Identifier;
};

class ZORRPC_API CHostMetaDatas : public CHostMetaDataSortedList<CHostMetaData, &CHostMetaData::SortsBefore> {
public:
    CHostMetaDatas() = default;
    ZOR_XML_COPYABLE(CHostMetaDatas)
    ZOR_XML_LIST_ELEMENTS(L"HostMetaDatas", CHostMetaData)
};

// One query: a query command and up to sixteen arguments ("arg1" to "arg16"),
// read and written through m_Args directly.
class ZORRPC_API CHostMetaDataQuery : public CIdObject {
public:
    static const int ARGUMENTS = 16;

    CHostMetaDataQuery();
    ZOR_XML_COPYABLE(CHostMetaDataQuery)
    ZOR_XML_ELEMENT(L"HostMetaDataQuery")

    ZOR_XML_STRING(Query, m_Query)

    wxString m_Args[ARGUMENTS];

private:
    wxString m_Query;
};

class ZORRPC_API CHostMetaDataQuerys : public XMLTypedList<CHostMetaDataQuery> {
public:
    CHostMetaDataQuerys() = default;
    ZOR_XML_COPYABLE(CHostMetaDataQuerys)
    ZOR_XML_LIST_ELEMENTS(L"HostMetaDataQueries", CHostMetaDataQuery)
};

// A query command that the agent supports, with the attribute names of its items.
class ZORRPC_API CHostMetaDataQueryCapability : public XMLObject {
public:
    // Sets the command when given, the version when not 0, and canMonitor always.
    explicit CHostMetaDataQueryCapability(const wchar_t* command = nullptr, int version = 0, bool canMonitor = false);
    ZOR_XML_COPYABLE(CHostMetaDataQueryCapability)
    ZOR_XML_ELEMENT(L"HostMetaDataQueryCapability")

    ZOR_XML_STRING(Command, m_Command)
    ZOR_XML_INT(Version, m_Version)
    ZOR_XML_BOOL(CanMonitor, m_CanMonitor)

    // Name and value are set when given.
    void AppendAttribute(const wchar_t* name, const wchar_t* value);

    CHostMetaDataAttributes m_Attributes;

private:
    wxString m_Command;
    int m_Version = 0;
    bool m_CanMonitor = false;
};

class ZORRPC_API CHostMetaDataQueryCapabilitys : public XMLTypedList<CHostMetaDataQueryCapability> {
public:
    CHostMetaDataQueryCapabilitys() = default;
    ZOR_XML_COPYABLE(CHostMetaDataQueryCapabilitys)
    ZOR_XML_LIST_ELEMENTS(L"HostMetaDataQueryCapabilities", CHostMetaDataQueryCapability)
};

// The answer to one query; its ID is the query's.
class ZORRPC_API CHostMetaDataQueryResult : public CIdObject {
public:
    CHostMetaDataQueryResult();
    ZOR_XML_COPYABLE(CHostMetaDataQueryResult)
    ZOR_XML_ELEMENT(L"HostMetaDataQueryResult")

    ZOR_XML_INT(CommandVersion, m_CommandVersion)
    ZOR_XML_STRING(Hash, m_Hash)
    ZOR_XML_STRING(HashAlg, m_HashAlg)

    // Sets "hash" and "hashAlg" from the items as they stand; call it after the
    // last item was added.
    bool ComputeHash();

    CHostMetaDatas m_HostMetaDatas;

private:
    int m_CommandVersion = 0;
    wxString m_Hash;
    wxString m_HashAlg;
};

class ZORRPC_API CHostMetaDataQueryResults : public XMLTypedList<CHostMetaDataQueryResult> {
public:
    CHostMetaDataQueryResults() = default;
    ZOR_XML_COPYABLE(CHostMetaDataQueryResults)
    ZOR_XML_LIST_ELEMENTS(L"HostMetaDataQueryResults", CHostMetaDataQueryResult)
};

} // namespace ZorRpc
