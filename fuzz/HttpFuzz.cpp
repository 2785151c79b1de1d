// Requests as a peer's bytes arrive on an accepted connection: the request
// line, the header block and the body framed by Content-Length, decoded from
// gzip or deflate, one request after another until the connection must close.
#include <sys/socket.h>
#include <unistd.h>

#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "rpc/net/HTTPServer.h"

using namespace ZorRpc;

namespace {

// What fits in a socket's buffer at once, so that the input is sent whole
// before the server reads.
constexpr std::size_t MAX_INPUT_SIZE = 64 * 1024;
constexpr std::uint64_t BODY_LIMIT = 1024 * 1024;
constexpr int MAX_REQUESTS = 16;

// The peer sends everything and closes its side; the server gets the other end.
bool SendAndClose(const std::uint8_t* data, std::size_t size, int& serverEnd)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return false;
    int sendBuffer = static_cast<int>(MAX_INPUT_SIZE * 2);
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::size_t sent = 0;
    while (sent < size) {
        ssize_t count = write(ends[1], data + sent, size - sent);
        if (count <= 0)
            break;
        sent += static_cast<std::size_t>(count);
    }
    close(ends[1]);
    serverEnd = ends[0];
    return true;
}

bool ServeOne(CHTTPServer& server)
{
    if (server.ShouldCloseConnection() || !server.ReadCommand() || !server.ReadHeaders())
        return false;
    wxString length;
    if (server.GetReceivedHeader(CHTTP::m_HeaderContentLength, length)) {
        server.SetContentLimit(BODY_LIMIT);
        wxMemoryOutputStream body;
        int status = 200;
        wxString statusText;
        if (!server.ReadContent(body, status, statusText))
            return false;
    }
    wxMemoryOutputStream answer;
    delete server.AttachResponseContentFilters(answer);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > MAX_INPUT_SIZE)
        return 0;
    int serverEnd = -1;
    if (!SendAndClose(data, size, serverEnd))
        return 0;
    CHTTPServer server(nullptr);
    if (!server.Accept(serverEnd))
        return 0;
    for (int served = 0; served < MAX_REQUESTS && ServeOne(server); ++served) {
    }
    return 0;
}
