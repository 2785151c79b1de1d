// An HTTP(S) server on 127.0.0.1 built on CHTTPServer, one thread per
// connection, for tests and benchmarks. By default it answers every request
// with the request's body (or, for "GET /bytes/N", N bytes of PatternBytes),
// compressed as the request accepts, and records what it received.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/mstream.h>
#include <wx/zstream.h>

#include "rpc/net/HTTPServer.h"

namespace HvaTest {

// Compressible, but not a single repeated byte.
std::string PatternBytes(size_t size);
// wxZLIB_GZIP or wxZLIB_ZLIB, level 9.
std::string Compress(const std::string& bytes, wxZLibFlags format);
std::string Bytes(const wxMemoryOutputStream& out);

struct CRecordedRequest {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct CCannedAnswer {
    int status = 200;
    std::string statusText = "OK";
    std::string body;
};

// Listens on 127.0.0.1 at a port of the system's choice.
class CLoopbackListener {
public:
    // port 0: a port that the system picks.
    explicit CLoopbackListener(int port = 0);
    ~CLoopbackListener();
    int Port() const { return m_Port; }
    int Descriptor() const { return m_Socket; }
    // The next connection, or -1 when none comes within the time.
    int Accept(int timeoutMs) const;

private:
    int m_Socket = -1;
    int m_Port = 0;
};

class CTestHttpServer {
public:
    // Serves one connection after Accept (and AcceptSSL with a context).
    using Handler = std::function<void(ZorRpc::CHTTPServer& http)>;

    // context null: plain HTTP. The context is not owned.
    explicit CTestHttpServer(ZorRpc::CSSLContext* context, Handler handler = Handler());
    ~CTestHttpServer();

    int Port() const { return m_Listener.Port(); }
    std::string Url(const std::string& path) const;
    int Connections() const { return m_Connections.load(); }
    std::vector<CRecordedRequest> Requests() const;
    size_t RequestCount() const;

    // The default handler: serves requests until the peer closes.
    void ServeRequests(ZorRpc::CHTTPServer& http);
    // The default handler answers with what this gives instead of the echo.
    using Responder = std::function<CCannedAnswer(const CRecordedRequest& request)>;
    void SetResponder(Responder responder);

private:
    void AcceptLoop();
    void Serve(int socket);
    bool Answer(ZorRpc::CHTTPServer& http, const CRecordedRequest& request);

    ZorRpc::CSSLContext* m_Context;
    Handler m_Handler;
    Responder m_Responder;
    CLoopbackListener m_Listener;
    int m_StopPipe[2] = {-1, -1};
    std::atomic<int> m_Connections{0};
    mutable std::mutex m_Lock;
    std::vector<CRecordedRequest> m_Requests;
    struct CWorker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // Finished workers are joined as new connections come, so that a long run
    // of connections does not keep their threads.
    std::list<CWorker> m_Workers;
    std::thread m_Acceptor;
};

} // namespace HvaTest
