/*
 * Registers the columns of the scanned-entity rows and the entity-attribute rows of the integrity
 * database, and assigns each row through AssignRow. An attribute row points to its entity by
 * entityId. An entity row carries the rule's id and severity alongside its set, its keys and its
 * scan time.
 */
#include "rpc/integrity/SqlEntities.h"

#include "rpc/integrity/SqlRows.h"

namespace ZorRpc {

CSqlEntity::CSqlEntity()
{
    AddAttribute(L"entityId", &m_EntityId, 0, true);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, false);
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
    AddAttribute(L"integrityRuleSeverity", &m_IntegrityRuleSeverity, 0, false);
    AddAttribute(L"keyCanonical", &m_KeyCanonical, L"");
    AddAttribute(L"key", &m_Key, L"");
    AddAttribute(L"whenScanned", &m_WhenScanned, 0, false);
    // Registered without a default value, unlike every other column in this file.
    AddAttribute(L"attributeHash", &m_AttributeHash);
    AddAttribute(L"supercededBy", &m_SupercededBy, 0, false);
}

CSqlEntity& CSqlEntity::operator=(const CSqlEntity& other)
{
    return AssignRow(*this, other);
}

CSqlAttribute::CSqlAttribute()
{
    AddAttribute(L"attributeId", &m_AttributeId, 0, true);
    AddAttribute(L"entityId", &m_EntityId, 0, false);
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, L"");
    AddAttribute(L"friendlyValue", &m_FriendlyValue, L"");
    AddAttribute(L"internalValue", &m_InternalValue, L"");
}

CSqlAttribute& CSqlAttribute::operator=(const CSqlAttribute& other)
{
    return AssignRow(*this, other);
}

CSqlEntityAttribute::CSqlEntityAttribute()
{
    // The same columns as CSqlAttribute without entityId, and with attributeId registered with
    // false where CSqlAttribute passes true.
    AddAttribute(L"attributeId", &m_AttributeId, 0, false);
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, L"");
    AddAttribute(L"friendlyValue", &m_FriendlyValue, L"");
    AddAttribute(L"internalValue", &m_InternalValue, L"");
}

CSqlEntityAttribute& CSqlEntityAttribute::operator=(const CSqlEntityAttribute& other)
{
    return AssignRow(*this, other);
}

} // namespace ZorRpc
