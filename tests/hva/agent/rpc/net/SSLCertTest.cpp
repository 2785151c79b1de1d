/*
 * Tests the certificate wrapper and the TLS context against the fixed test PKI: decoding from
 * files and from PEM text, subject and issuer names, the SHA-1 fingerprint format, self-signed
 * detection, issuer checks, and validation against a context's certificate store. Certificates
 * come either as parsed X509 objects or as file paths from CTestPKI. Validation needs a context
 * that has loaded the test CA through LoadVerifyLocations, which TrustingContext builds.
 * CertDeleter lets unique_ptr release wrappers through CSSLCert::Delete. The context tests then
 * reset and replace the trusted store, and exercise loading the server's own certificate and key
 * and the verify settings.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestPKI.h"

using namespace ZorRpc;
using HvaTest::CTestPKI;

namespace {

// Routes destruction through CSSLCert::Delete, so a CertPtr releases wrappers from New, Decode or
// ReadPem the way the class itself does.
struct CertDeleter {
    void operator()(CSSLCert* cert) const { CSSLCert::Delete(cert); }
};
using CertPtr = std::unique_ptr<CSSLCert, CertDeleter>;

// A context that trusts the test CA.
HvaTest::CContextPtr TrustingContext()
{
    // A client-method context. A failed CA load is only recorded by EXPECT and does not stop the
    // test, so later validations in the caller show it as a wrong verify code.
    HvaTest::CContextPtr context(CSSLContext::New(TLS_client_method()));
    EXPECT_EQ(context->LoadVerifyLocations(CTestPKI::Get().CaFile()), 1);
    return context;
}

// Gets the reference fingerprint from the openssl command-line tool, which prints one line with a
// label, an '=' and the colon-joined hex. The text after '=' is cut to 59 characters, which is 20
// hex pairs plus 19 colons, and this also drops the trailing newline.
std::string OpenSSLFingerprint(const std::string& file)
{
    std::string command = "openssl x509 -noout -fingerprint -sha1 -in " + file;
    // If popen fails or nothing is read, line stays empty, so an empty text comes back and the
    // caller's comparison fails instead of crashing.
    FILE* pipe = popen(command.c_str(), "r");
    char line[256] = {};
    if (pipe) {
        if (!fgets(line, sizeof line, pipe))
            line[0] = 0;
        pclose(pipe);
    }
    std::string text(line);
    size_t equals = text.find('=');
    // With no '=' in the output, the whole line is returned unchanged, including any newline.
    return equals == std::string::npos ? text : text.substr(equals + 1, 59);
}

} // namespace

// Decode takes a path; X509_cmp returning 0 means it is the same certificate. A missing file, a
// file with no certificate and a PEM file holding only a private key each give null.
TEST(SSLCert, DecodeReadsTheFirstCertificateOfAPemFile)
{
    const CTestPKI& pki = CTestPKI::Get();
    CertPtr cert(CSSLCert::Decode(pki.ServerCertFile()));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_cmp(cert->Get(), pki.ServerCert()), 0);
    EXPECT_EQ(CSSLCert::Decode(pki.File("missing.pem")), nullptr);
    EXPECT_EQ(CSSLCert::Decode(pki.NotACertificateFile()), nullptr);
    EXPECT_EQ(CSSLCert::Decode(pki.ServerKeyFile()), nullptr);
}

// ReadPem works on text already in memory and returns an X509 that New wraps. From a credentials
// text it must pick the same certificate as the stand-alone file. Empty text, non-certificate text
// and key-only text each give null.
TEST(SSLCert, ReadPemReadsTheFirstCertificateOfAText)
{
    const CTestPKI& pki = CTestPKI::Get();
    // The agent's credentials text holds the certificate beside its key.
    CertPtr cert(CSSLCert::New(CSSLCert::ReadPem(HvaTest::ReadFileBytes(pki.AgentCredentialsFile()))));
    CertPtr alone(CSSLCert::Decode(pki.AgentCertFile()));
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(X509_cmp(cert->Get(), alone->Get()), 0);
    for (const std::string& text : {std::string(), HvaTest::ReadFileBytes(pki.NotACertificateFile()),
                                    HvaTest::ReadFileBytes(pki.ServerKeyFile())})
        EXPECT_EQ(CSSLCert::ReadPem(text), nullptr);
}

TEST(SSLCert, Names)
{
    const CTestPKI& pki = CTestPKI::Get();
    CSSLCert* cert = CSSLCert::New(pki.ServerCert());
    // Names come out in the one-line slash form: subject first, then issuer. GetName with true
    // writes the issuer name over the string's old content.
    EXPECT_EQ(cert->GetSubjectName(), "/O=Halvane Test/CN=localhost");
    EXPECT_EQ(cert->GetIssuerName(), "/O=Halvane Test/CN=Halvane Test CA");
    wxString name = "kept";
    cert->GetName(name, true);
    EXPECT_EQ(name, "/O=Halvane Test/CN=Halvane Test CA");
    CertPtr empty(CSSLCert::New());
    name = "kept";
    // For a wrapper with no certificate, the output string is overwritten rather than left as
    // "kept".
    empty->GetSubjectName(name);
    EXPECT_EQ(name, "");  // an empty name writes as an empty text
}

// SHA-1 gives 20 bytes, so 20 pairs plus 19 colons make 59 characters. Position i is a colon
// exactly when i % 3 == 2 (for example 2, 5 and 8). Every other position is an uppercase hex
// digit. The value must match the openssl tool and differ from the CA's.
TEST(SSLCert, FingerprintIsUpperCaseHexPairsJoinedByColons)
{
    const CTestPKI& pki = CTestPKI::Get();
    wxString fingerprint = CSSLCert::New(pki.ServerCert())->GetFingerprint();
    ASSERT_EQ(fingerprint.length(), 59u);
    for (size_t i = 0; i < fingerprint.length(); ++i) {
        if (i % 3 == 2)
            EXPECT_EQ(fingerprint[i], ':') << i;
        else
            EXPECT_TRUE(wxIsxdigit(fingerprint[i]) && !wxIslower(fingerprint[i])) << i;
    }
    EXPECT_EQ(fingerprint, OpenSSLFingerprint(pki.ServerCertFile()));
    EXPECT_NE(fingerprint, CSSLCert::New(pki.CaCert())->GetFingerprint());
}

// Both overloads answer with a null context or store, so this check needs no trust store. The CA
// counts as self-signed too, while the CA-issued server certificate does not.
TEST(SSLCert, SelfSignedByNames)
{
    const CTestPKI& pki = CTestPKI::Get();
    EXPECT_TRUE(CSSLCert::New(pki.SelfSignedCert())->IsSelfSigned(static_cast<CSSLContext*>(nullptr)));
    EXPECT_TRUE(CSSLCert::New(pki.CaCert())->IsSelfSigned(static_cast<CSSLContext*>(nullptr)));
    EXPECT_FALSE(CSSLCert::New(pki.ServerCert())->IsSelfSigned(static_cast<CSSLContext*>(nullptr)));
    EXPECT_TRUE(CSSLCert::New(pki.CaCert())->IsSelfSigned(static_cast<X509_STORE_CTX*>(nullptr)));
    EXPECT_FALSE(CSSLCert::New(pki.ServerCert())->IsSelfSigned(static_cast<X509_STORE_CTX*>(nullptr)));
}

TEST(SSLCert, CheckIfIssuedBy)
{
    const CTestPKI& pki = CTestPKI::Get();
    CSSLCert* server = CSSLCert::New(pki.ServerCert());
    // Results are OpenSSL verify codes: X509_V_OK when the candidate issued this certificate, and
    // a subject/issuer mismatch when the candidate's subject is not this certificate's issuer.
    EXPECT_EQ(server->CheckIfIssuedBy(CSSLCert::New(pki.CaCert())), X509_V_OK);
    EXPECT_EQ(server->CheckIfIssuedBy(CSSLCert::New(pki.SelfSignedCert())), X509_V_ERR_SUBJECT_ISSUER_MISMATCH);
}

// Validate returns the OpenSSL verify result against the context's store. The CA itself passes
// because it is in that store, while a self-signed certificate outside it fails at depth zero. The
// expired case goes through the verify callback, which logs the error number, 10, with OpenSSL's
// text. The store overload fed by GetCertStore must agree.
TEST(SSLCert, Validation)
{
    HvaTest::CLogCapture log;
    const CTestPKI& pki = CTestPKI::Get();
    HvaTest::CContextPtr trusting = TrustingContext();
    struct Case {
        X509* cert;
        int validate;  // against the store with the test CA
    } cases[] = {{pki.ServerCert(), X509_V_OK},
                 {pki.ExpiredCert(), X509_V_ERR_CERT_HAS_EXPIRED},
                 {pki.SelfSignedCert(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
                 {pki.CaCert(), X509_V_OK}};
    for (const Case& c : cases)
        EXPECT_EQ(CSSLCert::New(c.cert)->Validate(trusting.get()), c.validate) << CSSLCert::New(c.cert)->GetSubjectName();
    EXPECT_TRUE(log.Contains("SSLVerifyCallback() - verify error 10: certificate has expired"));
    EXPECT_EQ(CSSLCert::New(pki.ServerCert())->Validate(trusting->GetCertStore()), X509_V_OK);
}

// IsValid reads a file and checks a self-signed certificate against itself, so it passes with an
// empty store while Validate on the same certificate fails. A self-named certificate with a
// foreign signature fails its signature check. A CA-issued certificate still needs its issuer in
// the store. -1 marks a file that did not read as a certificate.
TEST(SSLCert, SelfSignedCertificatesAreValidAgainstThemselves)
{
    const CTestPKI& pki = CTestPKI::Get();
    HvaTest::CContextPtr empty(CSSLContext::New(TLS_client_method()));
    EXPECT_EQ(CSSLCert::IsValid(pki.SelfSignedFile(), empty.get()), X509_V_OK);
    EXPECT_NE(CSSLCert::New(pki.SelfSignedCert())->Validate(empty.get()), X509_V_OK);
    // Names of its own but another key's signature.
    EXPECT_EQ(CSSLCert::IsValid(pki.ForgedFile(), empty.get()), X509_V_ERR_CERT_SIGNATURE_FAILURE);
    // A CA-issued certificate is checked against the store.
    EXPECT_EQ(CSSLCert::IsValid(pki.ServerCertFile(), empty.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    HvaTest::CContextPtr trusting = TrustingContext();
    EXPECT_EQ(CSSLCert::IsValid(pki.ServerCertFile(), trusting.get()), X509_V_OK);
    EXPECT_EQ(CSSLCert::IsValid(pki.ExpiredCertFile(), trusting.get()), X509_V_ERR_CERT_HAS_EXPIRED);
    EXPECT_EQ(CSSLCert::IsValid(pki.File("missing.pem"), trusting.get()), -1);
    EXPECT_EQ(CSSLCert::IsValid(pki.NotACertificateFile(), trusting.get()), -1);
}

// A null context has no store to verify against, so both methods return -1 and log which one
// failed to get the store.
TEST(SSLCert, ValidationWithoutAStoreCannotRun)
{
    HvaTest::CLogCapture log;
    const CTestPKI& pki = CTestPKI::Get();
    CSSLCert* cert = CSSLCert::New(pki.SelfSignedCert());
    EXPECT_EQ(cert->Validate(static_cast<CSSLContext*>(nullptr)), -1);
    EXPECT_TRUE(log.Contains("CSSLCert::Validate(): error getting cert store from context: "));
    EXPECT_EQ(cert->ValidateSelfSigned(static_cast<CSSLContext*>(nullptr)), -1);
    EXPECT_TRUE(log.Contains("CSSLCert::ValidateSelfSigned(): error getting cert store from context: "));
}

// ResetVerifyLocations drops the loaded CA, so the server certificate stops validating.
// SetCertStore installs a hand-built store holding the CA, and GetCertStore returns that same
// pointer. A failed LoadVerifyLocations returns 0.
TEST(SSLContext, TrustedStoreCanBeReplacedAndReset)
{
    const CTestPKI& pki = CTestPKI::Get();
    HvaTest::CContextPtr context = TrustingContext();
    CSSLCert* server = CSSLCert::New(pki.ServerCert());
    EXPECT_EQ(server->Validate(context.get()), X509_V_OK);
    context->ResetVerifyLocations();
    EXPECT_NE(server->Validate(context.get()), X509_V_OK);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, pki.CaCert());
    context->SetCertStore(store);
    EXPECT_EQ(context->GetCertStore(), store);
    EXPECT_EQ(server->Validate(context.get()), X509_V_OK);
    EXPECT_EQ(context->LoadVerifyLocations(pki.File("missing.pem")), 0);
}

TEST(SSLContext, OwnCertificateAndKey)
{
    const CTestPKI& pki = CTestPKI::Get();
    // A new server context starts with SSL_VERIFY_NONE and with the class's SSLVerifyCallback
    // already installed.
    HvaTest::CContextPtr context(CSSLContext::New(TLS_server_method()));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->Get()), SSL_VERIFY_NONE);
    EXPECT_EQ(SSL_CTX_get_verify_callback(context->Get()), &CSSLContext::SSLVerifyCallback);
    EXPECT_EQ(context->UseCertificateChainFile(pki.ServerCertFile()), 1);
    // The order matters. CheckPrivateKey fails until a key is loaded. UsePrivateKey refuses a key
    // that does not match the loaded certificate, and the check passes only after the matching
    // key.
    EXPECT_NE(context->CheckPrivateKey(), 1);
    EXPECT_NE(context->UsePrivateKey(pki.SelfSignedKey()), 1);  // not the certificate's key
    EXPECT_EQ(context->UsePrivateKey(pki.ServerKey()), 1);
    EXPECT_EQ(context->CheckPrivateKey(), 1);
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509 allocates the DER buffer and returns its length. It is
    // freed with OPENSSL_free once UseCertificate has read it.
    int length = i2d_X509(pki.ServerCert(), &der);
    EXPECT_EQ(context->UseCertificate(length, der), 1);
    OPENSSL_free(der);
    EXPECT_EQ(context->UseCertificateChainFile(pki.File("missing.pem")), 0);
    context->SetVerify(SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, CSSLContext::SSLVerifyCallback);
    context->SetVerifyDepth(3);
    EXPECT_EQ(SSL_CTX_get_verify_mode(context->Get()), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
    EXPECT_EQ(SSL_CTX_get_verify_depth(context->Get()), 3);
    // The test only needs deleting a null context to return without crashing.
    CSSLContext::Delete(nullptr);
}
