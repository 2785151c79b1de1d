/*
 * Plays the manager in contacts that the agent opens. The acceptor thread takes one loopback
 * connection at a time, and Serve turns it into an HTTPS client session over that socket, choosing
 * the client context by the activation flag. Before activation a contact runs Activate, which
 * sends the manager certificate and the agent credentials and, when both succeed, sets the flag
 * and sends the queue; afterwards SendQueued alone sends it. Every contact, even one whose
 * handshake failed, is added to m_Contacts and signals m_Changed, on which WaitForContacts waits.
 * The queue, the flag and the contact list are shared with test threads under m_Lock.
 */
#include "support/TestManager.h"

#include <chrono>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <wx/mstream.h>

#include "rpc/net/HTTPClient.h"
#include "rpc/net/SSLCert.h"
#include "rpc/net/SSLContext.h"

namespace HvaTest {

namespace {

CContextPtr NewClientContext(bool withManagerCertificate)
{
    const CTestPKI& pki = CTestPKI::Get();
    // Neither context verifies the peer against a CA; for activated contacts Serve checks the
    // agent's certificate through SetPeerCheck instead.
    CContextPtr context = pki.NewClientContext(false);
    if (withManagerCertificate) {
        // The self-signed certificate and its key become the client identity, the same certificate
        // that SetHVMCert hands over and whose key signs configurations.
        bool ok = context->UseCertificate(ZorRpc::CSSLCert::New(pki.SelfSignedCert())) == 1 &&
                  context->UsePrivateKey(pki.SelfSignedKey()) == 1 && context->CheckPrivateKey() == 1;
        if (!ok)
            throw std::runtime_error("test manager: client certificate");
    }
    return context;
}

} // namespace

CTestManager::CTestManager(int port)
    : m_Listener(port), m_PlainContext(NewClientContext(false)), m_ManagerContext(NewClientContext(true))
{
    m_Acceptor = std::thread([this] { AcceptLoop(); });
}

CTestManager::~CTestManager()
{
    // The acceptor sees m_Stop within its 100 ms accept time-out, or once the contact being served
    // ends.
    m_Stop = true;
    m_Acceptor.join();
}

void CTestManager::QueueRequest(const std::string& path, const std::string& body)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Queue.push_back({path, body});
}

void CTestManager::SetActivated(bool activated)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Activated = activated;
}

bool CTestManager::IsActivated() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Activated;
}

bool CTestManager::WaitForContacts(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(m_Lock);
    return m_Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_Contacts.size() >= count; });
}

std::vector<CTestManager::CContact> CTestManager::Contacts() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Contacts;
}

void CTestManager::AcceptLoop()
{
    // Contacts are served one after another, as the agent makes one at a time.
    while (!m_Stop) {
        int socket = m_Listener.Accept(100);
        if (socket >= 0)
            Serve(socket);
    }
}

void CTestManager::Serve(int socket)
{
    CContact contact;
    // The flag is read once per contact, so SetActivated during a contact applies from the next
    // one on.
    bool activated = IsActivated();
    ZorRpc::CHTTPClient client(activated ? m_ManagerContext.get() : m_PlainContext.get());
    client.SetUserAgent(wxS("HVM Test Manager (7.5.1234)"));
    if (activated)
        client.SetPeerCheck(ZorRpc::CHTTPClient::ExpectCertificate(ZorRpc::CSSLCert::New(CTestPKI::Get().AgentCert())));
    const int port = Port();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    // A false result records the contact with no exchanges and without Disconnect.
    contact.handshake = client.AdoptConnection(socket, wxS("127.0.0.1"), port, true);
    if (contact.handshake) {
        if (activated)
            SendQueued(client, base, contact);
        else
            Activate(client, base, contact);
        client.Disconnect();
    }
    // The contact is recorded only after Disconnect, so a test that waits for it sees a finished
    // contact.
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Contacts.push_back(contact);
    m_Changed.notify_all();
}

