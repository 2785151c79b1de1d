// A real rsyslogd (the Debian package) as the peer of the agent's syslog
// senders: started in the foreground with its own configuration, pid file and
// work directory in a temporary directory, receiving on UDP inputs of
// 127.0.0.1 at ports picked for it, and writing every record it receives to a
// file, raw and as rsyslog parsed it; optionally also to a log file of the
// caller's in the daemon's traditional file format. Stopped when the object
// goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace HvaTest {

class CChildProcess;

// One received record. A message's own line feeds would split it: the file
// holds one record per line.
struct CSyslogRecord {
    std::string input;      // "input0", "input1", ... by the port it came to
    int priority = -1;      // as parsed: facility * 8 + severity
    int facility = -1;
    int severity = -1;
    std::string hostname;
    std::string timestamp;  // RFC 3164 form, "Mmm dd hh:mm:ss"
    std::string raw;        // the datagram as received
};

class CRsyslogServer {
public:
    // inputs: the number of UDP inputs, each on a port of its own; logFile:
    // where every record also goes as a line of a log file ("Mmm dd
    // hh:mm:ss host tag message"), or empty.
    explicit CRsyslogServer(int inputs = 1, const std::string& logFile = std::string());
    ~CRsyslogServer();
    CRsyslogServer(const CRsyslogServer&) = delete;
    CRsyslogServer& operator=(const CRsyslogServer&) = delete;

    // True once every input listens; otherwise Diagnostics tells why.
    bool Started() const { return m_started; }
    std::string Diagnostics() const { return m_diagnostics; }
    int Port(int input = 0) const { return m_ports.at(static_cast<size_t>(input)); }

    std::vector<CSyslogRecord> Records() const;
    // Waits until the file holds at least count records.
    bool WaitForRecords(size_t count) const;

private:
    bool AllInputsListen() const;

    CTempDir m_dir;
    std::vector<int> m_ports;
    std::unique_ptr<CChildProcess> m_process;
    bool m_started = false;
    std::string m_diagnostics;
};

} // namespace HvaTest
