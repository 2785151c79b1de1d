// The driver's network components: installing and removing them through the
// network configuration, the setup information files they leave in the
// system's store, and orphaned miniport instances.
#include <strings.h>

#include <cstdint>

#include <wx/filefn.h>

#include "driver/DriverInstallerThread.h"
#include "platform/CodePages.h"
#include "platform/FileMapping.h"
#include "platform/ShellFolders.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Only the inf files from this list that are found in the package folder are copied into the
// system's store; a missing one is skipped.
const char* const PACKAGE_INF_FILES[] = {"netzorimhva.inf", "netzorimhvam.inf", "netzorimhvap.inf"};
// How many times InstallNetService calls Install before it gives up.
constexpr int INSTALL_ATTEMPTS = 3;
// How many uninstall passes HrCleanupOrphans makes before it falls back to a registry cleanup and
// a reboot.
constexpr int ORPHAN_REMOVALS = 4;
// An inf file that names the driver this often belongs to it.
constexpr int DRIVER_INF_MATCHES = 10;
// Logged as the error number when another client holds the configuration write lock.
constexpr DWORD NO_LOCK_HOLDER_ERROR = 25006;
// Files of this size or larger are skipped and count as no match, as are empty files.
constexpr std::uint64_t LARGEST_SCANNED_INF = 0xFFFFFFFFull;

// Turns a UTF-8 string into a wxString for the log and print calls.
wxString Wide(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

// Keeps the low 16 bits, where a Win32-based HRESULT holds its Win32 code; for example, 0x80070005
// gives 5.
DWORD Win32Part(HRESULT result) { return static_cast<DWORD>(result) & 0xFFFFu; }

// The places where the name occurs, letter case aside, at characters equal
// to its first letter in lower case; counting stops at the limit, the scan
// as many characters before the end as the name is long.
template <typename Char>
int CountNameMatches(const Char* text, size_t length, const std::string& name, int limit)
{
    // For example, with a text of 10 units and a 4-letter name, i runs from 0 to 5.
    int matches = 0;
    for (size_t i = 0; i + name.size() < length && matches < limit; ++i) {
        if (text[i] != static_cast<Char>(name[0]))
            continue;
        size_t j = 1;
        // Units at 0x80 or above never match, so only ASCII letters in the text are folded with
        // tolower.
        while (j < name.size() && text[i + j] < 0x80 &&
               std::tolower(static_cast<int>(text[i + j])) == std::tolower(static_cast<unsigned char>(name[j])))
            ++j;
        // A match is counted only when every letter after the first has matched.
        matches += j == name.size();
    }
    return matches;
}

// How often the file names the driver, up to the limit; 0 for a file that
// is empty, too large or cannot be read.
int DriverNameMatches(const std::string& path, const std::string& name)
{
    // Any failure to open, size or map the file returns 0, so the file is never taken for a driver
    // inf.
    CFileMapping mapping;
    std::uint64_t size = 0;
    if (mapping.Open(path) != 0 || mapping.Size(size) != 0 || size == 0 || size >= LARGEST_SCANNED_INF ||
        mapping.Map(size) != 0)
        return 0;
    // A file that IsTextUnicode judges to be UTF-16 is scanned as 16-bit units; any odd trailing
    // byte is dropped by the halving.
    if (IsTextUnicode(mapping.View(), size)) {
        // The mapping is page-aligned, so its units are aligned too.
        return CountNameMatches(static_cast<const char16_t*>(mapping.View()), size / 2, name, DRIVER_INF_MATCHES);
    }
    return CountNameMatches(static_cast<const unsigned char*>(mapping.View()), size, name, DRIVER_INF_MATCHES);
}

// For example, "oem12.inf" becomes "oem12.pnf"; a name with no dot keeps its whole text and gains
// the extension.
std::string WithExtension(const std::string& name, const char* extension)
{
    return name.substr(0, name.rfind('.')) + extension;
}

} // namespace

// On success netCfg takes the initialized object, together with the write lock when writeLock is
// set; on failure netCfg is left untouched and the step is marked failed.
HRESULT CDriverInstallerThread::GetINetCfg(bool writeLock, std::unique_ptr<CNetCfg>& netCfg)
{
    // The network configuration needs no COM apartment here.
    BeginStep(GettingInetCfg);
    // The callback lets CNetCfg ask whether the thread should stop.
    auto created = std::make_unique<CNetCfg>([this] { return StopWanted(); });
    HRESULT result = writeLock ? AcquireWriteLock(*created) : S_OK;
    if (result >= 0) {
        // The lock is taken before Initialize, so a failed Initialize must release it here,
        // because no CNetCfg is handed back to the caller to release it later.
        result = created->Initialize();
        if (result < 0) {
            ZorRpc::LogSysErrorCode(result, L"3005|%s|", L"INetCfg::Initialize");
            if (writeLock)
                created->ReleaseWriteLock();
        } else {
            netCfg = std::move(created);
        }
    }
    if (result < 0)
        RecordFailedStep();
    EndStep(GettingInetCfg);
    return result;
}

