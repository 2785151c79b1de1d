// The URL command handlers until their bodies are built: each answers
// "not implemented". Their own unit replaces this one.
#include "comm/UrlCommands.h"

namespace ZorAgent {

namespace {

// Sets the status and text through SetNotImplemented and returns true, the same value the handlers
// in UrlCommands.cpp return after setting a status, so a caller cannot tell these apart by the
// return value alone.
bool AnswerNotImplemented(int& status, wxString& statusText)
{
    SetNotImplemented(status, statusText);
    return true;
}

} // namespace

// Defines the same symbols that UrlCommands.cpp defines, so only one of the two units can be
// linked into a program.
bool ActivateAgent(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

bool ExecuteScript(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

// Unlike the GetConfiguration in UrlCommands.cpp, this one writes nothing to the response and
// never returns false.
bool GetConfiguration(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

// Leaves extra as the caller passed it, so nothing is streamed after the answer.
bool GetDiagnostic(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

bool GetHostInfo(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

bool GetLogData(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

bool ResetAgent(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

bool SetAgentCredentials(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

// Reads no body and touches no certificate file or trusted store.
bool SetHVMCert(CConnectionThread&, const wxString&, wxInputStream&, int& status, wxString& statusText, wxOutputStream&,
        std::unique_ptr<wxInputStream>&)
{
    return AnswerNotImplemented(status, statusText);
}

} // namespace ZorAgent
