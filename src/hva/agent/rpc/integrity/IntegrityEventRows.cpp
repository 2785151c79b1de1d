/*
 * Registers the columns of the integrity event rows, and stores a rule's inherited id under the
 * column name integrityRuleId.
 */
#include "rpc/integrity/IntegrityEventRows.h"

namespace ZorRpc {

CSqlIntegrityEvent::CSqlIntegrityEvent()
{
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"key", &m_Key, L"");
    AddAttribute(L"description", &m_Description, L"");
}

CSqlIntegrityRule::CSqlIntegrityRule()
{
    ReplaceAttribute(L"id", L"integrityRuleId", &m_ID, m_ID, true);
}

} // namespace ZorRpc
