/*
 * Serves the driver's devices to local clients through listening sockets, one for each Kind,
 * together with a port for commands that change CSimulatedDriver. Listen takes an exclusive lock
 * file and opens the listeners, and Run is a single-threaded poll loop that moves channel bytes,
 * accepts clients, receives and sends, and removes finished connections. Control connections send
 * request frames that m_driver.Control answers, and port connections send command frames that
 * PortCommand carries out. A request whose code is in m_heldCodes is parked in its connection's
 * waiting slot until a HOLD command releases that code.
 */
#include "standins/DeviceServer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Devices.h"
#include "platform/FilterDriver.h"
#include "standins/SimulatorPort.h"

namespace ZorPlatform {

namespace {

// A port frame head is a 32-bit little-endian command followed by a 32-bit little-endian payload
// length.
constexpr size_t PORT_HEAD_SIZE = 8;

// Indexed by the Kind's numeric value, so the order here must match Control, LogChannel,
// SslChannel and Port as Listen iterates them.
const char* SocketName(int kind)
{
    static const char* const names[] = {FilterDriver::CONTROL_DEVICE_NAME, FilterDriver::LOG_DEVICE_NAME,
                                        FilterDriver::SSL_DEVICE_NAME, SimulatorPort::SOCKET_NAME};
    return names[kind];
}

// Encodes one 32-bit little-endian word as four bytes.
std::vector<BYTE> Word(DWORD value)
{
    std::vector<BYTE> bytes(4);
    WriteLE32(bytes.data(), value);
    return bytes;
}

} // namespace

CDeviceServer::CDeviceServer(CSimulatedDriver& driver)
    : m_driver(driver), m_handleLimit(std::numeric_limits<size_t>::max())
{
}

CDeviceServer::~CDeviceServer() { CloseAll(); }

// Returns 0 or an errno value; while a lock is held elsewhere the call gives EBUSY. Listeners
// opened before an error stay open until CloseAll.
int CDeviceServer::Listen()
{
    if (int error = CreateDeviceFolder())
        return error;
    const std::string lockPath = DeviceFolder() + "/" + SimulatorPort::SOCKET_NAME + ".lock";
    m_lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0)
        return errno;
    if (flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? EBUSY : errno;
    for (Kind kind : {Kind::Control, Kind::LogChannel, Kind::SslChannel, Kind::Port}) {
        const int socket = ListenAsDevice(SocketName(static_cast<int>(kind)));
        if (socket < 0)
            return errno;
        m_listeners.push_back(CListener{socket, kind});
    }
    return 0;
}

// Clears both lists and sets m_lock to -1, so a second call, such as the one made by the
// destructor, closes nothing twice.
void CDeviceServer::CloseAll()
{
    for (auto& connection : m_connections)
        close(connection->socket);
    m_connections.clear();
    for (const CListener& listener : m_listeners) {
        close(listener.socket);
        unlink((DeviceFolder() + "/" + SocketName(static_cast<int>(listener.kind))).c_str());
    }
    m_listeners.clear();
    if (m_lock >= 0)
        close(m_lock);
    m_lock = -1;
}

// Any readable data on signals ends the loop. The pollfd array holds signals at index 0, then the
// listeners, then the connections in the order of polled.
void CDeviceServer::Run(int signals)
{
    for (;;) {
        // Queues channel bytes before polling so that those connections also ask for POLLOUT.
        FeedChannels();
        std::vector<pollfd> waits{{signals, POLLIN, 0}};
        for (const CListener& listener : m_listeners)
            waits.push_back({listener.socket, POLLIN, 0});
        // Kept as a separate snapshot because Accept appends new connections that have no slot in
        // waits.
        std::vector<CConnection*> polled;
        for (auto& connection : m_connections) {
            const short events = static_cast<short>(POLLIN | (connection->output.empty() ? 0 : POLLOUT));
            waits.push_back({connection->socket, events, 0});
            polled.push_back(connection.get());
        }
        // Waits without a timeout; EINTR retries, and any other poll error ends Run.
        if (poll(waits.data(), waits.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[0].revents & POLLIN)
            return;
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (waits[1 + i].revents & POLLIN)
                Accept(m_listeners[i]);
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            const short events = waits[1 + m_listeners.size() + i].revents;
            if (events & (POLLIN | POLLHUP | POLLERR))
                Receive(*polled[i]);
            if (events & POLLOUT)
                Send(*polled[i]);
        }
        // A connection goes only once it is closing and its output is drained, so the status word
        // of a refused open is still delivered before the socket closes.
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const std::unique_ptr<CConnection>& connection) {
                                               const bool done = connection->closing && connection->output.empty();
                                               if (done)
                                                   close(connection->socket);
                                               return done;
                                           }),
                            m_connections.end());
    }
}

