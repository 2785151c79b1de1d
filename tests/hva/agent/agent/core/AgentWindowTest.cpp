// hv_agent started from a console on the test's display (xvfb-run), driven
// from outside as a person would: its window and dialogs found by their
// titles, its buttons found on the screen and clicked, keys typed, through
// XTEST; their state read from their pixels, their effects from the agent's
// log (--debug), its database, its threads and files, and the simulated
// driver's records. Screenshots stay under build/screenshots/AgentWindow.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../AgentProcessSupport.h"
#include "../ConfigTestSupport.h"
#include "platform/FilterDriver.h"
#include "rpc/base/Helpers.h"
#include "support/ChildProcess.h"
#include "support/RuleFileCipher.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"
#include "support/WaitUntil.h"
#include "support/XScreen.h"

namespace HvaTest {
namespace {

constexpr auto WAIT = std::chrono::seconds(90);
constexpr int WAIT_MS = 90000;
// The console window's buttons, row by row, and the test-mode window's.
constexpr size_t REBUILD_BASELINE = 2;
constexpr size_t SCAN_FOR_CHANGES = 3;
constexpr size_t DECRYPT_CONFIG = 0;
constexpr size_t DATAGEN_THREAD = 1;
// The agent events that report an integrity baseline and a scan for changes.
constexpr int BASELINE_REPORT = 8000;
constexpr int SCAN_FOR_CHANGES_REPORT = 8002;
// The profile tool's dialogs.
constexpr const char* CONFIGURATION_CHOOSER = "Select a HVA configuration file";
constexpr const char* CREDENTIALS_CHOOSER = "Select a credential file";
// The pass phrase prompt has the library's default caption.
constexpr const char* PASSPHRASE_PROMPT = "Enter Password";
// How long a chooser may leave Enter unanswered before it is pressed again.
constexpr auto ENTER_AGAIN_AFTER = std::chrono::seconds(2);
// The script thread's name as the system keeps it (15 characters), and the
// trace of the generator's stop.
constexpr const char* SCRIPT_THREAD = "CLuaScriptThrea";
constexpr const char* DATAGEN_SHUTDOWN = "Shutting down TestModeDataGen thread...";
// The integrity thread's trace when a scan of the rule's files begins.
constexpr const char* SCAN_STARTED = "Created a subscan record in the DB for File entities.";
const std::string SCREENSHOTS = std::string(HVA_SCREENSHOT_DIR) + "/AgentWindow/";

// Whether the process holds the file open.
bool HasOpen(pid_t process, const std::string& path)
{
    std::error_code error;
    std::filesystem::directory_iterator descriptor("/proc/" + std::to_string(process) + "/fd", error);
    for (; !error && descriptor != std::filesystem::directory_iterator(); descriptor.increment(error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(descriptor->path(), gone) == path)
            return true;
    }
    return false;
}

// The process's threads of the name.
size_t ThreadCount(pid_t process, const std::string& name)
{
    size_t count = 0;
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/" + std::to_string(process) + "/task", error);
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
        if (ReadFileBytes(task->path().string() + "/comm") == name + "\n")
            ++count;
    }
    return count;
}

bool SamePicture(const wxImage& a, const wxImage& b)
{
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// The brightness (0 to 765) of the darkest pixel: a button's label, which a
// disabled button draws greyed.
int LabelBrightness(const wxImage& button)
{
    int darkest = 3 * 255;
    if (!button.IsOk())
        return darkest;
    const unsigned char* pixel = button.GetData();
    for (int i = 0; i < button.GetWidth() * button.GetHeight(); ++i, pixel += 3)
        darkest = std::min(darkest, pixel[0] + pixel[1] + pixel[2]);
    return darkest;
}

// The width of a button's label: the span of the pixels darker than the
// middle between its darkest and brightest.
int LabelWidth(const wxImage& button)
{
    if (!button.IsOk())
        return 0;
    const int width = button.GetWidth();
    const unsigned char* pixels = button.GetData();
    const auto brightness = [&](int i) { return pixels[3 * i] + pixels[3 * i + 1] + pixels[3 * i + 2]; };
    int darkest = 3 * 255;
    int brightest = 0;
    for (int i = 0; i < width * button.GetHeight(); ++i) {
        darkest = std::min(darkest, brightness(i));
        brightest = std::max(brightest, brightness(i));
    }
    int left = width;
    int right = -1;
    for (int i = 0; i < width * button.GetHeight(); ++i) {
        if (brightness(i) < (darkest + brightest) / 2) {
            left = std::min(left, i % width);
            right = std::max(right, i % width);
        }
    }
    return right < left ? 0 : right - left + 1;
}

// The agent's window on the display, and its log read as it comes.
class CAgentWindow {
public:
    CAgentWindow(CXScreen& screen, bool testMode, const std::vector<std::string>& options = {},
                 const std::string& settings = std::string(),
                 const std::string& program = CAgentProcess::AgentProgram())
        : m_screen(screen), m_run(testMode, Options(options), settings, std::string(), program)
    {
    }
    // A test that failed may leave a dialog of the agent open, whose loop
    // holds the agent past a stop request: it is ended without one.
    ~CAgentWindow()
    {
        if (!m_exited)
            m_run.Process().Signal(SIGKILL);
    }

    CAgentRun& Run() { return m_run; }
    std::string Title() const { return "Quellmark Halvane Agent on port " + std::to_string(m_run.Port()); }
    // The window once it shows the buttons expected.
    bool WaitForButtons(size_t count)
    {
        return Await([&] {
            m_window = m_screen.FindWindow(Title());
            m_buttons = m_window ? m_screen.FindButtons(m_window) : std::vector<wxRect>();
            return m_buttons.size() == count;
        });
    }
    Window Handle() const { return m_window; }
    const std::vector<wxRect>& Buttons() const { return m_buttons; }
    // The button's picture as the screen shows it now.
    wxImage ButtonImage(size_t index)
    {
        wxRect area = m_buttons[index];
        area.Offset(m_screen.Area(m_window).GetPosition());
        return m_screen.Capture(area);
    }
    void Click(size_t index)
    {
        const wxRect area = m_buttons[index];
        m_screen.Click(m_screen.Area(m_window).GetPosition() + area.GetPosition() + wxPoint(area.width / 2, area.height / 2));
        MovePointerAway();
    }
    // Away from the buttons, so that none shows the pointer over it.
    void MovePointerAway() { m_screen.MovePointer(m_screen.Area(m_window).GetBottomRight() + wxPoint(50, 50)); }
    // Waits for the condition while the log is read.
    bool Await(const std::function<bool()>& condition)
    {
        return WaitUntil(
            [&] {
                ReadLog();
                return condition();
            },
            WAIT);
    }
    bool AwaitLog(const std::string& part)
    {
        return Await([&] { return m_log.find(part) != std::string::npos; });
    }
    const std::string& Log()
    {
        ReadLog();
        return m_log;
    }
    // The exit status once the agent ended, its log read to the end.
    int WaitForExit()
    {
        m_log += m_run.Process().ReadAll(static_cast<int>(std::chrono::milliseconds(WAIT).count()));
        m_exited = true;
        return m_run.Process().Wait();
    }

private:
    static std::vector<std::string> Options(std::vector<std::string> options)
    {
        options.push_back("--debug");
        return options;
    }
    void ReadLog()
    {
        std::string line;
        while (m_run.Process().ReadLine(line, 0))
            m_log += line + "\n";
    }

    CXScreen& m_screen;
    CAgentRun m_run;
    Window m_window = 0;
    std::vector<wxRect> m_buttons;
    std::string m_log;
    bool m_exited = false;
};

class AgentWindowTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_screen.IsOk()) << "no display: run under xvfb-run"; }

    CXScreen m_screen;
};

