/*
 * Registers the assignment attributes and the host-filter children, and copies both by hand. An
 * assignment takes the base state through CopyFrom and then each scope field. The host filters
 * copy each of their six lists through that list's own CopyFrom.
 */
#include "rpc/config/FilterAssignments.h"

namespace ZorRpc {

CFilterAssignment::CFilterAssignment()
{
    AddAttribute(L"all", &m_All, false);
    AddAttribute(L"disabled", &m_Disabled, false);
    AddAttribute(L"interfaceTypeId", &m_InterfaceTypeId, 0, false);
    AddAttribute(L"interfaceId", &m_InterfaceId, 0, false);
    AddAttribute(L"ipId", &m_IpId, 0, false);
}

// Copies only the common fields; the target's derived filter ID stays as it was.
CFilterAssignment& CFilterAssignment::operator=(const CFilterAssignment& other)
{
    CopyFrom(other);
    m_All = other.m_All;
    m_Disabled = other.m_Disabled;
    m_InterfaceTypeId = other.m_InterfaceTypeId;
    m_InterfaceId = other.m_InterfaceId;
    m_IpId = other.m_IpId;
    return *this;
}

CPacketFilterAssignment::CPacketFilterAssignment()
{
    AddAttribute(L"packetFilterId", &m_PacketFilterId, 0, false);
}

CPayloadFilterAssignment::CPayloadFilterAssignment()
{
    // The XML attribute carries the 2 that the member name lacks.
    AddAttribute(L"payloadFilter2Id", &m_PayloadFilterId, 0, false);
}

CStatefulFilterAssignment::CStatefulFilterAssignment()
{
    AddAttribute(L"statefulFilterId", &m_StatefulFilterId, 0, false);
}

CHostFilters::CHostFilters()
{
    AddChild(&m_LogInspectionRuleAssignments);
    AddChild(&m_IntegrityRuleAssignments);
    AddChild(&m_PacketFilterAssignments);
    AddChild(&m_PayloadFilterAssignments);
    AddChild(&m_StatefulFilterAssignments);
    // Children are registered in the same order as the members are declared.
    AddChild(&m_AmAssignments);
}

// Delegating to the default constructor registers the six children before the assignment copies
// into them.
CHostFilters::CHostFilters(const CHostFilters& other) : CHostFilters()
{
    *this = other;
}

CHostFilters& CHostFilters::operator=(const CHostFilters& other)
{
    // The member lists are copied one by one: a profile and the host filters
    // have different element names, so the copy by serialisation reads nothing
    // between them.
    CopyFrom(other);
    m_LogInspectionRuleAssignments.CopyFrom(other.m_LogInspectionRuleAssignments);
    m_IntegrityRuleAssignments.CopyFrom(other.m_IntegrityRuleAssignments);
    m_PacketFilterAssignments.CopyFrom(other.m_PacketFilterAssignments);
    m_PayloadFilterAssignments.CopyFrom(other.m_PayloadFilterAssignments);
    m_StatefulFilterAssignments.CopyFrom(other.m_StatefulFilterAssignments);
    m_AmAssignments.CopyFrom(other.m_AmAssignments);
    return *this;
}

} // namespace ZorRpc
