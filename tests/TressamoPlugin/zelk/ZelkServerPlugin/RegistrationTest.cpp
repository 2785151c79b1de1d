// Registration and removal of the add-on with the stand-in's add-on manager:
// from a command line through the rundll-style runner, the records it sends
// byte for byte and the one it keeps; and RegisterVantor, found by its
// decorated name in the loaded plug-in, against each kind of reply.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerPluginTestSupport.h"
#include "platform/DynamicLibraries.h"
#include "support/ProcessMaps.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"

using namespace ServerPluginTest;
using ZorPlatform::Utf8ToUtf16;

namespace {

// Folder above the add-on's own, from which the uninstaller's path is built.
const std::u16string ADDON_ROOT = u"C:\\Program Files\\Quellmark\\Tressamo\\Addon\\";

std::string RegistrationRecord(const std::u16string& version)
{
    // Registration message 1115 holds the add-on id, the version, the plug-in folder twice, the
    // plug-in path and the quoted uninstaller. Then come counts of no triples, no UI extensions
    // and one link, followed by that link's name and URL.
    return Integer(1115) + Text(ADDON_ID) + Text(version) + Text(PLUGIN_FOLDER) + Text(PLUGIN_FOLDER) +
           Text(PluginPath()) + Text(u"\"" + ADDON_ROOT + u"Zelkora\\ZelkServerUninstall.exe\"") + Integer(0) +
           Integer(0) + Integer(1) + Text(u"Zelkora") +
           Text(u"../../html/cgi/cgiShowVantor.exe?ID=TRESSA_ADDON_ZELK&URLROUTE=Zelkora");
}

// The request as the add-on manager received it: the command, a reply pipe
// named after it, the size of the message with two zero bytes appended, and
// that message.
void ExpectRequest(const std::vector<std::u16string>& request, const char* command, const std::string& record)
{
    // Command, reply pipe name, size and message, in that order.
    ASSERT_EQ(request.size(), 4u);
    EXPECT_EQ(request[0], Utf8ToUtf16(command));
    // The pipe name starts with "0203" followed by the command.
    EXPECT_EQ(request[1].rfind(u"0203" + request[0], 0), 0u);
    // The size is decimal text and counts the two zero bytes.
    EXPECT_EQ(request[2], Utf8ToUtf16(std::to_string(record.size() + 2)));
    // The UTF-16 text's little-endian bytes are the binary record followed by two zero bytes.
    EXPECT_EQ(ZorPlatform::Utf16LeBytes(request[3]), record + std::string(2, '\0'));
}

using Registration = CServerPlugin;

using RegisterVantorEntry = std::uint32_t (*)(const char16_t* version, const char16_t* guid);
using UnregisterEntry = std::int32_t (*)();

// The plug-in loaded into the test program, as the deployment agent loads it.
class LoadedPlugin : public CServerPlugin {
protected:
    void SetUp() override
    {
        CServerPlugin::SetUp();
        // Loaded from the sandbox's add-on folder through its Linux path.
        m_plugin = ZorPlatform::LoadLibraryA(CHostInstallation::LinuxPath(PluginPath()).c_str());
        ASSERT_NE(m_plugin, nullptr);
        // Found by decorated name only; reinterpret_cast checks nothing, so each type alias must
        // match the exported signature.
        m_register = reinterpret_cast<RegisterVantorEntry>(ZorPlatform::GetProcAddress(m_plugin, "?RegisterVantor@@YAKPB_W0@Z"));
        m_unregister = reinterpret_cast<UnregisterEntry>(ZorPlatform::GetProcAddress(m_plugin, "?Vantor_Unregister@@YAHXZ"));
        // A failed ASSERT in SetUp ends the test before the body can call a null entry.
        ASSERT_NE(m_register, nullptr);
        ASSERT_NE(m_unregister, nullptr);
    }

    void TearDown() override
    {
        // A test that frees the plug-in itself sets m_plugin to null so it is not freed twice.
        if (m_plugin)
            ZorPlatform::FreeLibrary(m_plugin);
    }

    ZorPlatform::HMODULE m_plugin = nullptr;
    RegisterVantorEntry m_register = nullptr;
    UnregisterEntry m_unregister = nullptr;
};

class NoAddOnManager : public LoadedPlugin {
protected:
    // The add-on manager does not listen, so each request fails without a reply.
    CTressamoServer::State InitialState() const override { return {{"vantor_manager.listen", "0"}}; }
};

} // namespace

