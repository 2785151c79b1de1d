#include "core/AgentApp.h"

#include <wx/filename.h>

namespace ZorAgent {

namespace {

wxString Join(const wxString& directory, const wxString& name)
{
    return wxFileName(directory, name).GetFullPath();
}

} // namespace

CAgentPaths CAgentPaths::Derive(const wxString& executablePath, const wxString& workDirectory)
{
    wxFileName executable(executablePath);
    executable.MakeAbsolute();
    CAgentPaths p;
    p.applicationName = executable.GetName();
    p.binaryDirectory = executable.GetPath();
    const wxString& name = p.applicationName;
    const wxString& bin = p.binaryDirectory;
    p.platformFile = Join(bin, name + wxS(".platform"));
    p.payloadCompiler = Join(bin, wxS("hvc"));
    p.scriptLibrary = Join(bin, wxS("libLuaScript.so"));
    wxFileName work = wxFileName::DirName(workDirectory.empty() ? bin : workDirectory);
    work.MakeAbsolute();
    p.workDirectory = work.GetPath();
    const wxString& dir = p.workDirectory;
    p.storedConfiguration = Join(dir, name + wxS(".config"));
    p.motionFile = Join(dir, name + wxS(".vmotion"));
    p.quarantineDirectory = Join(dir, wxS("quarantined"));
    p.settingsFile = Join(dir, name + wxS(".ini"));
    p.mainDatabase = Join(dir, name + wxS(".db"));
    p.installerLog = Join(dir, name + wxS(".log"));
    p.versionFile = Join(dir, name + wxS(".version"));
    p.agentCredentials = Join(dir, name + wxS(".crt"));
    p.managerCertificate = Join(dir, name.Left(64) + wxS("_hvm.crt"));
    p.integrityDatabase = Join(dir, wxS("si.db"));
    p.logInspectionDatabase = Join(dir, wxS("lca.db"));
    p.antiMalwareDatabase = Join(dir, wxS("am.db"));
    p.diagFolder = Join(dir, wxS("diag"));
    p.crashDump = Join(p.diagFolder, name + wxS(".mdmp"));
    return p;
}

CAgentApp::CAgentApp() = default;

CAgentApp::~CAgentApp() = default;

CAgentApp& GetAgentApp()
{
    return *static_cast<CAgentApp*>(wxApp::GetInstance());
}

} // namespace ZorAgent
