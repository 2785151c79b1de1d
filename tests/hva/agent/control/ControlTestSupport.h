// hva_control run as a child process, a copy of it with the script library
// beside it, and an HTTPS server that stands in for the agent: it holds the
// agent's credentials, records every request and answers as the test says.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

namespace HvaTest {

struct CControlRun {
    int status = -1;  // the exit status (255 for the library's -1)
    std::string out;  // standard output
    std::string err;  // standard error
};

std::string ControlProgram();

// A run's status and both outputs, for failure messages.
std::string Describe(const CControlRun& run);
bool Has(const std::string& text, const std::string& part);

// Runs the program with the arguments; the launcher's words (setpriv, env)
// come before the program when given.
CControlRun RunControl(const std::vector<std::string>& arguments, const std::string& program = ControlProgram(),
                       const std::vector<std::string>& launcher = {});

// The program copied into a folder of its own, with the stand-in script
// library beside it when asked for.
class CControlCopy {
public:
    explicit CControlCopy(bool withScriptLibrary);
    const std::string& Program() const { return m_program; }

private:
    CTempDir m_folder;
    std::string m_program;
};

// The agent's certificate and its key in one file, as a manager hands them over.
std::string AgentCredentialsText();

class CStandInAgent {
public:
    CStandInAgent();
    // The credentials file beside which the tool looks for "_hvm".
    const std::string& Credentials() const { return m_credentials; }
    std::string Folder() const { return m_folder.Path(); }
    std::string Url() const { return m_server.Url("/"); }
    std::vector<CRecordedRequest> Requests() const { return m_server.Requests(); }
    void SetResponder(CTestHttpServer::Responder responder) { m_server.SetResponder(std::move(responder)); }
    // The arguments preceded by this agent's credentials file and, unless they
    // name an agent URL, this agent's.
    std::vector<std::string> Arguments(const std::vector<std::string>& arguments) const;

private:
    CTempDir m_folder;
    std::string m_credentials;
    CContextPtr m_context;
    CTestHttpServer m_server;
};

// A "cmd" answer of one response.
std::string CommandAnswer(const std::string& command, int code, const std::string& message,
                          const std::string& payload = std::string());

} // namespace HvaTest
