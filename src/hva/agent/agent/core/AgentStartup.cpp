// CAgentApp's start-up: the command line, the paths, the settings file, the
// databases and their key, the service thread and the start events.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>

#include <fcntl.h>
#include <sys/file.h>

#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <wx/cmdline.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/wxsqlite3.h>

#include "core/AgentApp.h"
#include "core/AgentLogWatcher.h"
#include "core/SchemaUpgrade.h"
#include "core/SharedFileConfig.h"
#include "core/SignalWatcher.h"
#include "core/SqliteDatabase.h"
#include "core/SqliteRoomGuard.h"
#include "core/Tokenize.h"
#include "core/WindowsService.h"
#include "host/CrashDumps.h"
#include "host/PlatformServices.h"
#include "host/SecurityCenter.h"
#include "platform/Files.h"
#include "platform/Volumes.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/keys/Fingerprint.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/ProgramEntry.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

// The characters of a new database key: printable, and none that SQLCipher's
// key pragma would need to escape.
constexpr char DATABASE_KEY_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
static_assert(sizeof DATABASE_KEY_ALPHABET - 1 == 63, "the key alphabet has 63 characters");
constexpr size_t DATABASE_KEY_LENGTH = 32;
// A wrapped key is never shorter than this; shorter values are not ours.
constexpr size_t WRAPPED_KEY_MINIMUM = 64;
// With less than this free above the floor that all the databases keep on
// its volume, a database that cannot be opened or updated is put down to a
// full disk: SQLite's own message for it is often only "disk I/O error".
constexpr std::uint64_t FULL_DISK_MARGIN = 1024 * 1024;

// Owner-only directories: the search bit is needed to reach their files.
constexpr int PRIVATE_DIRECTORY_MODE = 0700;

bool CreateSecuredDirectory(const wxString& path)
{
    if (wxFileName::DirExists(path))
        return true;
    if (!wxFileName::Mkdir(path, PRIVATE_DIRECTORY_MODE, wxPATH_MKDIR_FULL))
        return false;
    return ZorRpc::SecureFileOrDirectory(path);
}

void SecureIfPresent(const wxString& path)
{
    if (wxFileName::FileExists(path))
        ZorRpc::SecureFileOrDirectory(path);
}

// Writes the settings out; the file may be new, so it is secured again.
void FlushSettings(wxFileConfig& settings, const wxString& path)
{
    settings.Flush();
    SecureIfPresent(path);
}

void DeleteSetting(wxFileConfig& settings, const wxString& key)
{
    settings.DeleteEntry(key, true);
}

// After a database step of the start-up failed: says so when the disk is full.
void ReportFullDisk(const CAgentPaths& paths)
{
    std::uint64_t freeBytes = 0;
    if (ZorPlatform::GetDiskFreeSpaceEx(std::string(paths.workDirectory.utf8_str()), freeBytes) == 0 &&
        CSqliteRoomGuard::RoomAboveFloor(std::string(paths.integrityDatabase.utf8_str())) < FULL_DISK_MARGIN)
        ZorRpc::LogError(L"!3010!The disk is full: the agent cannot update its databases in '%s' (%I64u bytes free).",
                         paths.workDirectory, freeBytes);
}

// The "hvc" option's file, when given and readable; else {bin}/hvc.
wxString PayloadCompilerPath(wxCmdLineParser& parser, const wxString& fallback)
{
    wxString given;
    if (parser.Found(wxS("c"), &given) && wxFileName::IsFileReadable(given))
        return given;
    return fallback;
}

} // namespace

void CAgentApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxAppConsole::OnInitCmdLine(parser);
    parser.AddOption(wxS("c"), wxS("hvc"), _("full path to the payload compiler binary"));
    parser.AddSwitch(wxS("d"), wxS("debug"),
                     _("debug mode - keeps the log on standard error and allows the debug-only commands"));
    parser.AddOption(wxS("p"), wxS("port"), _("the TCP port to listen on (default 4118)"), wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch(wxS("t"), wxS("testmode"), _("test mode - prevents the program from trying to talk to the drivers"));
    parser.AddSwitch(wxS("u"), wxS("unreg"), _("unregister with the Windows Security Center"));
    parser.AddOption(wxS("w"), wxS("workdir"), _("working directory where this instance's data files are stored"));
}

