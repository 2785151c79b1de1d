/*
 * Collects certificates of the local machine's stores as SSL credentials and prompts on the
 * terminal for pass phrases. GetPlatformCredentials lists the stores and calls
 * GetPlatformCredentialsStoreCB for each one. That callback loads each certificate file of the
 * store, keeps those with key-provider info that IsUsable accepts, and appends them through
 * AppendCredential. CredentialPassphrasePrompt works on its own: CEchoOff hides the typing while
 * WriteText and ReadLine talk to the terminal.
 */
#include "host/PlatformCredentials.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include "host/PlatformServices.h"
#include "platform/CertificateStores.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/config/SSLConfiguration.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

const wchar_t TRACE[] = L"CAPI";

// The longest pass phrase the prompt takes in.
constexpr size_t PROMPT_LINE_MAX = 1024;

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// A key-exchange key, whose certificate does not forbid key exchange.
bool IsUsable(const CCertificateContext& certificate)
{
    std::vector<BYTE> property;
    // A property shorter than CRYPT_KEY_PROV_INFO is rejected before the copy, so memcpy never
    // reads past the bytes returned.
    if (!GetCAPICertProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, L"CERT_KEY_PROV_INFO_PROP_ID", property) ||
        property.size() < sizeof(CRYPT_KEY_PROV_INFO))
        return false;
    CRYPT_KEY_PROV_INFO info;
    std::memcpy(&info, property.data(), sizeof info);
    if (info.dwKeySpec != AT_KEYEXCHANGE) {
        ZorRpc::LogTrace(TRACE, L"GetPlatformCredentialsStoreCB() - skipping cert with dwKeySpec of %#lx",
                         info.dwKeySpec);
        return false;
    }
    BYTE usage[2] = {};
    // The usage test applies only when the certificate states an intended key usage; without one
    // the key is kept.
    if (certificate.GetIntendedKeyUsage(usage) && (usage[0] & CERT_KEY_ENCIPHERMENT_KEY_USAGE) == 0) {
        ZorRpc::LogTrace(TRACE,
                         L"GetPlatformCredentialsStoreCB() - skipping cert with key usage bits that do not allow key "
                         L"exchange (%02X:%02X)",
                         usage[0], usage[1]);
        return false;
    }
    return true;
}

void AppendCredential(const wxString& storeName, const CCertificateContext& certificate, const wxString& name,
                      ZorRpc::CSSLCredentials& credentials)
{
    std::vector<BYTE> hash;
    // A certificate whose hash cannot be read is left out without being appended.
    if (!GetCAPICertProperty(certificate, CERT_HASH_PROP_ID, L"CERT_HASH_PROP_ID", hash))
        return;
    auto* credential = new ZorRpc::CSSLCredential();
    credential->SetName(name);
    credential->SetCredentialType(wxS("CAPI"));
    // The identifier is the store name, a semicolon and the certificate hash in hex.
    credential->SetIdentifier(storeName + wxS(";") + ZorRpc::toHexString(std::string(hash.begin(), hash.end())));
    credential->SetCredential(ZorRpc::toBase64String(certificate.Encoded()));
    credential->SetDetails(name);
    credentials.Append(credential);
}

