// Which IP addresses, MAC addresses and ports a rule matches: each any, a value
// written into the rule, or a reference to a named list of the configuration,
// each test optionally negated. The texts are kept verbatim; the rule compiler
// that consumes them defines their syntax.
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CIpPortInfo : public XMLObject {
public:
    enum _IPType : int {
        ipAny = 0,
        ipAddress = 1,  // "ip", with a non-empty "ipMask" the network of that address
        ipRange = 2,    // "ipFrom" to "ipTo"
        ipList = 3,     // the IP list "ipListId"
    };
    enum _MACType : int {
        macAny = 0,
        macAddress = 1,  // "mac"
        macList = 3,     // the MAC list "macListId"
    };
    enum _PortType : int {
        portAny = 0,
        portValues = 1,  // "ports"
        portList = 3,    // the port list "portListId"
    };

    CIpPortInfo();
    // Copies the values also between the source, destination and address kinds,
    // whose element names differ.
    CIpPortInfo& operator=(const CIpPortInfo& other);

    ZOR_XML_ENUM(IPType, m_IPType, _IPType)
    ZOR_XML_STRING(IP, m_IP)
    ZOR_XML_STRING(IPMask, m_IPMask)
    ZOR_XML_STRING(IPFrom, m_IPFrom)
    ZOR_XML_STRING(IPTo, m_IPTo)
    ZOR_XML_INT(IPListID, m_IPListID)
    ZOR_XML_BOOL(IPNot, m_IPNot)
    ZOR_XML_STRING(MAC, m_MAC)
    ZOR_XML_INT(MACListID, m_MACListID)
    ZOR_XML_BOOL(MACNot, m_MACNot)
    ZOR_XML_ENUM(MACType, m_MACType, _MACType)
    ZOR_XML_ENUM(PortType, m_PortType, _PortType)
    ZOR_XML_STRING(Ports, m_Ports)
    ZOR_XML_INT(PortListID, m_PortListID)
    ZOR_XML_BOOL(PortNot, m_PortNot)

private:
    int m_IPType = ipAny;
    wxString m_IP;
    wxString m_IPMask;
    wxString m_IPFrom;
    wxString m_IPTo;
    int m_IPListID = 0;
    bool m_IPNot = false;
    wxString m_MAC;
    int m_MACListID = 0;
    bool m_MACNot = false;
    int m_MACType = macAny;
    int m_PortType = portAny;
    wxString m_Ports;
    int m_PortListID = 0;
    bool m_PortNot = false;
};

// The source of a packet filter.
class ZORRPC_API CSourceInfo : public CIpPortInfo {
public:
    ZOR_XML_ELEMENT(L"SourceInfo")
};

// The destination of a packet filter.
class ZORRPC_API CDestInfo : public CIpPortInfo {
public:
    ZOR_XML_ELEMENT(L"DestInfo")
};

// The address of a connection type or of an SSL host configuration.
class ZORRPC_API CAddressInfo : public CIpPortInfo {
public:
    ZOR_XML_ELEMENT(L"AddressInfo")
};

} // namespace ZorRpc
