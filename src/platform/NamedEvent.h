// Named events, as CreateEvent and SetEvent give them across processes: an
// auto-reset event that other processes of the same user set by its name.
//
// The event is a Unix socket that its owner listens on, in the user's runtime
// directory ($XDG_RUNTIME_DIR) or else in a directory of the user's own in
// the system's temporary directory (hva-<uid>, mode 0700, never a link); the
// socket is 0600. Setting the event connects and writes one byte. The owner
// looks for such bytes when it tests the event; a peer that runs as another
// user than the owner's (or root) is closed without effect, whatever the
// file's mode lets through.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class CNamedEvent {
public:
    // Creates the event; null with the error when its directory cannot be had
    // or used (ERROR_ACCESS_DENIED), when a live process owns the event
    // already (ERROR_ALREADY_EXISTS) or when the socket cannot be made.
    static std::unique_ptr<CNamedEvent> Create(const std::string& name, DWORD& error);
    // Closes the socket and removes it.
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // A wait of 0 ms: true when the event was set since the last test, which
    // resets it.
    bool TestAndReset();
    const std::string& Path() const { return m_path; }

private:
    CNamedEvent(int listener, std::string path) : m_listener(listener), m_path(std::move(path)) {}
    void AcceptPeers();

    int m_listener;
    std::string m_path;
    // Peers of the right user whose byte has not come yet.
    std::vector<int> m_peers;
};

// The event's socket for the calling user; empty, with the error, when the
// directory cannot be had or is not the user's own.
std::string NamedEventPath(const std::string& name, DWORD& error);

// Sets the event that another process owns: ERROR_SUCCESS, or
// ERROR_FILE_NOT_FOUND when nobody owns it.
DWORD SetNamedEvent(const std::string& name);

} // namespace ZorPlatform