// Each mode's window with its buttons, and closing it as a person does,
// which stops the agent without an error.
TEST_F(AgentWindowTest, EachModeShowsItsButtonsAndClosingTheWindowStopsTheAgent)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // Outside test mode this machine lacks what the agent reports on (the
    // Security Center, the driver's log): only the close is checked there.
    struct Case {
        bool testMode;
        size_t buttons;
        const char* screenshot;
        bool cleanLog;
    };
    for (const Case& c : {Case{true, 2, "test-mode", true}, Case{false, 4, "console", false}}) {
        SCOPED_TRACE(c.screenshot);
        CAgentWindow agent(m_screen, c.testMode);
        ASSERT_TRUE(agent.WaitForButtons(c.buttons)) << agent.Log();
        ASSERT_TRUE(agent.Run().WaitUntilListening()) << agent.Log();
        // Two a row.
        EXPECT_EQ(agent.Buttons()[0].y, agent.Buttons()[1].y);
        EXPECT_LT(agent.Buttons()[0].x, agent.Buttons()[1].x);
        EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + c.screenshot + ".png"));

        m_screen.RequestClose(agent.Handle());
        EXPECT_EQ(agent.WaitForExit(), 0);
        const std::string& log = agent.Log();
        EXPECT_NE(log.find("CAgentApp::OnExit() - the agent has stopped."), std::string::npos) << log;
        if (c.cleanLog) {
            EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("3009"), std::string::npos) << log;
        EXPECT_EQ(m_screen.FindWindow(agent.Title()), 0u);
    }
}

