/*
 * Derives the agent's file paths from the executable and work directory, and builds the
 * application object that owns the owner and group name caches and the database key. Each
 * base-library hook is sent either to wxApp or to wxAppConsole, depending on m_windowed.
 * Initialize sets m_windowed, and every later hook reads it. The free functions reach the running
 * instance through wxApp::GetInstance.
 */
#include "core/AgentApp.h"
#include "comm/CreateDiagnosticThread.h"
#include "loganalysis/LogAnalysisThread.h"

#include "rpc/xml/SqlHashAggregate.h"

#include <ctime>

#include <openssl/crypto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/wxsqlite3.h>

#include "core/AgentAppTraits.h"
#include "core/AgentDisplay.h"
#include "core/AgentFrame.h"
#include "core/SignalWatcher.h"
#include "host/SecuritySummaries.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

wxString Join(const wxString& directory, const wxString& name)
{
    return wxFileName(directory, name).GetFullPath();
}

} // namespace

// GetName drops the extension, so with "/opt/hv/bin/hv_agent.exe" and an empty work directory the
// settings file becomes "/opt/hv/bin/hv_agent.ini".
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
    p.installerProgram = Join(bin, wxS("msiexec"));
    p.scriptLibrary = Join(bin, wxS("libLuaScript.so"));
    // DirName treats the text as a folder even without a trailing separator; GetPath then returns
    // it without one.
    wxFileName work = wxFileName::DirName(workDirectory.empty() ? bin : workDirectory);
    work.MakeAbsolute();
    p.workDirectory = work.GetPath();
    const wxString& dir = p.workDirectory;
    p.storedConfiguration = Join(dir, name + wxS(".config"));
    p.compiledConfiguration = Join(dir, wxS("config.bin"));
    p.motionFile = Join(dir, name + wxS(".vmotion"));
    p.quarantineDirectory = Join(dir, wxS("quarantined"));
    p.settingsFile = Join(dir, name + wxS(".ini"));
    p.workDirectoryLock = Join(dir, name + wxS(".lock"));
    p.mainDatabase = Join(dir, name + wxS(".db"));
    p.installerLog = Join(dir, name + wxS(".log"));
    p.versionFile = Join(dir, name + wxS(".version"));
    p.agentCredentials = Join(dir, name + wxS(".crt"));
    // Only the first 64 characters of the name go into the manager certificate's file name.
    p.managerCertificate = Join(dir, name.Left(64) + wxS("_hvm.crt"));
    p.integrityDatabase = Join(dir, wxS("si.db"));
    p.logInspectionDatabase = Join(dir, wxS("lca.db"));
    p.antiMalwareDatabase = Join(dir, wxS("am.db"));
    p.diagFolder = Join(dir, wxS("diag"));
    p.crashDump = Join(p.diagFolder, name + wxS(".mdmp"));
    return p;
}

namespace {

// 900000 ms is 15 minutes, shared by both caches; owners get four times the capacity of groups.
constexpr std::uint32_t ACCOUNT_NAME_EXPIRY_MS = 900000;
constexpr size_t OWNER_NAME_CAPACITY = 256;
constexpr size_t GROUP_NAME_CAPACITY = 64;

} // namespace

CAgentApp::CAgentApp()
    // Translated once the catalogues are loaded; until then events carry the plain name.
    : m_productName(wxS("Halvane Agent")),
      m_hashAggregate(std::make_unique<ZorRpc::CSqlHashAggregate>()),
      m_clockTick(ZorRpc::SystemTickCount()),
      m_clockTime(static_cast<std::int64_t>(std::time(nullptr))),
      m_ownerNames(OWNER_NAME_CAPACITY, ACCOUNT_NAME_EXPIRY_MS, SidToAccountName),
      m_groupNames(GROUP_NAME_CAPACITY, ACCOUNT_NAME_EXPIRY_MS, SidToAccountName)
{
}

