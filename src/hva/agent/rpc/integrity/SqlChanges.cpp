/*
 * Registers the columns of the real-time change rows, one attribute per column, and assigns each
 * row through AssignRow. A detail row refers back to its change by realtimeChangeId. The combined
 * row gets the change's columns from its base constructor before it adds the detail's own.
 */
#include "rpc/integrity/SqlChanges.h"

#include "rpc/integrity/SqlRows.h"

namespace ZorRpc {

CSqlRealtimeChange::CSqlRealtimeChange()
{
    AddAttribute(L"realtimeChangeId", &m_RealtimeChangeId, 0, true);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"keyCanonical", &m_KeyCanonical, L"");
    AddAttribute(L"entitySetIds", &m_EntitySetIds, L"");
}

CSqlRealtimeChange& CSqlRealtimeChange::operator=(const CSqlRealtimeChange& other)
{
    return AssignRow(*this, other);
}

CSqlChangeDetail::CSqlChangeDetail()
{
    // The change this detail belongs to; several details, one per kind of change, can share it.
    AddAttribute(L"realtimeChangeId", &m_RealtimeChangeId, 0, false);
    AddAttribute(L"change", &m_Change, 0, false);
    AddAttribute(L"whenChangedFirst", &m_WhenChangedFirst, 0, false);
    AddAttribute(L"whenChangedLast", &m_WhenChangedLast, 0, false);
    AddAttribute(L"keyCanonicalOld", &m_KeyCanonicalOld, L"");
    AddAttribute(L"user", &m_User, L"");
    AddAttribute(L"process", &m_Process, L"");
}

CSqlChangeDetail& CSqlChangeDetail::operator=(const CSqlChangeDetail& other)
{
    return AssignRow(*this, other);
}

CSqlRealtimeChangeDetail::CSqlRealtimeChangeDetail()
{
    // There is no realtimeChangeId here, because the base constructor has already registered it
    // along with entityType, keyCanonical and entitySetIds.
    AddAttribute(L"change", &m_Change, 0, false);
    AddAttribute(L"whenChangedFirst", &m_WhenChangedFirst, 0, false);
    AddAttribute(L"whenChangedLast", &m_WhenChangedLast, 0, false);
    AddAttribute(L"keyCanonicalOld", &m_KeyCanonicalOld, L"");
    AddAttribute(L"user", &m_User, L"");
    AddAttribute(L"process", &m_Process, L"");
}

CSqlRealtimeChangeDetail& CSqlRealtimeChangeDetail::operator=(const CSqlRealtimeChangeDetail& other)
{
    return AssignRow(*this, other);
}

} // namespace ZorRpc
