// Assignments bind a filter to the host: to every interface, to the interfaces
// of one type, to one interface, or to one address of an interface. The host
// filters carry the assignments of every rule kind.
#pragma once

#include "rpc/config/AntiMalwareScan.h"
#include "rpc/integrity/IntegrityRules.h"
#include "rpc/config/LogInspRules.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Common scope of an assignment. Each concrete kind adds its filter ID and element name and
// implements GetFilterID, so this class is never created on its own.
class ZORRPC_API CFilterAssignment : public XMLObject {
public:
    CFilterAssignment();
    // Copies the base state and the five scope fields only, so assigning through this type leaves
    // a derived filter ID untouched.
    CFilterAssignment& operator=(const CFilterAssignment& other);

    // The ID of the assigned filter.
    virtual int GetFilterID() const = 0;

    ZOR_XML_BOOL(All, m_All)
    ZOR_XML_BOOL(Disabled, m_Disabled)
    ZOR_XML_INT(InterfaceTypeID, m_InterfaceTypeId)
    ZOR_XML_INT(InterfaceID, m_InterfaceId)
    ZOR_XML_INT(IpID, m_IpId)

private:
    // The scope fields start at false and 0, the same defaults the constructor registers.
    bool m_All = false;
    bool m_Disabled = false;
    int m_InterfaceTypeId = 0;
    int m_InterfaceId = 0;
    int m_IpId = 0;
};

// Binds one packet filter by its ID.
class ZORRPC_API CPacketFilterAssignment : public CFilterAssignment {
public:
    CPacketFilterAssignment();
    ZOR_XML_COPYABLE(CPacketFilterAssignment)
    ZOR_XML_ELEMENT(L"PacketFilterAssignment")
    int GetFilterID() const override { return m_PacketFilterId; }
    // Stored under the attribute packetFilterId.
    ZOR_XML_INT(PacketFilterID, m_PacketFilterId)

private:
    int m_PacketFilterId = 0;
};

class ZORRPC_API CPayloadFilterAssignment : public CFilterAssignment {
public:
    CPayloadFilterAssignment();
    ZOR_XML_COPYABLE(CPayloadFilterAssignment)
    ZOR_XML_ELEMENT(L"PayloadFilter2Assignment")
    int GetFilterID() const override { return m_PayloadFilterId; }
    // Stored as payloadFilter2Id, inside the element PayloadFilter2Assignment.
    ZOR_XML_INT(PayloadFilterID, m_PayloadFilterId)

private:
    int m_PayloadFilterId = 0;
};

class ZORRPC_API CStatefulFilterAssignment : public CFilterAssignment {
public:
    CStatefulFilterAssignment();
    ZOR_XML_COPYABLE(CStatefulFilterAssignment)
    ZOR_XML_ELEMENT(L"StatefulFilterAssignment")
    int GetFilterID() const override { return m_StatefulFilterId; }
    // Stored under the attribute statefulFilterId.
    ZOR_XML_INT(StatefulFilterID, m_StatefulFilterId)

private:
    int m_StatefulFilterId = 0;
};

class ZORRPC_API CPacketFilterAssignments : public XMLTypedList<CPacketFilterAssignment> {
public:
    CPacketFilterAssignments() = default;
    ZOR_XML_COPYABLE(CPacketFilterAssignments)
    ZOR_XML_LIST_ELEMENTS(L"PacketFilterAssignments", CPacketFilterAssignment)
};

// The list element is PayloadFilter2Assignments, matching its items.
class ZORRPC_API CPayloadFilterAssignments : public XMLTypedList<CPayloadFilterAssignment> {
public:
    CPayloadFilterAssignments() = default;
    ZOR_XML_COPYABLE(CPayloadFilterAssignments)
    ZOR_XML_LIST_ELEMENTS(L"PayloadFilter2Assignments", CPayloadFilterAssignment)
};

class ZORRPC_API CStatefulFilterAssignments : public XMLTypedList<CStatefulFilterAssignment> {
public:
    CStatefulFilterAssignments() = default;
    ZOR_XML_COPYABLE(CStatefulFilterAssignments)
    ZOR_XML_LIST_ELEMENTS(L"StatefulFilterAssignments", CStatefulFilterAssignment)
};

// The assignments made for this host (and, through CSecurityProfile, those of
// the profile assigned to it).
class ZORRPC_API CHostFilters : public XMLObject {
public:
    CHostFilters();
    // Builds through the default constructor so the children are registered before copying into
    // them.
    CHostFilters(const CHostFilters& other);
    // Copies the base and each list separately, for the reason given at its definition.
    CHostFilters& operator=(const CHostFilters& other);
    ZOR_XML_ELEMENT(L"HostFilters")

    CLogInspectionRuleAssignments m_LogInspectionRuleAssignments;
    CIntegrityRuleAssignments m_IntegrityRuleAssignments;
    CPacketFilterAssignments m_PacketFilterAssignments;
    CPayloadFilterAssignments m_PayloadFilterAssignments;
    CStatefulFilterAssignments m_StatefulFilterAssignments;
    // All six lists, from the log inspection assignments down to this one, are registered as
    // children in declaration order.
    CAmAssignments m_AmAssignments;
};

} // namespace ZorRpc
