// The session service of the add-on's manager, which runs beside the server:
// one UDP datagram in, "username=...&password=..." (percent-encoded values,
// possibly "&sessionID=...&sessionKey=..." after them), one datagram out,
// on 127.0.0.1:4121. Each request is kept under the label "session_service".
// Knobs of the state file:
//   session_service.listen=1   serve at all
//   session.user=, session.password=   the account it accepts
//   session.answer=<text>      the answer to the account (default "SESSION-0001");
//                              any other account gets "DENIED"
//   session.mode=answer|silent|empty|long|otherport
//                              answer; never answer; an empty datagram; 1024
//                              letters without a NUL; "FORGED" from another
//                              port first, then the answer
//   session.hold=1             before answering, mark "session_holding" and
//                              wait for the marker "release"
#pragma once

#include <string>
#include <thread>

#include "Records.h"
#include "State.h"
#include "platform/WinTypes.h"

namespace ZorPlatform::Standins {

constexpr const char* SESSION_SERVICE_LABEL = "session_service";

class CSessionService {
public:
    CSessionService(const CState& state, CRecords& records) : m_state(state), m_records(records) {}
    ~CSessionService();
    CSessionService(const CSessionService&) = delete;
    CSessionService& operator=(const CSessionService&) = delete;

    // ERROR_SUCCESS once it serves, or the error of its socket.
    DWORD Start();

private:
    void Serve();
    void Answer(const std::string& request, const void* peer, unsigned peerSize);

    const CState& m_state;
    CRecords& m_records;
    int m_socket = -1;
    std::thread m_thread;
};

} // namespace ZorPlatform::Standins