// Usage asked for is no error: on standard output, and the start ends.
bool CAgentApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    return ZorRpc::ShowRequestedUsage(parser);
}

bool CAgentApp::OnInit()
{
    wxLog::SetVerbose(true);
    ZorRpc::SetLogOnCallingThread(true);
    // Before any other thread exists, so that every thread inherits the
    // blocked signals and only the watcher receives them.
    m_signalWatcher = new CSignalWatcher();
    const wxString executable = GetExecutablePath();
    wxSetWorkingDirectory(wxFileName(executable).GetPath());
    InstallCrashHandler();
    {
        wxLogNull quiet;
        wxLocale::AddCatalogLookupPathPrefix(wxS("internat"));
        wxLocale::AddCatalogLookupPathPrefix(wxS("internat/en"));
        if (argc > 1) {
            wxLocale::AddCatalogLookupPathPrefix(wxS("../internat"));
            wxLocale::AddCatalogLookupPathPrefix(wxS("../internat/en"));
        }
        m_locale = std::make_unique<wxLocale>();
        m_locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
        m_locale->AddCatalog(wxS("hva_rpc"));
        m_locale->AddCatalog(wxS("hva"));
        m_locale->AddCatalog(wxS("hva_oem"));
    }
    SetVendorName(_("Quellmark Inc."));
    m_productName = _("Halvane Agent");
    m_companyName = _("Quellmark");
    m_productNameAscii = std::string(m_productName.ToAscii());
    m_companyNameAscii = std::string(m_companyName.ToAscii());
    wxConfigBase::DontCreateOnDemand();
    tzset();

    if (!wxAppConsole::OnInit())
        return false;
    wxSetWorkingDirectory(m_paths.workDirectory);
    InitSQLite();
    if (!UpgradeSchemas(true, false)) {
        ReportFullDisk(m_paths);
        return false;
    }
    if (!SetUpDatabaseKey()) {
        ZorRpc::LogError(L"!3010!Unable to access encrypted databases. Try removing '%s' and restarting.",
                         wxFileName(m_paths.workDirectory, wxS("*.db")).GetFullPath());
        ReportFullDisk(m_paths);
        return false;
    }
    LoadIniSettings();
    m_applicationLock.lock();
    m_runsAsService = argc <= 1;
    if (m_runsAsService) {
        m_serviceThread = new CWindowsServiceThread();
        m_serviceThread->start(ZorRpc::CRunnable::s_DefaultPriority);
    }
    if (!UpgradeSchemas(false, true)) {
        ReportFullDisk(m_paths);
        AbandonStartUp();
        return false;
    }
    if (!InitOpenSSL()) {
        AbandonStartUp();
        return false;
    }
    ZorRpc::LogMessage(L"5005|");
    const unsigned long version = OpenSSL_version_num();
    ZorRpc::LogMessage(L"5000|7.5.0.5914|%ld.%ld.%ld.%ld|%.64hs|%d", static_cast<long>((version >> 28) & 0xF),
                       static_cast<long>((version >> 20) & 0xFF), static_cast<long>((version >> 12) & 0xFF),
                       static_cast<long>((version >> 4) & 0xFF), OpenSSL_version(OPENSSL_VERSION), 1);
    return true;
}

void CAgentApp::InitSQLite()
{
    try {
        ConfigureSQLite();
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!Error initializing SQLite: %s", e.GetMessage());
    }
}