CAgentApp::~CAgentApp()
{
    FreeCertificates();
    // The same check as in CleanUp, so the library's global configuration pointer does not outlive
    // m_settings when this object is destroyed.
    if (m_settings && wxConfigBase::Get(false) == m_settings.get())
        wxConfigBase::Set(nullptr);
    // Left over only when the agent never ran its exit.
    ShutdownTestModeDataGen();
    ShutdownIntegrityThread();
    StopLogInspectionThread();
    // Only now: those threads read the key where it is kept.
    SetDatabaseKey(wxMemoryBuffer());
    // Left over only when start-up failed before the main loop.
    delete m_signalWatcher;
    delete m_frame;
}

// ---- The two forms ----
// Headless, the agent is what a console application of the base library is:
// the overrides below call the console application's own functions, so that
// the display library is never started, and wake the console loop.

bool CAgentApp::Initialize(int& argCount, wxChar** argValues)
{
    // Arguments: a console start, whose window needs a display.
    if (argCount > 1) {
        // A display is probed only when arguments were given; an empty reason means one opened.
        // Without arguments m_windowed stays false and the console form is used.
        m_missingDisplay = MissingDisplayReason();
        m_windowed = m_missingDisplay.empty();
    }
    if (m_windowed)
        return wxApp::Initialize(argCount, argValues);
    return wxAppConsole::Initialize(argCount, argValues);
}

void CAgentApp::CleanUp()
{
    // The library deletes its current configuration object; ours is owned here.
    if (m_settings && wxConfigBase::Get(false) == m_settings.get())
        wxConfigBase::Set(nullptr);
    if (m_windowed)
        wxApp::CleanUp();
    else
        wxAppConsole::CleanUp();
}

void CAgentApp::WakeUpIdle()
{
    if (m_windowed)
        wxApp::WakeUpIdle();
    else
        wxAppConsole::WakeUpIdle();
}

bool CAgentApp::UsesEventLoop() const
{
    return m_windowed ? wxApp::UsesEventLoop() : wxAppConsole::UsesEventLoop();
}

wxAppTraits* CAgentApp::CreateTraits()
{
    if (m_windowed)
        return new AgentGuiAppTraits();
    return new AgentAppTraits();
}

wxString CAgentApp::GetProductName() const
{
    return m_productName;
}

bool CAgentApp::HasDatabaseKey() const
{
    // An empty buffer means no key; SetDatabaseKey with an empty buffer is how the key is dropped.
    return m_databaseKey.GetDataLen() > 0;
}

const wxMemoryBuffer& CAgentApp::GetDatabaseKey() const
{
    return m_databaseKey;
}

void CAgentApp::SetDatabaseKey(const wxMemoryBuffer& key)
{
    // The old bytes are overwritten in place before the buffer is released, so the previous key
    // does not linger in memory.
    if (m_databaseKey.GetDataLen() > 0)
        OPENSSL_cleanse(m_databaseKey.GetData(), m_databaseKey.GetDataLen());
    m_databaseKey = wxMemoryBuffer();
    // AppendData copies the bytes into a fresh buffer rather than sharing the caller's buffer
    // through wx's reference count.
    m_databaseKey.AppendData(key.GetData(), key.GetDataLen());
}

void CAgentApp::SetHashAggregate(std::unique_ptr<wxSQLite3AggregateFunction> aggregate)
{
    m_hashAggregate = std::move(aggregate);
}

CAgentApp& GetAgentApp()
{
    // Assumes the instance is a CAgentApp; FindAgentApp is the checked form.
    return *static_cast<CAgentApp*>(wxApp::GetInstance());
}

CAgentApp* FindAgentApp()
{
    return dynamic_cast<CAgentApp*>(wxApp::GetInstance());
}

CConfigUpdateThread* FindConfigurationStore()
{
    CAgentApp* app = FindAgentApp();
    // Null both when the application is not an agent and when the store thread has not started
    // yet.
    return app != nullptr ? app->GetConfigUpdateThread() : nullptr;
}

wxString GetExecutablePath()
{
    return wxString::FromUTF8(ZorPlatform::GetModuleFileName().c_str());
}

} // namespace ZorAgent
