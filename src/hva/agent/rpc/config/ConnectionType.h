// Connection types: the application protocols that payload filters inspect,
// with their direction, IP protocol, ICMP types, ports and engine text.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/config/IpPortInfo.h"

namespace ZorRpc {

class ZORRPC_API CConnectionType : public CIdNameDescObject {
public:
    enum _Direction : int {
        dirInbound = 1,
        dirOutbound = 2,
    };

    CConnectionType();
    ZOR_XML_COPYABLE(CConnectionType)
    ZOR_XML_ELEMENT(L"ConnectionType")

    ZOR_XML_ENUM(Direction, m_Direction, _Direction)
    // 1 ICMP, 6 TCP, 17 UDP, 4358 TCP and UDP together.
    ZOR_XML_INT(Protocol, m_Protocol)
    // For ICMP: the high and the low byte of one 16-bit code.
    ZOR_XML_INT(IcmpType1, m_IcmpType1)
    ZOR_XML_INT(IcmpType2, m_IcmpType2)
    // The engine text in Base64.
    ZOR_XML_SECURE(Engine, m_Engine)
    // The name of a dynamic port.
    ZOR_XML_STRING(VirtualPortName, m_VirtualPortName)

    // The ports of the connection type.
    CAddressInfo m_AddressInfo;

private:
    int m_Direction = 0;
    int m_Protocol = 0;
    int m_IcmpType1 = 0;
    int m_IcmpType2 = 0;
    wxSecureString m_Engine;
    wxString m_VirtualPortName;
};

class ZORRPC_API CConnectionTypes : public XMLTypedList<CConnectionType> {
public:
    CConnectionTypes() = default;
    ZOR_XML_COPYABLE(CConnectionTypes)
    ZOR_XML_LIST_ELEMENTS(L"ConnectionTypes", CConnectionType)
};

} // namespace ZorRpc
