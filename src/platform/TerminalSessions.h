// The terminal sessions of the local host (WTSEnumerateSessions and
// WTSSendMessage): a session is a login that the utmp file records, its
// window-station name the terminal line; a message box is written to the
// session's terminal as wall(1) writes, its title above the text.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

enum WTS_CONNECTSTATE_CLASS { WTSActive = 0, WTSDisconnected = 4 };

struct WTS_SESSION_INFO {
    DWORD SessionId = 0;  // the login process's id
    std::string WinStationName;  // the terminal line, as "pts/3"
    WTS_CONNECTSTATE_CLASS State = WTSActive;
};

// The environment variable naming the utmp file to read instead of the
// system's.
constexpr const char* UTMP_FILE_VARIABLE = "HVA_UTMP_FILE";

// The logged-in sessions, in the file's order; 0 or a Win32 code.
DWORD WTSEnumerateSessions(std::vector<WTS_SESSION_INFO>& sessions);
// Writes the message to the session's terminal without waiting for it; a
// line that is no terminal device under /dev is refused. 0 or a Win32 code.
DWORD WTSSendMessage(const WTS_SESSION_INFO& session, const std::string& title, const std::string& message);

} // namespace ZorPlatform
