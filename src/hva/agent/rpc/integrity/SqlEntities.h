// The baseline of the integrity monitor as rows of its database: one row per
// scanned entity ("Entitys"), one per attribute of an entity ("Attributes"), and
// the two read together through the view "EntityAttributes". These are the
// database's records, not the entities reported to the manager.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CSqlEntity : public XMLObject {
public:
    CSqlEntity();
    CSqlEntity& operator=(const CSqlEntity& other);
    ZOR_XML_ELEMENT(L"Entity")

    // Assigned by the database on insert.
    ZOR_XML_INT64(EntityId, m_EntityId)
    // "File", "RegistryKey", ...: the entity-set rows' entity types.
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)
    ZOR_XML_INT64(IntegrityRuleId, m_IntegrityRuleId)
    ZOR_XML_INT(IntegrityRuleSeverity, m_IntegrityRuleSeverity)
    // The key in the form by which the monitor looks entities up.
    ZOR_XML_STRING(KeyCanonical, m_KeyCanonical)
    // The key as found.
    ZOR_XML_STRING(Key, m_Key)
    // Milliseconds.
    ZOR_XML_INT64(WhenScanned, m_WhenScanned)
    // The digest of the entity's attribute values; empty is stored as null.
    ZOR_XML_BUFFER(AttributeHash, m_AttributeHash)
    // The scanner's mark for a row that later scans superseded.
    ZOR_XML_INT64(SupercededBy, m_SupercededBy)

private:
    std::int64_t m_EntityId = 0;
    wxString m_EntityType;
    std::int64_t m_EntitySetId = 0;
    std::int64_t m_IntegrityRuleId = 0;
    int m_IntegrityRuleSeverity = 0;
    wxString m_KeyCanonical;
    wxString m_Key;
    std::int64_t m_WhenScanned = 0;
    wxMemoryBuffer m_AttributeHash{20};
    std::int64_t m_SupercededBy = 0;
};

class ZORRPC_API CSqlAttribute : public XMLObject {
public:
    CSqlAttribute();
    CSqlAttribute& operator=(const CSqlAttribute& other);
    ZOR_XML_ELEMENT(L"Attribute")

    // Assigned by the database on insert.
    ZOR_XML_INT64(AttributeId, m_AttributeId)
    ZOR_XML_INT64(EntityId, m_EntityId)
    ZOR_XML_STRING(Name, m_Name)
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_STRING(FriendlyValue, m_FriendlyValue)
    ZOR_XML_STRING(InternalValue, m_InternalValue)

private:
    std::int64_t m_AttributeId = 0;
    std::int64_t m_EntityId = 0;
    wxString m_Name;
    wxString m_Value;
    wxString m_FriendlyValue;
    wxString m_InternalValue;
};

// An entity with one of its attributes; keyed by the entity's id.
class ZORRPC_API CSqlEntityAttribute : public CSqlEntity {
public:
    CSqlEntityAttribute();
    CSqlEntityAttribute& operator=(const CSqlEntityAttribute& other);
    ZOR_XML_ELEMENT(L"EntityAttribute")

    ZOR_XML_INT64(AttributeId, m_AttributeId)
    ZOR_XML_STRING(Name, m_Name)
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_STRING(FriendlyValue, m_FriendlyValue)
    ZOR_XML_STRING(InternalValue, m_InternalValue)

private:
    std::int64_t m_AttributeId = 0;
    wxString m_Name;
    wxString m_Value;
    wxString m_FriendlyValue;
    wxString m_InternalValue;
};

class ZORRPC_API CSqlEntitys : public XMLNamedList<CSqlEntitys, CSqlEntity> {
public:
    CSqlEntitys() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Entitys"; }
};

class ZORRPC_API CSqlAttributes : public XMLNamedList<CSqlAttributes, CSqlAttribute> {
public:
    CSqlAttributes() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Attributes"; }
};

class ZORRPC_API CSqlEntityAttributes : public XMLNamedList<CSqlEntityAttributes, CSqlEntityAttribute> {
public:
    CSqlEntityAttributes() : XMLNamedList(true, false) {}
    static const wchar_t* ElementName() { return L"EntityAttributes"; }
};

} // namespace ZorRpc