// Closing connections are not counted, so a refused open does not take up a slot.
size_t CDeviceServer::Count(Kind kind) const
{
    return static_cast<size_t>(std::count_if(m_connections.begin(), m_connections.end(), [kind](const auto& connection) {
        return connection->kind == kind && !connection->closing;
    }));
}

// The port opens even when the driver is not present.
DWORD CDeviceServer::OpenAnswer(Kind kind) const
{
    if (kind != Kind::Port && !m_driver.Present())
        return ERROR_FILE_NOT_FOUND;
    switch (kind) {
    case Kind::Control:
        // With a limit of 2 and two open control connections, a third is answered
        // ERROR_ACCESS_DENIED.
        return Count(kind) < m_handleLimit ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    case Kind::LogChannel:
    case Kind::SslChannel:
        // A channel has one reader: it is opened without sharing.
        return Count(kind) == 0 ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
    default:
        return ERROR_SUCCESS;
    }
}

void CDeviceServer::Accept(const CListener& listener)
{
    bool trusted = false;
    const int socket = AcceptDeviceClient(listener.socket, trusted);
    if (socket < 0)
        return;
    // A client for which AcceptDeviceClient leaves the flag false is closed at once.
    if (!trusted) {
        close(socket);
        return;
    }
    auto connection = std::make_unique<CConnection>();
    connection->socket = socket;
    connection->kind = listener.kind;
    const DWORD answer = OpenAnswer(listener.kind);
    // Each non-port connection first receives a 4-byte status word; any status other than
    // ERROR_SUCCESS marks the connection closing after that word is sent.
    if (listener.kind != Kind::Port)
        connection->output = Word(answer);
    connection->closing = answer != ERROR_SUCCESS;
    m_connections.push_back(std::move(connection));
}

void CDeviceServer::Receive(CConnection& connection)
{
    BYTE buffer[65536];
    const ssize_t received = recv(connection.socket, buffer, sizeof buffer, 0);
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero means the peer closed; pending output is dropped so that the connection is removed in
    // the same pass.
    if (received <= 0) {
        connection.closing = true;
        connection.output.clear();
        return;
    }
    // Readers of a channel send nothing the driver looks at.
    if (connection.kind == Kind::LogChannel || connection.kind == Kind::SslChannel)
        return;
    connection.input.insert(connection.input.end(), buffer, buffer + received);
    Process(connection);
}