// "Send Config To Driver" sends the configuration again (without one from a
// manager, that clears the driver's); "Clear Driver Config" clears the
// driver's rules and then its blacklist.
TEST_F(AgentWindowTest, TheDriverButtonsReachTheDriver)
{
    using namespace ZorPlatform::FilterDriver;
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    const auto requests = [&] {
        std::vector<std::string> names;
        for (const CSimulatedDriver::CRequest& request : driver.Journal()) {
            if (request.code == IOCTL_SET_CONFIG)
                names.push_back("SET_CONFIG");
            else if (request.code == IOCTL_CLR_CONFIG)
                names.push_back("CLR_CONFIG");
            else if (request.code == IOCTL_BLACKLIST_ADD && !request.input.empty() &&
                     static_cast<ZorPlatform::BYTE>(request.input[0]) == BLACKLIST_REMOVE_ALL)
                names.push_back("CLR_BLACKLIST");
        }
        return names;
    };
    CAgentWindow agent(m_screen, false);
    ASSERT_TRUE(agent.WaitForButtons(4)) << agent.Log();
    // The start's configuration has reached the driver.
    ASSERT_TRUE(agent.Await([&] { return !requests().empty(); })) << agent.Log();
    std::vector<std::string> expected = requests();

    agent.Click(0);
    expected.push_back(expected.back());
    EXPECT_TRUE(agent.Await([&] { return requests() == expected; })) << testing::PrintToString(requests());

    agent.Click(1);
    expected.insert(expected.end(), {"CLR_CONFIG", "CLR_BLACKLIST"});
    EXPECT_TRUE(agent.Await([&] { return requests() == expected; })) << testing::PrintToString(requests());
    m_screen.RequestClose(agent.Handle());
    EXPECT_EQ(agent.WaitForExit(), 0);
}

// An integrity rule (id 1) over the folder's files, hashed with SHA-1.
std::string IntegrityConfiguration(const std::string& folder)
{
    return "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\" systemIntegrityAllowOnChange=\"false\"/>"
           "<IntegrityRules><IntegrityRule id=\"1\" name=\"Tree\" severity=\"2\"><FileSet base=\"" + folder +
           "\"><Attributes><Sha1/></Attributes></FileSet></IntegrityRule></IntegrityRules><HostFilters>"
           "<IntegrityRuleAssignments><IntegrityRuleAssignment integrityRuleId=\"1\"/></IntegrityRuleAssignments>"
           "</HostFilters></SecurityConfiguration>";
}

