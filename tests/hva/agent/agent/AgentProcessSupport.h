// hv_agent run as a child process over a temporary work directory, and the
// checks that look at what it left there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace HvaTest {

// A TCP port on the loopback interface that nothing listens on right now.
std::uint16_t FreePort();
// True once something accepts connections on the port (within the time).
bool WaitForListener(std::uint16_t port, int timeoutMs);
// A TCP connection to the port on the loopback interface (close-on-exec), or
// -1 when it is refused.
int ConnectLoopback(int port);

// One TLS handshake without a certificate, closed at once: what any peer on
// the network can do, and what the agent records as event 4003. False when
// the connection or the handshake failed.
bool AnonymousHandshake(int port);

// The event codes stored in a main database, oldest first.
std::vector<int> StoredEventCodes(const std::string& databaseFile);
// The data of the stored events with the code, oldest first.
std::vector<std::string> StoredEventData(const std::string& databaseFile, int code);

// The number the next record of the Application event log will have.
unsigned NextEventLogRecord();
// True when a record of the agent's message table with the code and a text
// that begins so was written from the record number on.
bool EventLogHasRecord(unsigned first, unsigned code, const std::string& textStart);

// hv_agent with the arguments, its output (with --debug, its log) on a pipe.
class CAgentProcess : public CChildProcess {
public:
    explicit CAgentProcess(const std::vector<std::string>& arguments, const std::string& program = AgentProgram());
    static std::string AgentProgram();
};

// hv_agent on its own work directory and port (in test mode unless asked
// otherwise, with further options), and curl as its peers.
class CAgentRun {
public:
    // settings: the settings file's text, in place before the agent starts;
    // driverPackage: a folder copied to {work}/zorim before it starts.
    explicit CAgentRun(bool testMode = true, const std::vector<std::string>& options = {},
                       const std::string& settings = std::string(), const std::string& driverPackage = std::string());
    // In test mode on a work directory of the caller's (one on a volume of
    // the test's own, say), which must exist.
    CAgentRun(const std::string& workDirectory, const std::vector<std::string>& options,
              const std::string& settings);

    int Port() const { return m_port; }
    std::string Work(const std::string& name) const { return m_workPath + "/" + name; }
    std::string Credentials() const { return Work("hv_agent.crt"); }
    std::string ManagerCertificate() const { return Work("hv_agent_hvm.crt"); }
    bool WaitUntilListening();
    CAgentProcess& Process() { return *m_agent; }
    // Starts the agent again on its work directory and port, once the
    // previous run has ended.
    void Restart();

    // curl as the local utility: the agent's own certificate and key. Returns
    // the status code and fills the body; with data, POSTs it.
    int Local(const std::string& pathAndQuery, std::string& body, const std::string& header = std::string(),
              const std::string& data = std::string());
    // curl presenting the certificate and key of the files.
    int Request(const std::string& certificateFile, const std::string& keyFile, const std::string& pathAndQuery,
                std::string& body, const std::string& header = std::string(), const std::string& data = std::string());
    // The response headers of the last request.
    std::string Headers() const { return ReadFileBytes(m_tools.File("headers")); }
    // The credentials file keeps its key under a wrapped pass phrase; the
    // tools of the agent open it as the agent does, curl and openssl need the
    // certificate and the key as plain PEM files, which this writes.
    void WriteLocalKeyFiles();
    std::string LocalCertificateFile() const { return m_tools.File("agent.pem"); }
    std::string LocalKeyFile() const { return m_tools.File("agent.key"); }

private:
    static std::vector<std::string> Arguments(bool testMode, int port, const std::string& work,
                                              const std::vector<std::string>& options);
    // The work directory with the settings file and the driver package,
    // when there are.
    const std::string& PreparedWork(const std::string& settings, const std::string& driverPackage);

    CTempDir m_work;
    CTempDir m_tools;
    std::string m_workPath;
    int m_port;
    std::vector<std::string> m_arguments;
    std::unique_ptr<CAgentProcess> m_agent;
};

} // namespace HvaTest