// Returns S_OK when this installer holds the lock, including when it already held it. Returns
// NETCFG_E_NO_WRITE_LOCK when another client holds it, and any other failure as it came.
HRESULT CDriverInstallerThread::AcquireWriteLock(CNetCfg& netCfg)
{
    BeginStep(GettingNetworkConfigLock);
    std::string holder;
    HRESULT result = netCfg.AcquireWriteLock(m_timings.writeLockWaitMs, LOCK_CLIENT, holder);
    if (result == S_FALSE) {
        // A lock left by an earlier run of this installer is ours to use.
        if (holder == LOCK_CLIENT) {
            result = S_OK;
        } else {
            ZorRpc::LogMessage(L"Uninstall error %d: %s", NO_LOCK_HOLDER_ERROR, Wide(holder));
            result = NETCFG_E_NO_WRITE_LOCK;
        }
    } else if (result != S_OK) {
        ZorRpc::LogSysErrorCode(result, L"3005|%s|", L"INetCfgLock::AcquireWriteLock");
        RecordFailedStep();
    }
    EndStep(GettingNetworkConfigLock);
    return result;
}

// netCfg must be non-null. The write lock is released only after Uninitialize succeeds, and the
// object is destroyed in every case.
HRESULT CDriverInstallerThread::ReleaseINetCfg(bool lockHeld, std::unique_ptr<CNetCfg>& netCfg)
{
    BeginStep(ReleasingInetCfg);
    HRESULT result = netCfg->Uninitialize();
    if (result >= 0 && lockHeld) {
        BeginStep(ReleasingNetworkConfigLock);
        result = netCfg->ReleaseWriteLock();
        if (result < 0)
            RecordFailedStep();
        EndStep(ReleasingNetworkConfigLock);
    }
    netCfg.reset();
    if (result < 0)
        RecordFailedStep();
    EndStep(ReleasingInetCfg);
    return result;
}

// Walks from the component to its class and to the class setup, then deinstalls it for the user.
// S_FALSE from FindComponent, meaning not found, returns at once without a failure mark, so the
// caller can tell it apart.
HRESULT CDriverInstallerThread::RemoveComponent(CNetCfg& netCfg, const char* id)
{
    std::unique_ptr<CNetCfgComponent> component;
    BeginStep(FindingComponent);
    HRESULT result = netCfg.FindComponent(id, component);
    EndStepWithResult(result, FindingComponent);
    if (result != S_OK)
        return result;
    GUID classGuid{};
    BeginStep(GettingClassGUID);
    result = component->GetClassGuid(classGuid);
    EndStepWithResult(result, GettingClassGUID);
    if (result < 0)
        return result;
    std::unique_ptr<CNetCfgClass> netClass;
    BeginStep(GettingINetCfgClass);
    result = netCfg.QueryNetCfgClass(classGuid, netClass);
    EndStepWithResult(result, GettingINetCfgClass);
    if (result < 0)
        return result;
    std::unique_ptr<CNetCfgClassSetup> setup;
    BeginStep(GettingINetCfgClassSetup);
    result = netClass->QueryClassSetup(setup);
    EndStepWithResult(result, GettingINetCfgClassSetup);
    if (result < 0)
        return result;
    BeginStep(UninstallingDriver);
    result = setup->DeInstall(*component, OBO_TOKEN{OBO_USER});
    EndStepWithResult(result, UninstallingDriver);
    return result;
}

// notInstalled is set only when the component is absent, and that case counts as success. A reboot
// result skips Apply and is returned without a failure mark. Any other failure is marked, and the
// configuration is always released.
HRESULT CDriverInstallerThread::UninstallComponent(const char* id, bool& notInstalled)
{
    notInstalled = false;
    Print(L"Trying to uninstall '%ls'...", Wide(id));
    std::unique_ptr<CNetCfg> netCfg;
    HRESULT result = GetINetCfg(true, netCfg);
    if (result < 0)
        return result;
    result = RemoveComponent(*netCfg, id);
    if (result == S_OK) {
        BeginStep(ApplyingInetCfgChanges);
        result = netCfg->Apply();
        if (result < 0)
            RecordFailedStep();
        EndStep(ApplyingInetCfgChanges);
    } else if (result == S_FALSE) {
        Print(L"'%ls' is not installed", Wide(id));
        notInstalled = true;
        result = S_OK;
    } else if (result != NETCFG_S_REBOOT) {
        RecordFailedStep();
    }
    ReleaseINetCfg(true, netCfg);
    return result;
}

