// The agent's HTTPS commands: a process-wide table from command name (the URL
// path of a request, matched exactly) to its handler and its flag word, which
// says what a session checks before it calls the handler.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/stream.h>
#include <wx/string.h>

namespace ZorAgent {

class CConnectionThread;

// One command: reads the query and the request body, may change the status
// (200 "OK" on entry) and writes the response body, or hands over a stream in
// extra that the session sends as the body instead. False ends the session
// without a response. Handlers are declared with the function type alone
// ("CommandFunction ActivateAgent;").
using CommandFunction = bool(CConnectionThread& connection, const wxString& query, wxInputStream& body, int& status,
                             wxString& statusText, wxOutputStream& response, std::unique_ptr<wxInputStream>& extra);
using CommandHandler = CommandFunction*;

// Who may call a command.
enum ECallerClass {
    CALLER_ANY = 0,
    CALLER_MANAGER = 1,            // the manager certificate
    CALLER_LOCAL_UTILITY = 2,      // the agent's own certificate from 127.0.0.1
    CALLER_NOT_LOCAL_UTILITY = 3,
    CALLER_AUTHENTICATED = 4,      // the local utility or a trusted peer
};

// Whether a command needs the agent activated.
enum EActivationRequirement {
    ACTIVATION_ANY = 0,
    ACTIVATION_REQUIRED = 1,
    ACTIVATION_FORBIDDEN = 2,
};

// The content type of a successful answer.
enum EContentTypeCode {
    CONTENT_NONE = 0,
    CONTENT_TEXT = 1,
    CONTENT_TEXT_UTF8 = 2,
    CONTENT_XML_UTF8 = 3,
    CONTENT_ZIP = 4,
};

struct CCommandEntry {
    std::uint32_t flags = 0;
    CommandHandler handler = nullptr;

    bool PostAllowed() const { return (flags & 0x1) != 0; }
    bool DebugOnly() const { return (flags & 0x2) != 0; }
    bool ReadsBody() const { return (flags & 0x4) != 0; }
    bool Traced() const { return (flags & 0x8) != 0; }
    int CallerClass() const { return static_cast<int>((flags >> 4) & 0xF); }
    int Activation() const { return static_cast<int>((flags >> 8) & 0xF); }
    int ContentType() const { return static_cast<int>((flags >> 12) & 0xF); }
    // In MiB; 0: the agent's communication size limit.
    unsigned BodyLimitMiB() const { return flags >> 20; }
};

// Adds the command, or replaces the handler and flags of one of that name.
void RegisterCommand(const wxString& name, CommandHandler handler, int contentType, bool postAllowed, int callerClass,
                     int activation, bool debugOnly, bool readBody, unsigned bodyLimitMiB, bool trace);
// The agent's eleven commands.
void RegisterCommands();
// The entry of exactly that name; false when it is unknown or the table is freed.
bool FindCommand(const wxString& name, CCommandEntry& entry);
void FreeCommandTable();

// The "Content-Type" of a content type code; empty for none.
wxString ContentTypeText(int contentType);

// The answer of a command or request whose work this agent does not carry:
// 404 "Not implemented".
constexpr int NOT_IMPLEMENTED_STATUS = 404;
void SetNotImplemented(int& status, wxString& text);
bool IsNotImplemented(int status, const wxString& text);

} // namespace ZorAgent
