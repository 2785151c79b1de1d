// The driver installer thread against the simulated network configuration
// and the simulated driver, on a platform root of the test's own: install,
// removal and upgrade with their activity logs, the edge cases of the
// component operations, the supervision of stuck steps, and the clean-up of
// a left-over miniport key.
#include "DriverInstallerSupport.h"

namespace {

using namespace DriverInstallerTest;

TEST_F(DriverInstaller, FreshInstallPrintsItsStepsAndTheDriverLoadsTheInstalledImage)
{
    // The host's links and neighbours are recorded before the run and compared afterwards; the
    // install must leave both unchanged.
    const std::string linksBefore = Output({"ip", "-o", "link"});
    const std::string neighboursBefore = Neighbours();
    auto installer = Run(false, true);
    EXPECT_TRUE(installer->Succeeded());
    EXPECT_FALSE(installer->IsRebootRequired());
    // -1 means that no step failed.
    EXPECT_EQ(installer->GetFailedStep(), -1);
    // ">" opens a step and shows its time limit, "<" closes it, and each added leading space marks
    // one more level of nesting; the three inf files are copied under consecutive names, oem0 to
    // oem2.
    const Lines expected = {
        ">ThreadRunning. 3600s max",
        " Checking if zorimhva is installed.",
        " >CheckingIfStillInstalled. 60s max",
        " <CheckingIfStillInstalled",
        " Checking for orphaned ZorIMHVA_MP bindings",
        " >CleaningUpOrphans. 180s max",
        " <CleaningUpOrphans",
        " Trying to install 'zorimhva'...",
        " >CopyingInfFiles. 120s max",
        "  netzorimhva.inf -> " + InfFolder() + "oem0.inf",
        "  netzorimhvam.inf -> " + InfFolder() + "oem1.inf",
        "  netzorimhvap.inf -> " + InfFolder() + "oem2.inf",
        " <CopyingInfFiles",
        " >GettingINetCfgClassSetup. 10s max",
        " <GettingINetCfgClassSetup",
        " Attempt #1 at installing zorimhva",
        " >InstallingDriver. 600s max",
        " <InstallingDriver",
        " >ApplyingInetCfgChanges. 300s max",
        " <ApplyingInetCfgChanges",
        "<ThreadRunning",
    };
    EXPECT_EQ(Activity(), expected);
    const CNetConfigState state = State();
    EXPECT_NE(state.FindComponent("zorimhva"), nullptr);
    // Exactly one miniport device is expected, and an empty lockHolder shows the installer
    // released the configuration lock when it finished.
    ASSERT_EQ(state.devices.size(), 1u);
    EXPECT_EQ(state.devices[0].instanceId, "ROOT\\ZorIMHVA_MP\\0000");
    EXPECT_TRUE(state.lockHolder.empty());
    EXPECT_EQ(ConfigBinaryValue(), ConfigBinaryPath());

    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    std::uint16_t v[4] = {};
    ASSERT_TRUE(m_store.DriverGetVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{3, 2, 0, 7}));
    // Everything happened under the platform root.
    EXPECT_EQ(Output({"ip", "-o", "link"}), linksBefore);
    EXPECT_EQ(Neighbours(), neighboursBefore);
}

