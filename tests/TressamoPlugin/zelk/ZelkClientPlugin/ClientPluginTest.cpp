// The built client plug-in hosted by the client add-on manager stand-in and
// run by the rundll-style runner: its messages, the removal check against the
// stand-in's answers, the firewall switch, the About box's language, its
// exports and its log.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "../common/AddonTestSupport.h"
#include "ClientPluginSupport.h"
#include "platform/DynamicLibraries.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "platform/WindowsFirewall.h"
#include "platform/WindowsPaths.h"
#include "platform/WindowsVersion.h"
#include "support/ChildProcess.h"
#include "support/ComRegistration.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "zelk/common/os_RegKey.h"

using namespace ClientPluginTest;
using namespace ZorPlatform;
using AddonTest::Integer;
using AddonTest::Text;

namespace {

constexpr char16_t CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\Zelk Client";
constexpr char16_t ORIGINAL_STATE_VALUE[] = u"WindowsFirewallDisabledByInstaller";
// The host's answer line when the plug-in refuses the removal; STARTED is the line when it starts
// it.
const std::string BUSY = "VantorPlugin_SetData: -10006 0 null";
const std::string STARTED = "VantorPlugin_SetData: 0 0 null";
constexpr char16_t FOLDER[] = u"C:\\Program Files\\Quellmark\\Tressamo Client\\";

// The data blob of a report as the add-on manager receives it.
std::string SentReport(std::int32_t id, std::int32_t status, std::int32_t error, const std::u16string& text)
{
    // The blob is id, status, error and text, in that order. The frame around it is the add-on
    // tag, then the blob's byte count, then the blob, so that count includes the encoded text.
    const std::string blob = Integer(id) + Integer(status) + Integer(error) + Text(text);
    return Text(u"TRESSA_ADDON_ZELK") + Integer(static_cast<std::int32_t>(blob.size())) + blob;
}

void DeleteValue(const char16_t* keyPath, const char16_t* name)
{
    CRegistryKey key;
    // A missing key is not an error here, because there is then nothing to delete.
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_ALL_ACCESS | OS::DEFAULT_REGISTRY_VIEW) == ERROR_SUCCESS)
        key.DeleteValue(name);
}

// The stored original firewall state: its number, or -1 when none is stored.
int StoredFirewallState()
{
    CRegistryKey key;
    DWORD type = REG_NONE, value = 0;
    std::string data;
    // A missing key, a missing value and data that RegDwordFromData rejects all give -1, so
    // callers cannot tell these cases apart.
    if (key.Open(HKEY_LOCAL_MACHINE, CLIENT_KEY, KEY_READ | OS::DEFAULT_REGISTRY_VIEW) != ERROR_SUCCESS ||
        key.QueryValue(ORIGINAL_STATE_VALUE, type, data) != ERROR_SUCCESS || !RegDwordFromData(type, data, value))
        return -1;
    return static_cast<int>(value);
}

bool FirewallOn()
{
    CFirewallState state;
    EXPECT_EQ(ReadFirewallState(state), S_OK);
    // On when any of the three profiles is enabled, so only all three off counts as off.
    return state.profileEnabled[0] || state.profileEnabled[1] || state.profileEnabled[2];
}

std::vector<std::string> Lines(std::initializer_list<std::string> setData, int exitStatus = 0)
{
    // Every hosted run opens with Init and GetData and closes with Deinit, one SetData line per
    // message in between. A run with no messages therefore gives four lines.
    std::vector<std::string> lines = {"VantorPlugin_Init: 0", "VantorPlugin_GetData: 0"};
    lines.insert(lines.end(), setData);
    lines.push_back("VantorPlugin_Deinit: 0");
    lines.push_back("exit " + std::to_string(exitStatus));
    return lines;
}

using ClientPlugin = CClientPlugin;

} // namespace

