/*
 * Builds the test keys and certificates once per program. The singleton's constructor generates
 * four RSA keys, makes each certificate from a CertRecipe through MakeCert, and writes PEM files
 * of them into its temporary folder, so tests can use either the objects in memory or the files.
 * NewServerContext and NewClientContext wrap these into CSSLContext objects owned by CContextPtr,
 * whose deleter calls CSSLContext::Delete. Every failure throws through Require, and the
 * destructor frees the certificates and keys.
 */
#include "support/TestPKI.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"

namespace HvaTest {

namespace {

constexpr long DAY = 24 * 60 * 60;

struct CertRecipe {
    const char* commonName;
    EVP_PKEY* subjectKey;
    X509* issuer;        // null: the certificate names itself as issuer
    EVP_PKEY* signingKey;
    long notBefore;      // seconds from now
    long notAfter;
    bool authority;
};

void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // With no issuer the certificate itself stands as issuer in the extension context.
    X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension && X509_add_ext(cert, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

X509* MakeCert(const CertRecipe& recipe)
{
    // Serials count up from 1 across every certificate this process makes, so no two share one.
    static long serial = 1;
    X509* cert = X509_new();
    Require(cert != nullptr, "X509_new");
    // Version value 2 means an X.509 v3 certificate, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Both bounds are offsets from the current time: the expired certificate's -10 * DAY and -DAY
    // make it valid from ten days ago until yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert), recipe.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert), recipe.notAfter);
    X509_set_pubkey(cert, recipe.subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Halvane Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(recipe.commonName), -1, -1, 0);
    // A self-issued certificate names its own subject as issuer.
    X509_set_issuer_name(cert, recipe.issuer ? X509_get_subject_name(recipe.issuer) : name);
    AddExtension(cert, recipe.issuer, NID_subject_key_identifier, "hash");
    if (recipe.authority) {
        AddExtension(cert, recipe.issuer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, recipe.issuer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        AddExtension(cert, recipe.issuer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert, recipe.issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert, recipe.issuer, NID_ext_key_usage, "serverAuth,clientAuth,emailProtection");
    }
    // The signing key may differ from the subject key: the forged certificate carries m_ServerKey
    // yet is signed with m_OtherKey.
    Require(X509_sign(cert, recipe.signingKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// The certificate, the key, or both in that order.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key = nullptr)
{
    FILE* file = fopen(path.c_str(), "w");
    Require(file != nullptr, "fopen");
    // Either part may be null; with both, the certificate comes first, then the key without
    // encryption.
    bool ok = (!cert || PEM_write_X509(file, cert) == 1) &&
              (!key || PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    fclose(file);
    Require(ok, "PEM write");
}

} // namespace

void CContextDeleter::operator()(ZorRpc::CSSLContext* context) const { ZorRpc::CSSLContext::Delete(context); }

const CTestPKI& CTestPKI::Get()
{
    // A function-local static: made on the first call, and destroyed at program exit, which also
    // removes its folder.
    static const CTestPKI pki;
    return pki;
}

CTestPKI::CTestPKI()
{
    m_CaKey = EVP_RSA_gen(2048);
    m_ServerKey = EVP_RSA_gen(2048);
    m_OtherKey = EVP_RSA_gen(2048);
    m_AgentKey = EVP_RSA_gen(2048);
    Require(m_CaKey && m_ServerKey && m_OtherKey && m_AgentKey, "EVP_RSA_gen");
    m_CaCert = MakeCert({"Halvane Test CA", m_CaKey, nullptr, m_CaKey, -DAY, 30 * DAY, true});
    m_ServerCert = MakeCert({"localhost", m_ServerKey, m_CaCert, m_CaKey, -DAY, 30 * DAY, false});
    // It reuses the server key and CA, so it differs from the server certificate only in its dates
    // and serial.
    m_ExpiredCert = MakeCert({"localhost", m_ServerKey, m_CaCert, m_CaKey, -10 * DAY, -DAY, false});
    m_SelfSignedCert = MakeCert({"Self Signed", m_OtherKey, nullptr, m_OtherKey, -DAY, 30 * DAY, false});
    // Self-issued under its own name, but signed with another certificate's key.
    m_ForgedCert = MakeCert({"Forged", m_ServerKey, nullptr, m_OtherKey, -DAY, 30 * DAY, false});
    m_AgentCert = MakeCert({"Halvane Test Agent", m_AgentKey, nullptr, m_AgentKey, -DAY, 30 * DAY, false});
    WritePem(CaFile(), m_CaCert);
    WritePem(ServerCertFile(), m_ServerCert);
    WritePem(ServerKeyFile(), nullptr, m_ServerKey);
    WritePem(ExpiredCertFile(), m_ExpiredCert);
    WritePem(SelfSignedFile(), m_SelfSignedCert);
    WritePem(SelfSignedKeyFile(), nullptr, m_OtherKey);
    WritePem(ForgedFile(), m_ForgedCert);
    // The credentials file holds certificate then key; the same pair is also written as separate
    // files.
    WritePem(AgentCredentialsFile(), m_AgentCert, m_AgentKey);
    WritePem(AgentCertFile(), m_AgentCert);
    WritePem(AgentKeyFile(), nullptr, m_AgentKey);
    // PEM-style markers around content that is not a certificate.
    std::ofstream(NotACertificateFile()) << "-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n";
}

CTestPKI::~CTestPKI()
{
    for (X509* cert : {m_CaCert, m_ServerCert, m_ExpiredCert, m_SelfSignedCert, m_ForgedCert, m_AgentCert})
        X509_free(cert);
    for (EVP_PKEY* key : {m_CaKey, m_ServerKey, m_OtherKey, m_AgentKey})
        EVP_PKEY_free(key);
}

CContextPtr CTestPKI::NewServerContext(bool expired) const
{
    CContextPtr context(ZorRpc::CSSLContext::New(TLS_server_method()));
    Require(context != nullptr, "server context");
    // Either certificate pairs with m_ServerKey, so the key check passes for both.
    Require(context->UseCertificate(ZorRpc::CSSLCert::New(expired ? m_ExpiredCert : m_ServerCert)) == 1 &&
                context->UsePrivateKey(m_ServerKey) == 1 && context->CheckPrivateKey() == 1,
            "server certificate");
    return context;
}

CContextPtr CTestPKI::NewClientContext(bool verifyPeer) const
{
    CContextPtr context(ZorRpc::CSSLContext::New(TLS_client_method()));
    Require(context != nullptr, "client context");
    // Without verifyPeer nothing about the server is checked; with it the CA file is the trust
    // store and SSL_VERIFY_PEER makes the handshake check the server's chain.
    if (verifyPeer) {
        Require(context->LoadVerifyLocations(CaFile()) == 1, "trusted CA");
        context->SetVerify(SSL_VERIFY_PEER, ZorRpc::CSSLContext::SSLVerifyCallback);
    }
    return context;
}

} // namespace HvaTest