TEST_F(DriverInstaller, UpgradeRemovesTheOldDriverWaitsForItsUnloadAndInstallsOurs)
{
    // The first run installs the old package; a minor version of 1 confirms the old driver is the
    // one loaded.
    Run(false, true, OLD_PACKAGE);
    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    std::uint16_t v[4] = {};
    ASSERT_TRUE(m_store.DriverGetVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ(v[1], 1);
    // With a 1500 ms unload delay and a 50 ms poll, EnsuringDriverUnloaded sees the old driver
    // still loaded at least once before it unloads.
    Arrange([](CNetConfigState& state) { state.unloadDelayMs = 1500; });
    // Throws away the first install's lines, so the next Activity call returns only the upgrade.
    Activity();

    auto installer = Run(true, true);
    EXPECT_TRUE(installer->Succeeded());
    const Lines lines = Activity();
    const Lines removal = {
        ">ThreadRunning. 3600s max",
        " UninstallDriver running.",
        " Trying to uninstall 'zorimhva'...",
        " >FindingComponent. 15s max",
        " <FindingComponent",
        " >GettingClassGUID. 10s max",
        " <GettingClassGUID",
        " >GettingINetCfgClass. 10s max",
        " <GettingINetCfgClass",
        " >GettingINetCfgClassSetup. 10s max",
        " <GettingINetCfgClassSetup",
        " >UninstallingDriver. 600s max",
        " <UninstallingDriver",
        " >ApplyingInetCfgChanges. 300s max",
        " <ApplyingInetCfgChanges",
        " >RemovingInfFiles. 300s max",
        "  Matched 'zorimhva' in file '" + InfFolder() + "oem0.inf'. Deleting this inf+pnf+cat.",
        "  Matched 'zorimhva' in file '" + InfFolder() + "oem1.inf'. Deleting this inf+pnf+cat.",
        "  Matched 'zorimhva' in file '" + InfFolder() + "oem2.inf'. Deleting this inf+pnf+cat.",
        " <RemovingInfFiles",
        " Checking if zorimhva is still installed",
        " >CheckingIfStillInstalled. 60s max",
        " <CheckingIfStillInstalled",
        " Checking for orphaned ZorIMHVA_MP bindings",
        " >CleaningUpOrphans. 180s max",
        " <CleaningUpOrphans",
        " >EnsuringDriverUnloaded. 60s max",
    };
    // The third line carries an address that changes from run to run, so it is checked only by its
    // prefix and then erased before the rest is compared with removal.
    ASSERT_GE(lines.size(), removal.size() + 1);
    // rfind with a start position of 0 can match only at the start of the string, so comparing the
    // result with 0 tests whether the line begins with the prefix.
    EXPECT_EQ(lines[2].rfind(" SetupUninstallOEMInfW() is at address 0x", 0), 0u) << lines[2];
    Lines withoutAddress = lines;
    withoutAddress.erase(withoutAddress.begin() + 2);
    EXPECT_EQ(Lines(withoutAddress.begin(), withoutAddress.begin() + removal.size()), removal);
    // The old driver answered until its unload, then ours was installed.
    EXPECT_GE(Count(lines, "  Driver version 3.1.0.4 is still loaded"), 1u);
    const auto unloaded = std::find(lines.begin(), lines.end(), " <EnsuringDriverUnloaded");
    ASSERT_NE(unloaded, lines.end());
    // The install has to begin immediately after the unload wait ends, not before it.
    EXPECT_EQ(*(unloaded + 1), " Checking if zorimhva is installed.");
    EXPECT_EQ(lines.back(), "<ThreadRunning");
    ASSERT_TRUE(m_store.DriverGetVersion(v[0], v[1], v[2], v[3]));
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{3, 2, 0, 7}));
}

TEST_F(DriverInstaller, FailedInstallStillNamesTheConfigurationWhichTheNextDriverStartLoads)
{
    // The old image is in place and its service waits for its deletion.
    std::filesystem::create_directories(std::filesystem::path(DriverImage()).parent_path());
    std::filesystem::copy_file(OLD_PACKAGE + "zorimhva.sys", DriverImage());
    CRegistryKey service;
    ASSERT_EQ(service.Create(HKEY_LOCAL_MACHINE, CDriverInstallerThread::SERVICE_KEY, KEY_WRITE), ERROR_SUCCESS);
    // The compiled configuration's byte count is what the driver later reports as
    // configurationLength, so it serves as the link between the file and the loaded driver.
    CCompiledConfiguration compiled;
    compiled.settings.push_back({"logsPerSec", "77"});
    compiled.rules = "rules";
    const std::string bytes = compiled.ToBytes();
    HvaTest::WriteFileBytes(ConfigBinaryPath(), bytes);
    // With three failing Install calls, every one of the three attempts fails, which leaves a
    // failed install that needs a reboot.
    Arrange([](CNetConfigState& state) {
        state.faults.push_back({"Install", HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE), 3});
    });

    auto installer = Run(false, true);
    EXPECT_FALSE(installer->Succeeded());
    EXPECT_TRUE(installer->IsRebootRequired());
    EXPECT_EQ(installer->GetFailedStep(), ZorAgent::InstallingDriver);
    // The ConfigBinary value is written even though the install failed, so a driver that starts
    // later can still find the configuration.
    EXPECT_EQ(ConfigBinaryValue(), ConfigBinaryPath());

    HvaTest::CSimulatedDriver driver({"--installed"});
    ASSERT_TRUE(driver.Ready());
    EXPECT_EQ(driver.State().configurationLength, bytes.size());
}

