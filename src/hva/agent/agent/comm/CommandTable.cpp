/*
 * Keeps the agent's table of named commands, each a handler plus a packed flag word, behind one
 * mutex. RegisterCommands fills the table, creating it on the first registration. FindCommand
 * copies an entry out under the lock. FreeCommandTable destroys the table, after which lookups
 * fail until something registers again. The remaining functions map content-type codes to MIME
 * header text, and set or test the not-implemented status pair.
 */
#include "comm/CommandTable.h"

#include <map>
#include <mutex>

#include "comm/RequestBatch.h"
#include "comm/SoftwareUpdate.h"
#include "comm/UrlCommands.h"

namespace ZorAgent {

namespace {

std::mutex s_commandTableLock;
// Null until the first registration and after FreeCommandTable.
std::unique_ptr<std::map<wxString, CCommandEntry>> s_commandTable;

const wchar_t NOT_IMPLEMENTED_TEXT[] = L"Not implemented";

} // namespace

// Packs the options into one word: bit 0 POST, bit 1 debug-only, bit 2 read body, bit 3 trace,
// bits 4–7 caller class, bits 8–11 activation, bits 12–19 content type, and bits 20 and up the
// body limit in MiB. Values are not masked, so each must fit its width or it spills into the next
// field. Registering a name again replaces its entry.
void RegisterCommand(const wxString& name, CommandHandler handler, int contentType, bool postAllowed, int callerClass,
                     int activation, bool debugOnly, bool readBody, unsigned bodyLimitMiB, bool trace)
{
    CCommandEntry entry;
    entry.handler = handler;
    entry.flags = (bodyLimitMiB << 20) | (static_cast<std::uint32_t>(contentType) << 12) |
                  (static_cast<std::uint32_t>(activation) << 8) | (static_cast<std::uint32_t>(callerClass) << 4) |
                  (trace ? 0x8u : 0u) | (readBody ? 0x4u : 0u) | (debugOnly ? 0x2u : 0u) | (postAllowed ? 0x1u : 0u);
    // The entry is built before the lock is taken, so the critical section covers only the insert.
    std::lock_guard<std::mutex> lock(s_commandTableLock);
    if (!s_commandTable)
        s_commandTable = std::make_unique<std::map<wxString, CCommandEntry>>();
    (*s_commandTable)[name] = entry;
}

void RegisterCommands()
{
    // name, handler, content type, POST, caller class, activation, debug-only, read body, body limit (MiB), trace
    RegisterCommand(wxS("ActivateAgent"), ActivateAgent, CONTENT_TEXT_UTF8, false, CALLER_LOCAL_UTILITY,
                    ACTIVATION_FORBIDDEN, false, true, 0, true);
    RegisterCommand(wxS("cmd"), ProcessRequests, CONTENT_XML_UTF8, true, CALLER_AUTHENTICATED, ACTIVATION_ANY, false,
                    true, 0, false);
    // ExecuteScript is the one debug-only command.
    RegisterCommand(wxS("ExecuteScript"), ExecuteScript, CONTENT_TEXT_UTF8, true, CALLER_ANY, ACTIVATION_ANY, true, true,
                    0, true);
    RegisterCommand(wxS("GetConfiguration"), GetConfiguration, CONTENT_XML_UTF8, false, CALLER_AUTHENTICATED,
                    ACTIVATION_ANY, false, true, 0, true);
    RegisterCommand(wxS("GetDiagnostic"), GetDiagnostic, CONTENT_ZIP, false, CALLER_AUTHENTICATED, ACTIVATION_ANY,
                    false, true, 0, true);
    RegisterCommand(wxS("GetHostInfo"), GetHostInfo, CONTENT_TEXT_UTF8, false, CALLER_ANY, ACTIVATION_ANY, false, true,
                    0, true);
    RegisterCommand(wxS("GetLogData"), GetLogData, CONTENT_TEXT, false, CALLER_AUTHENTICATED, ACTIVATION_ANY, false,
                    true, 0, true);
    RegisterCommand(wxS("ResetAgent"), ResetAgent, CONTENT_NONE, false, CALLER_AUTHENTICATED, ACTIVATION_ANY, false,
                    true, 0, true);
    RegisterCommand(wxS("SetAgentCredentials"), SetAgentCredentials, CONTENT_NONE, true, CALLER_NOT_LOCAL_UTILITY,
                    ACTIVATION_ANY, false, true, 0, true);
    RegisterCommand(wxS("SetHVMCert"), SetHVMCert, CONTENT_NONE, true, CALLER_NOT_LOCAL_UTILITY, ACTIVATION_ANY, false,
                    true, 0, true);
    // This is the only command here with a body limit and with body reading off; its low flag bits
    // are 0x9 (POST, trace), and the limit contributes 200 << 20 = 0x0C800000.
    RegisterCommand(wxS("UpdateAgentSoftware"), UpdateAgentSoftware, CONTENT_TEXT_UTF8, true, CALLER_AUTHENTICATED,
                    ACTIVATION_REQUIRED, false, false, 200, true);
}

// The entry is copied while the lock is held, so the caller never keeps a reference into a table
// that FreeCommandTable may destroy.
bool FindCommand(const wxString& name, CCommandEntry& entry)
{
    std::lock_guard<std::mutex> lock(s_commandTableLock);
    if (!s_commandTable)
        return false;
    auto found = s_commandTable->find(name);
    if (found == s_commandTable->end())
        return false;
    entry = found->second;
    return true;
}

void FreeCommandTable()
{
    std::lock_guard<std::mutex> lock(s_commandTableLock);
    s_commandTable.reset();
}

// CONTENT_NONE and any unknown code give an empty string.
wxString ContentTypeText(int contentType)
{
    switch (contentType) {
    case CONTENT_TEXT:
        return wxS("text/plain");
    case CONTENT_TEXT_UTF8:
        return wxS("text/plain; charset=\"UTF-8\"");
    case CONTENT_XML_UTF8:
        return wxS("text/xml; charset=\"UTF-8\"");
    case CONTENT_ZIP:
        return wxS("application/zip");
    default:
        return wxString();
    }
}

void SetNotImplemented(int& status, wxString& text)
{
    status = NOT_IMPLEMENTED_STATUS;
    text = NOT_IMPLEMENTED_TEXT;
}

// Both the status and the exact text must match, so the not-implemented status with other text
// does not count.
bool IsNotImplemented(int status, const wxString& text)
{
    return status == NOT_IMPLEMENTED_STATUS && text == NOT_IMPLEMENTED_TEXT;
}

} // namespace ZorAgent