// Echo off on the terminal while it lives.
class CEchoOff {
public:
    explicit CEchoOff(int terminal) : m_terminal(terminal)
    {
        // When the descriptor is no terminal or its settings cannot be read, nothing is changed
        // and the destructor restores nothing.
        m_saved = tcgetattr(terminal, &m_previous) == 0;
        if (!m_saved)
            return;
        termios quiet = m_previous;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH drops input typed before the prompt, so stale keystrokes never become part of
        // the answer.
        tcsetattr(terminal, TCSAFLUSH, &quiet);
    }
    ~CEchoOff()
    {
        if (m_saved)
            tcsetattr(m_terminal, TCSAFLUSH, &m_previous);
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

private:
    int m_terminal;
    termios m_previous{};
    bool m_saved = false;
};

void WriteText(int terminal, const char* text)
{
    // Partial writes advance the text; EINTR retries, and any other error or a zero write gives up
    // quietly.
    for (size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = write(terminal, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// One line from the terminal without its line end; false at the end of the
// input before a line end.
bool ReadLine(int terminal, char* line, size_t capacity, size_t& length)
{
    length = 0;
    for (;;) {
        char byte = 0;
        const ssize_t got = read(terminal, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (byte == '\n' || byte == '\r')
            return true;
        // Bytes beyond the capacity are read and dropped until the line end, so an over-long
        // answer keeps only its first capacity bytes and leaves nothing behind for a later read.
        if (length < capacity)
            line[length++] = byte;
    }
}

} // namespace

bool GetPlatformCredentials(ZorRpc::CSSLCredentials& credentials, int&, wxString&)
{
    ZorRpc::LogTrace(TRACE, L"GetPlatformCredentials() - enumerating local machine certificate stores.");
    std::vector<std::string> stores;
    unsigned error = 0;
    // When the stores cannot be listed the answer is still true with nothing appended; the error
    // code is not passed on.
    if (!CertEnumSystemStore(stores, error))
        return true;
    for (const std::string& store : stores) {
        // The first store that cannot be opened stops the walk; stores after it are not examined.
        if (!GetPlatformCredentialsStoreCB(Utf8(store), credentials))
            break;
    }
    return true;
}

bool GetPlatformCredentialsStoreCB(const wxString& storeName, ZorRpc::CSSLCredentials& credentials)
{
    ZorRpc::LogTrace(TRACE, L"GetPlatformCredentialsStoreCB() - Looking at certificates in store '%.128ls'",
                     storeName);
    std::vector<std::string> files;
    unsigned error = 0;
    if (!OpenSystemStoreReadOnly(std::string(storeName.utf8_str()), files, error)) {
        ZorRpc::LogSysErrorCode(static_cast<long>(error), L"GetPlatformCredentialsStoreCB() - CertOpenStore() failed");
        return false;
    }
    for (const std::string& file : files) {
        CCertificateContext certificate;
        std::vector<BYTE> keyProvider;
        // Certificates that fail to load or have no key-provider property are skipped without a
        // log entry; IsUsable reads that property again through GetCAPICertProperty.
        if (!certificate.Load(file) || certificate.GetProperty(CERT_KEY_PROV_INFO_PROP_ID, keyProvider) != ERROR_SUCCESS)
            continue;
        const wxString name = Utf8(certificate.GetFriendlyDisplayName());
        ZorRpc::LogTrace(TRACE, L"GetPlatformCredentialsStoreCB() - Examining certificate '%.128ls\\%.128s'", storeName,
                         name);
        if (IsUsable(certificate))
            AppendCredential(storeName, certificate, name, credentials);
    }
    return true;
}

int CredentialPassphrasePrompt(char* buffer, int size, int, void* prompt)
{
    if (!buffer || size <= 0)
        return 0;
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Without a terminal to open the prompt answers 0, which OpenSSL takes as no pass phrase.
    if (terminal < 0)
        return 0;
    char line[PROMPT_LINE_MAX];
    size_t length = 0;
    bool answered = false;
    {
        // The inner scope ends CEchoOff before close, so echo is restored while the descriptor is
        // still open.
        CEchoOff quiet(terminal);
        WriteText(terminal, prompt ? static_cast<const char*>(prompt) : "");
        answered = ReadLine(terminal, line, sizeof line, length);
        WriteText(terminal, "\n");
    }
    close(terminal);
    int copied = 0;
    if (answered) {
        // The answer is cut to the caller's size and not NUL-terminated; for example 30 typed
        // bytes with size 20 copy and return 20.
        copied = static_cast<int>(std::min(length, static_cast<size_t>(size)));
        std::memcpy(buffer, line, static_cast<size_t>(copied));
    }
    // The local copy is wiped after reading, whether a line was answered or not.
    OPENSSL_cleanse(line, sizeof line);
    return copied;
}

} // namespace ZorAgent