// A setup information file of the store and its companions.
void StoreInf(const std::string& name, const std::string& bytes)
{
    // Strips the four-character ".inf" extension to name the companions: "oem6.inf" also gets
    // "oem6.pnf" in the inf folder and "oem6.cat" under the catalog root.
    std::filesystem::create_directories(InfFolder());
    std::filesystem::create_directories(Folder(CSIDL_SYSTEM) + "/" + SYSTEM_CATALOG_ROOT);
    HvaTest::WriteFileBytes(InfFolder() + name, bytes);
    HvaTest::WriteFileBytes(InfFolder() + name.substr(0, name.size() - 4) + ".pnf", "pnf");
    HvaTest::WriteFileBytes(Folder(CSIDL_SYSTEM) + "/" + SYSTEM_CATALOG_ROOT + "/" + name.substr(0, name.size() - 4) +
                                ".cat",
                            "cat");
}

// Named(2) gives "; driver\n[Version]\nx = zorimhva\nx = zorimhva\n[End]\n": one line for each
// mention of spelling.
std::string Named(int times, const std::string& spelling = "zorimhva")
{
    std::string text = "; driver\n[Version]\n";
    for (int i = 0; i < times; ++i)
        text += "x = " + spelling + "\n";
    return text + "[End]\n";
}

// Puts the UTF-16 little-endian byte order mark in front of the UTF-16LE bytes of the text.
std::string Utf16(const std::string& text) { return "\xFF\xFE" + Utf16LeBytes(Utf8ToUtf16(text)); }

TEST_F(DriverInstaller, RemovalTakesOnlyTheInfFilesThatNameTheDriverTenTimes)
{
    // Nine mentions are kept and ten are removed; the empty file is kept; the UTF-16 copy counts
    // the same as the UTF-8 one; and other.inf is expected to stay even with twelve mentions.
    StoreInf("oem5.inf", Named(9));
    StoreInf("oem6.inf", Named(10));
    StoreInf("oem7.inf", "");
    StoreInf("oem8.inf", Utf16(Named(10)));
    // Places that do not start with the lower-case letter are not counted.
    StoreInf("oem9.inf", Named(5) + Named(5, "ZORIMHVA"));
    StoreInf("other.inf", Named(12));
    // Calls UninstallDriver directly on a thread that was never started.
    auto installer = Installer(true, false);
    EXPECT_EQ(installer->UninstallDriver(), ERROR_SUCCESS);
    for (const char* kept : {"oem5.inf", "oem5.pnf", "oem7.inf", "oem9.inf", "other.inf"})
        EXPECT_TRUE(Exists(InfFolder() + kept)) << kept;
    for (const char* gone : {"oem6.inf", "oem6.pnf", "oem8.inf", "oem8.pnf"})
        EXPECT_FALSE(Exists(InfFolder() + gone)) << gone;
    EXPECT_FALSE(Exists(Folder(CSIDL_SYSTEM) + "/" + SYSTEM_CATALOG_ROOT + "/oem6.cat"));
    EXPECT_TRUE(Exists(Folder(CSIDL_SYSTEM) + "/" + SYSTEM_CATALOG_ROOT + "/oem5.cat"));
    // Files that can be deleted at once need no reboot, unlike the access-denied case among the
    // edge cases.
    EXPECT_FALSE(installer->IsRebootRequired());
}

// One row of the table: arrange runs before the installer; check runs after the run and is skipped
// when it is null; every line in present must appear exactly once and every line in absent must
// not appear.
struct CEdgeCase {
    const char* name;
    std::function<void()> arrange;
    bool uninstallFirst;
    bool installNeeded;
    bool succeeded;
    bool rebootRequired;
    int failedStep;
    Lines present;
    Lines absent;
    std::function<void()> check;
};

