#include "support/SimulatedDriver.h"

#include <csignal>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Devices.h"
#include "standins/SimulatorPort.h"
#include "support/SocketIO.h"

namespace HvaTest {

namespace SP = ZorPlatform::SimulatorPort;

namespace {

// How long the constructor waits for the program's first line.
constexpr int READY_WAIT_MS = 30000;

// Loops over partial receives until size bytes have arrived. It returns false on end of stream or
// error.
bool ReceiveAll(int socket, std::string& bytes, size_t size)
{
    bytes.resize(size);
    size_t received = 0;
    while (received < size) {
        ssize_t n = recv(socket, &bytes[received], size - received, 0);
        if (n <= 0)
            return false;
        received += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The low byte comes first: 0x01020304 gives the bytes 04 03 02 01.
std::string Word(std::uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// The caller must supply at least offset + 4 bytes.
std::uint32_t WordAt(const std::string& bytes, size_t offset)
{
    return ZorPlatform::ReadLE32(reinterpret_cast<const ZorPlatform::BYTE*>(bytes.data()) + offset);
}

std::string CSimulatedDriver::Program() { return HVA_SIMULATED_DRIVER; }

// The argument vector is built in a lambda because m_process is constructed in the initializer
// list, with the program path first.
CSimulatedDriver::CSimulatedDriver(const std::vector<std::string>& arguments)
    : m_process([&] {
          std::vector<std::string> all{Program()};
          all.insert(all.end(), arguments.begin(), arguments.end());
          return all;
      }())
{
    std::string line;
    // m_ready stays false when no line arrives in time or the line is anything else.
    m_ready = m_process.ReadLine(line, READY_WAIT_MS) && line == "ready";
}

CSimulatedDriver::~CSimulatedDriver()
{
    // The process is reaped only when the signal reached it, so Wait is not called on a process
    // that no longer runs.
    if (m_process.Signal(SIGTERM))
        m_process.Wait();
}

std::string CSimulatedDriver::Command(std::uint32_t command, const std::string& data)
{
    const std::string path = ZorPlatform::DeviceFolder() + "/" + SP::SOCKET_NAME;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than sun_path is copied, so the zero from the value-initialized
    // address ends the path.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string head;
    std::string answer;
    // Short-circuiting stops at the first failed step. The answer's length is the second word of
    // the eight-byte head.
    const bool done = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      SendAll(socket, Word(command) + Word(static_cast<std::uint32_t>(data.size())) + data) &&
                      ReceiveAll(socket, head, 8) && ReceiveAll(socket, answer, WordAt(head, 4));
    close(socket);
    // !done is tested first, so the status word is read only from a head that was fully received.
    // Any nonzero status throws with the command's number.
    if (!done || WordAt(head, 0) != 0)
        throw std::runtime_error("the simulated driver refused command " + std::to_string(command));
    return answer;
}

void CSimulatedDriver::Inject(std::uint32_t channel, const std::string& bytes, bool held)
{
    // The data is the channel word, then the held flag as a word, then the bytes.
    Command(SP::INJECT, Word(channel) + Word(held ? 1 : 0) + bytes);
}

void CSimulatedDriver::Fail(std::uint32_t code, std::uint32_t error) { Command(SP::FAIL, Word(code) + Word(error)); }

void CSimulatedDriver::SetHandleLimit(std::uint32_t limit) { Command(SP::HANDLE_LIMIT, Word(limit)); }

void CSimulatedDriver::Hold(std::uint32_t code, bool hold) { Command(SP::HOLD, Word(code) + Word(hold ? 1 : 0)); }

void CSimulatedDriver::SetInterfaces(const std::vector<std::pair<std::uint32_t, std::string>>& interfaces)
{
    std::string data;
    for (const auto& entry : interfaces) {
        std::string mac = entry.second;
        // The MAC is padded or cut to 8 bytes, while the length word keeps its real size. A 6-byte
        // MAC gives a 16-byte entry: index, 6, the 6 bytes and 2 zeros.
        mac.resize(8, '\0');
        data += Word(entry.first) + Word(static_cast<std::uint32_t>(entry.second.size())) + mac;
    }
    Command(SP::INTERFACES, data);
}

std::vector<CSimulatedDriver::CRequest> CSimulatedDriver::Journal()
{
    const std::string journal = Command(SP::JOURNAL, std::string());
    std::vector<CRequest> requests;
    // Each entry is a head of words at 0, 4, 8 and 12 (code, status, output length, input length),
    // followed by the input. The loop ends when less than a head remains, and substr clips an
    // input that runs past the end.
    for (size_t offset = 0; offset + SP::JOURNAL_ENTRY_HEAD_SIZE <= journal.size();) {
        CRequest request;
        request.code = WordAt(journal, offset);
        request.status = WordAt(journal, offset + 4);
        request.outputLength = WordAt(journal, offset + 8);
        const size_t length = WordAt(journal, offset + 12);
        request.input = journal.substr(offset + SP::JOURNAL_ENTRY_HEAD_SIZE, length);
        offset += SP::JOURNAL_ENTRY_HEAD_SIZE + length;
        requests.push_back(request);
    }
    return requests;
}

std::vector<CSimulatedDriver::CRequest> CSimulatedDriver::Requests(std::uint32_t code)
{
    std::vector<CRequest> matching;
    for (const CRequest& request : Journal()) {
        if (request.code == code)
            matching.push_back(request);
    }
    return matching;
}

CSimulatedDriver::CState CSimulatedDriver::State()
{
    // Five words at offsets 0, 4, 8, 12 and 16.
    const std::string state = Command(SP::STATE, std::string());
    CState result;
    result.controlHandles = WordAt(state, 0);
    result.logChannels = WordAt(state, 4);
    result.sslChannels = WordAt(state, 8);
    result.heldRequests = WordAt(state, 12);
    result.configurationLength = WordAt(state, 16);
    return result;
}

} // namespace HvaTest