bool CAgentApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.Found(wxS("u"))) {
        UnregisterWscFirewall();
        return false;
    }
    // Not before: usage asked for, or a wrong option, starts no agent.
    if (!m_missingDisplay.empty())
        ZorRpc::LogMessage(L"The agent's window stays hidden: %s.", m_missingDisplay);
    wxString workDirectory;
    parser.Found(wxS("w"), &workDirectory);
    CAgentPaths paths = CAgentPaths::Derive(GetExecutablePath(), workDirectory);
    paths.payloadCompiler = PayloadCompilerPath(parser, paths.payloadCompiler);
    m_paths = paths;
    if (!CreateSecuredDirectory(m_paths.workDirectory))
        ZorRpc::LogSysError(L"CAgentApp::OnCmdLineParsed() - cannot create '%s'", m_paths.workDirectory);
    if (!LockWorkDirectory())
        return false;
    if (wxFileName::FileExists(m_paths.storedConfiguration) && !wxFileName::IsFileReadable(m_paths.storedConfiguration)) {
        ZorRpc::LogError(L"Unable to access file %.128s", m_paths.storedConfiguration);
        return false;
    }
    OpenSettingsFile();
    if (!CreateSecuredDirectory(m_paths.diagFolder))
        ZorRpc::LogSysError(L"CAgentApp::OnCmdLineParsed() - cannot create '%s'", m_paths.diagFolder);
    SetCrashDumpFile(m_paths.crashDump, GetProductName());
    m_debug = parser.Found(wxS("d"));
    m_testMode = parser.Found(wxS("t"));
    return ReadListenPort(parser);
}

bool CAgentApp::LockWorkDirectory()
{
    // A lock of this process on another (or the same) directory goes first.
    m_workDirectoryLock.reset();
    auto lock = std::make_unique<ZorPlatform::CLockedFile>(std::string(m_paths.workDirectoryLock.utf8_str()),
                                                           O_RDWR | O_CREAT, LOCK_EX | LOCK_NB);
    if (lock->Fd() < 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            ZorRpc::LogError(L"The work directory '%s' is in use by another agent.", m_paths.workDirectory);
        else
            ZorRpc::LogError(L"Unable to lock the work directory '%s': %s", m_paths.workDirectory,
                             ZorRpc::ErrnoToString(error));
        return false;
    }
    m_workDirectoryLock = std::move(lock);
    return true;
}

// No exit follows a failed start: the service shell is told to report the
// service stopped instead of waiting for a start that never comes.
void CAgentApp::AbandonStartUp()
{
    m_terminating = true;
    StopServiceShell();
}

