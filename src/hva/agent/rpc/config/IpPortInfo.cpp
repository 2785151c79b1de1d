/*
 * Registers each address, MAC and port attribute under its element name, bound to its member with
 * a default, and gives the type an assignment that carries every value across the three element
 * kinds derived from it.
 */
#include "rpc/config/IpPortInfo.h"

namespace ZorRpc {

// The three type attributes default to their any values, so an element that omits them reads as
// ipAny, macAny and portAny.
CIpPortInfo::CIpPortInfo()
{
    AddAttribute(L"ipType", &m_IPType, ipAny, false);
    AddAttribute(L"ip", &m_IP, L"");
    AddAttribute(L"ipMask", &m_IPMask, L"");
    AddAttribute(L"ipFrom", &m_IPFrom, L"");
    AddAttribute(L"ipTo", &m_IPTo, L"");
    AddAttribute(L"ipListId", &m_IPListID, 0, false);
    AddAttribute(L"ipNot", &m_IPNot, false);
    AddAttribute(L"mac", &m_MAC, L"");
    AddAttribute(L"macListId", &m_MACListID, 0, false);
    AddAttribute(L"macNot", &m_MACNot, false);
    AddAttribute(L"macType", &m_MACType, macAny, false);
    AddAttribute(L"portType", &m_PortType, portAny, false);
    AddAttribute(L"ports", &m_Ports, L"");
    AddAttribute(L"portListId", &m_PortListID, 0, false);
    AddAttribute(L"portNot", &m_PortNot, false);
}

// CopyFrom runs first; then each field is assigned directly, so a field registered in the
// constructor but missing from this list is not carried over when, for example, a CSourceInfo is
// assigned to a CDestInfo.
CIpPortInfo& CIpPortInfo::operator=(const CIpPortInfo& other)
{
    CopyFrom(other);
    // CopyFrom reads nothing when the element names differ: the values are
    // taken over one by one.
    m_IPType = other.m_IPType;
    m_IP = other.m_IP;
    m_IPMask = other.m_IPMask;
    m_IPFrom = other.m_IPFrom;
    m_IPTo = other.m_IPTo;
    m_IPListID = other.m_IPListID;
    m_IPNot = other.m_IPNot;
    m_MAC = other.m_MAC;
    m_MACListID = other.m_MACListID;
    m_MACNot = other.m_MACNot;
    m_MACType = other.m_MACType;
    m_PortType = other.m_PortType;
    m_Ports = other.m_Ports;
    m_PortListID = other.m_PortListID;
    m_PortNot = other.m_PortNot;
    return *this;
}

} // namespace ZorRpc
