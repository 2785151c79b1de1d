// What the agent needs to inspect SSL traffic of services on its host: the
// services' credentials (certificate and key), the host configurations that say
// where SSL is decrypted and with which credential, and their assignments to
// interfaces.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/config/IpPortInfo.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// A certificate with its key. The pass phrase and the credential travel as
// plain attributes, as the manager sends them; they are never logged or traced.
class ZORRPC_API CSSLCredential : public CIdNameObject {
public:
    CSSLCredential();
    ZOR_XML_COPYABLE(CSSLCredential)
    ZOR_XML_ELEMENT(L"SSLCredential")

    // "PEM", "P12" or "CAPI", in any letter case.
    ZOR_XML_STRING(CredentialType, m_CredentialType)
    ZOR_XML_STRING(Identifier, m_Identifier)
    ZOR_XML_STRING(Passphrase, m_Passphrase)
    ZOR_XML_STRING(Details, m_Details)
    ZOR_XML_STRING(Credential, m_Credential)

private:
    wxString m_CredentialType;
    wxString m_Identifier;
    wxString m_Passphrase;
    wxString m_Details;
    wxString m_Credential;
};

class ZORRPC_API CSSLCredentials : public XMLTypedList<CSSLCredential> {
public:
    CSSLCredentials() = default;
    ZOR_XML_COPYABLE(CSSLCredentials)
    ZOR_XML_LIST_ELEMENTS(L"SSLCredentials", CSSLCredential)
};

// Where SSL is decrypted: on all interfaces or on the assigned ones, for one
// local address or all, on the ports its address information names.
class ZORRPC_API CSSLHostConfiguration : public CIdNameObject {
public:
    CSSLHostConfiguration();
    ZOR_XML_COPYABLE(CSSLHostConfiguration)
    ZOR_XML_ELEMENT(L"SSLHostConfiguration")

    ZOR_XML_BOOL(AllInterfaces, m_AllInterfaces)
    ZOR_XML_INT(SSLCredentialID, m_SSLCredentialID)
    ZOR_XML_STRING(SpecificIP, m_SpecificIP)

    CAddressInfo m_AddressInfo;

private:
    bool m_AllInterfaces = false;
    int m_SSLCredentialID = 0;
    wxString m_SpecificIP;
};

class ZORRPC_API CSSLHostConfigurations : public XMLTypedList<CSSLHostConfiguration> {
public:
    CSSLHostConfigurations() = default;
    ZOR_XML_COPYABLE(CSSLHostConfigurations)
    ZOR_XML_LIST_ELEMENTS(L"SSLHostConfigurations", CSSLHostConfiguration)
};

// Binds a host configuration to one interface.
class ZORRPC_API CSSLHostConfigurationAssignment : public XMLObject {
public:
    CSSLHostConfigurationAssignment();
    ZOR_XML_COPYABLE(CSSLHostConfigurationAssignment)
    ZOR_XML_ELEMENT(L"SSLHostConfigurationAssignment")

    ZOR_XML_INT(SSLHostConfigurationID, m_SSLHostConfigurationID)
    ZOR_XML_INT(InterfaceID, m_InterfaceID)

private:
    int m_SSLHostConfigurationID = 0;
    int m_InterfaceID = 0;
};

class ZORRPC_API CSSLHostConfigurationAssignments : public XMLTypedList<CSSLHostConfigurationAssignment> {
public:
    CSSLHostConfigurationAssignments() = default;
    ZOR_XML_COPYABLE(CSSLHostConfigurationAssignments)
    ZOR_XML_LIST_ELEMENTS(L"SSLHostConfigurationAssignments", CSSLHostConfigurationAssignment)
};

} // namespace ZorRpc
