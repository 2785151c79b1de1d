#include "rpc/config/SSLConfiguration.h"

namespace ZorRpc {

CSSLCredential::CSSLCredential()
{
    AddAttribute(L"credentialType", &m_CredentialType, L"");
    AddAttribute(L"identifier", &m_Identifier, L"");
    AddAttribute(L"passphrase", &m_Passphrase, L"");
    AddAttribute(L"details", &m_Details, L"");
    AddAttribute(L"credential", &m_Credential, L"");
}

CSSLHostConfiguration::CSSLHostConfiguration()
{
    AddAttribute(L"allInterfaces", &m_AllInterfaces, false);
    AddAttribute(L"sslCredentialId", &m_SSLCredentialID, 0, false);
    AddAttribute(L"specificIP", &m_SpecificIP, L"");
    AddChild(&m_AddressInfo);
}

CSSLHostConfigurationAssignment::CSSLHostConfigurationAssignment()
{
    // Not "ssl...": the name must begin with a lower-case letter, and the manager writes it so.
    AddAttribute(L"sSLHostConfigurationId", &m_SSLHostConfigurationID, 0, false);
    AddAttribute(L"interfaceId", &m_InterfaceID, 0, false);
}

} // namespace ZorRpc
