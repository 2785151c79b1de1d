/*
 * Builds the client side of a TLS context from the agent's credentials file. LoadClientCredentials
 * resets the failure record and the OpenSSL error queue, then runs three steps and stops at the
 * first one that fails. First the manager certificate beside the file is checked and trusted if it
 * exists. Next the credentials file itself is trusted and its certificate checked. Last, the
 * certificate chain and private key from that same file are installed. Each failing step goes
 * through Fail, which records the step, the file and the reason and returns false.
 */
#include "rpc/keys/ClientCredentials.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <wx/filename.h>

#include "rpc/base/Helpers.h"
#include "rpc/keys/PrivateKey.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"

namespace ZorRpc {

namespace {

// Why a certificate file failed its check: the library's queued error when it
// could not be read, otherwise the text of the verification error.
wxString CertificateErrorText(int result)
{
    return result == -1 ? OpenSSLError() : wxString::FromUTF8(X509_verify_cert_error_string(result));
}

bool Fail(CClientCredentialsFailure& failure, CClientCredentialsFailure::_Step step, const wxString& path,
          const wxString& errorText)
{
    failure.step = step;
    failure.path = path;
    failure.errorText = errorText;
    return false;
}

// An activated agent may answer with the manager's certificate beside its own.
bool TrustManagerCertificate(CSSLContext* context, const wxString& credentialsPath, CClientCredentialsFailure& failure)
{
    const wxString path = ManagerCertificatePath(credentialsPath);
    // A missing manager certificate is not a failure; one that is present must validate before it
    // is trusted.
    if (!wxFileName::FileExists(path))
        return true;
    const int valid = CSSLCert::IsValid(path, context);
    if (valid != 0)
        return Fail(failure, CClientCredentialsFailure::stManagerCertificate, path, CertificateErrorText(valid));
    context->LoadVerifyLocations(path);
    return true;
}

bool TrustAgentCertificate(CSSLContext* context, const wxString& path, CClientCredentialsFailure& failure)
{
    // The file is loaded as a trusted location before the check, so validation against this
    // context can use the certificate just trusted.
    if (context->LoadVerifyLocations(path) != 1)
        return Fail(failure, CClientCredentialsFailure::stAgentVerifyLocation, path, OpenSSLError());
    const int valid = CSSLCert::IsValid(path, context);
    if (valid != 0)
        return Fail(failure, CClientCredentialsFailure::stAgentCertificate, path, CertificateErrorText(valid));
    return true;
}

// The key comes only from the credentials file, unwrapped as the agent wraps it.
bool UseAgentCredentials(CSSLContext* context, const wxString& path, CClientCredentialsFailure& failure)
{
    BIO* file = BIO_new_file(path.utf8_str(), "rb");
    bool asked = false;
    EVP_PKEY* key = file ? GetPrivateKey(file, &asked, nullptr) : nullptr;
    BIO_free(file);
    if (!key) {
        // The flag that GetPrivateKey set becomes keyLocked, so the caller can tell a locked key
        // from a file that gave no key.
        failure.keyLocked = asked;
        return Fail(failure, CClientCredentialsFailure::stPrivateKey, path, OpenSSLError());
    }
    // The key is installed only if the chain loaded; it is freed here either way.
    const bool used = context->UseCertificateChainFile(path) == 1 && context->UsePrivateKey(key) == 1;
    EVP_PKEY_free(key);
    if (!used)
        return Fail(failure, CClientCredentialsFailure::stCredentials, path, OpenSSLError());
    return true;
}

} // namespace

wxString ManagerCertificatePath(const wxString& credentialsPath)
{
    // Only the name part changes: "/opt/agent/creds.pem" becomes "/opt/agent/creds_hvm.pem".
    wxFileName file(credentialsPath);
    file.SetName(file.GetName() + wxS("_hvm"));
    return file.GetFullPath();
}

bool LoadClientCredentials(CSSLContext* context, const wxString& credentialsPath, CClientCredentialsFailure& failure)
{
    failure = CClientCredentialsFailure();
    ERR_clear_error();
    return TrustManagerCertificate(context, credentialsPath, failure) &&
           TrustAgentCertificate(context, credentialsPath, failure) &&
           UseAgentCredentials(context, credentialsPath, failure);
}

} // namespace ZorRpc
