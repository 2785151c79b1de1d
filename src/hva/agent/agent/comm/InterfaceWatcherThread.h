// The interface watcher: every 30 seconds (and at once on an interface
// event) it compares the host's interfaces with those of the security
// configuration and raises the hub's interfaces-changed flag on a
// difference, asks for a driver reload when the host's MAC addresses change,
// and keeps the sets of locally listening TCP and UDP ports. Each pass also
// runs the hub's clock check and housekeeping, the Security Center report
// and the removal of stale diagnostic files.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <wx/string.h>

#include "platform/Events.h"
#include "rpc/base/Runnable.h"

namespace ZorRpc {
class CInterfaces;
}

namespace ZorAgent {

// Trace category of the interface watcher.
constexpr const wchar_t* InterfaceTraceCategory = L"Intf";

// The first difference between the host's interfaces and the profile's, in
// the order they are looked for, as its trace text; empty when there is none.
// Interfaces that have not changed are traced as they are passed.
wxString FindProfileChange(const ZorRpc::CInterfaces& local, const ZorRpc::CInterfaces& profile);

class CInterfaceEventThread;

class CInterfaceWatcherThread : public ZorRpc::CRunnable {
public:
    CInterfaceWatcherThread();
    ~CInterfaceWatcherThread() override;

    const char* GetName() override { return "CInterfaceWatcherThread"; }

    // Makes the interface check due and wakes the thread for it.
    void CheckNow();
    // Whether a local TCP (6) or UDP (17) port in host order was listening at
    // the last refresh; false for any other protocol.
    bool IsListeningPort(std::uint8_t protocol, std::uint16_t port);

protected:
    void OnRun() override;
    void OnExit() override;

private:
    void RunPass(bool firstPass, std::set<std::string>& previousMacs);
    void RefreshListeningPorts();
    // Fills the MAC set with the host's interfaces and compares them with
    // the profile unless a change is already known.
    void CompareWithProfile(std::set<std::string>& macs);

    std::atomic<std::uint32_t> m_lastInterfaceCheck;
    std::atomic<std::uint32_t> m_lastPortRefresh;
    std::mutex m_tcpLock;
    std::set<std::uint16_t> m_tcpPorts;
    std::mutex m_udpLock;
    std::set<std::uint16_t> m_udpPorts;
    std::unique_ptr<CInterfaceEventThread> m_events;
};

// The host's notices of interfaces coming, going or changing (the Linux form
// of the driver's interface events): each makes the watcher check at once.
class CInterfaceEventThread : public ZorRpc::CRunnable {
public:
    explicit CInterfaceEventThread(CInterfaceWatcherThread& watcher);

    const char* GetName() override { return "CInterfaceEventThread"; }
    void interrupt() override;

protected:
    void OnRun() override;

private:
    CInterfaceWatcherThread& m_watcher;
    ZorPlatform::CEvent m_stop;
};

} // namespace ZorAgent
