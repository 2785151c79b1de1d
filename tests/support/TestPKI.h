// Keys and certificates made at run time for the TLS tests (RSA 2048, SHA-256):
// a CA, a server certificate it issued for 127.0.0.1 and localhost, an expired
// one, a self-signed one, agent credentials and a forged self-signed one (names of its own, signed
// by another key). PEM files of all of them are written to a temporary folder.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support/TempDir.h"

namespace ZorRpc {
class CSSLContext;
}

namespace HvaTest {

struct CContextDeleter {
    void operator()(ZorRpc::CSSLContext* context) const;
};
using CContextPtr = std::unique_ptr<ZorRpc::CSSLContext, CContextDeleter>;

class CTestPKI {
public:
    // Made once per test program.
    static const CTestPKI& Get();

    ~CTestPKI();
    CTestPKI(const CTestPKI&) = delete;
    CTestPKI& operator=(const CTestPKI&) = delete;

    std::string CaFile() const { return m_Dir.File("ca.pem"); }
    std::string ServerCertFile() const { return m_Dir.File("server.pem"); }
    std::string ServerKeyFile() const { return m_Dir.File("server.key"); }
    std::string ExpiredCertFile() const { return m_Dir.File("expired.pem"); }
    std::string SelfSignedFile() const { return m_Dir.File("selfsigned.pem"); }
    std::string SelfSignedKeyFile() const { return m_Dir.File("selfsigned.key"); }
    std::string ForgedFile() const { return m_Dir.File("forged.pem"); }
    // Credentials a manager gives an agent: a self-signed certificate and its
    // key in one file.
    std::string AgentCredentialsFile() const { return m_Dir.File("agentcredentials.pem"); }
    std::string AgentCertFile() const { return m_Dir.File("agent.pem"); }
    std::string AgentKeyFile() const { return m_Dir.File("agent.key"); }
    std::string NotACertificateFile() const { return m_Dir.File("notacert.pem"); }
    std::string File(const std::string& name) const { return m_Dir.File(name); }

    X509* CaCert() const { return m_CaCert; }
    X509* ServerCert() const { return m_ServerCert; }
    X509* ExpiredCert() const { return m_ExpiredCert; }
    X509* SelfSignedCert() const { return m_SelfSignedCert; }
    X509* AgentCert() const { return m_AgentCert; }
    EVP_PKEY* ServerKey() const { return m_ServerKey; }
    EVP_PKEY* SelfSignedKey() const { return m_OtherKey; }
    EVP_PKEY* AgentKey() const { return m_AgentKey; }

    // A server context with the server certificate (or the expired one).
    CContextPtr NewServerContext(bool expired = false) const;
    // A client context; with verifyPeer the CA is trusted and the server checked.
    CContextPtr NewClientContext(bool verifyPeer) const;

private:
    CTestPKI();

    CTempDir m_Dir;
    EVP_PKEY* m_CaKey = nullptr;
    EVP_PKEY* m_ServerKey = nullptr;
    EVP_PKEY* m_OtherKey = nullptr;
    EVP_PKEY* m_AgentKey = nullptr;
    X509* m_CaCert = nullptr;
    X509* m_ServerCert = nullptr;
    X509* m_ExpiredCert = nullptr;
    X509* m_SelfSignedCert = nullptr;
    X509* m_ForgedCert = nullptr;
    X509* m_AgentCert = nullptr;
};

} // namespace HvaTest
