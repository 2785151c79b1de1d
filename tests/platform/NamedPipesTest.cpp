/*
 * Tests the named pipes that sit on Unix sockets in a shared folder. They cover message boundaries
 * and the splitting of long messages, a writer that ends partway through a message, overlapped
 * connects and reads that signal their event, lookup errors, instance limits, waiting while busy,
 * and refusal of another account. CListeningInstance is the usual server: it creates an inbound
 * message pipe and starts an overlapped connect, so a test starts a client thread or process and
 * then calls WaitForClient. CTressamoServer runs a separate program that serves pipes of its own
 * under fixed names, and AsOtherAccount runs that program under a different uid through setpriv.
 */
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/NamedPipes.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using HvaTest::CTressamoServer;

namespace {

// TEST_PIPE is served by the tests' own instances; COMMAND_PIPE is served by the CTressamoServer
// program, and what it receives is read back through Records(COMMAND_HANDLER).
const char16_t* const TEST_PIPE = u"\\\\.\\pipe\\Test Pipe";
const char16_t* const COMMAND_PIPE = u"\\\\.\\pipe\\Quellmark TRESSA Command Handler Manager";
// Another account: a uid of its own that no test process has.
const std::vector<std::string> OTHER_ACCOUNT = {"setpriv", "--reuid=61052", "--regid=61052", "--clear-groups", "--"};

// The stand-in, run by another account with the arguments.
std::vector<std::string> AsOtherAccount(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = OTHER_ACCOUNT;
    command.push_back(CTressamoServer::Program());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Every instance is inbound, overlapped and in message mode, with 1024-byte buffers; maxInstances
// defaults to 1, and once the maximum is reached a further create of the same name fails with
// ERROR_PIPE_BUSY.
HANDLE CreateServer(const char16_t* name, DWORD maxInstances = 1)
{
    return CreateNamedPipe(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                           maxInstances, 1024, 1024, 1000);
}

HANDLE OpenClient(const char16_t* name)
{
    // Opens write-only with no sharing; on failure the result is INVALID_HANDLE_VALUE and the
    // reason is left in GetLastError.
    return CreateFile(name, GENERIC_WRITE, 0, OPEN_EXISTING);
}

bool WriteMessage(HANDLE client, const std::string& bytes)
{
    DWORD written = 0;
    // Succeeds only if the whole string goes out in a single write, so each call sends one
    // message; an empty string sends an empty message.
    return WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// A server instance waiting for its client with an OVERLAPPED, as the add-on's pipe server does.
struct CListeningInstance {
    // Members are initialized in declaration order, so pipe and event both exist before the
    // constructor stores event in overlapped.
    HANDLE pipe = CreateServer(TEST_PIPE);
    HANDLE event = CreateEvent(true, true, nullptr);
    // Later tests reuse this for overlapped reads once the connect has completed.
    OVERLAPPED overlapped;

    CListeningInstance()
    {
        overlapped.hEvent = event;
        // With no client yet, the connect cannot finish at once: it returns FALSE with
        // ERROR_IO_PENDING, and event is signalled when a client arrives.
        EXPECT_FALSE(ConnectNamedPipe(pipe, &overlapped));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    ~CListeningInstance()
    {
        CloseHandle(pipe);
        CloseHandle(event);
    }
    bool WaitForClient()
    {
        DWORD ignored = 0;
        // Waits up to 30000 ms for the event, then fetches the connect's result without waiting
        // (last argument 0); both steps must succeed.
        return WaitForSingleObject(event, 30000) == WAIT_OBJECT_0 && GetOverlappedResult(pipe, &overlapped, &ignored, 0);
    }
};

std::string Pattern(size_t size)
{
    // The bytes cycle through 23 letters from 'A' to 'W', so a part that lands in the wrong place
    // shows as a wrong letter; index 23 is 'A' again.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('A' + i % 23);
    return bytes;
}

} // namespace

// The client writes five messages, one of 600000 bytes and one empty. A read smaller than the
// message returns the first part with ERROR_MORE_DATA and the rest on later reads. So
// "0123456789", read 4 bytes at a time, gives "0123" and "4567", then "89" with success. The large
// message arrives as 512000 bytes and then 88000. After the empty message and the client's close,
// a read gives ERROR_BROKEN_PIPE.
TEST(NamedPipes, MessagesKeepTheirBoundariesAndLongOnesArriveInParts)
{
    CListeningInstance server;
    const std::string large = Pattern(600000);
    auto client = std::async(std::launch::async, [&large] {
        HANDLE pipe = OpenClient(u"\\\\.\\PIPE\\test pipe");  // names compare without case
        bool written = pipe != INVALID_HANDLE_VALUE && WriteMessage(pipe, "abc") && WriteMessage(pipe, "defgh") &&
                       WriteMessage(pipe, "0123456789") && WriteMessage(pipe, large) && WriteMessage(pipe, "");
        CloseHandle(pipe);
        return written;
    });
    ASSERT_TRUE(server.WaitForClient());
    struct Read {
        DWORD size;
        DWORD error;  // ERROR_SUCCESS when the read returns TRUE
        std::string bytes;
    };
    const Read reads[] = {
        {100, ERROR_SUCCESS, "abc"},
        {100, ERROR_SUCCESS, "defgh"},
        {4, ERROR_MORE_DATA, "0123"},
        {4, ERROR_MORE_DATA, "4567"},
        {4, ERROR_SUCCESS, "89"},
        {512000, ERROR_MORE_DATA, large.substr(0, 512000)},
        {512000, ERROR_SUCCESS, large.substr(512000)},
        {100, ERROR_SUCCESS, ""},
        {100, ERROR_BROKEN_PIPE, ""},
    };
    std::string buffer(512000, '\0');
    for (const Read& read : reads) {
        DWORD count = 0;
        BOOL ok = ReadFile(server.pipe, buffer.data(), read.size, &count, nullptr);
        // The failure message shows the first 16 expected bytes, so the case that failed can be
        // identified.
        EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), read.error) << read.bytes.substr(0, 16);
        EXPECT_EQ(buffer.substr(0, count), read.bytes);
    }
    EXPECT_TRUE(client.get());
}

// The client sends one whole message, then only 3 bytes of a second one through WriteMessageStart,
// and closes. The server receives the whole message. For the cut one it gets
// ERROR_PIPE_NOT_CONNECTED with no bytes, not a short message, and then ERROR_BROKEN_PIPE.
TEST(NamedPipes, AWriterGoneWithinAMessageIsNoEnd)
{
    CListeningInstance server;
    auto client = std::async(std::launch::async, [] {
        HANDLE pipe = OpenClient(TEST_PIPE);
        bool written = pipe != INVALID_HANDLE_VALUE && WriteMessage(pipe, "whole") && WriteMessageStart(pipe, "cut", 3);
        CloseHandle(pipe);
        return written;
    });
    ASSERT_TRUE(server.WaitForClient());
    ASSERT_TRUE(client.get());
    const std::pair<DWORD, std::string> reads[] = {{ERROR_SUCCESS, "whole"}, {ERROR_PIPE_NOT_CONNECTED, ""}, {ERROR_BROKEN_PIPE, ""}};
    char buffer[64];
    for (const auto& [error, bytes] : reads) {
        DWORD count = 0;
        BOOL ok = ReadFile(server.pipe, buffer, sizeof buffer, &count, nullptr);
        EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), error) << bytes;
        EXPECT_EQ(std::string(buffer, count), bytes);
    }
}