// The agent activated by the test manager, whose first contact hands over
// the configuration.
void Activate(CAgentRun& agent, CTestManager& manager, const std::string& configuration)
{
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(configuration));
    std::string body;
    ASSERT_EQ(agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port()), body), 200) << body;
    ASSERT_TRUE(manager.WaitForContacts(1, WAIT_MS));
}

// "Rebuild Baseline" starts a baseline, and both scan buttons stay disabled
// until it ends. A sparse file of a terabyte in the rule's folder keeps the
// scanner hashing for as long as the test looks; truncating it releases the
// scan, whose scanner then reports the file as changed while it was hashed.
TEST_F(AgentWindowTest, RebuildBaselineDisablesTheScanButtonsUntilTheBaselineEnds)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    CTestManager manager;
    CTempDir tree;
    WriteFileBytes(tree.File("small"), "small");
    CAgentWindow agent(m_screen, false, {}, "Trace=SysI\n");
    ASSERT_TRUE(agent.WaitForButtons(4)) << agent.Log();
    ASSERT_TRUE(agent.Run().WaitUntilListening()) << agent.Log();
    // Without rules no scan runs: the buttons as they look enabled.
    agent.MovePointerAway();
    const size_t scanButtons[] = {REBUILD_BASELINE, SCAN_FOR_CHANGES};
    std::map<size_t, wxImage> enabled;
    for (size_t button : scanButtons)
        enabled[button] = agent.ButtonImage(button);
    const auto showEnabled = [&] {
        return std::all_of(std::begin(scanButtons), std::end(scanButtons),
                           [&](size_t button) { return SamePicture(agent.ButtonImage(button), enabled[button]); });
    };
    const auto showDisabled = [&] {
        return std::all_of(std::begin(scanButtons), std::end(scanButtons), [&](size_t button) {
            return LabelBrightness(agent.ButtonImage(button)) > LabelBrightness(enabled[button]);
        });
    };
    const auto reports = [&](int code) { return StoredEventData(agent.Run().Work("hv_agent.db"), code).size(); };

    Activate(agent.Run(), manager, IntegrityConfiguration(tree.Path()));
    // The rule's first baseline, and the buttons once they follow its end.
    ASSERT_TRUE(agent.Await([&] { return reports(BASELINE_REPORT) == 1; })) << agent.Log();
    ASSERT_TRUE(agent.Await(showEnabled));

    const std::string held = tree.File("held");
    WriteFileBytes(held, "");
    ASSERT_EQ(truncate(held.c_str(), 1LL << 40), 0);
    agent.Click(REBUILD_BASELINE);
    ASSERT_TRUE(agent.Await([&] { return Occurrences(agent.Log(), SCAN_STARTED) == 2; })) << agent.Log();
    ASSERT_TRUE(agent.Await([&] { return HasOpen(agent.Run().Process().Pid(), held); })) << agent.Log();
    EXPECT_TRUE(agent.Await(showDisabled));
    EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + "rebuild-baseline-running.png"));
    EXPECT_EQ(reports(BASELINE_REPORT), 1u);

    ASSERT_EQ(truncate(held.c_str(), 0), 0);
    ASSERT_TRUE(agent.Await([&] { return reports(BASELINE_REPORT) == 2; })) << agent.Log();
    EXPECT_TRUE(agent.Await(showEnabled));
    EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + "rebuild-baseline-ended.png"));
    EXPECT_NE(agent.Log().find(held + " ended at byte "), std::string::npos) << agent.Log();
    EXPECT_EQ(reports(SCAN_FOR_CHANGES_REPORT), 0u);
    m_screen.RequestClose(agent.Handle());
    EXPECT_EQ(agent.WaitForExit(), 0);
}

// The profile tool ("Decrypt Config..." in test mode) driven through the
// window's own dialogs as a person does: the two file choosers, which take a
// typed path, the pass phrase prompt, and the boxes, found by their captions
// and answered with Enter (their default answer: OK, or Yes).
class AgentProfileToolTest : public AgentWindowTest {
protected:
    static constexpr const char* PASSPHRASE = "correct horse";

