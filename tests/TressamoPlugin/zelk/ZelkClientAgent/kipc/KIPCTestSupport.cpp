/*
 * Provides the helpers the KIPC tests share: it loads the module into the test process once, and
 * it drives peer processes by writing one command line and reading lines back. It reads the
 * listener section's file with od and parses the log server's records into level and text. It
 * speaks the pipe transport over SOCK_SEQPACKET Unix sockets without the library. A connection
 * opens with a one-byte greeting: the client sends 'O', the server answers 'W', the client
 * acknowledges with 'A'. After that, every packet starts with a kind byte, and 'E' ends a message.
 * Every wait is bounded by WAIT_MS.
 */
#include "KIPCTestSupport.h"

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "AddonTestSupport.h"
#include "platform/Files.h"
#include "platform/NamedPipes.h"
#include "platform/SharedMemory.h"
#include "platform/WideText.h"
#include "support/ModuleEntry.h"
#include "support/WaitUntil.h"

using HvaTest::ModuleEntry;

namespace KIPCTest {

namespace {

// Every poll and every peer line read gives up after this long, so a silent peer makes a helper
// return false instead of hanging the test.
constexpr int WAIT_MS = 60000;

// Resolves one export by name and throws when it is missing, so Library's initializer fails at
// once instead of leaving a null function pointer.
template <typename Entry>
Entry Bound(void* module, const char* name)
{
    Entry entry = ModuleEntry<Entry>(module, name);
    if (!entry)
        throw std::runtime_error(std::string("the module does not export ") + name);
    return entry;
}

// This is true only when poll reports the descriptor ready within WAIT_MS. A hang-up also counts
// as ready, and the recv that follows then returns 0.
bool Readable(int descriptor)
{
    pollfd ready{descriptor, POLLIN, 0};
    return poll(&ready, 1, WAIT_MS) == 1;
}

// Fails on timeout, on a closed peer, or on any byte other than the expected one.
bool ReceiveByte(int descriptor, char expected)
{
    char byte = 0;
    return Readable(descriptor) && recv(descriptor, &byte, 1, 0) == 1 && byte == expected;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error, instead of raising SIGPIPE in the
// test process.
bool SendByte(int descriptor, char byte)
{
    return send(descriptor, &byte, 1, MSG_NOSIGNAL) == 1;
}

// The path is copied into a zeroed address and cut at one byte less than sun_path, so the path
// always keeps its terminating NUL.
sockaddr_un AddressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// Builds the Windows-style pipe name \\.\pipe\<name> and maps it to the socket path the platform
// layer uses for that pipe.
std::string SocketOf(const std::string& pipeName)
{
    return ZorPlatform::NamedPipeSocketPath(ZorPlatform::Utf8ToUtf16("\\\\.\\pipe\\" + pipeName).c_str());
}

} // namespace

// The function-local static opens the module and binds its exports once per test process. If the
// initializer throws, the next call tries again.
const CKIPC& Library()
{
    static const CKIPC library = [] {
        // RTLD_NOW resolves every symbol at load, so a link problem shows up here rather than at
        // the first call.
        void* module = dlopen(HVA_ZELK_CLIENT_AGENT, RTLD_NOW | RTLD_LOCAL);
        if (!module)
            throw std::runtime_error(dlerror());
        return CKIPC{Bound<decltype(&KIPC_Init)>(module, "KIPC_Init"),
                     Bound<decltype(&KIPC_DeInit)>(module, "KIPC_DeInit"),
                     Bound<decltype(&KIPC_ReceiveStart)>(module, "KIPC_ReceiveStart"),
                     Bound<decltype(&KIPC_ReceiveStop)>(module, "KIPC_ReceiveStop"),
                     Bound<decltype(&KIPC_CreateCommand)>(module, "KIPC_CreateCommand"),
                     Bound<decltype(&KIPC_ReplyCommand)>(module, "KIPC_ReplyCommand"),
                     Bound<decltype(&KIPC_CmdDataCopy)>(module, "KIPC_CmdDataCopy"),
                     Bound<decltype(&KIPC_SendData)>(module, "KIPC_SendData"),
                     Bound<decltype(&KIPC_FreeCommand)>(module, "KIPC_FreeCommand"),
                     Bound<decltype(&KIPC_Nothing)>(module, "KIPC_Nothing")};
    }();
    return library;
}

// The wrapper's arguments come first, then the peer program and the module path. With setpriv as
// the wrapper, the peer runs under that command.
CPeer::CPeer(const std::vector<std::string>& wrapper)
    : m_process([&] {
          std::vector<std::string> arguments = wrapper;
          arguments.insert(arguments.end(), {HVA_KIPC_PEER, HVA_ZELK_CLIENT_AGENT});
          return arguments;
      }())
{
}

// Every line read goes through here, so "got" lines are collected whether Do or WaitForGot reads
// them.
bool CPeer::ReadLine(std::string& line)
{
    if (!m_process.ReadLine(line, WAIT_MS))
        return false;
    if (line.rfind("got ", 0) == 0)
        m_got.push_back(line.substr(4));
    return true;
}

// Lines that start with "got " are skipped. The first other line is the command's answer.
std::string CPeer::Do(const std::string& command)
{
    m_process.WriteInput(command + "\n");
    std::string line;
    while (ReadLine(line)) {
        if (line.rfind("got ", 0) != 0)
            return line;
    }
    // Returned on timeout or end of output, so the test's comparison fails and names the command
    // that went unanswered.
    return "no answer to " + command;
}

// The count is a total, and it includes "got" lines already collected during earlier Do calls.
bool CPeer::WaitForGot(size_t count)
{
    std::string line;
    while (m_got.size() < count) {
        if (!ReadLine(line))
            return false;
    }
    return true;
}

// SIGKILL stops the peer without running its stop path, so its section entry stays behind. Wait
// reaps the process.
void CPeer::Kill()
{
    m_process.Signal(SIGKILL);
    m_process.Wait();
}

// od options: -A n prints no offsets, -t x4 prints 32-bit hex words in host order, and -v keeps
// repeated lines (such as runs of zeros) from being folded into "*". -N limits the read to 4*count
// bytes, so count 4 reads 16 bytes as four words.
std::vector<std::uint32_t> SectionWords(size_t count)
{
    std::string output;
    const std::string file = ZorPlatform::SharedMemoryFilePath(SECTION);
    // A nonzero exit, for example when the file is missing, gives an empty vector. A file shorter
    // than asked gives fewer words.
    if (HvaTest::RunProgram({"od", "-A", "n", "-t", "x4", "-v", "-N", std::to_string(4 * count), file}, output) != 0)
        return {};
    std::vector<std::uint32_t> words;
    std::istringstream text(output);
    std::string word;
    while (text >> word)
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    return words;
}

namespace {

// Level and text of each line the log server received, in order.
std::vector<std::pair<std::string, std::string>> TraceLines(const HvaTest::CTressamoServer& server)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (const std::string& record : server.Records(HvaTest::CTressamoServer::LOG_SERVER)) {
        // Each record is split into 8 tokens. Token 4 is the level and the last token is the line.
        const std::vector<std::u16string> tokens = AddonTest::Tokens(AddonTest::Units(record), 8);
        const std::string line = ZorPlatform::Utf16ToUtf8(tokens.back());
        // "[module][program]text" and its NUL.
        const size_t text = line.find(']', line.find(']') + 1);
        // The text runs from just past the second ']' up to the NUL, so "[m][p]text" followed by a
        // NUL gives "text".
        lines.emplace_back(ZorPlatform::Utf16ToUtf8(tokens[4]), line.substr(text + 1, line.find('\0') - text - 1));
    }
    return lines;
}

} // namespace

std::vector<std::string> TraceTexts(const HvaTest::CTressamoServer& server)
{
    std::vector<std::string> texts;
    for (const auto& line : TraceLines(server))
        texts.push_back(line.second);
    return texts;
}

// Polls the parsed lines through WaitUntil until one has exactly this text, and returns that
// line's level, such as "10". It returns empty if no line came within WaitUntil's bound.
std::string TraceLevel(const HvaTest::CTressamoServer& server, const std::string& text)
{
    std::string level;
    HvaTest::WaitUntil([&] {
        for (const auto& line : TraceLines(server)) {
            if (line.second == text) {
                level = line.first;
                return true;
            }
        }
        return false;
    });
    return level;
}

// Relies on a found line always having a non-empty level.
bool HasTrace(const HvaTest::CTressamoServer& server, const std::string& text)
{
    return !TraceLevel(server, text).empty();
}

// If the pipe folder cannot be made, or bind or listen fails, m_listener is left at -1 and
// Listening reports false.
CRawPipeServer::CRawPipeServer(const std::string& pipeName) : m_path(SocketOf(pipeName))
{
    if (ZorPlatform::MakeOwnerDirectories(ZorPlatform::NamedPipeFolder()) != 0)
        return;
    m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(m_path);
    // Removes a socket file left at the path, since bind fails on an existing path.
    unlink(m_path.c_str());
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 16) != 0) {
        close(m_listener);
        m_listener = -1;
    }
}

