/*
 * Gives each integrity type its XML shape: every constructor binds each field to an attribute name
 * with its default, and CEntity also binds its Attributes list as a child element, so the
 * XMLObject base reads and writes them. Each assignment operator names the same fields its
 * constructor binds, so a field added to one must be added to the other.
 */
#include "rpc/integrity/Entities.h"

namespace ZorRpc {

// Every operator= copies by serialisation, then the values themselves: the
// written text replaces characters that XML cannot carry.

CEntityAttribute::CEntityAttribute()
{
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, nullptr);
    AddAttribute(L"friendlyValue", &m_FriendlyValue, L"");
}

CEntityAttribute& CEntityAttribute::operator=(const CEntityAttribute& other)
{
    CopyFrom(other);
    m_Name = other.m_Name;
    m_Value = other.m_Value;
    m_FriendlyValue = other.m_FriendlyValue;
    return *this;
}

CEntity::CEntity()
{
    AddAttribute(L"id", &m_Id, 0, false);
    AddAttribute(L"type", &m_Type, L"");
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
    AddAttribute(L"key", &m_Key, L"");
    AddAttribute(L"fingerprinted", &m_Fingerprinted, 0, false);
    AddAttribute(L"fastHash", &m_FastHash, L"");
    // Registered as a child, so the Attribute elements nested in an Entity are read into this list
    // and written from it.
    AddChild(&m_Attributes);
}

CEntity& CEntity::operator=(const CEntity& other)
{
    CopyFrom(other);
    m_Id = other.m_Id;
    m_Type = other.m_Type;
    m_IntegrityRuleId = other.m_IntegrityRuleId;
    m_Key = other.m_Key;
    m_Fingerprinted = other.m_Fingerprinted;
    m_FastHash = other.m_FastHash;
    m_Attributes = other.m_Attributes;
    return *this;
}

CEntityState::CEntityState()
{
    AddAttribute(L"lastEntityID", &m_LastEntityId, 0, false);
    AddAttribute(L"limit", &m_Limit, 0, false);
}

CEntityState& CEntityState::operator=(const CEntityState& other)
{
    CopyFrom(other);
    m_LastEntityId = other.m_LastEntityId;
    m_Limit = other.m_Limit;
    return *this;
}

CScanForChanges::CScanForChanges()
{
    // The identifiers stay one comma-separated text; nothing here splits or checks them.
    AddAttribute(L"integrityRuleIDs", &m_IntegrityRuleIDs, L"");
}

CScanForChanges& CScanForChanges::operator=(const CScanForChanges& other)
{
    CopyFrom(other);
    m_IntegrityRuleIDs = other.m_IntegrityRuleIDs;
    return *this;
}

CIntegrityEvent::CIntegrityEvent()
{
    AddAttribute(L"integrityEventId", &m_IntegrityEventId, 0, true);
    AddAttribute(L"recorded", &m_Recorded, 0, false);
    AddAttribute(L"status", &m_Status, 0, false);
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
    // Change and Severity are stored as plain ints; 0, their default, is edNone for Change and no
    // named severity.
    AddAttribute(L"change", &m_Change, 0, false);
    AddAttribute(L"severity", &m_Severity, 0, false);
    AddAttribute(L"wasEntity", &m_WasEntity, 0, false);
    AddAttribute(L"isEntity", &m_IsEntity, 0, false);
    AddAttribute(L"user", &m_User, L"");
    AddAttribute(L"process", &m_Process, L"");
}

CIntegrityEvent& CIntegrityEvent::operator=(const CIntegrityEvent& other)
{
    CopyFrom(other);
    m_IntegrityEventId = other.m_IntegrityEventId;
    m_Recorded = other.m_Recorded;
    m_Status = other.m_Status;
    m_IntegrityRuleId = other.m_IntegrityRuleId;
    m_Change = other.m_Change;
    m_Severity = other.m_Severity;
    m_WasEntity = other.m_WasEntity;
    m_IsEntity = other.m_IsEntity;
    m_User = other.m_User;
    m_Process = other.m_Process;
    return *this;
}

} // namespace ZorRpc