TEST_F(Registration, TheRunnerRegistersTheVersionBeforeTheLastComma)
{
    // The version is what comes before the last comma and the GUID what follows: "1,2,3" gives
    // "1,2" and "3", and "1.5", with no comma, gives an empty GUID.
    struct {
        const char* commandLine;
        std::u16string version;
        std::u16string guid;
    } const cases[] = {
        {"1.5.2373,{6F1C2A3B-0D4E-4F5A-9B8C-7D6E5F4A3B2C}", u"1.5.2373", u"{6F1C2A3B-0D4E-4F5A-9B8C-7D6E5F4A3B2C}"},
        {"1,2,3", u"1,2", u"3"},
        {"1.5", u"1.5", u""},
    };
    // Records pile up, so case i is the manager's request i, counted from zero.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::string output;
        EXPECT_EQ(RunEntry("RegisterWithVANTOR", c.commandLine, output), 0) << output;
        ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, i + 1)) << c.commandLine;
        const std::string record = RegistrationRecord(c.version);
        ExpectRequest(ManagerRequests().at(i), REGISTER, record);
        // The manager keeps only the latest registration's record.
        EXPECT_EQ(KeptRecord(), record) << c.commandLine;
        // The expected log line ends in one NUL character, matched exactly as written.
        EXPECT_TRUE(Logged(u"[RegisterVantor] The version to use=" + c.version + u", GUID=" + c.guid + std::u16string(1, u'\0')))
            << c.commandLine;
    }
    EXPECT_TRUE(Logged(u"<== VantorSrv_Register(0)"));

    std::string output;
    EXPECT_EQ(RunEntry("UnregisterWithVANTOR", "", output), 0) << output;
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, std::size(cases) + 1));
    // Removal message 1117: the add-on id, five empty texts and three zero counts.
    const std::string removal = Integer(1117) + Text(ADDON_ID) + Text(u"") + Text(u"") + Text(u"") + Text(u"") +
                                Text(u"") + Integer(0) + Integer(0) + Integer(0);
    ExpectRequest(ManagerRequests().back(), UNREGISTER, removal);
    EXPECT_TRUE(Logged(u"<== VantorSrv_Unregister(0)"));
    // After removal no record is kept.
    EXPECT_EQ(KeptRecord(), "");
}

TEST_F(Registration, WithoutTheServerFolderNothingIsRegistered)
{
    CHostInstallation::SetLocalPath(u"");
    std::string output;
    // The runner still exits 0 but sends nothing.
    EXPECT_EQ(RunEntry("RegisterWithVANTOR", "1.5,{G}", output), 0) << output;
    EXPECT_TRUE(Logged(u"[RegisterVantor] No add-on folder: nothing registered"));
    EXPECT_TRUE(m_server->Records(VantorTest::VANTOR_MANAGER).empty());
    EXPECT_EQ(KeptRecord(), "");
}

TEST_F(Registration, TheRunnerRefusesWhatItCannotRun)
{
    std::string output;
    // Without arguments, with an unknown entry, or with a library path that does not exist or is
    // not the plug-in, the runner exits 1; a known entry exits 0.
    EXPECT_EQ(HvaTest::RunProgram({HVA_RUNDLL}, output), 1);
    EXPECT_EQ(RunEntry("NoSuchEntry", "", output), 1);
    EXPECT_NE(output.find("missing entry: NoSuchEntry"), std::string::npos) << output;
    EXPECT_EQ(HvaTest::RunProgram({HVA_RUNDLL, "C:\\nowhere\\zelk_plugin.dll,TestW"}, output), 1);
    EXPECT_EQ(HvaTest::RunProgram({HVA_RUNDLL, "/etc/passwd,TestW"}, output), 1);
    EXPECT_EQ(RunEntry("Test", "", output), 0) << output;
}

TEST_F(Registration, EveryListIsSentAndWhatTheManagerCannotKeepIsRefused)
{
    // The triple's null text and the extension's flags 2 and 0 show how the record writes such
    // values.
    const VantorTriple triple = {u"first", nullptr, -3};
    const VantorUIExtensionData extension = {u"group", u"page.html", u"", 2, 0};
    const VantorLink link = {u"Name", u"url"};
    VantorPluginInfo info = {sizeof(VantorPluginInfo), u"ADDON_1", u"2.0", nullptr, u"f2", u"m", u"u",
                             1, &triple, 1, &extension, 1, &link};
    // Returns 0 here, the manager taking the record.
    EXPECT_EQ(VantorSrv_Register(&info), 0);
    // Null texts as "", the flag bytes widened to 0 or 1.
    const std::string record = Integer(1115) + Text(u"ADDON_1") + Text(u"2.0") + Text(u"") + Text(u"f2") + Text(u"m") +
                               Text(u"u") + Integer(1) + Text(u"first") + Text(u"") + Integer(-3) + Integer(1) +
                               Text(u"group") + Text(u"page.html") + Text(u"") + Integer(1) + Integer(0) + Integer(1) +
                               Text(u"Name") + Text(u"url");
    ASSERT_TRUE(m_server->WaitForRecords(VantorTest::VANTOR_MANAGER, 1));
    ExpectRequest(ManagerRequests().at(0), REGISTER, record);

    // An id that cannot name a folder of its own is refused, nothing kept.
    info.wpszVantorID = u"../../registry";
    // Refused with 123; the path that would hold its record is not created.
    EXPECT_EQ(VantorSrv_Register(&info), 123);
    EXPECT_FALSE(std::filesystem::exists(ZorPlatform::PlatformPath("tressamo/vantor/../../registry/record")));
    EXPECT_TRUE(Logged(u"strErrMsg(invalid add-on id)"));
    // A null info returns 1.
    EXPECT_EQ(VantorSrv_Register(nullptr), 1);
}

