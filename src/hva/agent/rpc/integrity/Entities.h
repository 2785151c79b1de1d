// Integrity-monitoring results and requests: the monitored entities with their
// recorded attributes, the request for them, integrity events and the request
// to scan for changes. All of them are strict.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CEntityAttribute : public XMLObject {
public:
    CEntityAttribute();
    CEntityAttribute& operator=(const CEntityAttribute& other);
    static const wchar_t* ElementName() { return L"Attribute"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    ZOR_XML_STRING(Name, m_Name)
    // Written even when empty.
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_STRING(FriendlyValue, m_FriendlyValue)

private:
    wxString m_Name;
    wxString m_Value;
    wxString m_FriendlyValue;
};

class ZORRPC_API CEntityAttributes : public XMLNamedList<CEntityAttributes, CEntityAttribute> {
public:
    CEntityAttributes() = default;
    static const wchar_t* ElementName() { return L"Attributes"; }
};

// One monitored entity as last scanned.
class ZORRPC_API CEntity : public XMLObject {
public:
    CEntity();
    CEntity& operator=(const CEntity& other);
    static const wchar_t* ElementName() { return L"Entity"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    ZOR_XML_INT64(Id, m_Id)
    ZOR_XML_STRING(Type, m_Type)
    ZOR_XML_INT64(IntegrityRuleId, m_IntegrityRuleId)
    // A path, registry key or name.
    ZOR_XML_STRING(Key, m_Key)
    // When the entity was last scanned, in milliseconds since 1970.
    ZOR_XML_INT64(Fingerprinted, m_Fingerprinted)
    // The digest of the entity's attributes, in hexadecimal.
    ZOR_XML_STRING(FastHash, m_FastHash)

    CEntityAttributes m_Attributes;

private:
    std::int64_t m_Id = 0;
    wxString m_Type;
    std::int64_t m_IntegrityRuleId = 0;
    wxString m_Key;
    std::int64_t m_Fingerprinted = 0;
    wxString m_FastHash;
};

class ZORRPC_API CEntitys : public XMLNamedList<CEntitys, CEntity> {
public:
    CEntitys() = default;
    static const wchar_t* ElementName() { return L"Entitys"; }
};

// The request for entities: those after the given identifier, at most `limit`.
class ZORRPC_API CEntityState : public XMLObject {
public:
    CEntityState();
    CEntityState& operator=(const CEntityState& other);
    static const wchar_t* ElementName() { return L"EntityState"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    ZOR_XML_INT64(LastEntityId, m_LastEntityId)
    ZOR_XML_INT(Limit, m_Limit)

private:
    std::int64_t m_LastEntityId = 0;
    int m_Limit = 0;
};

// The request to scan for changes.
class ZORRPC_API CScanForChanges : public XMLObject {
public:
    CScanForChanges();
    CScanForChanges& operator=(const CScanForChanges& other);
    static const wchar_t* ElementName() { return L"ScanForChanges"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    // Comma-separated rule identifiers that limit the scan; empty for all rules.
    ZOR_XML_STRING(IntegrityRuleIDs, m_IntegrityRuleIDs)

private:
    wxString m_IntegrityRuleIDs;
};

// A change found on an entity.
class ZORRPC_API CIntegrityEvent : public XMLObject {
public:
    enum EntityDisposition : int {
        edNone = 0,
        edCreated = 1,             // isEntity is the new entity
        edUpdated = 2,             // wasEntity and isEntity: the old and new records
        edDeleted = 3,             // wasEntity is the old entity
        edRenamed = 4,             // wasEntity and isEntity: the old and new records
        edRemovedFromBaseline = 5  // the records from wasEntity to isEntity left the baseline
    };
    // The severity of the rule that selected the entity.
    enum ChangeSeverity : int {
        csRemovedFromBaseline = 1  // the severity of edRemovedFromBaseline events
    };

    CIntegrityEvent();
    CIntegrityEvent& operator=(const CIntegrityEvent& other);
    static const wchar_t* ElementName() { return L"IntegrityEvent"; }
    const wchar_t* GetElementName() const override { return ElementName(); }

    ZOR_XML_INT64(IntegrityEventId, m_IntegrityEventId)
    // Milliseconds since 1970.
    ZOR_XML_INT64(Recorded, m_Recorded)
    // -1 for a new event.
    ZOR_XML_INT(Status, m_Status)
    ZOR_XML_INT(IntegrityRuleId, m_IntegrityRuleId)
    ZOR_XML_ENUM(Change, m_Change, EntityDisposition)
    ZOR_XML_ENUM(Severity, m_Severity, ChangeSeverity)
    ZOR_XML_INT64(WasEntity, m_WasEntity)
    ZOR_XML_INT64(IsEntity, m_IsEntity)
    // Who made the change, when known.
    ZOR_XML_STRING(User, m_User)
    ZOR_XML_STRING(Process, m_Process)

private:
    std::int64_t m_IntegrityEventId = 0;
    std::int64_t m_Recorded = 0;
    int m_Status = 0;
    int m_IntegrityRuleId = 0;
    int m_Change = 0;
    int m_Severity = 0;
    std::int64_t m_WasEntity = 0;
    std::int64_t m_IsEntity = 0;
    wxString m_User;
    wxString m_Process;
};

class ZORRPC_API CIntegrityEvents : public XMLNamedList<CIntegrityEvents, CIntegrityEvent> {
public:
    CIntegrityEvents() = default;
    static const wchar_t* ElementName() { return L"IntegrityEvents"; }
};

} // namespace ZorRpc
