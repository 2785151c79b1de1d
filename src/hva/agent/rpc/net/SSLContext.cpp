/*
 * Wraps OpenSSL's SSL_CTX so that a CSSLContext* is the context itself, with thin forwarding
 * setters for certificates, keys, stores and verification. New decides the tracing once, at
 * creation: an info callback for handshake states and alerts when the "SSL" trace is on, and a
 * message callback that writes one hex line per protocol message into a trace BIO kept in the
 * context's extra data when "SSLMsg" is on. Message lines from every thread and context go through
 * one mutex. Verification is off by default; the verify callback only logs and never changes the
 * outcome.
 */
#include "rpc/net/SSLContext.h"

#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "rpc/net/BioStream.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/net/SSLCert.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

const wchar_t* const TRACE_SSL = L"SSL";
const wchar_t* const TRACE_SSL_MESSAGES = L"SSLMsg";

// The message-trace BIO lives in the context's extra data, so that it is freed
// with the context itself, after the last connection that shares it.
void FreeTraceBio(void*, void* bio, CRYPTO_EX_DATA*, int, long, void*)
{
    BIO_free_all(static_cast<BIO*>(bio));
}

int TraceBioIndex()
{
    // The slot is allocated once per process, with thread-safe static initialisation, and every
    // context uses the same slot.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeTraceBio);
    return index;
}

// Connections of all threads write into the one trace BIO of their context.
std::mutex s_messageTraceLock;

// Texts end in a space so that the content type follows directly; null marks an unknown version,
// which MessageLine prints as a number.
const char* VersionText(int version)
{
    switch (version) {
    case SSL2_VERSION: return "SSL 2.0";
    case SSL3_VERSION: return "SSL 3.0 ";
    case TLS1_VERSION: return "TLS 1.0 ";
    case TLS1_1_VERSION: return "TLS 1.1 ";
    case TLS1_2_VERSION: return "TLS 1.2 ";
    case TLS1_3_VERSION: return "TLS 1.3 ";
    case DTLS1_BAD_VER: return "DTLS 1.0 (bad) ";
    case DTLS1_VERSION: return "DTLS 1.0 ";
    case DTLS1_2_VERSION: return "DTLS 1.2 ";
    default: return nullptr;
    }
}

// Other record types add nothing to the line.
const char* ContentTypeText(int contentType)
{
    switch (contentType) {
    case SSL3_RT_CHANGE_CIPHER_SPEC: return "ChangeCipherSpec";
    case SSL3_RT_ALERT: return "Alert";
    case SSL3_RT_HANDSHAKE: return "Handshake";
    default: return "";
    }
}

// The leading space separates the description from ", warning" or ", fatal".
const char* AlertDescriptionText(int description)
{
    switch (description) {
    case 0: return " close_notify";
    case 10: return " unexpected_message";
    case 20: return " bad_record_mac";
    case 21: return " decryption_failed";
    case 22: return " record_overflow";
    case 30: return " decompression_failure";
    case 40: return " handshake_failure";
    case 42: return " bad_certificate";
    case 43: return " unsupported_certificate";
    case 44: return " certificate_revoked";
    case 45: return " certificate_expired";
    case 46: return " certificate_unknown";
    case 47: return " illegal_parameter";
    case 48: return " unknown_ca";
    case 49: return " access_denied";
    case 50: return " decode_error";
    case 51: return " decrypt_error";
    case 60: return " export_restriction";
    case 70: return " protocol_version";
    case 71: return " insufficient_security";
    case 80: return " internal_error";
    case 90: return " user_canceled";
    case 100: return " no_renegotiation";
    default: return " ???";
    }
}

const char* HandshakeText(const unsigned char* message, size_t length)
{
    // An empty message is never read.
    if (length == 0)
        return "???";
    switch (message[0]) {
    case 0: return ", HelloRequest";
    case 1: return ", ClientHello";
    case 2: return ", ServerHello";
    case 3: return ", HelloVerifyRequest";
    case 11: return ", Certificate";
    case 12: return ", ServerKeyExchange";
    case 13: return ", CertificateRequest";
    case 14: return ", ServerHelloDone";
    case 15: return ", CertificateVerify";
    case 16: return ", ClientKeyExchange";
    case 20: return ", Finished";
    default: return "???";
    }
}

const char* Ssl2ErrorText(const unsigned char* message, size_t length)
{
    // The two bytes after the type form a big-endian code, so 00 00 02 gives 2 and "
    // NO-CERTIFICATE-ERROR"; fewer than 3 bytes give -1.
    int code = length >= 3 ? (message[1] << 8) | message[2] : -1;
    switch (code) {
    case 1: return " NO-CIPHER-ERROR";
    case 2: return " NO-CERTIFICATE-ERROR";
    case 4: return " BAD-CERTIFICATE-ERROR";
    case 6: return " UNSUPPORTED-CERTIFICATE-TYPE-ERROR";
    default: return " ???";
    }
}

