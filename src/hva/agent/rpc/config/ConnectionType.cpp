/*
 * Registers a connection type's attributes and its port child; engine, unlike the others, is
 * registered without a default argument.
 */
#include "rpc/config/ConnectionType.h"

namespace ZorRpc {

CConnectionType::CConnectionType()
{
    AddAttribute(L"direction", &m_Direction, 0, false);
    AddAttribute(L"protocol", &m_Protocol, 0, false);
    AddAttribute(L"icmpType1", &m_IcmpType1, 0, false);
    AddAttribute(L"icmpType2", &m_IcmpType2, 0, false);
    AddAttribute(L"engine", &m_Engine);
    AddAttribute(L"virtualPortName", &m_VirtualPortName, L"");
    AddChild(&m_AddressInfo);
}

} // namespace ZorRpc