// Returns FindComponent's result, S_OK when found and S_FALSE when not, or the failure from
// GetINetCfg; no write lock is taken.
HRESULT CDriverInstallerThread::IsComponentInstalled(const char* id)
{
    BeginStep(CheckingIfStillInstalled);
    std::unique_ptr<CNetCfg> netCfg;
    HRESULT result = GetINetCfg(false, netCfg);
    if (result >= 0) {
        std::unique_ptr<CNetCfgComponent> component;
        result = netCfg->FindComponent(id, component);
        ReleaseINetCfg(false, netCfg);
    }
    EndStep(CheckingIfStillInstalled);
    return result;
}

// Returns ERROR_SUCCESS on a plain success or when a reboot is needed, which also sets
// m_rebootRequired, and ERROR_INSTALL_FAILURE for any other result.
DWORD CDriverInstallerThread::UninstallDriver()
{
    Print(L"UninstallDriver running.");
    const SetupUninstallOEMInfFunction uninstallOEMInf = FindSetupUninstallOEMInf();
    Print(L"SetupUninstallOEMInfW() is at address 0x%p", reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(uninstallOEMInf)));
    bool notInstalled = false;
    HRESULT result = UninstallComponent(DRIVER_ID, notInstalled);
    // The earlier driver id is tried only when the current one is absent; notInstalled is reused
    // for that second call.
    if (notInstalled)
        result = UninstallComponent(EARLIER_DRIVER_ID, notInstalled);
    // A NETCFG_S_REBOOT result is non-negative, so inf files are still removed when the uninstall
    // needs a reboot.
    if (result >= 0) {
        BeginStep(RemovingInfFiles);
        if (RemoveInfFiles(uninstallOEMInf) == NETCFG_S_REBOOT)
            result = NETCFG_S_REBOOT;
        EndStep(RemovingInfFiles);
    }
    Print(L"Checking if %ls is still installed", Wide(DRIVER_ID));
    // The orphan scan runs only once the driver is no longer found, whether or not the uninstall
    // itself succeeded.
    if (IsComponentInstalled(DRIVER_ID) == S_FALSE) {
        Print(L"Checking for orphaned ZorIMHVA_MP bindings");
        // A clean orphan scan must not hide an earlier failure or a reboot
        // that the inf files need.
        const HRESULT orphans = HrCleanupOrphans(MINIPORT_NAME);
        if (orphans != S_OK)
            result = orphans;
    }
    if (result == S_OK)
        return ERROR_SUCCESS;
    if (result == NETCFG_S_REBOOT) {
        m_rebootRequired = true;
        return ERROR_SUCCESS;
    }
    return ERROR_INSTALL_FAILURE;
}

// The folder paths are built with forward slashes. A file is removed only when the driver id
// occurs in it at least DRIVER_INF_MATCHES times, and one removal needing a reboot makes the whole
// result NETCFG_S_REBOOT.
HRESULT CDriverInstallerThread::RemoveInfFiles(SetupUninstallOEMInfFunction uninstallOEMInf)
{
    std::string windows;
    std::string system;
    SHGetFolderPath(CSIDL_WINDOWS, windows);
    SHGetFolderPath(CSIDL_SYSTEM, system);
    const std::string infFolder = windows + "/inf/";
    const std::string catalogFolder = system + "/" + SYSTEM_CATALOG_ROOT + "/";
    HRESULT result = S_OK;
    for (const std::string& name : FindOemInfFiles(infFolder)) {
        if (DriverNameMatches(infFolder + name, DRIVER_ID) >= DRIVER_INF_MATCHES &&
            RemoveDriverInf(infFolder, catalogFolder, name, uninstallOEMInf) == NETCFG_S_REBOOT)
            result = NETCFG_S_REBOOT;
    }
    return result;
}