TEST_F(DriverInstaller, EdgeCasesOfTheComponentOperations)
{
    // Turned into UTF-8 so it can be compared with the "Found ... key" log line.
    const std::string orphanKey = Utf16ToUtf8(CDriverInstallerThread::ORPHAN_KEY);
    const std::vector<CEdgeCase> cases = {
        {"the earlier generation is removed when ours is missing",
         [] { Arrange([](CNetConfigState& s) { s.components.push_back({"kavim", "NetService"}); }); }, true, false,
         true, false, -1, {" 'zorimhva' is not installed", " Trying to uninstall 'kavim'..."}, {},
         [] { EXPECT_EQ(State().FindComponent("kavim"), nullptr); }},
        {"neither generation installed: the removal still checks for orphans", [] {}, true, false, true, false, -1,
         {" 'zorimhva' is not installed", " 'kavim' is not installed", " Checking for orphaned ZorIMHVA_MP bindings"},
         {}, nullptr},
        {"a lock held under the installer's own name goes on",
         [] { Arrange([](CNetConfigState& s) { s.lockHolder = LOCK_CLIENT; }); }, false, true, true, false, -1,
         {" Attempt #1 at installing zorimhva"}, {}, nullptr},
        {"a lock held by another client fails the install",
         [] { Arrange([](CNetConfigState& s) { s.lockHolder = "Network Tuner"; }); }, false, true, false, false,
         ZorAgent::GettingInetCfg, {" Trying to install 'zorimhva'..."}, {" Attempt #1 at installing zorimhva"},
         [this] { EXPECT_TRUE(Logged("Uninstall error 25006: Network Tuner")); }},
        {"1072 pauses and the third attempt succeeds",
         [] {
             // Two failing Install calls leave the third attempt to succeed, which shows that the
             // pause after a marked-for-delete error leads to a retry.
             Arrange([](CNetConfigState& s) {
                 s.faults.push_back({"Install", HRESULT_FROM_WIN32(ERROR_SERVICE_MARKED_FOR_DELETE), 2});
             });
         },
         false, true, true, false, -1, {" Attempt #3 at installing zorimhva"}, {}, nullptr},
        {"three attempts at most",
         [] { Arrange([](CNetConfigState& s) { s.faults.push_back({"Install", E_FAIL, 0}); }); }, false, true,
         false, false, ZorAgent::InstallingDriver, {" Attempt #3 at installing zorimhva"},
         {" Attempt #4 at installing zorimhva"}, nullptr},
        {"a removal that needs a reboot installs nothing",
         [] {
             // A removal that needs a reboot stops the run before the install and before the
             // unload wait, which is why both of those lines are listed as absent.
             Arrange([](CNetConfigState& s) {
                 s.components.push_back({"zorimhva", "NetService"});
                 s.faults.push_back({"DeInstall", NETCFG_S_REBOOT, 1});
             });
         },
         true, true, true, true, -1, {" >UninstallingDriver. 600s max"},
         {" Trying to install 'zorimhva'...", " >EnsuringDriverUnloaded. 60s max"}, nullptr},
        {"orphans surviving four removals lead to the key clean-up and a reboot",
         [&] {
             // The device's component "gone" is not among the components, so the orphan cannot be
             // removed through one and the run falls back on deleting the registry key.
             Arrange([](CNetConfigState& s) { s.devices.push_back({"gone", "ROOT\\ZorIMHVA_MP\\0000", "Miniport"}); });
             CRegistryKey key;
             ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, CDriverInstallerThread::ORPHAN_KEY, KEY_WRITE), ERROR_SUCCESS);
         },
         true, false, true, true, -1,
         {" HrCleanupOrphans: registry cleanup", " cleanup_registry: Found " + orphanKey + " key",
          "     cleanup_registry: successfuly deleted", " HrCleanupOrphans: orphan scan needs reboot (4:0)"},
         {},
         [] {
             CRegistryKey key;
             EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, CDriverInstallerThread::ORPHAN_KEY, KEY_READ),
                       static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
         }},
        {"an orphan whose component goes is removed at once",
         [] {
             // Here the orphan's component does exist, so the orphan is removed with it, and the
             // registry clean-up line must not appear.
             Arrange([](CNetConfigState& s) {
                 s.components.push_back({"ZorIMHVA_MP", "Net"});
                 s.devices.push_back({"ZorIMHVA_MP", "ROOT\\ZorIMHVA_MP\\0000", "Miniport"});
             });
         },
         true, false, true, false, -1, {"  HrCleanupOrphans: Uninstall orphan hr=0x00000000"},
         {" HrCleanupOrphans: registry cleanup"}, [] { EXPECT_TRUE(State().devices.empty()); }},
        {"inf files that cannot be deleted are deleted at the next reboot",
         [] {
             StoreInf("oem3.inf", Named(10));
             // Every delete is refused, so the inf, pnf and cat files are queued as three deletes
             // at the next reboot, and the inf file stays in place for now.
             Arrange([](CNetConfigState& s) {
                 s.faults.push_back({"DeleteFile", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), 0});
             });
         },
         true, false, true, true, -1, {}, {},
         [] {
             EXPECT_EQ(State().rebootDeletes.size(), 3u);
             EXPECT_TRUE(Exists(InfFolder() + "oem3.inf"));
         }},
        {"the system's SetupUninstallOEMInf removes them when it has one",
         [] {
             StoreInf("oem3.inf", Named(10));
             Arrange([](CNetConfigState& s) { s.setupUninstallOEMInf = true; });
         },
         true, false, true, false, -1, {"  SetupUninstallOEMInf('oem3.inf') succeeded"}, {},
         [] { EXPECT_FALSE(Exists(InfFolder() + "oem3.pnf")); }},
    };
    // Each case removes the netcfg, windows and registry trees under the platform root first, so
    // that no case inherits components, files or keys left by an earlier one.
    for (const CEdgeCase& edge : cases) {
        SCOPED_TRACE(edge.name);
        std::filesystem::remove_all(m_root.Directory().Path() + "/netcfg");
        std::filesystem::remove_all(m_root.Directory().Path() + "/windows");
        std::filesystem::remove_all(m_root.Directory().Path() + "/registry");
        edge.arrange();
        // Throws away the lines logged while arrange ran.
        Activity();
        auto installer = Run(edge.uninstallFirst, edge.installNeeded);
        // check runs before Activity, because the lock case's Logged reads m_log, and Activity
        // clears it.
        if (edge.check)
            edge.check();
        const Lines lines = Activity();
        EXPECT_EQ(installer->Succeeded(), edge.succeeded);
        EXPECT_EQ(installer->IsRebootRequired(), edge.rebootRequired);
        EXPECT_EQ(installer->GetFailedStep(), edge.failedStep);
        for (const std::string& line : edge.present)
            EXPECT_EQ(Count(lines, line), 1u) << line;
        for (const std::string& line : edge.absent)
            EXPECT_EQ(Count(lines, line), 0u) << line;
    }
}