TEST_F(LoadedPlugin, TheResultIsTheAddOnManagersStatus)
{
    // Only the decorated names are entries.
    EXPECT_EQ(ZorPlatform::GetProcAddress(m_plugin, "RegisterVantor"), nullptr);
    struct {
        const char* name;
        CTressamoServer::State state;
        std::uint32_t result;
    } const cases[] = {
        {"registered", {}, 0},
        {"busy", {{"reply.status", "7"}, {"reply.message", "busy"}}, 7},
        {"the removal's reply id", {{"reply.id", "1117"}}, 1},
        {"closed without writing", {{"reply.mode", "empty"}}, 1},
        // The status read fails with "Out of range", whose code is 0.
        {"the reply id alone", {{"reply.idOnly", "1"}}, 1},
        {"a silent manager", {{"reply.mode", "silent"}}, 1},
    };
    // A shortened reply time-out, so the silent manager's case ends soon.
    AddonTest::CReplyTimeout shortened(2000);
    for (const auto& c : cases) {
        CTressamoServer::State state;
        for (const auto& [knob, value] : c.state)
            state[std::string(REGISTER) + "." + knob] = value;
        m_server->SetState(state);
        // The manager's status comes back as the result; any reply that cannot be read gives 1.
        EXPECT_EQ(m_register(u"1.5", u"{G}"), c.result) << c.name;
    }
    // Each failing case leaves its own line in the log.
    EXPECT_TRUE(Logged(u"strErrMsg(busy)"));
    EXPECT_TRUE(Logged(u"Wrong iMsgReplyID(1117)"));
    EXPECT_TRUE(Logged(u"OS::CException occured("));
    EXPECT_TRUE(Logged(u"bSuccess(0) && ipcOutMsgBuffer.BytesUsed(0)"));
    EXPECT_TRUE(Logged(u"bSuccess(1) && ipcOutMsgBuffer.BytesUsed(0)"));

    // Cleared state, so the removal gets the usual reply.
    m_server->SetState({});
    EXPECT_EQ(m_unregister(), 0);
    EXPECT_EQ(KeptRecord(), "");
}

TEST_F(LoadedPlugin, ItExportsItsEntriesAndTheConsoleClassesAndUnloads)
{
    std::string symbols;
    // Lists the library's defined dynamic symbols, demangled.
    ASSERT_EQ(HvaTest::RunProgram({"nm", "-D", "--defined-only", "-C", HVA_ZELK_PLUGIN}, symbols), 0) << symbols;
    std::istringstream lines(symbols);
    std::string line;
    std::vector<std::string> others;
    while (std::getline(lines, line)) {
        // Each line holds address, type and name; the name is everything after the second space,
        // so demangled names with spaces stay whole.
        const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
        if (name.find("brix::") == std::string::npos && name.rfind("VantorPlugin_", 0) != 0 &&
            name != "RegisterWithVANTORW" && name != "UnregisterWithVANTORW" && name != "TestW" &&
            name != "hva_module_exports")
            others.push_back(name);
    }
    // gtest evaluates the streamed message only on failure, so others.front() is read only when
    // the list has entries.
    EXPECT_TRUE(others.empty()) << others.front();
    for (const char* exported : {"VantorPlugin_Init", "VantorPlugin_SetData", "VantorPlugin_Free", "RegisterWithVANTORW",
                                 "brix::CGetParameter::GetString", "brix::CConsoleCommon::CConsoleCommon",
                                 "brix::CPutStream::operator<<", "brix::CResourceLoader::CResourceLoader",
                                 "typeinfo for brix::CResourceLoaderException"})
        EXPECT_NE(symbols.find(exported), std::string::npos) << exported;
    // Nothing of the add-on libraries it carries.
    EXPECT_EQ(symbols.find("CCmdProtocol"), std::string::npos);
    EXPECT_EQ(symbols.find("log4x_"), std::string::npos);

    // Unloaded, it is gone from the process, so its unload hook ran.
    const std::string path = CHostInstallation::LinuxPath(PluginPath());
    EXPECT_TRUE(HvaTest::IsMappedHere(path));
    ZorPlatform::FreeLibrary(m_plugin);
    // Nulled so that TearDown does not free the library a second time.
    m_plugin = nullptr;
    EXPECT_FALSE(HvaTest::IsMappedHere(path));
}

TEST_F(NoAddOnManager, RegistrationFailsAtOnce)
{
    // Without the manager, registration gives 1 and removal 1, and the log shows no reply arrived.
    EXPECT_EQ(m_register(u"1.5", u"{G}"), 1u);
    EXPECT_EQ(m_unregister(), 1);
    EXPECT_TRUE(Logged(u"bSuccess(0) && ipcOutMsgBuffer.BytesUsed(0)"));
}