void Ssl2Details(const unsigned char* message, size_t length, std::string& first, std::string& second)
{
    static const char* const names[] = {nullptr,
                                        ", CLIENT-HELLO",
                                        ", CLIENT-MASTER-KEY",
                                        ", CLIENT-FINISHED",
                                        ", SERVER-HELLO",
                                        ", SERVER-VERIFY",
                                        ", SERVER-FINISHED",
                                        ", REQUEST-CERTIFICATE",
                                        ", CLIENT-CERTIFICATE"};
    // Type 0 is an error and is described further by Ssl2ErrorText.
    if (length == 0) {
        first = "???";
    } else if (message[0] == 0) {
        first = ", ERROR:";
        second = Ssl2ErrorText(message, length);
    } else {
        first = message[0] < sizeof names / sizeof names[0] ? names[message[0]] : "???";
    }
}

void TlsDetails(int contentType, const unsigned char* message, size_t length, std::string& first, std::string& second)
{
    if (contentType == SSL3_RT_ALERT) {
        // An alert is exactly two bytes, level then description; any other length is marked
        // unknown.
        if (length != 2) {
            first = ", ???";
            return;
        }
        first = message[0] == 1 ? ", warning" : message[0] == 2 ? ", fatal" : ", ???";
        second = AlertDescriptionText(message[1]);
    } else if (contentType == SSL3_RT_HANDSHAKE) {
        // Other content types leave both parts empty.
        first = HandshakeText(message, length);
    }
}

std::string MessageLine(int written, int version, int contentType, const unsigned char* message, size_t length)
{
    const char* versionText = VersionText(version);
    std::string unknownVersion = FormatNarrow("version 0x%04X ", version);
    // SSL 2.0 and unknown versions get no content type, and unknown versions get no details at
    // all.
    bool tls = versionText && version != SSL2_VERSION;
    std::string first;
    std::string second;
    if (version == SSL2_VERSION)
        Ssl2Details(message, length, first, second);
    else if (tls)
        TlsDetails(contentType, message, length, first, second);
    // A sent fatal alert 40 under TLS 1.2 gives ">>> TLS 1.2 Alert [length 0002], fatal
    // handshake_failure [02 28]".
    std::string line = FormatNarrow("%s %s%s [length %04lx]%s%s [", written ? ">>>" : "<<<",
                                    versionText ? versionText : unknownVersion.c_str(),
                                    tls ? ContentTypeText(contentType) : "", static_cast<unsigned long>(length),
                                    first.c_str(), second.c_str());
    static const char digits[] = "0123456789ABCDEF";
    // Only the first 16 bytes are dumped, and " ..." marks anything longer.
    for (size_t i = 0; i < length && i < 16; ++i) {
        if (i > 0)
            line += ' ';
        line += digits[message[i] >> 4];
        line += digits[message[i] & 0x0F];
    }
    if (length > 16)
        line += " ...";
    line += "]\n";
    return line;
}

wxString InfoPrefix(int where)
{
    // The connect bit is tested before the accept bit.
    if (where & SSL_ST_CONNECT)
        return wxS("SSLContextInfoCallback() - SSL_connect");
    if (where & SSL_ST_ACCEPT)
        return wxS("SSLContextInfoCallback() - SSL_accept");
    return wxS("SSLContextInfoCallback() - undefined");
}

bool IsQuietExit(int error)
{
    // These codes come from non-blocking I/O and mean only "try again", so they are not logged.
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_X509_LOOKUP ||
           error == SSL_ERROR_WANT_CONNECT || error == SSL_ERROR_WANT_ACCEPT;
}

} // namespace

CSSLContext* CSSLContext::New(const SSL_METHOD* method)
{
    // A failure is logged and gives null.
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context) {
        LogError(L"CSSLContext::New() - %.128s", OpenSSLError());
        return nullptr;
    }
    // The trace masks are read only here, so switching a mask later leaves existing contexts as
    // they were.
    if (LogTraceIsEnabled(TRACE_SSL))
        SSL_CTX_set_info_callback(context, SSLContextInfoCallback);
    if (LogTraceIsEnabled(TRACE_SSL_MESSAGES)) {
        BIO* trace = LogTraceBIO(TRACE_SSL_MESSAGES, true);
        // The BIO is stored first so that it dies with the context; if storing fails it is freed
        // here and no message callback is set.
        if (trace && SSL_CTX_set_ex_data(context, TraceBioIndex(), trace) == 1) {
            SSL_CTX_set_msg_callback(context, SSLContextMessageCallback);
            SSL_CTX_set_msg_callback_arg(context, trace);
        } else {
            BIO_free_all(trace);
        }
    }
    // Peers are not verified unless a caller changes the mode with SetVerify.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, SSLVerifyCallback);
    return reinterpret_cast<CSSLContext*>(context);
}

