#include "support/TestHttpServer.h"

#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HvaTest {

std::string PatternBytes(size_t size)
{
    std::string bytes;
    // The extra room covers the last line, which may run past size before the resize below; size 0
    // gives an empty string because the loop never runs.
    bytes.reserve(size + 32);
    for (unsigned line = 0; bytes.size() < size; ++line)
        bytes += "line " + std::to_string(line * 7919u % 100003u) + " of the test pattern\n";
    // Cuts the last line short so the result has exactly size bytes.
    bytes.resize(size);
    return bytes;
}

std::string Compress(const std::string& bytes, wxZLibFlags format)
{
    wxMemoryOutputStream out;
    {
        // The zlib stream lives in its own scope so that its destructor finishes the compressed
        // data into out before Bytes copies it.
        wxZlibOutputStream z(out, 9, format);
        z.WriteAll(bytes.data(), bytes.size());
    }
    return Bytes(out);
}

std::string Bytes(const wxMemoryOutputStream& out)
{
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

CLoopbackListener::CLoopbackListener(int port)
{
    m_Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A fixed port may still hold connections of an earlier listener in TIME_WAIT.
    const int reuse = 1;
    if (port != 0 && m_Socket >= 0)
        setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    // Any failed step, including socket() itself, throws; getsockname reads back the port the
    // system chose when port was 0, so m_Port is always the real port.
    if (m_Socket < 0 || bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_Socket, 64) != 0 || getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_Port = ntohs(address.sin_port);
}

CLoopbackListener::~CLoopbackListener() { close(m_Socket); }

int CLoopbackListener::Accept(int timeoutMs) const
{
    pollfd entry{m_Socket, POLLIN, 0};
    // A time-out and a poll error both give -1 without accepting anything.
    if (poll(&entry, 1, timeoutMs) != 1)
        return -1;
    return accept4(m_Socket, nullptr, nullptr, SOCK_CLOEXEC);
}

CTestHttpServer::CTestHttpServer(ZorRpc::CSSLContext* context, Handler handler)
    : m_Context(context), m_Handler(std::move(handler))
{
    // The stop pipe lets the destructor wake the acceptor, whose poll otherwise waits with no
    // time-out.
    if (pipe(m_StopPipe) != 0)
        throw std::runtime_error("pipe");
    // Without a handler, each connection runs ServeRequests on this object.
    if (!m_Handler)
        m_Handler = [this](ZorRpc::CHTTPServer& http) { ServeRequests(http); };
    m_Acceptor = std::thread([this] { AcceptLoop(); });
}

CTestHttpServer::~CTestHttpServer()
{
    (void)!write(m_StopPipe[1], "x", 1);
    // The byte written to the stop pipe ends the acceptor's poll; workers still serving a
    // connection hold up the destructor until their handler returns.
    m_Acceptor.join();
    for (CWorker& worker : m_Workers)
        worker.thread.join();
    close(m_StopPipe[0]);
    close(m_StopPipe[1]);
}

std::string CTestHttpServer::Url(const std::string& path) const
{
    return std::string(m_Context ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<CRecordedRequest> CTestHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Requests;
}

size_t CTestHttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Requests.size();
}

void CTestHttpServer::AcceptLoop()
{
    for (;;) {
        pollfd entries[2] = {{m_Listener.Descriptor(), POLLIN, 0}, {m_StopPipe[0], POLLIN, 0}};
        // A stop byte or a poll failure ends the loop, even when a connection is also waiting.
        if (poll(entries, 2, -1) < 0 || entries[1].revents != 0)
            return;
        // A failed accept is skipped and the loop polls again.
        int socket = accept4(m_Listener.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++m_Connections;
        m_Workers.remove_if([](CWorker& worker) {
            if (!worker.done)
                return false;
            worker.thread.join();
            return true;
        });
        // std::list keeps each CWorker at a fixed address, so the reference that the thread
        // captures stays valid while finished workers are removed around it.
        CWorker& worker = m_Workers.emplace_back();
        worker.thread = std::thread([this, socket, &worker] {
            Serve(socket);
            worker.done = true;
        });
    }
}

void CTestHttpServer::Serve(int socket)
{
    ZorRpc::CHTTPServer http(m_Context);
    // A failed accept or TLS handshake drops the connection without calling the handler or
    // Disconnect.
    if (!http.Accept(socket))
        return;
    bool peerGone = false;
    if (m_Context && !http.AcceptSSL(nullptr, nullptr, nullptr, &peerGone))
        return;
    m_Handler(http);
    http.Disconnect();
}

void CTestHttpServer::ServeRequests(ZorRpc::CHTTPServer& http)
{
    // Each pass serves one request; the loop ends when no command arrives, the headers or body
    // fail, an answer fails, or the connection is to close.
    while (http.ReadCommand()) {
        if (!http.ReadHeaders())
            return;
        CRecordedRequest request;
        request.method = http.GetReceivedCommand().ToStdString();
        request.url = http.GetReceivedCommandURL().ToStdString();
        wxString name;
        wxString value;
        for (size_t i = 0; http.GetReceivedHeader(i, name, value); ++i)
            request.headers[name.ToStdString()] = value.ToStdString();
        wxMemoryOutputStream body;
        int status = 0;
        wxString statusText;
        bool read = http.ReadContent(body, status, statusText);
        request.body = Bytes(body);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Requests.push_back(request);
        }
        if (!read)
            return;
        // Only status 200 from ReadContent goes to Answer; any other status is sent back with its
        // text as it stands.
        bool answered = status == 200 ? Answer(http, request) : http.Respond(status, statusText);
        if (!answered || http.ShouldCloseConnection())
            return;
    }
}

void CTestHttpServer::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Responder = std::move(responder);
}

bool CTestHttpServer::Answer(ZorRpc::CHTTPServer& http, const CRecordedRequest& request)
{
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The responder is copied under the lock and called outside it, so a slow responder does
        // not block SetResponder or Requests.
        responder = m_Responder;
    }
    if (responder) {
        const CCannedAnswer answer = responder(request);
        wxMemoryInputStream body(answer.body.data(), answer.body.size());
        return http.Respond(answer.status, wxString::FromUTF8(answer.statusText), body);
    }
    const std::string prefix = "/bytes/";
    std::string payload = request.body;
    // Other methods echo their body; a GET echoes its URL unless that begins with /bytes/, so "GET
    // /bytes/1000" gets 1000 bytes of PatternBytes.
    if (request.method == "GET")
        payload = request.url.compare(0, prefix.size(), prefix) == 0 ? PatternBytes(std::stoul(request.url.substr(prefix.size())))
                                                                     : request.url;
    wxMemoryOutputStream answer;
    {
        // When filters are attached the payload is encoded through them, otherwise it goes
        // straight into answer; the scope closes the wrapper before answer is read.
        std::unique_ptr<wxOutputStream> coded(http.AttachResponseContentFilters(answer));
        (coded ? *coded : static_cast<wxOutputStream&>(answer)).WriteAll(payload.data(), payload.size());
    }
    wxMemoryInputStream in(answer);
    return http.Respond(200, "OK", in);
}

} // namespace HvaTest