void CDeviceServer::Send(CConnection& connection)
{
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; after a partial send the unsent rest
    // stays queued.
    const ssize_t sent = send(connection.socket, connection.output.data(), connection.output.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (sent < 0) {
        connection.closing = true;
        connection.output.clear();
        return;
    }
    connection.output.erase(connection.output.begin(), connection.output.begin() + sent);
}

// Control requests are handled strictly in order: while one is waiting, later ones stay buffered
// in input.
void CDeviceServer::Process(CConnection& connection)
{
    if (connection.closing)
        return;
    if (connection.kind == Kind::Control) {
        while (!connection.waiting && ProcessControl(connection)) {
        }
    } else {
        while (ProcessPort(connection)) {
        }
    }
}

// True only when a request was answered; false when more bytes are needed, when the request was
// parked, or when an oversized head has marked the connection closing.
bool CDeviceServer::ProcessControl(CConnection& connection)
{
    if (connection.input.size() < CONTROL_REQUEST_HEAD_SIZE)
        return false;
    const CControlRequestHead head = DecodeRequestHead(connection.input.data());
    if (head.inputLength > DEVICE_MAX_TRANSFER || head.outputLength > DEVICE_MAX_TRANSFER) {
        connection.closing = true;
        return false;
    }
    const size_t body = ControlRequestBodySize(head);
    if (connection.input.size() < CONTROL_REQUEST_HEAD_SIZE + body)
        return false;
    auto request = std::make_unique<CSimulatedDriver::CRequest>();
    request->code = head.code;
    request->outputLength = head.outputLength;
    const auto input = connection.input.begin() + CONTROL_REQUEST_HEAD_SIZE;
    // The first inputLength bytes of the body become the request's input and the rest becomes its
    // data.
    request->input.assign(input, input + head.inputLength);
    request->data.assign(input + head.inputLength, input + static_cast<std::ptrdiff_t>(body));
    connection.input.erase(connection.input.begin(), input + static_cast<std::ptrdiff_t>(body));
    // A held request is parked, which stops the loop in Process until Release.
    if (m_heldCodes.count(head.code)) {
        connection.waiting = std::move(request);
        return false;
    }
    Answer(connection, *request);
    return true;
}

// The answer is a head carrying the status and output length, followed by the output bytes.
void CDeviceServer::Answer(CConnection& connection, CSimulatedDriver::CRequest& request)
{
    const DWORD status = m_driver.Control(request);
    // A direct request's buffer is the driver's input: nothing comes back in it.
    if (ControlMethod(request.code) == METHOD_IN_DIRECT)
        request.output.clear();
    BYTE head[CONTROL_ANSWER_HEAD_SIZE];
    EncodeAnswerHead(CControlAnswerHead{status, static_cast<DWORD>(request.output.size())}, head);
    connection.output.insert(connection.output.end(), head, head + sizeof head);
    connection.output.insert(connection.output.end(), request.output.begin(), request.output.end());
}

void CDeviceServer::Release(DWORD code)
{
    // The code is removed from the held set first, so that buffered requests with the same code
    // are answered directly instead of being parked again.
    m_heldCodes.erase(code);
    for (auto& connection : m_connections) {
        if (!connection->waiting || connection->waiting->code != code)
            continue;
        Answer(*connection, *connection->waiting);
        connection->waiting.reset();
        // Resumes the requests buffered behind the released one.
        Process(*connection);
    }
}

// The answer is a status word, a length word and the answer bytes.
bool CDeviceServer::ProcessPort(CConnection& connection)
{
    if (connection.input.size() < PORT_HEAD_SIZE)
        return false;
    const DWORD command = ReadLE32(connection.input.data());
    const DWORD length = ReadLE32(connection.input.data() + 4);
    if (length > DEVICE_MAX_TRANSFER) {
        connection.closing = true;
        return false;
    }
    if (connection.input.size() < PORT_HEAD_SIZE + length)
        return false;
    const auto data = connection.input.begin() + PORT_HEAD_SIZE;
    const std::vector<BYTE> payload(data, data + length);
    connection.input.erase(connection.input.begin(), data + length);
    DWORD status = ERROR_SUCCESS;
    const std::vector<BYTE> answer = PortCommand(command, payload, status);
    const std::vector<BYTE> head = Word(status);
    const std::vector<BYTE> size = Word(static_cast<DWORD>(answer.size()));
    for (const std::vector<BYTE>* part : {&head, &size, &answer})
        connection.output.insert(connection.output.end(), part->begin(), part->end());
    return true;
}

// A payload that is too short or malformed breaks out to ERROR_INVALID_PARAMETER, and an unknown
// command gives ERROR_INVALID_FUNCTION.
std::vector<BYTE> CDeviceServer::PortCommand(DWORD command, const std::vector<BYTE>& data, DWORD& status)
{
    using namespace SimulatorPort;
    const BYTE* bytes = data.data();
    const bool twoWords = data.size() >= 8;
    status = ERROR_SUCCESS;
    switch (command) {
    case INJECT:
        // INJECT takes a channel number below CHANNELS, a flag word and the rest of the payload as
        // the bytes to inject.
        if (!twoWords || ReadLE32(bytes) >= CSimulatedDriver::CHANNELS)
            break;
        m_driver.Inject(ReadLE32(bytes), ReadLE32(bytes + 4) != 0, std::vector<BYTE>(data.begin() + 8, data.end()));
        return {};
    case FAIL:
        if (!twoWords)
            break;
        m_driver.SetFailure(ReadLE32(bytes), ReadLE32(bytes + 4));
        return {};
    case HANDLE_LIMIT:
        if (data.size() < 4)
            break;
        m_handleLimit = ReadLE32(bytes);
        return {};
    case HOLD:
        if (!twoWords)
            break;
        // A nonzero second word holds the code; zero releases it and answers any requests waiting
        // on it.
        if (ReadLE32(bytes + 4) != 0)
            m_heldCodes.insert(ReadLE32(bytes));
        else
            Release(ReadLE32(bytes));
        return {};
    case INTERFACES: {
        // The payload is whole items, each holding an index, a MAC length clipped to
        // INTERFACE_MAC_CAPACITY, and the MAC bytes at offset 8; an empty payload sets an empty
        // list.
        if (data.size() % INTERFACE_ITEM_SIZE != 0)
            break;
        std::vector<CSimulatedDriver::CInterface> interfaces;
        for (size_t offset = 0; offset < data.size(); offset += INTERFACE_ITEM_SIZE) {
            CSimulatedDriver::CInterface entry;
            entry.index = ReadLE32(bytes + offset);
            const size_t macLength = std::min<size_t>(ReadLE32(bytes + offset + 4), FilterDriver::INTERFACE_MAC_CAPACITY);
            entry.mac.assign(bytes + offset + 8, bytes + offset + 8 + macLength);
            interfaces.push_back(entry);
        }
        m_driver.SetInterfaces(std::move(interfaces));
        return {};
    }
    case JOURNAL:
        return m_driver.Journal();
    case STATE:
        return State();
    default:
        status = ERROR_INVALID_FUNCTION;
        return {};
    }
    status = ERROR_INVALID_PARAMETER;
    return {};
}

// Five words: open control, log and ssl connections, waiting requests, and the driver's
// ConfigurationSize.
std::vector<BYTE> CDeviceServer::State() const
{
    const size_t held = static_cast<size_t>(std::count_if(
        m_connections.begin(), m_connections.end(), [](const auto& connection) { return connection->waiting != nullptr; }));
    std::vector<BYTE> state(SimulatorPort::STATE_SIZE);
    WriteLE32(state.data(), static_cast<DWORD>(Count(Kind::Control)));
    WriteLE32(state.data() + 4, static_cast<DWORD>(Count(Kind::LogChannel)));
    WriteLE32(state.data() + 8, static_cast<DWORD>(Count(Kind::SslChannel)));
    WriteLE32(state.data() + 12, static_cast<DWORD>(held));
    WriteLE32(state.data() + 16, static_cast<DWORD>(m_driver.ConfigurationSize()));
    return state;
}

// Channel 0 feeds the log connection and channel 1 the ssl connection; each is drained fully on
// every pass.
void CDeviceServer::FeedChannels()
{
    for (auto& connection : m_connections) {
        if (connection->closing || (connection->kind != Kind::LogChannel && connection->kind != Kind::SslChannel))
            continue;
        const size_t channel = connection->kind == Kind::LogChannel ? 0 : 1;
        std::vector<BYTE> bytes;
        while (m_driver.TakeChannelBytes(channel, bytes))
            connection->output.insert(connection->output.end(), bytes.begin(), bytes.end());
    }
}

} // namespace ZorPlatform
