// Serves the simulated driver's devices and its simulator port over the
// sockets of the device folder, in one poll loop: the opens (with the
// control-handle limit and the channels' exclusive use), the framed control
// requests (answered at once, or later when a test holds their code), the
// channels' records and the test commands.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "platform/WinTypes.h"
#include "standins/SimulatedDriver.h"

namespace ZorPlatform {

class CDeviceServer {
public:
    explicit CDeviceServer(CSimulatedDriver& driver);
    ~CDeviceServer();
    CDeviceServer(const CDeviceServer&) = delete;
    CDeviceServer& operator=(const CDeviceServer&) = delete;

    // Takes the device folder (one server at a time) and creates its sockets;
    // 0 or the errno value.
    int Listen();
    // Serves until SIGTERM or SIGINT arrives on the descriptor (a signalfd).
    void Run(int signals);

private:
    enum class Kind { Control, LogChannel, SslChannel, Port };
    struct CConnection {
        int socket = -1;
        Kind kind = Kind::Control;
        std::vector<BYTE> input;
        std::vector<BYTE> output;
        // A request whose code a test holds, answered on release.
        std::unique_ptr<CSimulatedDriver::CRequest> waiting;
        bool closing = false;
    };
    struct CListener {
        int socket = -1;
        Kind kind = Kind::Control;
    };

    void Accept(const CListener& listener);
    DWORD OpenAnswer(Kind kind) const;
    void Receive(CConnection& connection);
    void Send(CConnection& connection);
    void Process(CConnection& connection);
    bool ProcessControl(CConnection& connection);
    bool ProcessPort(CConnection& connection);
    void Answer(CConnection& connection, CSimulatedDriver::CRequest& request);
    std::vector<BYTE> PortCommand(DWORD command, const std::vector<BYTE>& data, DWORD& status);
    std::vector<BYTE> State() const;
    void Release(DWORD code);
    void FeedChannels();
    size_t Count(Kind kind) const;
    void CloseAll();

    CSimulatedDriver& m_driver;
    int m_lock = -1;
    std::vector<CListener> m_listeners;
    std::vector<std::unique_ptr<CConnection>> m_connections;
    std::set<DWORD> m_heldCodes;
    size_t m_handleLimit;
};

} // namespace ZorPlatform
