/*
 * Registers the XML attributes of one interface address.
 */
#include "rpc/config/AddressLists.h"

namespace ZorRpc {

CIP::CIP()
{
    AddAttribute(L"ipAddress", &m_IpAddress, L"");
    AddAttribute(L"notAvailable", &m_NotAvailable, false);
}

} // namespace ZorRpc