TEST_F(DriverInstaller, ALockOfAnotherClientIsNoWriteLock)
{
    Arrange([](CNetConfigState& s) { s.lockHolder = "Network Tuner"; });
    auto installer = Installer(false, true);
    bool notInstalled = false;
    // A lock held under another client's name gives NETCFG_E_NO_WRITE_LOCK; once the installer's
    // own name holds it, the call succeeds and reports the component as not installed.
    EXPECT_EQ(installer->UninstallComponent("zorimhva", notInstalled), NETCFG_E_NO_WRITE_LOCK);
    Arrange([](CNetConfigState& s) { s.lockHolder = LOCK_CLIENT; });
    EXPECT_EQ(installer->UninstallComponent("zorimhva", notInstalled), S_OK);
    EXPECT_TRUE(notInstalled);
    // A lock that somebody else left stays theirs.
    EXPECT_EQ(State().lockHolder, LOCK_CLIENT);
}

TEST_F(DriverInstaller, AStepPastItsLimitBecomesTheFailedStepAndTheSupervisorGoesOn)
{
    // Install never returns, and InstallingDriver's limit drops to 300 ms, so the supervisor's
    // wait runs out.
    Arrange([](CNetConfigState& s) { s.hangs.push_back("Install"); });
    CDriverInstallerTimings timings = ShortTimings();
    timings.stepLimitMs[ZorAgent::InstallingDriver] = 300;
    auto supervisor =
        std::make_unique<ZorAgent::CDriverInstallerWindows>(std::make_shared<ZorAgent::InstallProgress>(), timings);
    ASSERT_TRUE(supervisor->CreateInstallerThread(false, true, wxString::FromUTF8(PACKAGE)));
    int failedStep = -1;
    // RunInstallerThread returns false and reports the step that was running when its limit
    // passed.
    EXPECT_FALSE(supervisor->RunInstallerThread(failedStep));
    EXPECT_EQ(failedStep, ZorAgent::InstallingDriver);
    // The abandoned thread returns from the hanging call; what it does then
    // is not counted.
    supervisor.reset();
    const Lines lines = Activity();
    // No second attempt is logged, and the lock holder ends up empty.
    EXPECT_EQ(Count(lines, " Attempt #2 at installing zorimhva"), 0u);
    EXPECT_TRUE(State().lockHolder.empty());
}

