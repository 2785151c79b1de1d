// hv_agent run as a child process over a temporary work directory, and the
// checks that look at what it left there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace HvaTest {

// A TCP port on the loopback interface that nothing listens on right now.
std::uint16_t FreePort();
// True once something accepts connections on the port (within the time).
bool WaitForListener(std::uint16_t port, int timeoutMs);

// The event codes stored in a main database, oldest first.
std::vector<int> StoredEventCodes(const std::string& databaseFile);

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

} // namespace HvaTest
