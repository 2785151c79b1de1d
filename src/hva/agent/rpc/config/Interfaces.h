// Network interfaces of the host and the interface types that group them. The
// manager lists the interfaces it knows in the configuration; the agent reports
// its own in the same form.
#pragma once

#include <string>

#include "rpc/config/AddressLists.h"
#include "rpc/xml/IdObjects.h"

namespace ZorRpc {

class ZORRPC_API CInterface : public CIdNameObject {
public:
    // The largest MAC address in bytes.
    static constexpr int MAX_MACADDR_SIZE = 8;

    CInterface();
    ZOR_XML_COPYABLE(CInterface)
    ZOR_XML_ELEMENT(L"Interface")

    ZOR_XML_BOOL(NotAvailable, m_NotAvailable)
    ZOR_XML_STRING(BridgeName, m_BridgeName)
    ZOR_XML_BOOL(DHCP, m_DHCP)
    ZOR_XML_INT(TypeID, m_TypeID)
    ZOR_XML_STRING(TypeName, m_TypeName)
    // The text follows the MAC bytes when the interface is written: set the
    // address with SetMACBinary.
    ZOR_XML_STRING(MAC, m_MAC)
    ZOR_XML_INT(VirtualDeviceKey, m_VirtualDeviceKey)

    const std::string& GetMACBinary() const { return m_MACBinary; }
    // Stores the bytes and sets the text to their colon-separated hex form.
    void SetMACBinary(const std::string& bytes);
    void SetMACBinary(const void* bytes, size_t length);

    const CIPs& GetIPs() const { return m_IPs; }
    CIPs& GetIPs() { return m_IPs; }

    void SetToDefaults() override;

    CIPs m_IPs;

protected:
    // The bytes are derived from the text when the interface is read.
    bool EndAttributes() override;
    // The text is derived from the bytes when the interface is written.
    void BeforePrint() const override;

private:
    bool m_NotAvailable = false;
    wxString m_BridgeName;
    bool m_DHCP = false;
    int m_TypeID = 0;
    wxString m_TypeName;
    mutable wxString m_MAC;
    int m_VirtualDeviceKey = 0;
    // The authoritative form of the MAC address.
    std::string m_MACBinary;
};

class ZORRPC_API CInterfaces : public XMLTypedList<CInterface> {
public:
    CInterfaces() = default;
    ZOR_XML_COPYABLE(CInterfaces)
    ZOR_XML_LIST_ELEMENTS(L"Interfaces", CInterface)
};

class ZORRPC_API CInterfaceType : public CIdNameObject {
public:
    CInterfaceType() = default;
    ZOR_XML_COPYABLE(CInterfaceType)
    ZOR_XML_ELEMENT(L"InterfaceType")
};

class ZORRPC_API CInterfaceTypes : public XMLTypedList<CInterfaceType> {
public:
    CInterfaceTypes() = default;
    ZOR_XML_COPYABLE(CInterfaceTypes)
    ZOR_XML_LIST_ELEMENTS(L"InterfaceTypes", CInterfaceType)
};

} // namespace ZorRpc