HRESULT CDriverInstallerThread::RemoveDriverInf(const std::string& infFolder, const std::string& catalogFolder,
                                                const std::string& name,
                                                SetupUninstallOEMInfFunction uninstallOEMInf)
{
    Print(L"Matched '%ls' in file '%s'. Deleting this inf+pnf+cat.", Wide(DRIVER_ID), Wide(infFolder + name));
    // When SetupUninstallOEMInf is available, it is trusted to remove the inf, pnf and catalog
    // files, and its error is only printed; the result is always S_OK.
    if (uninstallOEMInf) {
        const DWORD error = uninstallOEMInf(name, SUOI_FORCEDELETE);
        if (error == ERROR_SUCCESS)
            Print(L"SetupUninstallOEMInf('%s') succeeded", Wide(name));
        else
            Print(L"SetupUninstallOEMInf('%s') returned %#lx", Wide(name), error);
        return S_OK;
    }
    HRESULT result = S_OK;
    // Without that function, the pnf, the inf and the catalog file are deleted one by one, and
    // every one is tried even when an earlier one is left for the reboot.
    for (const std::string& path : {infFolder + WithExtension(name, ".pnf"), infFolder + name,
                                    catalogFolder + WithExtension(name, ".cat")}) {
        if (DeleteOrScheduleAtReboot(path) == NETCFG_S_REBOOT)
            result = NETCFG_S_REBOOT;
    }
    return result;
}

HRESULT CDriverInstallerThread::DeleteOrScheduleAtReboot(const std::string& path)
{
    const DWORD error = DeleteSetupFile(path);
    // A file that is not there needs no deleting.
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return S_OK;
    // NETCFG_S_REBOOT is returned even when scheduling the deletion fails; that failure is only
    // printed.
    const DWORD scheduled = DeleteFileAtReboot(path);
    if (scheduled != ERROR_SUCCESS)
        Print(L"Unable to delete file '%s': %#lx", Wide(path), scheduled);
    return NETCFG_S_REBOOT;
}

// S_OK when a present network device has a non-empty description and an instance id containing
// miniportName. A failed device enumeration counts as no orphan.
HRESULT CDriverInstallerThread::FindOrphan(const char* miniportName)
{
    std::vector<CNetDevice> devices;
    if (GetPresentNetDevices(devices) != ERROR_SUCCESS)
        return S_FALSE;
    for (const CNetDevice& device : devices) {
        if (!device.instanceId.empty() && !device.description.empty() &&
            device.instanceId.find(miniportName) != std::string::npos)
            return S_OK;
    }
    return S_FALSE;
}

// Each pass uninstalls the miniport and scans again. A non-reboot failure stops the passes and is
// returned. Fewer than ORPHAN_REMOVALS passes returns the last result, which is S_OK when no
// orphan was found.
HRESULT CDriverInstallerThread::HrCleanupOrphans(const char* miniportName)
{
    BeginStep(CleaningUpOrphans);
    HRESULT result = S_OK;
    int attempts = 0;
    bool orphan = FindOrphan(miniportName) == S_OK;
    while (orphan && attempts < ORPHAN_REMOVALS) {
        Print(L"HrCleanupOrphans: Found an orphan");
        bool notInstalled = false;
        result = UninstallComponent(miniportName, notInstalled);
        ++attempts;
        Print(L"HrCleanupOrphans: Uninstall orphan hr=0x%08lx", result);
        if (result == NETCFG_S_REBOOT) {
            m_rebootRequired = true;
        } else if (result != S_OK) {
            RecordFailedStep();
            break;
        }
        orphan = FindOrphan(miniportName) == S_OK;
    }
    EndStep(CleaningUpOrphans);
    if (attempts < ORPHAN_REMOVALS)
        return result;
    // After all passes the registry key is cleaned only if an orphan still remains, yet a reboot
    // is asked for either way.
    if (orphan) {
        Print(L"HrCleanupOrphans: registry cleanup");
        cleanup_registry(HKEY_LOCAL_MACHINE, ORPHAN_KEY);
    }
    Print(L"HrCleanupOrphans: orphan scan needs reboot (%d:%d)", ORPHAN_REMOVALS, result);
    m_rebootRequired = true;
    return NETCFG_S_REBOOT;
}

bool CDriverInstallerThread::InstallDriver()
{
    Print(L"Checking if %ls is installed.", Wide(DRIVER_ID));
    // The orphan cleanup's result is ignored here, so it cannot stop the install.
    if (IsComponentInstalled(DRIVER_ID) == S_FALSE) {
        Print(L"Checking for orphaned ZorIMHVA_MP bindings");
        HrCleanupOrphans(MINIPORT_NAME);
    }
    const HRESULT result = InstallComponent(DRIVER_ID, m_sourceDir);
    if (result == NETCFG_S_REBOOT)
        m_rebootRequired = true;
    // Any other success code, such as S_FALSE, counts as a failed install.
    return result == S_OK || result == NETCFG_S_REBOOT;
}