    void SetUp() override
    {
        AgentWindowTest::SetUp();
        const CConfigSigner& signer = Signer();
        const std::string certificate = ReadFileBytes(signer.AgentCertificateFile());
        WriteFileBytes(File("plain.pem"), certificate + ReadFileBytes(signer.AgentKeyFile()));
        WriteFileBytes(File("certificate.pem"), certificate);
        std::string output;
        ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", signer.AgentKeyFile(), "-aes256", "-passout",
                              std::string("pass:") + PASSPHRASE, "-out", File("encrypted.key")},
                             output),
                  0)
            << output;
        WriteFileBytes(File("encrypted.pem"), certificate + ReadFileBytes(File("encrypted.key")));
        // Signed by the manager and enveloped to the credentials, as a
        // manager sends it and the agent stores it.
        WriteFileBytes(File("a.config"), CConfigSigner::SignedElement(signer.EnvelopeDer(signer.SignDer(Document()))));
        WriteFileBytes(File("garbage.config"), "this is no configuration");
    }

    static const CConfigSigner& Signer()
    {
        static CConfigSigner signer;
        return signer;
    }
    std::string File(const std::string& name) const { return m_files.File(name); }

    // A configuration whose rule text holds a payload filter's code.
    static std::string Document()
    {
        return "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\"/>"
               "<ConnectionTypes><ConnectionType id=\"40\" name=\"web\" protocol=\"6\"><AddressInfo ports=\"80\" "
               "portType=\"1\"/></ConnectionType></ConnectionTypes>"
               "<PayloadFilter2s><PayloadFilter2 id=\"1\" name=\"guard\" connectionTypeId=\"40\" rules=\"" +
               std::string(ZorRpc::toBase64StringASCII("<drop when=\"profile tool\"/>", false)) +
               "\"/></PayloadFilter2s><HostFilters><PayloadFilter2Assignments><PayloadFilter2Assignment "
               "payloadFilter2Id=\"1\" all=\"true\"/></PayloadFilter2Assignments></HostFilters>"
               "</SecurityConfiguration>";
    }

    // The rule text that the driver is sent for the document: a console
    // agent given it by the test manager, whose payload compiler (a wrapper
    // around hvc) keeps a copy of the rule file it compiles. The text names
    // the listen port, which is given.
    static std::string DriverRuleText(const std::string& document, int listenPort)
    {
        CSimulatedDriver driver;
        EXPECT_TRUE(driver.Ready());
        CTempDir tools;
        const std::string agentProgram = CAgentProcess::AgentProgram();
        const std::string wrapper = tools.File("hvc");
        WriteFileBytes(wrapper, "#!/bin/sh\ncp \"$2\" '" + tools.File("rules") + "'\nexec '" +
                                    agentProgram.substr(0, agentProgram.rfind('/')) + "/hvc' \"$@\"\n");
        chmod(wrapper.c_str(), 0700);
        CTestManager manager;
        CAgentRun agent(false, {"-c", wrapper});
        EXPECT_TRUE(agent.WaitUntilListening());
        Activate(agent, manager, document);
        EXPECT_TRUE(WaitUntil(
            [&] { return driver.Requests(ZorPlatform::FilterDriver::IOCTL_SET_CONFIG).size() == 1; }, WAIT));
        EXPECT_TRUE(agent.Process().Signal(SIGTERM));
        EXPECT_EQ(agent.Process().Wait(), 0);
        std::string text = DecipherRuleText(ReadFileBytes(tools.File("rules")));
        const std::string setting = "<SystemSetting name=\"agentPort\" value=\"" + std::to_string(agent.Port()) + "\"";
        const size_t at = text.find(setting);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos)
            text.replace(at, setting.size(),
                         "<SystemSetting name=\"agentPort\" value=\"" + std::to_string(listenPort) + "\"");
        return text;
    }

    // Clicks "Decrypt Config..." and chooses the files; false when a chooser
    // does not come or does not take its file.
    bool StartTool(CAgentWindow& agent, const std::string& configuration, const std::string& credentials)
    {
        agent.Click(DECRYPT_CONFIG);
        return ChooseFile(CONFIGURATION_CHOOSER, File(configuration)) && ChooseFile(CREDENTIALS_CHOOSER, File(credentials));
    }

    // The path typed in the chooser's location field, which a typed "/"
    // opens. While the chooser still reads the folder that the path names,
    // Enter may go unanswered: Enter again, as a person would, as long as
    // the chooser stays and holds the keyboard.
    bool ChooseFile(const char* title, const std::string& path)
    {
        const Window chooser = m_screen.WaitForWindow(title);
        if (chooser == 0)
            return false;
        // No pass phrase prompt is left open behind it.
        EXPECT_EQ(m_screen.FindWindow(PASSPHRASE_PROMPT), 0u);
        m_screen.Focus(chooser);
        m_screen.Type(path);
        return WaitUntil(
            [&] {
                if (m_screen.FindWindow(title) == 0)
                    return true;
                if (m_screen.HasFocus(chooser))
                    m_screen.Press("Return");
                return m_screen.WaitUntilGone(title, ENTER_AGAIN_AFTER);
            },
            WAIT);
    }

    CTempDir m_files;
};