void CTestManager::Activate(ZorRpc::CHTTPClient& client, const std::string& base, CContact& contact)
{
    contact.activation = true;
    // The two requests go in this order, and a failure returns before the flag is set, so the next
    // contact tries activation again.
    for (const CRequestSpec& request : {CRequestSpec{"SetHVMCert", ReadFileBytes(ManagerCertificateFile())},
                                        CRequestSpec{"SetAgentCredentials", ReadFileBytes(AgentCredentialsFile())}}) {
        contact.exchanges.push_back(Send(client, base, request));
        if (!contact.exchanges.back().ok)
            return;
    }
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Activated = true;
    }
    // The session is trusted from here on: the first configuration may follow.
    SendQueued(client, base, contact);
}

void CTestManager::SendQueued(ZorRpc::CHTTPClient& client, const std::string& base, CContact& contact)
{
    std::vector<CRequestSpec> queue;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Swapping takes the whole queue at once; requests left unsent after a failure are
        // dropped, not queued again.
        queue.swap(m_Queue);
    }
    for (const CRequestSpec& request : queue) {
        // The client closes the connection after any other answer than 200.
        contact.exchanges.push_back(Send(client, base, request));
        if (!contact.exchanges.back().ok)
            return;
    }
}

CTestManager::CExchange CTestManager::Send(ZorRpc::CHTTPClient& client, const std::string& base,
                                           const CRequestSpec& request)
{
    CExchange exchange;
    exchange.path = request.path;
    wxMemoryOutputStream out;
    wxString url = wxString::FromUTF8(base + request.path);
    // An empty body means GET and any other body POST, as CRequestSpec states.
    if (request.body.empty()) {
        exchange.ok = client.Get(url, out, false);
    } else {
        wxMemoryInputStream body(request.body.data(), request.body.size());
        exchange.ok = client.Post(url, body, out, false);
    }
    // Status, text, body and headers are read even when the call failed, so a refused answer still
    // shows what the agent sent.
    exchange.status = client.GetReceivedStatus();
    exchange.statusText = std::string(client.GetReceivedStatusString().utf8_str());
    exchange.body = Bytes(out);
    wxString name;
    wxString value;
    for (size_t i = 0; client.GetReceivedHeader(i, name, value); ++i)
        exchange.headers[std::string(name.utf8_str())] = std::string(value.utf8_str());
    return exchange;
}

std::string CTestManager::SignConfiguration(const std::string& document)
{
    const CTestPKI& pki = CTestPKI::Get();
    BIO* content = BIO_new_mem_buf(document.data(), static_cast<int>(document.size()));
    // PKCS7_BINARY signs the document bytes as they are, with no conversion of line endings.
    PKCS7* signedData = PKCS7_sign(pki.SelfSignedCert(), pki.SelfSignedKey(), nullptr, content, PKCS7_BINARY);
    BIO* base64 = BIO_new(BIO_f_base64());
    BIO* memory = BIO_new(BIO_s_mem());
    // The DER output passes through a Base64 filter into a memory buffer; BIO_flush writes the
    // filter's last partial line.
    BIO* chain = BIO_push(base64, memory);
    bool ok = signedData && i2d_PKCS7_bio(chain, signedData) == 1 && BIO_flush(chain) == 1;
    char* text = nullptr;
    long length = BIO_get_mem_data(memory, &text);
    // A failure anywhere from signing to the flush leaves an empty result, which throws after the
    // cleanup.
    std::string result = ok ? std::string(text, static_cast<size_t>(length)) : std::string();
    // Freeing the chain frees both the Base64 and the memory BIO, so text is copied into result
    // before this.
    BIO_free_all(chain);
    BIO_free(content);
    PKCS7_free(signedData);
    if (result.empty())
        throw std::runtime_error("test manager: signing");
    return result;
}

std::string CTestManager::SetSecurityConfigurationMessage(const std::string& document)
{
    // The Base64 output ends with a newline, so the closing tag starts a line of its own.
    return "<Message count=\"1\"><Request cmd=\"SetSecurityConfiguration\"><SignedSecurityConfiguration>\n" +
           SignConfiguration(document) + "</SignedSecurityConfiguration></Request></Message>";
}

} // namespace HvaTest