void CAgentApp::OpenSettingsFile()
{
    if (wxConfigBase::Get(false) == m_settings.get())
        wxConfigBase::Set(nullptr);
    m_settings = std::make_unique<CSharedFileConfig>(m_paths.applicationName, GetVendorName(), m_paths.settingsFile,
                                                     wxEmptyString, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    wxConfigBase::Set(m_settings.get());
    SecureIfPresent(m_paths.settingsFile);
}

bool CAgentApp::ReadListenPort(wxCmdLineParser& parser)
{
    long port = 0;
    if (parser.Found(wxS("p"), &port)) {
        // A port the agent cannot listen on is refused rather than cut to 16
        // bits, which would listen where nobody asked. It is named as given:
        // the system's "%ld" would read only 32 bits of it.
        if (port < 1 || port > 65535) {
            ZorRpc::LogError(L"The port %I64d is out of range (1-65535).", static_cast<std::int64_t>(port));
            return false;
        }
        m_listenPort = static_cast<std::uint16_t>(port);
        return true;
    }
    if (!m_settings->HasEntry(wxS("ListenPort")))
        return true;
    long configured = m_settings->ReadLong(wxS("ListenPort"), 0);
    if (configured >= 1 && configured <= 65535)
        m_listenPort = static_cast<std::uint16_t>(configured);
    else
        ZorRpc::LogWarning(L"ListenPort value out of range (1-65535).  Reverting to default value of %d",
                           static_cast<int>(m_listenPort));
    return true;
}

void CAgentApp::LoadIniSettings()
{
    if (!m_settings)
        return;
    wxFileConfig& settings = *m_settings;
    wxString eventsText;
    if (settings.Read(wxS("Events"), &eventsText)) {
        ZorRpc::CAgentEvents events;
        if (events.FromXML(eventsText) == 0 && events.ElementWasParsed()) {
            CAgentLogWatcher::ImportAgentEvents(events);
            DeleteSetting(settings, wxS("Events"));
        }
    }
    for (const wchar_t* obsolete : {L"Interfaces", L"PacketCounters", L"PayloadCounters"})
        DeleteSetting(settings, obsolete);
    FlushSettings(settings, m_paths.settingsFile);

    wxString commSize;
    long kib = 0;
    if (settings.Read(wxS("CommSize"), &commSize) && commSize.ToLong(&kib, 10)) {
        const long long bytes = static_cast<long long>(kib) * 1024;
        if (bytes >= m_commSizeLimit && bytes <= INT32_MAX)
            m_commSizeLimit = static_cast<std::int32_t>(bytes);
    }
    m_lastAgentToMgr = settings.ReadLongLong(wxS("LastAgentToMgr"), 0);
    m_lastMgrToAgent = settings.ReadLongLong(wxS("LastMgrToAgent"), 0);
    SetHVMVersion(settings.Read(wxS("LastMgrVersion"), wxEmptyString));
    wxString traceMasks;
    if (settings.Read(wxS("Trace"), &traceMasks)) {
        std::list<wxString> masks;
        TokenizeToList(masks, traceMasks, wxS(" \t\n"));
        for (const wxString& mask : masks)
            wxLog::AddTraceMask(mask);
    }
}

void CAgentApp::SaveIniSettings()
{
    if (!m_settings)
        return;
    wxFileConfig& settings = *m_settings;
    DeleteSetting(settings, wxS("Events"));
    settings.Write(wxS("LastAgentToMgr"), static_cast<wxLongLong_t>(m_lastAgentToMgr));
    settings.Write(wxS("LastMgrToAgent"), static_cast<wxLongLong_t>(m_lastMgrToAgent));
    settings.Write(wxS("LastMgrVersion"), GetHVMVersion());
    FlushSettings(settings, m_paths.settingsFile);
}

bool CAgentApp::SetUpDatabaseKey()
{
    SetDatabaseKey(wxMemoryBuffer());
    wxMemoryBuffer wrapped;
    if (GetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, wrapped) && wrapped.GetDataLen() >= WRAPPED_KEY_MINIMUM) {
        size_t length = wrapped.GetDataLen();
        bool notAllSlots = false;
        unsigned char* key = ZorRpc::FingerprintUnwrap(static_cast<const unsigned char*>(wrapped.GetData()), &length,
                                                       &notAllSlots);
        if (key != nullptr) {
            wxMemoryBuffer unwrapped;
            unwrapped.AppendData(key, length);
            SetDatabaseKey(unwrapped);
            OPENSSL_cleanse(unwrapped.GetData(), unwrapped.GetDataLen());
            OPENSSL_clear_free(key, length);
            if (!notAllSlots)
                return true;
        }
    }
    const bool madeKey = !HasDatabaseKey();
    if (madeKey) {
        unsigned char random[DATABASE_KEY_LENGTH];
        // OpenSSL 3 has no weaker generator to fall back on: without random
        // bytes there is no key, and start-up says so.
        if (RAND_bytes(random, sizeof random) != 1)
            return false;
        wxMemoryBuffer key;
        for (unsigned char byte : random) {
            const char character = DATABASE_KEY_ALPHABET[byte % (sizeof DATABASE_KEY_ALPHABET - 1)];
            key.AppendByte(character);
        }
        OPENSSL_cleanse(random, sizeof random);
        SetDatabaseKey(key);
        OPENSSL_cleanse(key.GetData(), key.GetDataLen());
    }
    // A new key, or one that opened with only some of the machine's slots.
    const wxMemoryBuffer& key = GetDatabaseKey();
    size_t length = key.GetDataLen();
    unsigned char* blob = ZorRpc::FingerprintWrap(static_cast<const unsigned char*>(key.GetData()), &length);
    bool stored = false;
    if (blob != nullptr) {
        wxMemoryBuffer value;
        value.AppendData(blob, length);
        stored = SetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, value);
        OPENSSL_clear_free(blob, length);
    }
    // The encrypted databases would take a new key that is not kept and
    // could not be opened again at the next start: no key is better.
    if (madeKey && !stored)
        SetDatabaseKey(wxMemoryBuffer());
    return HasDatabaseKey();
}

} // namespace ZorAgent