TEST(NamedPipes, APendingReadCompletesDuringAWaitOnItsEvent)
{
    CListeningInstance server;
    std::promise<void> go;
    auto client = std::async(std::launch::async, [&go] {
        HANDLE pipe = OpenClient(TEST_PIPE);
        // The client opens the pipe and then waits for go, so the server's read below is left
        // pending with nothing to read.
        go.get_future().wait();
        bool written = WriteMessage(pipe, "late");
        CloseHandle(pipe);
        return written;
    });
    ASSERT_TRUE(server.WaitForClient());
    char buffer[16];
    EXPECT_FALSE(ReadFile(server.pipe, buffer, sizeof buffer, nullptr, &server.overlapped));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD count = 0;
    // With a wait of 0, GetOverlappedResult reports ERROR_IO_INCOMPLETE instead of blocking.
    EXPECT_FALSE(GetOverlappedResult(server.pipe, &server.overlapped, &count, 0));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    HANDLE stop = CreateEvent(true, false, nullptr);
    HANDLE events[] = {stop, server.event};
    // A zero timeout checks both events without blocking; neither is signalled before the client
    // writes.
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0), WAIT_TIMEOUT);
    go.set_value();
    // WAIT_OBJECT_0 + 1 names server.event, index 1 in events; it is signalled when the pending
    // read completes during the wait.
    EXPECT_EQ(WaitForMultipleObjects(2, events, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(GetOverlappedResult(server.pipe, &server.overlapped, &count, 0));
    EXPECT_EQ(std::string(buffer, count), "late");
    EXPECT_TRUE(client.get());

    // The client has gone; another thread's event ends the wait.
    EXPECT_FALSE(ReadFile(server.pipe, buffer, sizeof buffer, nullptr, &server.overlapped));
    // A read after the client has gone fails at once rather than pending, so server.event is reset
    // by hand; the wait can then end only through stop, set from another thread, which gives
    // WAIT_OBJECT_0.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    ResetEvent(server.event);
    std::thread setter([stop] { SetEvent(stop); });
    EXPECT_EQ(WaitForMultipleObjects(2, events, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(stop);
}

// Both the open and WaitNamedPipe fail with ERROR_FILE_NOT_FOUND at once, rather than waiting
// 20000 ms for a name that nobody serves.
TEST(NamedPipes, NobodyServingIsFileNotFoundAtOnce)
{
    EXPECT_EQ(OpenClient(TEST_PIPE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WaitNamedPipe(TEST_PIPE, 20000));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A socket left behind by a server that ended without closing counts as
    // nobody, and may be served again.
    {
        CTressamoServer ended;
        ASSERT_TRUE(ended.Started()) << ended.Output();
    }
    const char16_t* logServer = u"\\\\.\\pipe\\Log_ServerNamePipe";
    struct stat left{};
    // The socket file of the ended server is still there, yet a client gets ERROR_FILE_NOT_FOUND
    // and a new server can take the name.
    EXPECT_EQ(stat(NamedPipeSocketPath(logServer).c_str(), &left), 0);
    EXPECT_EQ(OpenClient(logServer), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE again = CreateServer(logServer);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    // A name outside the pipe namespace gives ERROR_INVALID_NAME rather than not found.
    EXPECT_EQ(OpenClient(u"C:\\not a pipe"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// With a maximum of 2, a third create is ERROR_PIPE_BUSY; closing one instance frees a slot for
// the next create.
TEST(NamedPipes, InstancesUpToTheMaximumThenBusy)
{
    HANDLE first = CreateServer(TEST_PIPE, 2);
    HANDLE second = CreateServer(TEST_PIPE, 2);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateServer(TEST_PIPE, 2), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    CloseHandle(second);
    HANDLE third = CreateServer(TEST_PIPE, 2);
    EXPECT_NE(third, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    CloseHandle(third);

    // A name that another process serves counts as full.
    CTressamoServer other;
    ASSERT_TRUE(other.Started()) << other.Output();
    // The lowercase spelling still matches the other process's log pipe, because names compare
    // without regard to case.
    EXPECT_EQ(CreateServer(u"\\\\.\\pipe\\log_servernamepipe"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
}

TEST(NamedPipes, AClientWaitsWhileEveryInstanceIsConnected)
{
    // With "hold" set, the server has no free instance once it prints "held", so a plain open is
    // ERROR_PIPE_BUSY. The client loops: open, wait up to 20000 ms on busy, then open again, until
    // Release lets it in.
    CTressamoServer server(CTressamoServer::State{{"hold", "1"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    ASSERT_TRUE(server.WaitForMarker("held"));
    EXPECT_EQ(OpenClient(COMMAND_PIPE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    auto client = std::async(std::launch::async, [] {
        HANDLE pipe = OpenClient(COMMAND_PIPE);
        while (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && WaitNamedPipe(COMMAND_PIPE, 20000))
            pipe = OpenClient(COMMAND_PIPE);
        std::u16string line = u"AFTER_THE_WAIT\tnowhere";
        // The text is sent as raw UTF-16, two bytes per unit: "AFTER_THE_WAIT\tnowhere" has 22
        // units, which gives the 44 bytes checked in the handler's record.
        bool written = WriteMessage(pipe, std::string(reinterpret_cast<const char*>(line.data()), line.size() * 2));
        CloseHandle(pipe);
        return written;
    });
    server.Release();
    EXPECT_TRUE(client.get());
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::COMMAND_HANDLER, 1));
    EXPECT_EQ(server.Records(CTressamoServer::COMMAND_HANDLER)[0].size(), 44u);
}

TEST(NamedPipes, AnotherAccountCanNeitherServeNorOpenAPipe)
{
    // The platform root is the test's owner-only folder.
    CTressamoServer other({}, OTHER_ACCOUNT);
    EXPECT_FALSE(other.Started());
    EXPECT_EQ(other.ExitStatus(), static_cast<int>(ERROR_ACCESS_DENIED)) << other.Output();

    CListeningInstance server;
    std::string output;
    // A client run under the other account against this test's listening instance ends with
    // ERROR_ACCESS_DENIED, the same exit status as the server above.
    EXPECT_EQ(HvaTest::RunProgram(AsOtherAccount({"send", "Test Pipe", "intruder"}), output), static_cast<int>(ERROR_ACCESS_DENIED))
        << output;
}

TEST(NamedPipes, ThePeerCheckRefusesAnotherAccountBothWays)
{
    // Nothing left by this process's earlier servers stands in the other account's way.
    std::filesystem::remove_all(NamedPipeFolder());
    CListeningInstance server;
    // The folder opened for the test, and this server's socket with it.
    ASSERT_EQ(chmod(PlatformRoot().c_str(), 0755), 0);
    ASSERT_EQ(chmod(NamedPipeFolder().c_str(), 01777), 0);
    ASSERT_EQ(chmod(NamedPipeSocketPath(TEST_PIPE).c_str(), 0666), 0);

    // A server of another account is not written to.
    CTressamoServer other({}, OTHER_ACCOUNT);
    ASSERT_TRUE(other.Started()) << other.Output();
    EXPECT_EQ(OpenClient(COMMAND_PIPE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A client of another account is not taken.
    auto intruder = std::async(std::launch::async, [] {
        std::string output;
        return HvaTest::RunProgram(AsOtherAccount({"send", "Test Pipe", "intruder"}), output);
    });
    // Waiting lets the server's side see the client, which it refuses.
    while (intruder.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        EXPECT_EQ(WaitForSingleObject(server.event, 20), WAIT_TIMEOUT);
    EXPECT_EQ(intruder.get(), static_cast<int>(ERROR_ACCESS_DENIED));
    DWORD ignored = 0;
    // The connect is still pending after the refusal, so the instance goes on waiting for another
    // client.
    EXPECT_FALSE(GetOverlappedResult(server.pipe, &server.overlapped, &ignored, 0));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // The other account's command handler has recorded nothing, since the open was refused before
    // any write.
    EXPECT_TRUE(other.Records(CTressamoServer::COMMAND_HANDLER).empty());
}

namespace {

// The state letter and the system call number of a thread of this process.
std::pair<char, long> ThreadActivity(pid_t thread)
{
    // In /proc/<tid>/stat the state letter is two characters after the last ')', because the name
    // in parentheses may itself contain ')'. /proc/<tid>/syscall begins with the call number. An
    // unreadable file gives '?' or -1.
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    const std::string stat = HvaTest::ReadFileBytes(task + "/stat");
    const size_t state = stat.rfind(')');
    const std::string call = HvaTest::ReadFileBytes(task + "/syscall");
    return {state == std::string::npos ? '?' : stat[state + 2], call.empty() ? -1 : std::strtol(call.c_str(), nullptr, 10)};
}

} // namespace

// The promised instance has an overlapped connect that nobody waits on, while a second thread
// blocks in a connect on the other instance. A raw socket then acts as a client: it sends 'O' and
// expects 'W' back. The promised instance then disconnects, and the client must see end of stream
// even though the other thread is waiting on the pipe.
TEST(NamedPipes, AClientDroppedWhileAnotherThreadWaitsOnThePipeSeesItsEnd)
{
    // The first instance is the one a client is promised; nobody waits on it.
    HANDLE promised = CreateServer(TEST_PIPE, 2);
    HANDLE event = CreateEvent(true, false, nullptr);
    OVERLAPPED overlapped;
    overlapped.hEvent = event;
    ASSERT_FALSE(ConnectNamedPipe(promised, &overlapped));
    HANDLE waited = CreateServer(TEST_PIPE, 2);
    std::promise<pid_t> waiterThread;
    std::thread waiter([&] {
        // The kernel thread id, which ThreadActivity needs in order to read the thread's /proc
        // entry.
        waiterThread.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
        ConnectNamedPipe(waited, nullptr);
    });
    const pid_t thread = waiterThread.get_future().get();

    // A client that asks to open and is welcomed, and says no more.
    int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most sizeof sun_path - 1 bytes are copied, so the path always
    // ends with a zero byte.
    NamedPipeSocketPath(TEST_PIPE).copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    char byte = 'O';
    ASSERT_EQ(send(client, &byte, 1, 0), 1);
    ASSERT_EQ(recv(client, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'W');
    // The waiting thread has welcomed it and sleeps again, watching it.
    ASSERT_TRUE(HvaTest::WaitUntil([&] {
        const auto [state, call] = ThreadActivity(thread);
        // A sleep ('S') in any call other than futex tells a wait on the socket apart from a sleep
        // on a lock.
        return state == 'S' && call != SYS_futex;
    }));

    ASSERT_TRUE(DisconnectNamedPipe(promised));
    // With MSG_DONTWAIT, a result of 0 means end of stream is already there; the call does not
    // block.
    EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0);
    close(client);
    // waited is closed before join, so that the waiter's blocking connect can return.
    CloseHandle(waited);
    waiter.join();
    CloseHandle(promised);
    CloseHandle(event);
}
