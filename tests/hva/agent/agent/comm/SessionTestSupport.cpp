/*
 * Sets up command sessions over real TLS on loopback for tests. The agent's and manager's
 * identities come from the test PKI and are built once, on first use. CSessionApp writes the
 * agent's credentials, and the manager certificate when activated, into the app's files before
 * loading them into its SSL context. CSessionServer starts accepting in its constructor; its
 * destructor stops accepting and joins every connection thread it started. CSessionClient checks
 * the agent against the agent's certificate and may present an identity of its own; each request
 * keeps the answer's body.
 */
#include "SessionTestSupport.h"

#include <openssl/pem.h>

#include <sys/socket.h>
#include <unistd.h>

#include "core/AgentApp.h"
#include "rpc/net/SSLCert.h"

namespace HvaTest {

std::string CTestIdentity::Credentials() const
{
    // Certificate first, then key, joined into one PEM text.
    return ReadFileBytes(certFile) + ReadFileBytes(keyFile);
}

const CTestIdentity& AgentIdentity()
{
    static const CTestIdentity identity{CTestPKI::Get().AgentCertFile(), CTestPKI::Get().AgentKeyFile()};
    return identity;
}

const CTestIdentity& ManagerIdentity()
{
    static const CTestIdentity identity{CTestPKI::Get().SelfSignedFile(), CTestPKI::Get().SelfSignedKeyFile()};
    return identity;
}

void CSessionApp::LoadCredentials(bool activated)
{
    WriteFileBytes(std::string(GetAgentCertificateFilename().utf8_str()), AgentIdentity().Credentials());
    if (activated)
        WriteManagerCertificate();
    // With no context yet, OpenSSL is set up in full; otherwise the files are loaded again into
    // the existing context.
    if (!GetSSLContext())
        ASSERT_TRUE(InitOpenSSL());
    else
        ASSERT_TRUE(LoadCertificates());
}

void CSessionApp::Activate()
{
    WriteManagerCertificate();
    ASSERT_TRUE(LoadCertificates());
}

void CSessionApp::WriteManagerCertificate()
{
    WriteFileBytes(std::string(GetHVMCertificateFilename().utf8_str()), ReadFileBytes(ManagerIdentity().certFile));
}

CSessionServer::CSessionServer(const wxString& peerAddress)
    : m_peerAddress(peerAddress), m_acceptor([this] { AcceptLoop(); })
{
}

CSessionServer::~CSessionServer()
{
    // Setting the flag ends the loop within one accept wait. Joining the acceptor before JoinAll
    // means no thread is added after the list is taken.
    m_stop = true;
    m_acceptor.join();
    JoinAll();
}

wxString CSessionServer::Url(const wxString& path) const
{
    return wxString::Format(wxS("https://127.0.0.1:%d/"), Port()) + path;
}

void CSessionServer::AcceptLoop()
{
    while (!m_stop) {
        int socket = m_listener.Accept(50);
        // A negative result means no connection arrived, so the loop goes back to check m_stop.
        if (socket < 0)
            continue;
        auto thread = std::make_unique<ZorAgent::CConnectionThread>(nullptr, socket, m_peerAddress);
        std::lock_guard<std::mutex> lock(m_lock);
        // A thread that fails to start is not kept, so it is never joined.
        if (thread->start())
            m_threads.push_back(std::move(thread));
    }
}

void CSessionServer::JoinAll()
{
    // Joined outside the lock, which the acceptor holds while it starts a
    // thread, so that the two locks are never taken in opposite orders.
    std::vector<std::unique_ptr<ZorAgent::CConnectionThread>> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread->join();
}

CSessionClient::CSessionClient(const CTestIdentity* identity)
    : m_context(ZorRpc::CSSLContext::New(TLS_client_method())), m_client(m_context.get())
{
    // The agent is checked against this certificate even when the client presents no identity.
    m_context->LoadVerifyLocations(wxString::FromUTF8(AgentIdentity().certFile.c_str()));
    m_context->SetVerify(SSL_VERIFY_PEER, ZorRpc::CSSLContext::SSLVerifyCallback);
    if (!identity)
        return;
    m_context->UseCertificateChainFile(wxString::FromUTF8(identity->certFile.c_str()));
    BIO* bio = BIO_new_file(identity->keyFile.c_str(), "r");
    // The key is read with no pass phrase, so keyFile must hold an unencrypted key.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    m_context->UsePrivateKey(key);
    EVP_PKEY_free(key);
}

bool CSessionClient::Post(const wxString& url, const std::string& body)
{
    wxMemoryInputStream in(body.data(), body.size());
    wxMemoryOutputStream out;
    bool answered = m_client.Post(url, in, out, false);
    // The body is replaced even when no answer came.
    m_body = Bytes(out);
    return answered;
}

bool CSessionClient::Get(const wxString& url)
{
    wxMemoryOutputStream out;
    bool answered = m_client.Get(url, out, false);
    m_body = Bytes(out);
    return answered;
}

wxString CSessionClient::Header(const wxString& name) const
{
    wxString value;
    // Names are lowercased before the lookup; the value stays empty when the header is absent.
    m_client.GetReceivedHeader(name.Lower(), value);
    return value;
}

bool CSessionClient::HasHeader(const wxString& name) const
{
    wxString value;
    return m_client.GetReceivedHeader(name.Lower(), value);
}

std::string Batch(const std::vector<std::string>& requests)
{
    // For example, two requests give `<Message count="2">`, then both requests, then `</Message>`.
    std::string body = "<Message count=\"" + std::to_string(requests.size()) + "\">";
    for (const std::string& request : requests)
        body += request;
    return body + "</Message>";
}

bool ReadHostMetaDataResults(const std::string& answer, ZorRpc::CHostMetaDataQueryResults& results)
{
    const std::string element = "HostMetaDataQueryResults";
    const size_t start = answer.find("<" + element);
    if (start == std::string::npos)
        return false;
    size_t end = answer.find("</" + element + ">", start);
    // The element is cut at the end of its closing tag, which is the name plus 3 characters for
    // "</" and ">". With no closing tag, it ends after the first "/>". For example,
    // `<HostMetaDataQueryResults/>` at 0 ends at 25+2=27.
    end = end == std::string::npos ? answer.find("/>", start) + 2 : end + element.size() + 3;
    // FromXML returns 0 on success.
    return results.FromXML(wxString::FromUTF8(answer.substr(start, end - start))) == 0;
}

} // namespace HvaTest