// Each run of the tool in one test-mode agent, from "Decrypt Config..." to
// its last box. A run that ends leaves the window to take the next click.
TEST_F(AgentProfileToolTest, TheToolRunsThroughItsDialogsToTheRuleDocumentOrItsBox)
{
    struct Step {
        const char* caption;
        const char* typed;       // the pass phrase prompt's answer; a box takes Enter
        const char* screenshot;  // or none
    };
    struct Case {
        const char* name;
        const char* configuration;
        const char* credentials;
        std::vector<Step> steps;
        bool writesDocument;
    };
    const Case cases[] = {
        {"a configuration signed for the credentials", "a.config", "encrypted.pem",
         {{PASSPHRASE_PROMPT, PASSPHRASE, "profile-tool-passphrase"},
          {"Success!", nullptr, "profile-tool-success"}},
         true},
        // Yes asks for the pass phrase again.
        {"a wrong pass phrase, retried", "a.config", "encrypted.pem",
         {{PASSPHRASE_PROMPT, "wrong", nullptr},
          {"Unable to read private key", nullptr, "profile-tool-wrong-passphrase"},
          {PASSPHRASE_PROMPT, PASSPHRASE, nullptr},
          {"Success!", nullptr, nullptr}},
         true},
        // Its only answer ends the tool: no prompt follows.
        {"a certificate without its key", "a.config", "certificate.pem",
         {{"Unable to read private key", nullptr, "profile-tool-no-private-key"}}, false},
        {"a file that holds no configuration", "garbage.config", "plain.pem",
         {{"Error", nullptr, "profile-tool-unparsable"}}, false},
    };
    CAgentWindow agent(m_screen, true);
    const std::string document = DriverRuleText(Document(), agent.Run().Port());
    ASSERT_TRUE(agent.WaitForButtons(2)) << agent.Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output = File(c.configuration);
        output.replace(output.rfind(".config"), 7, ".xml");
        std::filesystem::remove(output);
        ASSERT_TRUE(StartTool(agent, c.configuration, c.credentials));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.caption);
            const Window dialog = m_screen.WaitForWindow(step.caption);
            ASSERT_NE(dialog, 0u);
            ASSERT_TRUE(m_screen.WaitUntilDrawn(dialog));
            if (step.screenshot) {
                EXPECT_TRUE(m_screen.SaveScreenshot(dialog, SCREENSHOTS + step.screenshot + ".png"));
            }
            m_screen.Focus(dialog);
            if (step.typed)
                m_screen.Type(step.typed);
            m_screen.Press("Return");
            ASSERT_TRUE(m_screen.WaitUntilGone(step.caption));
        }
        if (c.writesDocument) {
            EXPECT_EQ(ReadFileBytes(output), document);
        } else {
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
    // The last run has ended too: the window opens the tool again.
    agent.Click(DECRYPT_CONFIG);
    const Window chooser = m_screen.WaitForWindow(CONFIGURATION_CHOOSER);
    ASSERT_NE(chooser, 0u);
    EXPECT_EQ(m_screen.FindWindow(PASSPHRASE_PROMPT), 0u);
    m_screen.Focus(chooser);
    m_screen.Press("Escape");
    EXPECT_TRUE(m_screen.WaitUntilGone(CONFIGURATION_CHOOSER));
    m_screen.RequestClose(agent.Handle());
    EXPECT_EQ(agent.WaitForExit(), 0);
}

