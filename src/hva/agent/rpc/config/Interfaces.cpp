#include "rpc/config/Interfaces.h"

#include "rpc/base/Helpers.h"

namespace ZorRpc {

CInterface::CInterface()
{
    AddAttribute(L"notAvailable", &m_NotAvailable, false);
    AddAttribute(L"bridgeName", &m_BridgeName, L"");
    AddAttribute(L"dhcp", &m_DHCP, false);
    AddAttribute(L"typeId", &m_TypeID, 0, false);
    AddAttribute(L"typeName", &m_TypeName, L"");
    AddAttribute(L"mac", &m_MAC, L"");
    AddAttribute(L"virtualDeviceKey", &m_VirtualDeviceKey, 0, false);
    AddChild(&m_IPs);
}

void CInterface::SetMACBinary(const std::string& bytes)
{
    m_MACBinary = bytes;
    SetMAC(toHexString(bytes));
}

void CInterface::SetMACBinary(const void* bytes, size_t length)
{
    SetMACBinary(std::string(static_cast<const char*>(bytes), length));
}

void CInterface::SetToDefaults()
{
    CIdNameObject::SetToDefaults();
    // Else the bytes of the last address would come back with the next write.
    m_MACBinary.clear();
}

bool CInterface::EndAttributes()
{
    m_MACBinary = fromHexString(m_MAC);
    return true;
}

void CInterface::BeforePrint() const
{
    m_MAC = toHexString(m_MACBinary);
    // Marking the text as set changes only the registry's flags, not the interface.
    const_cast<CInterface*>(this)->SetMACNull(false);
}

} // namespace ZorRpc
