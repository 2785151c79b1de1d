// A 4 MB reply through the add-on's pipe exchange (PipeSendAndRecvW and
// FetchCmd, the antivirus server stand-in answering in 1024-byte messages)
// against socat moving the same bytes over a Unix socket (a listener that
// forks a sender of the file per connection); the ratio is printed at the end.
// Each side keeps its reply string from round to round, so that both measure
// the moving of the bytes rather than how the allocator grows a fresh string.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "BenchRatios.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"
#include "zelk/common/cmdao_OutputCmd.h"
#include "zelk/common/pipe_Util.h"
#include "zelk/common/util_brix_cmdHandler.h"

namespace {

constexpr size_t REPLY_BYTES = 4 * 1024 * 1024;

void BM_PipeSendAndRecvW4MB(benchmark::State& state)
{
    HvaTest::CTressamoServer server(HvaTest::CTressamoServer::State{{"reply.bytes", std::to_string(REPLY_BYTES)}});
    if (!server.Started()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    std::u16string reply;
    for (auto _ : state) {
        std::u16string replyPipe = cmdao_MakeReplyPipeName(u"CMDHO_GET_SSO_CFG");
        std::u16string request = u"CMDHO_GET_SSO_CFG\t" + replyPipe;
        CPipeServer pipe;
        if (!PipeSendAndRecvW(request.data(), static_cast<ZorPlatform::DWORD>(request.size() * 2), replyPipe.c_str(),
                              TRESSA_COMMAND_PIPE, pipe, nullptr) ||
            !pipe.FetchCmd(reply) || reply.size() * 2 != REPLY_BYTES) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * REPLY_BYTES));
}
BENCHMARK(BM_PipeSendAndRecvW4MB)->Unit(benchmark::kMillisecond);

int ConnectTo(const std::string& path)
{
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

// Reads a connection to its end; the bytes read.
size_t Drain(int connection)
{
    size_t total = 0;
    char buffer[65536];
    ssize_t received;
    while (connection >= 0 && (received = read(connection, buffer, sizeof buffer)) > 0)
        total += static_cast<size_t>(received);
    if (connection >= 0)
        close(connection);
    return total;
}

void BM_Socat4MB(benchmark::State& state)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("reply"), std::string(REPLY_BYTES, 'r'));
    std::string socket = dir.File("socat.sock");
    HvaTest::CChildProcess socat({"socat", "-U", "UNIX-LISTEN:" + socket + ",fork", "OPEN:" + dir.File("reply")});
    // Listening once a connection is taken; that first reply is not counted.
    if (!HvaTest::WaitUntil([&] { return Drain(ConnectTo(socket)) == REPLY_BYTES; })) {
        state.SkipWithError("socat did not listen");
        return;
    }
    std::string reply;
    for (auto _ : state) {
        int connection = ConnectTo(socket);
        reply.clear();
        char buffer[65536];
        ssize_t received;
        while (connection >= 0 && (received = read(connection, buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(received));
        close(connection);
        if (reply.size() != REPLY_BYTES) {
            state.SkipWithError("socat moved the wrong number of bytes");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * REPLY_BYTES));
}
BENCHMARK(BM_Socat4MB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The pipes live in a platform root of the run's own.
    HvaTest::CTempDir platformRoot;
    setenv("HVA_PLATFORM_ROOT", platformRoot.Path().c_str(), 1);
    return HvaBench::RunWithRatios(argc, argv, {{"BM_PipeSendAndRecvW4MB", "BM_Socat4MB", 3.0}});
}