void CSSLContext::Delete(CSSLContext* context)
{
    // Accepts null; freeing the context also frees its message-trace BIO.
    if (context)
        SSL_CTX_free(context->Get());
}

int CSSLContext::UseCertificate(CSSLCert* certificate)
{
    // A null certificate is passed to OpenSSL as null.
    return SSL_CTX_use_certificate(Get(), certificate ? certificate->Get() : nullptr);
}

int CSSLContext::UseCertificate(int length, const unsigned char* der)
{
    return SSL_CTX_use_certificate_ASN1(Get(), length, der);
}

int CSSLContext::UseCertificateChainFile(const wxString& path)
{
    return SSL_CTX_use_certificate_chain_file(Get(), path.fn_str());
}

int CSSLContext::UsePrivateKey(EVP_PKEY* key) { return SSL_CTX_use_PrivateKey(Get(), key); }

int CSSLContext::CheckPrivateKey() const { return SSL_CTX_check_private_key(Get()); }

int CSSLContext::LoadVerifyLocations(const wxString& path)
{
    return SSL_CTX_load_verify_locations(Get(), path.ToAscii(), nullptr);
}

X509_STORE* CSSLContext::GetCertStore() { return SSL_CTX_get_cert_store(Get()); }

const X509_STORE* CSSLContext::GetCertStore() const { return SSL_CTX_get_cert_store(Get()); }

void CSSLContext::SetCertStore(X509_STORE* store) { SSL_CTX_set_cert_store(Get(), store); }

// SSL_CTX_set_cert_store frees the old store, so all previously loaded locations are dropped.
void CSSLContext::ResetVerifyLocations() { SetCertStore(X509_STORE_new()); }

void CSSLContext::SetVerify(int mode, SSL_verify_cb callback) { SSL_CTX_set_verify(Get(), mode, callback); }

void CSSLContext::SetVerifyDepth(int depth) { SSL_CTX_set_verify_depth(Get(), depth); }

int CSSLContext::SSLVerifyCallback(int preverified, X509_STORE_CTX* store)
{
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    int error = X509_STORE_CTX_get_error(store);
    int depth = X509_STORE_CTX_get_error_depth(store);
    // CSSLCert::New only views the X509, so there is nothing to free here.
    wxString subject = certificate ? CSSLCert::New(certificate)->GetSubjectName() : wxString();
    LogTrace(TRACE_SSL, L"SSLVerifyCallback() - depth is %d %.256s", depth, subject);
    if (!preverified)
        LogError(L"SSLVerifyCallback() - verify error %d: %.128hs", error, X509_verify_cert_error_string(error));
    LogTrace(TRACE_SSL, L"SSLVerifyCallback() - verify return: %d", preverified);
    return preverified;
}

void CSSLContext::SSLContextInfoCallback(const SSL* ssl, int where, int value)
{
    wxString prefix = InfoPrefix(where);
    wxString state = wxString::FromAscii(SSL_state_string_long(ssl));
    // Loop states are traced, alerts are traced with their direction, and exits are checked
    // further.
    if (where & SSL_CB_LOOP) {
        LogTrace(TRACE_SSL, L"%.128s", prefix + wxS(":") + state);
    } else if (where & SSL_CB_ALERT) {
        LogTrace(TRACE_SSL, L"%.128s",
                 Format(L"SSL3 alert %hs:%hs:%hs", (where & SSL_CB_READ) ? "read" : "write",
                        SSL_alert_type_string_long(value), SSL_alert_desc_string_long(value)));
    } else if (where & SSL_CB_EXIT) {
        // 0 means the handshake failed, a negative value is an error unless it is a retry code,
        // and a positive value is a normal exit.
        if (value == 0)
            LogError(L"%.128s", prefix + wxS(":failed in ") + state);
        else if (value < 0 && !IsQuietExit(SSL_get_error(ssl, value)))
            LogError(L"%.128s", prefix + wxS(":error in ") + state);
        else if (value > 0)
            LogTrace(TRACE_SSL, L"%.128s", prefix + wxS(": exit"));
    }
}

void CSSLContext::SSLContextMessageCallback(int written, int version, int contentType, const void* buffer,
                                            size_t length, SSL*, void* traceBio)
{
    BIO* trace = static_cast<BIO*>(traceBio);
    // A context without a trace BIO writes nothing.
    if (!trace)
        return;
    // The line is built before locking, so the lock covers only the write.
    std::string line = MessageLine(written, version, contentType, static_cast<const unsigned char*>(buffer), length);
    std::lock_guard<std::mutex> lock(s_messageTraceLock);
    // Flushing after each line makes it appear at once.
    BIO_write(trace, line.data(), static_cast<int>(line.size()));
    (void)BIO_flush(trace);
}

} // namespace ZorRpc
