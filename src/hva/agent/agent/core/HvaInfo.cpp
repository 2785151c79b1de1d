/*
 * Answers a script thread's questions about the agent by reading the application object at each
 * call. It gives the security configuration through the configuration store, the paths, the
 * database key and the driver log names by info type, and the termination flag. Nothing is cached,
 * so each answer reflects the application's state at the moment of the call.
 */
#include "core/HvaInfo.h"

#include <wx/buffer.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"

namespace ZorAgent {

namespace {

// The driver log reader's indices of its two logs.
constexpr int PACKET_EVENT_LOG = 0;
// These values must match the driver log reader's own numbering; index 1 is never requested here.
constexpr int PACKET_CAPTURE_LOG = 2;

// The key's stored bytes are read as UTF-8 text using their exact length, so no terminator is
// needed.
wxString DatabaseKeyText(const CAgentApp& app)
{
    const wxMemoryBuffer& key = app.GetDatabaseKey();
    return wxString::FromUTF8(static_cast<const char*>(key.GetData()), key.GetDataLen());
}

} // namespace

void CHvaInfo::VisitSecurityConfiguration(SecurityConfigurationVisitor visitor, void* userData)
{
    CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread();
    // Without a configuration store the visitor still runs, once, with a null configuration, so a
    // caller is always called back.
    if (!store) {
        visitor(nullptr, userData);
        return;
    }
    // A capturing lambda adapts the visitor for the store's callback, and userData is handed to
    // the store to come back as user.
    store->WithConfiguration(
        [visitor](const ZorRpc::CSecurityConfiguration* configuration, void* user) { visitor(configuration, user); },
        userData);
}

wxString CHvaInfo::GetInfoString(int type)
{
    CAgentApp& app = GetAgentApp();
    const CAgentPaths& paths = app.Paths();
    switch (type) {
    case INFO_BINARY_DIRECTORY:
        return paths.binaryDirectory;
    case INFO_DIAGNOSTIC_FOLDER:
        return paths.diagFolder;
    case INFO_QUARANTINE_FOLDER:
        return paths.quarantineDirectory;
    case INFO_WORK_DIRECTORY:
        return paths.workDirectory;
    case INFO_DATABASE_KEY:
        return DatabaseKeyText(app);
    case INFO_ANTI_MALWARE_DATABASE:
        return paths.antiMalwareDatabase;
    case INFO_LOG_INSPECTION_DATABASE:
        return paths.logInspectionDatabase;
    case INFO_MAIN_DATABASE:
        return paths.mainDatabase;
    case INFO_INTEGRITY_DATABASE:
        return paths.integrityDatabase;
    case INFO_PACKET_EVENT_LOG_FILE:
        return app.GetDriverLogFilename(PACKET_EVENT_LOG);
    case INFO_PACKET_CAPTURE_FILE:
        return app.GetDriverLogFilename(PACKET_CAPTURE_LOG);
    // An unknown type gives an empty string rather than an error.
    default:
        return wxString();
    }
}

bool CHvaInfo::IsTerminating()
{
    return GetAgentApp().IsTerminating();
}

} // namespace ZorAgent