// The generator's module beside the script library: it notes in the work
// directory that it started, and waits until its thread is to end.
const char NOTING_DATA_GEN[] = "dataGen = { main = function()\n"
                               "  local notes = io.open(hva.GetInfoString(3) .. '/dataGen.notes', 'a')\n"
                               "  notes:write('started\\n')\n"
                               "  notes:close()\n"
                               "  while hva.WaitForConfigurationChange() do end\n"
                               "end }\n";

// In test mode with the script library the generator runs from the start and
// the button reads "Stop DataGen Thread"; a click stops the generator (its
// script thread ends) and the label becomes the longer "Start DataGen
// Thread"; a click starts it again.
TEST_F(AgentWindowTest, TheDataGenButtonStopsAndStartsTheGeneratorAndItsLabelFollows)
{
    CAgentCopy copy(HVA_SCRIPT_LIBRARY);
    WriteFileBytes(copy.File("dataGen.lua"), NOTING_DATA_GEN);
    CAgentWindow agent(m_screen, true, {}, "Trace=Appl\n", copy.Program());
    const std::string notes = agent.Run().Work("dataGen.notes");
    const auto generators = [&] { return ThreadCount(agent.Run().Process().Pid(), SCRIPT_THREAD); };
    const auto label = [&] { return agent.ButtonImage(DATAGEN_THREAD); };
    ASSERT_TRUE(agent.WaitForButtons(2)) << agent.Log();
    ASSERT_TRUE(agent.Await([&] { return ReadFileBytes(notes) == "started\n"; })) << agent.Log();
    EXPECT_EQ(generators(), 1u);
    // The generator started before the window took its first update.
    agent.MovePointerAway();
    const wxImage running = label();
    EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + "datagen-running.png"));

    agent.Click(DATAGEN_THREAD);
    EXPECT_TRUE(agent.AwaitLog(DATAGEN_SHUTDOWN)) << agent.Log();
    EXPECT_TRUE(agent.Await([&] { return generators() == 0; }));
    EXPECT_TRUE(agent.Await([&] { return LabelWidth(label()) > LabelWidth(running); }));
    EXPECT_TRUE(m_screen.SaveScreenshot(agent.Handle(), SCREENSHOTS + "datagen-stopped.png"));

    agent.Click(DATAGEN_THREAD);
    EXPECT_TRUE(agent.Await([&] { return ReadFileBytes(notes) == "started\nstarted\n"; })) << ReadFileBytes(notes);
    EXPECT_EQ(generators(), 1u);
    EXPECT_TRUE(agent.Await([&] { return SamePicture(label(), running); }));
    // Only the click stopped it so far; the exit stops it again.
    EXPECT_EQ(Occurrences(agent.Log(), DATAGEN_SHUTDOWN), 1u) << agent.Log();
    m_screen.RequestClose(agent.Handle());
    EXPECT_EQ(agent.WaitForExit(), 0);
    EXPECT_EQ(Occurrences(agent.Log(), DATAGEN_SHUTDOWN), 2u) << agent.Log();
}

} // namespace
} // namespace HvaTest
