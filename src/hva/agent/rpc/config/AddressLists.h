// Named IP, MAC and port lists of the security configuration, which rules refer
// to by ID, and the addresses of a network interface. The items texts are kept
// verbatim; the agent's readers interpret them.
#pragma once

#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

class ZORRPC_API CIPList : public CIdNameItemsObject {
public:
    CIPList() = default;
    ZOR_XML_COPYABLE(CIPList)
    ZOR_XML_ELEMENT(L"IPList")
};

class ZORRPC_API CIPLists : public XMLTypedList<CIPList> {
public:
    CIPLists() = default;
    ZOR_XML_COPYABLE(CIPLists)
    ZOR_XML_LIST_ELEMENTS(L"IPLists", CIPList)
};

class ZORRPC_API CMacList : public CIdNameItemsObject {
public:
    CMacList() = default;
    ZOR_XML_COPYABLE(CMacList)
    ZOR_XML_ELEMENT(L"MacList")
};

class ZORRPC_API CMacLists : public XMLTypedList<CMacList> {
public:
    CMacLists() = default;
    ZOR_XML_COPYABLE(CMacLists)
    ZOR_XML_LIST_ELEMENTS(L"MacLists", CMacList)
};

class ZORRPC_API CPortList : public CIdNameItemsObject {
public:
    CPortList() = default;
    ZOR_XML_COPYABLE(CPortList)
    ZOR_XML_ELEMENT(L"PortList")
};

class ZORRPC_API CPortLists : public XMLTypedList<CPortList> {
public:
    CPortLists() = default;
    ZOR_XML_COPYABLE(CPortLists)
    ZOR_XML_LIST_ELEMENTS(L"PortLists", CPortList)
};

// One address of a network interface.
class ZORRPC_API CIP : public CIdObject {
public:
    CIP();
    ZOR_XML_COPYABLE(CIP)
    ZOR_XML_ELEMENT(L"IP")

    ZOR_XML_STRING(IpAddress, m_IpAddress)
    ZOR_XML_BOOL(NotAvailable, m_NotAvailable)

private:
    wxString m_IpAddress;
    bool m_NotAvailable = false;
};

class ZORRPC_API CIPs : public XMLTypedList<CIP> {
public:
    CIPs() = default;
    ZOR_XML_COPYABLE(CIPs)
    ZOR_XML_LIST_ELEMENTS(L"IPs", CIP)
};

} // namespace ZorRpc
