// hv_agent run as a child process over a temporary work directory, and the
// checks that look at what it left there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestManager.h"

namespace HvaTest {

// How long a test waits for what the agent does by itself.
constexpr std::chrono::seconds AGENT_WAIT(120);

// A TCP port on the loopback interface that nothing listens on, kept for the
// test program: nothing else on the machine takes it, while a bind with
// SO_REUSEADDR (the agent's, a test server's) does.
std::uint16_t FreePort();
// True once something accepts connections on the port (within the time).
bool WaitForListener(std::uint16_t port, int timeoutMs);
// The processes that hold a socket listening on the TCP port.
std::vector<pid_t> ListeningProcesses(std::uint16_t port);
// True when the process holds a socket listening on the TCP port.
bool ListensOn(pid_t process, std::uint16_t port);
// A TCP connection to the port on the loopback interface (close-on-exec), or
// -1 when it is refused.
int ConnectLoopback(int port);

// How often the part occurs in the text (an agent's log, for instance).
size_t Occurrences(const std::string& text, const std::string& part);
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
// A wait for the agent fails as soon as the agent ends, and says why: how it
// ended, what it wrote and the events it stored; a test that failed
// otherwise gets the same account when the agent goes.
class CAgentProcess : public CChildProcess {
public:
    explicit CAgentProcess(const std::vector<std::string>& arguments, const std::string& program = AgentProgram());
    ~CAgentProcess();
    static std::string AgentProgram();

    // Waits until the condition holds while the agent runs; what: what the
    // test waits for, as the failure names it.
    testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& condition,
                                     std::chrono::milliseconds limit = AGENT_WAIT);
    // Waits until the agent itself listens on the port.
    testing::AssertionResult WaitUntilListening(std::uint16_t port, std::chrono::milliseconds limit = AGENT_WAIT);
    // Waits until the manager has seen this many contacts end.
    testing::AssertionResult WaitForContacts(const CTestManager& manager, size_t count,
                                             std::chrono::milliseconds limit = AGENT_WAIT);
    // How the agent ended, its output and its stored events; the whole of
    // them (and a crash dump) is also saved in the current directory.
    std::string Account();

private:
    testing::AssertionResult Failure(const std::string& what, std::chrono::milliseconds limit,
                                     const std::string& more = std::string());

    std::string m_workDirectory;
    std::string m_programName;
    bool m_accounted = false;
};

// hv_agent and its payload compiler copied into a folder of their own, with
// a script library beside them when one is given: the agent looks for its
// tools and libraries in its own folder.
class CAgentCopy {
public:
    explicit CAgentCopy(const std::string& scriptLibrary = std::string());
    const std::string& Program() const { return m_program; }
    std::string File(const std::string& name) const { return m_folder.File(name); }

private:
    CTempDir m_folder;
    std::string m_program;
};

// hv_agent on its own work directory and port (in test mode unless asked
// otherwise, with further options), and curl as its peers.
class CAgentRun {
public:
    // settings: the settings file's text, in place before the agent starts;
    // driverPackage: a folder copied to {work}/zorim before it starts;
    // program: the agent program to run.
    explicit CAgentRun(bool testMode = true, const std::vector<std::string>& options = {},
                       const std::string& settings = std::string(), const std::string& driverPackage = std::string(),
                       const std::string& program = CAgentProcess::AgentProgram());
    // On a work directory of the caller's (one on a volume of the test's
    // own, say), which must exist; in test mode unless asked otherwise.
    CAgentRun(const std::string& workDirectory, const std::vector<std::string>& options,
              const std::string& settings, bool testMode = true);

    int Port() const { return m_port; }
    std::string Work(const std::string& name) const { return m_workPath + "/" + name; }
    std::string Credentials() const { return Work("hv_agent.crt"); }
    std::string ManagerCertificate() const { return Work("hv_agent_hvm.crt"); }
    testing::AssertionResult WaitUntilListening();
    testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& condition,
                                     std::chrono::milliseconds limit = AGENT_WAIT)
    {
        return m_agent->WaitFor(what, condition, limit);
    }
    testing::AssertionResult WaitForContacts(const CTestManager& manager, size_t count,
                                             std::chrono::milliseconds limit = AGENT_WAIT)
    {
        return m_agent->WaitForContacts(manager, count, limit);
    }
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
    std::string m_program;
    std::vector<std::string> m_arguments;
    std::unique_ptr<CAgentProcess> m_agent;
};

} // namespace HvaTest