TEST_F(DriverInstaller, AMismatchedStepEndWarnsAndStillPops)
{
    auto installer = Installer(false, true);
    installer->BeginStep(ZorAgent::FindingComponent);
    // The ids do not match, yet the warning is logged and the top of the stack is still removed,
    // which leaves ThreadRunning as the current step.
    installer->EndStep(ZorAgent::GettingClassGUID);
    EXPECT_TRUE(Logged("Consistency check - we just completed GettingClassGUID but FindingComponent was on top of "
                       "the step stack."));
    EXPECT_EQ(installer->GetCurrentStep(), ZorAgent::ThreadRunning);
    // An index that names no step gets the name "<UnknownStep>" and a limit of 30.
    EXPECT_EQ(CDriverInstallerThread::GetStepName(42), std::wstring(L"<UnknownStep>"));
    EXPECT_EQ(CDriverInstallerThread::GetStepTimeLimit(42), 30);
}

// A self-relative descriptor: the owner and the DACL's allowed entries.
std::string Descriptor(const std::string& owner, const std::vector<std::pair<std::string, ACCESS_MASK>>& allowed)
{
    // absolute only points at ownerSid, acl and the SIDs in sids, so all of them have to stay
    // alive until MakeSelfRelativeSD has copied them.
    std::vector<BYTE> ownerSid;
    EXPECT_EQ(ConvertStringSidToSid(owner, ownerSid), ERROR_SUCCESS);
    std::vector<std::vector<BYTE>> sids;
    std::vector<BYTE> acl(512);
    InitializeAcl(acl.data(), static_cast<DWORD>(acl.size()), ACL_REVISION);
    for (const auto& entry : allowed) {
        sids.emplace_back();
        EXPECT_EQ(ConvertStringSidToSid(entry.first, sids.back()), ERROR_SUCCESS);
        EXPECT_EQ(AddAccessAllowedAceEx(acl.data(), ACL_REVISION, 0, entry.second, sids.back().data()),
                  ERROR_SUCCESS);
    }
    SECURITY_DESCRIPTOR absolute{};
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    absolute.Owner = ownerSid.data();
    absolute.Control |= SE_DACL_PRESENT;
    absolute.Dacl = reinterpret_cast<ACL*>(acl.data());
    DWORD length = 0;
    // The first call, with a null buffer, sets length to the size needed; the second call fills a
    // buffer of exactly that size.
    MakeSelfRelativeSD(&absolute, nullptr, length);
    std::string bytes(length, '\0');
    EXPECT_EQ(MakeSelfRelativeSD(&absolute, &bytes[0], length), ERROR_SUCCESS);
    return bytes;
}