// The path is unlinked only when this object's listener exists.
CRawPipeServer::~CRawPipeServer()
{
    if (m_client >= 0)
        close(m_client);
    if (m_listener >= 0) {
        close(m_listener);
        unlink(m_path.c_str());
    }
}

// Any earlier client is closed first, so one server can take a request and then a query in turn.
bool CRawPipeServer::Accept()
{
    if (m_client >= 0)
        close(m_client);
    m_client = -1;
    if (!Readable(m_listener))
        return false;
    // The server's part of the greeting is to wait for 'O', answer 'W', then wait for 'A'. Failing
    // any of these steps makes Accept return false.
    m_client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    // The transport's greeting: open, welcome, acknowledgement.
    return m_client >= 0 && ReceiveByte(m_client, 'O') && SendByte(m_client, 'W') && ReceiveByte(m_client, 'A');
}

// Collects data until the client closes (recv returns 0) or stays silent for WAIT_MS.
std::string CRawPipeServer::ReadAll()
{
    std::string bytes;
    char packet[65536];
    while (Readable(m_client)) {
        const ssize_t received = recv(m_client, packet, sizeof packet, 0);
        // An error or a close ends the read before the kind byte is stripped, so the length never
        // underflows.
        if (received <= 0)
            break;
        // Each packet starts with its kind (more, end).
        bytes.append(packet + 1, static_cast<size_t>(received) - 1);
    }
    return bytes;
}

// Each WaitUntil attempt closes the previous descriptor and opens a new socket. An attempt
// succeeds only when connect works and the 'W' answer comes back.
int RawPipeConnect(const std::string& pipeName)
{
    const sockaddr_un address = AddressOf(SocketOf(pipeName));
    int descriptor = -1;
    // A server busy with another client answers "busy": the client asks again.
    const bool welcomed = HvaTest::WaitUntil([&] {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        return connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               SendByte(descriptor, 'O') && ReceiveByte(descriptor, 'W');
    });
    // The 'A' acknowledgement completes the greeting. On failure the descriptor is closed and -1
    // is returned.
    if (welcomed && SendByte(descriptor, 'A'))
        return descriptor;
    close(descriptor);
    return -1;
}

bool RawPipeWrite(const std::string& pipeName, const std::string& bytes)
{
    const int descriptor = RawPipeConnect(pipeName);
    // The whole message goes out as one packet with kind 'E'. For example, "hello" is sent as
    // "Ehello", and ReadAll on the other side gives back "hello".
    const std::string packet = "E" + bytes;
    const bool written =
        descriptor >= 0 && send(descriptor, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
    if (descriptor >= 0)
        close(descriptor);
    return written;
}

} // namespace KIPCTest