TEST_F(ClientPlugin, FirewallMessagesSwitchItOffOnceAndOtherMessagesAreNotHandled)
{
    ASSERT_EQ(SetWindowsVersion(10, 0, 19045), 0);
    // The firewall objects the plug-in switches come from this registered library. The first
    // message needs them present and the firewall on.
    ASSERT_EQ(HvaTest::CallLibraryEntry(HVA_NETFW_LIBRARY, "DllRegisterServer"), S_OK);
    ASSERT_TRUE(FirewallOn());

    // Off, and the state it had stored; a second message finds it off and keeps that.
    EXPECT_EQ(Host({"02"}), Lines({"VantorPlugin_SetData: 0 0 null"}));
    EXPECT_FALSE(FirewallOn());
    EXPECT_EQ(StoredFirewallState(), 1);
    // The second run finds the firewall already off. The stored original stays 1 and is not
    // replaced by the off state it now sees.
    EXPECT_EQ(Host({"02", "0200"}), Lines({"VantorPlugin_SetData: 0 0 null", "VantorPlugin_SetData: 0 0 null"}));
    EXPECT_EQ(StoredFirewallState(), 1);

    // A switch that fails stores nothing and still answers 0.
    ASSERT_EQ(WriteFirewallState(CFirewallState()), S_OK);
    DeleteValue(CLIENT_KEY, ORIGINAL_STATE_VALUE);
    ASSERT_TRUE(SetFirewallCallFailure("put_FirewallEnabled:2", E_ACCESSDENIED));
    EXPECT_EQ(Host({"02"}), Lines({"VantorPlugin_SetData: 0 0 null"}));
    EXPECT_EQ(StoredFirewallState(), -1);
    ASSERT_TRUE(SetFirewallCallFailure("put_FirewallEnabled:2", S_OK));
    ASSERT_EQ(WriteFirewallState(CFirewallState()), S_OK);

    // A notice, other ids (only the first byte counts) and an empty message:
    // nothing touched; out size and block cleared every time.
    EXPECT_EQ(Host({"03", "04", "04ffff", ""}),
              Lines({"VantorPlugin_SetData: 0 0 null", "VantorPlugin_SetData: -10002 0 null",
                     "VantorPlugin_SetData: -10002 0 null", "VantorPlugin_SetData: -10002 0 null"}));
    // The firewall is still on and nothing is stored, so none of these four messages reached the
    // switch.
    EXPECT_TRUE(FirewallOn());
    EXPECT_EQ(StoredFirewallState(), -1);

    const std::string log = PluginLog();
    // Each line is checked alone, because the file also holds the earlier runs' lines.
    for (const char* line : {"[VantorPlugin_SetData] Disabled firewall, and save it's original status [1]",
                             "[VantorPlugin_SetData] Got message to disable firewall DONE",
                             "[VantorPlugin_SetData] Got message to ignore firewall. But it's been ignored. So we do "
                             "nothing here.",
                             "[VantorPlugin_SetData] MsgID: 4, length=3",
                             "[VantorPlugin_SetData] not enough input data to proceed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ClientPlugin, RemovalIsStartedOnlyWhenTheAntivirusClientAllowsIt)
{
    // The runner in the system folder, the agent's removal entry a probe; a
    // runner of the same name in the current folder and the search path must
    // not be the one started.
    Place(HVA_RUNDLL, GetSystemDirectoryText() + u"\\rundll32.exe");
    Place(HVA_REMOVAL_PROBE, std::u16string(CLIENT_FOLDER) + u"\\ZelkClientAgent.dll");
    // The decoy, found first through the current folder and PATH, would append to decoy-ran if it
    // were ever run. That file is checked once, after all rows.
    HvaTest::CTempDir decoyFolder;
    const std::string decoy = decoyFolder.File("rundll32.exe");
    std::ofstream(decoy) << "#!/bin/sh\necho decoy >> \"$HVA_PLATFORM_ROOT/decoy-ran\"\n";
    std::filesystem::permissions(decoy, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    HvaTest::CEnvironmentVariable path("PATH", (decoyFolder.Path() + ":" + std::getenv("PATH")).c_str());
    const std::string started = m_root.Directory().File("removal-started");
    const std::string busyReport = SentReport(2, 11, -10006, u"Brix manager is busy");

    // Three hundred characters after the drive, for the row checking that a path past the
    // plug-in's room is still read as set.
    const std::u16string longPath = u"C:\\" + std::u16string(300, u'x');
    struct CRow {
        const char* name;
        const char16_t* applicationPath;
        DWORD progressType;
        const char* progressBytes;
        bool manager;
        HvaTest::CStandinProcess::State answer;
        bool allowed;
        size_t queries;
    };
    // A null applicationPath or progressBytes leaves that value absent. queries is the number of
    // status queries the manager must record. Example: a four-byte REG_DWORD of 1 allows the
    // removal with 0 queries, while two REG_BINARY bytes leave the choice to the query.
    const CRow rows[] = {
        {"no antivirus client", nullptr, REG_NONE, nullptr, true, {}, true, 0},
        {"being removed, four bytes", FOLDER, REG_DWORD, "01000000", true, {}, true, 0},
        {"being removed, two bytes: the query decides", FOLDER, REG_BINARY, "0100", true, {{"6916.status", "100"}}, true, 1},
        {"available", FOLDER, REG_NONE, nullptr, true, {{"6916.status", "100"}}, true, 1},
        {"available with more bytes", FOLDER, REG_NONE, nullptr, true, {{"6916.status", "100"}, {"6916.tail", "ffee"}}, true, 1},
        {"not removed", FOLDER, REG_DWORD, "00000000", true, {{"6916.status", "99"}}, false, 1},
        {"a path longer than its room still counts", longPath.c_str(), REG_NONE, nullptr, true, {{"6916.status", "99"}}, false, 1},
        {"empty result block", FOLDER, REG_NONE, nullptr, true, {{"6916.answer", "empty"}}, false, 1},
        {"two bytes of answer", FOLDER, REG_NONE, nullptr, true, {{"6916.answer", "short"}}, false, 1},
        {"manager not running", FOLDER, REG_NONE, nullptr, false, {}, false, 0},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Both values are deleted on each pass, so a row sees only what it sets itself.
        DeleteValue(u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion", u"Application Path");
        DeleteValue(u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor", u"UninstallInProgress");
        if (row.applicationPath)
            SetApplicationPath(row.applicationPath);
        if (row.progressBytes)
            SetUninstallInProgress(row.progressType, HvaTest::FromHex(row.progressBytes));
        // Stops the previous row's manager. The "manager not running" row then has none, and other
        // rows get a fresh one with fresh records.
        m_manager.reset();
        if (row.manager)
            StartManager(row.answer);
        // Without this, an earlier row's file would satisfy the wait below even if this row
        // started nothing.
        std::filesystem::remove(started);

        // Hosting from the decoy folder puts the decoy rundll32.exe in the current folder.
        EXPECT_EQ(Host({"01"}, decoyFolder.Path()), Lines({row.allowed ? STARTED : BUSY}));
        if (row.allowed) {
            EXPECT_TRUE(HvaTest::WaitUntil([&] { return std::filesystem::exists(started); }));
            // The probe writes its command line after "UninstallW ", so this line means the entry
            // got an empty command line.
            EXPECT_EQ(HvaTest::ReadFileBytes(started), "UninstallW \n");
        }
        if (row.manager) {
            // Allowed rows that need no query must record none. A manager that takes part always
            // receives an empty status query.
            EXPECT_EQ(m_manager->Records("6916").size(), row.queries);
            // The status query carries no data.
            for (const std::string& query : m_manager->Records("6916"))
                EXPECT_EQ(query, "");
            const std::vector<std::string> reports = m_manager->Records("6915");
            // A refused row sends exactly one busy report, and an allowed row sends none.
            EXPECT_EQ(reports, row.allowed ? std::vector<std::string>() : std::vector<std::string>{busyReport});
        }
    }
    // Checked once after every row, so no row may have started the decoy.
    EXPECT_FALSE(std::filesystem::exists(m_root.Directory().File("decoy-ran")));
    const std::string log = PluginLog();
    EXPECT_NE(log.find("[Uninstall] running 'rundll32.exe \"C:\\Program Files\\Quellmark\\Zelk Client\\ZelkClientAgent.dll\","
                       "Uninstall'"),
              std::string::npos);
    // Without the add-on manager the report tries eight times.
    EXPECT_NE(log.find("VantorCNT_SendData() returned -10006 (attempt #8)"), std::string::npos);
    // The trace wording comes from the SDK inside the plug-in, so a change there breaks these
    // matches.
    EXPECT_TRUE(Traced(u"[VANTOR Client SDK][IsPLSUninstallOK] TRESSA client is being uninstalled. Allowing plug-in "
                       u"service to uninstall without unregisteration."));
    EXPECT_TRUE(Traced(u"[VANTOR Client SDK][IsTRESSAClientBRIXAvailable] CNTVantorMgr status code: 100"));
}

TEST_F(ClientPlugin, AManagerThatDoesNotAnswerRefusesTheRemoval)
{
    SetApplicationPath(u"C:\\Program Files\\Quellmark\\Tressamo Client\\");
    SetIpcTimeout(500);
    // The add-on manager takes the status query and does not answer it: the
    // query ends with the KIPC time-out (its status word "no answer"). Once
    // it has, the add-on manager goes on and takes the refusal's report.
    StartManager({{"6916.answer", "none"}});
    std::vector<std::string> lines;
    std::thread host([&] { lines = Host({"01"}); });
    // Read while the host thread is still waiting on the manager. The result is only recorded here
    // and checked after the join.
    const bool timedOut = Traced(u"[VANTOR Client SDK][SendData] SendIPCCommand failed, Error code:-10003");
    // Lets the manager go past the unanswered query, so the host can send its refusal report and
    // finish.
    m_manager->Release();
    // The join must come before any ASSERT could return. A std::thread still joinable at scope end
    // calls std::terminate.
    host.join();
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(lines, Lines({BUSY}));
    // The time-out causes no second query, and only the one busy report follows.
    EXPECT_EQ(m_manager->Records("6916").size(), 1u);
    EXPECT_EQ(m_manager->Records("6915"), std::vector<std::string>{SentReport(2, 11, -10006, u"Brix manager is busy")});
}

TEST_F(ClientPlugin, TheAboutBoxSpeaksTheLanguageOfTheAddOnKeyOrOfItsInstallSettings)
{
    // With no display and no locale variables, the runner prints the box's text and the language
    // comes only from what the test sets.
    HvaTest::CEnvironmentVariable noDisplay("DISPLAY", nullptr);
    HvaTest::CEnvironmentVariable noLocale("LC_ALL", nullptr);
    HvaTest::CEnvironmentVariable noMessages("LC_MESSAGES", nullptr);
    HvaTest::CEnvironmentVariable noLanguage("LANG", nullptr);
    const std::string english = "Quellmark Tressamo Client: Tressamo Zelkora Client\r\n\r\nDriver version: 7.5.0.5535\r\n\r\n"
                                "Copyright (C) Quellmark. All rights reserved.\n";
    int status = -1;
    // With no add-on key value and no install settings, the text is US English.
    EXPECT_EQ(RunEntry("About", "7.5.0.5535", status), english);
    EXPECT_EQ(status, 0);

    // The install settings file in the client folder supplies the language when the add-on key has
    // none; the next run expects French.
    std::ofstream(LinuxPath(std::u16string(CLIENT_FOLDER) + u"\\zelkinstall.ini"))
        << "[Locale]\r\nlanguageId=1036\r\nlocale=fr_FR\r\n";
    EXPECT_EQ(RunEntry("About", "7.5.0.5535", status),
              "Client Quellmark Tressamo: Client Tressamo Zelkora\r\n\r\nVersion du pilote : 7.5.0.5535\r\n\r\n"
              "Copyright (C) Quellmark. Tous droits r\xC3\xA9serv\xC3\xA9s.\n");

    // The add-on key comes first.
    SetLanguage(1031);
    // The ini file still names its language, yet the add-on key's value wins and the German text
    // is expected.
    EXPECT_EQ(RunEntry("About", "7.5.0.5535", status),
              "Quellmark Tressamo Client: Tressamo Zelkora Client\r\n\r\nTreiberversion: 7.5.0.5535\r\n\r\n"
              "Copyright (C) Quellmark. Alle Rechte vorbehalten.\n");

    // A language the table lacks: the system's choice, the locale's language, else US English.
    SetLanguage(1040);
    // The ini file is still present, but an add-on key value outside the table falls back to
    // English, not to the ini's language.
    EXPECT_EQ(RunEntry("About", "7.5.0.5535", status), english);
    // Restored when the test ends, so LANG shapes only this last run.
    HvaTest::CEnvironmentVariable polish("LANG", "pl_PL.UTF-8");
    EXPECT_EQ(RunEntry("About", "7.5.0.5535", status),
              "Klient Quellmark Tressamo: Klient Tressamo Zelkora\r\n\r\nWersja sterownika: 7.5.0.5535\r\n\r\n"
              "Copyright (C) Quellmark. Wszelkie prawa zastrze\xC5\xBC" "one.\n");
}

TEST_F(ClientPlugin, EveryExportIsFoundByItsNameAndTheModuleHoldsNoRegistrationOrRunnerFirewallEntries)
{
    // Loads the built plug-in itself, not the sandbox copy, to look up exports by name.
    const HMODULE plugin = LoadLibraryA(HVA_ZELK_CLIENT_PLUGIN);
    ASSERT_NE(plugin, nullptr);
    for (const char* name :
         {"VantorPlugin_Init", "VantorPlugin_Deinit", "VantorPlugin_SetData", "VantorPlugin_GetData", "VantorPlugin_Free",
          "AboutW", "RunMsiW", "TestW", "_EnableFirewall@8", "_GetOriginalFirewallEnabled@0",
          "_SetOriginalFirewallEnabled@4", "_FwAddException@4", "_FwDelException@4", "KIPC_Init", "KIPC_DeInit",
          "KIPC_ReceiveStart", "KIPC_ReceiveStop", "KIPC_CreateCommand", "KIPC_ReplyCommand", "KIPC_CmdDataCopy",
          "KIPC_SendData", "KIPC_FreeCommand", "KIPC_Nothing"})
        EXPECT_NE(GetProcAddress(plugin, name), nullptr) << name;
    // Undecorated, the firewall operations are the module's own.
    for (const char* name : {"EnableFirewall", "FwAddException", "Rundll_FwAddException", "VantorCNT_Register"})
        EXPECT_EQ(GetProcAddress(plugin, name), nullptr) << name;
    // Released before nm runs, which reads the file on its own.
    FreeLibrary(plugin);

    std::string symbols;
    // -C demangles, so C++ functions appear with their parameter lists and can be matched by
    // "name(".
    ASSERT_EQ(HvaTest::RunProgram({"nm", "-C", HVA_ZELK_CLIENT_PLUGIN}, symbols), 0);
    EXPECT_NE(symbols.find("VantorCNT_IsPLUninstallOK()"), std::string::npos);
    std::string agentSymbols;
    ASSERT_EQ(HvaTest::RunProgram({"nm", "-C", HVA_ZELK_CLIENT_AGENT}, agentSymbols), 0);
    // Each name must be among the agent's symbols and absent from the plug-in's. The trailing "("
    // limits the match to function signatures.
    for (const char* name : {"Rundll_FwAddException", "Rundll_FwDelException", "VantorCNT_Register(",
                             "VantorCNT_Unregister(", "VantorCNT_UnloadPLS(", "RegisterZELKClientWithVantor(",
                             "UnregisterZELKClientWithVantor(", "UnloadClientPlugin("}) {
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
        EXPECT_NE(agentSymbols.find(name), std::string::npos) << name;
    }
}

TEST_F(ClientPlugin, TheLogSetUpReachesTheLogServerAndTheLogFileLiesInTheWindowsFolder)
{
    int status = -1;
    // Only the exit status of the Test entry is checked, and its output is ignored. The run does
    // the log set-up traced below.
    RunEntry("Test", "", status);
    EXPECT_EQ(status, 0);
    // No messages, so only the open and close lines and the exit line.
    EXPECT_EQ(Host({}), Lines({}));
    // Every set-up step is traced with this host prefix before its own text.
    const std::u16string host = u"[ZelkClientPlugin][tressamo_client]";
    for (const char16_t* step :
         {u"init_log4x returned: 0", u"register file-appender returned: 0", u"register dbgview-appender returned: 0",
          u"create domain: [zelk.client.plugin] returned: 0",
          u"create appender: [zelk_client_plugin_output_debug_string] returned: 0",
          u"create appender: [zelk_client_plugin_file] returned: 0", u"insert appender returned: [0]",
          u"zelk log-configuration: [<log4x_conf"})
        EXPECT_TRUE(Traced(host + step)) << Utf16ToUtf8(step);
    const std::string log = PluginLog();
    // The configuration line and one line each from Init, GetData and Deinit must all be in the
    // Windows folder's log file.
    for (const char* line : {"[zelk.client.plugin] <log4x_conf", "C:\\Windows;10;1048576;1;", "[VantorPlugin_Init]",
                             "[VantorPlugin_GetData]", "[VantorPlugin_Deinit]"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ClientPlugin, RunMsiWithoutALastVersionReportsTheFailureAsTheInstallSequenceDoes)
{
    // A manager has to be running to record the report that RunMsi sends.
    StartManager();
    int status = -1;
    RunEntry("RunMsi", "", status);
    EXPECT_EQ(status, 0);
    // The one report carries id 1, status 13, error 2 and the failure text.
    EXPECT_EQ(m_manager->Records("6915"),
              std::vector<std::string>{SentReport(1, 13, 2, u"Zelk Client MSI installation failed")});
}