std::string OwnerOf(const std::u16string& path)
{
    CRegistryKey key;
    std::string descriptor;
    const void* owner = nullptr;
    bool defaulted = false;
    std::string text;
    // Evaluation stops at the first step that fails (opening with READ_CONTROL, reading the
    // descriptor, getting the owner, converting it to text), and any such failure gives an empty
    // string.
    if (key.Open(HKEY_LOCAL_MACHINE, path, READ_CONTROL) != ERROR_SUCCESS || key.GetSecurity(descriptor) != 0 ||
        GetSecurityDescriptorOwner(descriptor.data(), owner, defaulted) != ERROR_SUCCESS ||
        ConvertSidToStringSid(owner, text) != ERROR_SUCCESS)
        return std::string();
    return text;
}

// Privileges are per thread: the clean-up runs on a thread of its own.
template <typename Work>
void OnOwnThread(Work work)
{
    std::thread thread(work);
    // Joining before returning keeps the references the lambda captured valid until the work is
    // finished.
    thread.join();
}

TEST_F(DriverInstaller, CleanupOfTheLeftOverMiniportKey)
{
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Enum\\Root\\ZorIMHVA_MP";
    const std::string keyText = Utf16ToUtf8(key);
    auto installer = Installer(false, false);
    Activity();

    // While the key does not exist yet, the scan finds nothing and logs two lines.
    OnOwnThread([&] { installer->cleanup_registry(HKEY_LOCAL_MACHINE, key); });
    EXPECT_EQ(Activity(), (Lines{" cleanup_registry: Scanning for registry key " + keyText,
                                 "     cleanup_registry: no matches found"}));

    // The system's own key: its owner and Administrators may only read it.
    const std::string systemOnly = Descriptor("S-1-5-18", {{"S-1-5-18", KEY_ALL_ACCESS}, {"S-1-5-32-544", KEY_READ}});
    for (const char16_t* sub : {u"\\0000\\Control\\Deep", u"\\0000\\Properties", u"\\0001"}) {
        CRegistryKey created;
        // Create has to make the intermediate keys as well; the asserted open of key below depends
        // on that.
        ASSERT_EQ(created.Create(HKEY_LOCAL_MACHINE, key + sub, KEY_WRITE), ERROR_SUCCESS);
    }
    CRegistryKey protectedKey;
    ASSERT_EQ(protectedKey.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(protectedKey.SetSecurity(systemOnly), ERROR_SUCCESS);
    // A plain delete is refused and the owner is the system account, so the clean-up that follows
    // has to obtain access before it can remove the tree.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, key), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OwnerOf(key), "S-1-5-18");

    OnOwnThread([&] { installer->cleanup_registry(HKEY_LOCAL_MACHINE, key); });
    EXPECT_EQ(Activity(), (Lines{" cleanup_registry: Scanning for registry key " + keyText,
                                 " cleanup_registry: Found " + keyText + " key",
                                 "     cleanup_registry: successfuly deleted"}));
    CRegistryKey gone;
    // The whole subtree is gone, and the parent Root key is left in place.
    EXPECT_EQ(gone.Open(HKEY_LOCAL_MACHINE, key, KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CRegistryKey parent;
    EXPECT_EQ(parent.Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Enum\\Root", KEY_READ), ERROR_SUCCESS);
}

TEST_F(DriverInstaller, AKeyWhoseAccessListAdministratorsMayWriteKeepsItsOwner)
{
    const std::u16string key = u"SYSTEM\\CurrentControlSet\\Enum\\Root\\ZorIMHVA_MP";
    CRegistryKey created;
    ASSERT_EQ(created.Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Administrators may only read the key and write its access list; the owner stays the system
    // account.
    ASSERT_EQ(created.SetSecurity(Descriptor("S-1-5-18", {{"S-1-5-32-544", KEY_READ | WRITE_DAC}})), ERROR_SUCCESS);
    auto installer = Installer(false, false);
    Activity();
    bool taken = false;
    // The path given uses the "MACHINE\\" prefix rather than a root handle plus a subkey.
    OnOwnThread([&] { taken = installer->TakeOwnership(u"MACHINE\\" + key); });
    EXPECT_TRUE(taken);
    // The access list was replaced without taking ownership.
    EXPECT_EQ(OwnerOf(key), "S-1-5-18");
    EXPECT_TRUE(Activity().empty());
    // The delete succeeding afterwards shows that the new access list allows it, and the unchanged
    // owner shows ownership was never taken.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS);
}

} // namespace