HRESULT CDriverInstallerThread::CopyInfFiles(const wxString& packageDir)
{
    BeginStep(CopyingInfFiles);
    HRESULT result = S_OK;
    // The first failed copy stops the loop and is returned as an HRESULT; inf files copied before
    // it are not undone here.
    for (const char* inf : PACKAGE_INF_FILES) {
        const wxString path = packageDir + Wide(inf);
        if (!wxFileExists(path))
            continue;
        std::string stored;
        const DWORD error = SetupCopyOEMInf(path.ToStdString(wxConvUTF8), stored);
        if (error != ERROR_SUCCESS) {
            ZorRpc::LogSysErrorCode(error, L"3005|SetupCopyOEMInf(%ls)|", Wide(inf));
            RecordFailedStep();
            result = HRESULT_FROM_WIN32(error);
            break;
        }
        Print(L"%ls -> %s", Wide(inf), Wide(stored));
    }
    EndStep(CopyingInfFiles);
    return result;
}

HRESULT CDriverInstallerThread::InstallComponent(const char* id, const wxString& packageDir)
{
    Print(L"Trying to install '%ls'...", Wide(id));
    // An empty package folder fails at once, before any inf file is copied or any lock is taken.
    if (packageDir.empty()) {
        RecordFailedStep();
        return E_INVALIDARG;
    }
    HRESULT result = CopyInfFiles(packageDir);
    if (result < 0)
        return result;
    std::unique_ptr<CNetCfg> netCfg;
    result = GetINetCfg(true, netCfg);
    if (result < 0)
        return result;
    // No Windows Embedded edition here: the image is never copied to the
    // Windows folder for the install.
    result = InstallNetService(*netCfg);
    if (result >= 0) {
        BeginStep(ApplyingInetCfgChanges);
        // A failed Apply replaces the install result, while NETCFG_S_REBOOT from Install is
        // non-negative and still gets applied.
        const HRESULT applied = netCfg->Apply();
        if (applied < 0) {
            RecordFailedStep();
            result = applied;
        }
        EndStep(ApplyingInetCfgChanges);
    }
    ReleaseINetCfg(true, netCfg);
    if (result < 0)
        RecordFailedStep();
    return result;
}

HRESULT CDriverInstallerThread::InstallNetService(CNetCfg& netCfg)
{
    std::unique_ptr<CNetCfgClass> netClass;
    std::unique_ptr<CNetCfgClassSetup> setup;
    BeginStep(GettingINetCfgClassSetup);
    HRESULT result = netCfg.QueryNetCfgClass(GUID_DEVCLASS_NETSERVICE, netClass);
    if (result >= 0)
        result = netClass->QueryClassSetup(setup);
    EndStepWithResult(result, GettingINetCfgClassSetup);
    if (result < 0) {
        ZorRpc::LogSysErrorCode(result, L"3005|INetCfg::QueryNetCfgClass(%s)|",
                                ZorRpc::toString(&GUID_DEVCLASS_NETSERVICE));
        return result;
    }
    // Only the last failed attempt marks the step failed, and only the first failure is logged.
    for (int attempt = 1; attempt <= INSTALL_ATTEMPTS; ++attempt) {
        Print(L"Attempt #%d at installing %ls", attempt, Wide(DRIVER_ID));
        BeginStep(InstallingDriver);
        std::unique_ptr<CNetCfgComponent> component;
        result = setup->Install(DRIVER_ID, OBO_TOKEN{OBO_USER}, NSF_POSTSYSINSTALL, component);
        if (result < 0 && attempt == INSTALL_ATTEMPTS)
            RecordFailedStep();
        EndStep(InstallingDriver);
        if (result >= 0)
            break;
        if (attempt == 1)
            ZorRpc::LogSysErrorCode(result, L"3005|INetCfgClassSetup::Install|");
        // The old driver's service still waits for its deletion.
        if (Win32Part(result) == ERROR_SERVICE_MARKED_FOR_DELETE && attempt < INSTALL_ATTEMPTS &&
            TestDestroy(m_timings.markedForDeletePauseMs))
            break;
    }
    // A service still marked for deletion after the last attempt asks for a reboot, but the
    // failure is still returned.
    if (result < 0 && Win32Part(result) == ERROR_SERVICE_MARKED_FOR_DELETE)
        m_rebootRequired = true;
    return result;
}

} // namespace ZorAgent
