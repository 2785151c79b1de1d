// The service gatherer and the unit files below it, against systemctl: on
// this machine, under a root of the test's own making, and with units the
// test adds in a private mount namespace. Where systemd is not PID 1 (as in
// containers) units read as stopped; where it is, their states are its own.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "GathererTestSupport.h"
#include "host/SecuritySummaries.h"
#include "host/ServiceGatherers.h"
#include "platform/Services.h"
#include "platform/SystemdUnits.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// Name of the environment variable that marks the rerun child. The detailed test reruns itself
// under unshare with this variable and checks it with IsRerun, so its bind mount and unit writes
// happen only in the child's private mount namespace.
const char PRIVATE_UNITS[] = "HVA_TEST_PRIVATE_UNITS";

// name -> state, from "systemctl [--root=...] list-unit-files --type=service".
std::map<std::string, std::string> ListUnitFiles(const std::string& root = std::string())
{
    std::vector<std::string> command = {"systemctl"};
    // --root is added only when a root is given, so the default call lists the unit files of this
    // machine.
    if (!root.empty())
        command.push_back("--root=" + root);
    command.insert(command.end(), {"list-unit-files", "--type=service", "--no-legend", "--no-pager"});
    std::string output;
    // EXPECT rather than ASSERT because the helper returns a value. A failing systemctl is
    // reported with its output, and whatever it printed is still parsed.
    EXPECT_EQ(RunProgram(command, output), 0) << output;
    std::map<std::string, std::string> units;
    std::istringstream lines(output);
    // Each line gives its first two whitespace-separated fields as name and state. A line with
    // fewer fields is skipped, and a repeated name keeps its last state.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, state;
        if (fields >> name >> state)
            units[name] = state;
    }
    return units;
}

// Maps a list-unit-files state to the start type the gatherer must report. "enabled" and
// "enabled-runtime" give "2", the masked forms give "4", and every other state gives "3". For
// example, "static" gives "3". The detailed test pairs "2" with "automatic", a static unit with
// "manual" and a masked one with "disabled".
std::string StartTypeOf(const std::string& state)
{
    if (state == "enabled" || state == "enabled-runtime")
        return "2";
    if (state == "masked" || state == "masked-runtime")
        return "4";
    return "3";
}


// Files and links of a unit tree: a target beginning with "->" makes a link.
void MakeTree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& items)
{
    for (const auto& item : items) {
        // The item's path is appended to the root as text, so each path must begin with '/'.
        const std::filesystem::path path = root + item.first;
        std::filesystem::create_directories(path.parent_path());
        // A "->" target is used verbatim after the arrow. A relative target such as
        // "../static.service", placed under multi-user.target.wants, resolves from the link's own
        // directory to the sibling unit file. create_symlink throws if the path already exists, so
        // each path may appear only once.
        if (item.second.compare(0, 2, "->") == 0)
            std::filesystem::create_symlink(item.second.substr(2), path);
        else
            WriteFileBytes(path.string(), item.second);
    }
}

// A unit with an [Install] section wanted by multi-user.target. systemd counts such a unit as
// installable, so whether it is enabled depends only on the links the test makes.
const char INSTALLED[] = "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n";

} // namespace

TEST(ServiceGatherers, NamesAndStartTypesAgreeWithSystemctl)
{
    const auto units = ListUnitFiles();
    ZorRpc::CHostMetaDataQueryResult result;
    // No options are passed, so each entry carries only the basic attributes checked below.
    ASSERT_TRUE(Gather(GetServices, {}, result));
    EXPECT_EQ(result.GetCommandVersion(), 3);
    std::set<std::string> expected;
    // Unit files that systemctl lists as "alias" are left out of the expected names. The
    // comparison is between sets, so order and repeated identifiers do not fail it.
    for (const auto& unit : units) {
        if (unit.second != "alias")
            expected.insert(unit.first);
    }
    const std::vector<std::string> identifiers = Identifiers(result);
    EXPECT_EQ(std::set<std::string>(identifiers.begin(), identifiers.end()), expected);
    // Read once. Without systemd as PID 1 every unit must read as not running.
    const bool systemd = ZorPlatform::SystemdIsRunning();
    for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas) {
        const std::string name(entry->GetIdentifier().utf8_str());
        SCOPED_TRACE(name);
        auto values = AttributeMap(entry);
        // at() throws for a name that systemctl did not list, which fails the test on that entry.
        EXPECT_EQ(values["startType"], StartTypeOf(units.at(name)));
        EXPECT_EQ(values["serviceType"], "16");
        EXPECT_FALSE(values["displayName"].empty());
        EXPECT_FALSE(values["serviceStartName"].empty());
        // binaryPathName must be present, though it may be empty.
        EXPECT_EQ(values.count("binaryPathName"), 1u);
        if (!systemd) {
            EXPECT_EQ(values["running"], "false");
        }
        // Six attributes without options.
        EXPECT_EQ(Attributes(entry).size(), 6u);
    }
}

// Where systemd runs the system, its units' states are its own.
TEST(ServiceGatherers, StatesAreSystemdsWhereItRunsTheSystem)
{
    if (!ZorPlatform::SystemdIsRunning())
        GTEST_SKIP() << "systemd is not PID 1 here";
    ZorRpc::CHostMetaDataQueryResult result;
    // "detailed" asks the gatherer for the fuller attributes, but only "running" is compared here.
    ASSERT_TRUE(Gather(GetServices, {wxS("detailed")}, result));
    for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas) {
        const std::string name(entry->GetIdentifier().utf8_str());
        // Template names (containing "@.") are skipped; only concrete units are compared with
        // systemctl show.
        if (name.find("@.") != std::string::npos)
            continue;
        std::string active;
        // With --value the output is the bare state plus a newline, hence the comparisons with
        // "inactive\n" and "failed\n". Any other ActiveState, such as activating or reloading,
        // must read as running.
        RunProgram({"systemctl", "show", "--property=ActiveState", "--value", name}, active);
        auto values = AttributeMap(entry);
        EXPECT_EQ(values["running"], active == "inactive\n" || active == "failed\n" ? "false" : "true") << name;
    }
}

// The enablement of units in every form systemctl knows, under a root whose
// tree the test made, read by both.
TEST(ServiceGatherers, EnablementAgreesWithSystemctlUnderARoot)
{
    CTempDir root;
    // The tree covers many unit forms: no [Install] section, wants links in /lib, /etc and /run,
    // an Also= unit, masks in /etc and /run, a unit that is itself a /dev/null link, an empty
    // file, templates with and without DefaultInstance, Alias= and a symlink alias, an /etc copy
    // hiding a /lib one, a link to a file outside the search paths, /usr/lib and /usr/local/lib
    // units, and a WantedBy continued over a comment line.
    MakeTree(root.Path(), {
        {"/lib/systemd/system/static.service", "[Service]\nExecStart=/bin/true\n"},
        {"/lib/systemd/system/multi-user.target.wants/static.service", "->../static.service"},
        {"/lib/systemd/system/wantedhere.service", INSTALLED},
        {"/lib/systemd/system/multi-user.target.wants/wantedhere.service", "->../wantedhere.service"},
        {"/lib/systemd/system/enabled.service", INSTALLED},
        {"/etc/systemd/system/multi-user.target.wants/enabled.service", "->/lib/systemd/system/enabled.service"},
        {"/lib/systemd/system/disabled.service", INSTALLED},
        {"/lib/systemd/system/also.service", "[Service]\nExecStart=/bin/true\n[Install]\nAlso=disabled.service\n"},
        {"/lib/systemd/system/masked.service", INSTALLED},
        {"/etc/systemd/system/masked.service", "->/dev/null"},
        {"/lib/systemd/system/nulled.service", "->/dev/null"},
        {"/lib/systemd/system/empty.service", ""},
        {"/lib/systemd/system/runtime.service", INSTALLED},
        {"/run/systemd/system/multi-user.target.wants/runtime.service", "->/lib/systemd/system/runtime.service"},
        {"/lib/systemd/system/runmasked.service", INSTALLED},
        {"/run/systemd/system/runmasked.service", "->/dev/null"},
        {"/lib/systemd/system/template@.service", "[Service]\nExecStart=/bin/echo %i\n[Install]\nWantedBy=multi-user.target\n"},
        {"/etc/systemd/system/multi-user.target.wants/template@one.service", "->/lib/systemd/system/template@.service"},
        {"/lib/systemd/system/default@.service",
         "[Service]\nExecStart=/bin/echo %i\n[Install]\nWantedBy=multi-user.target\nDefaultInstance=two\n"},
        {"/etc/systemd/system/multi-user.target.wants/default@two.service", "->/lib/systemd/system/default@.service"},
        {"/lib/systemd/system/aliased.service", "[Service]\nExecStart=/bin/true\n[Install]\nAlias=other-name.service\n"},
        {"/etc/systemd/system/other-name.service", "->/lib/systemd/system/aliased.service"},
        {"/lib/systemd/system/short.service", "->aliased.service"},
        {"/lib/systemd/system/overridden.service", "[Service]\nExecStart=/bin/true\n"},
        {"/etc/systemd/system/overridden.service", INSTALLED},
        {"/outside/linked.service", INSTALLED},
        {"/etc/systemd/system/linked.service", "->/outside/linked.service"},
        {"/usr/lib/systemd/system/usrlib.service", INSTALLED},
        {"/usr/local/lib/systemd/system/local.service", "[Service]\nExecStart=/bin/true\n"},
        {"/lib/systemd/system/continued.service",
         "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target \\\n  # a comment\n  other.target\n"},
    });
    // The expected states come from systemctl itself under the same root, so the test fixes no
    // state by hand.
    const auto expected = ListUnitFiles(root.Path());
    // The tree puts 20 distinct unit names into service directories. This bound keeps the
    // comparison from passing vacuously if systemctl ignored the root or listed almost nothing.
    ASSERT_GE(expected.size(), 20u);
    std::map<std::string, std::string> read;
    // The reader gets the same root, and each state is turned into systemctl's word, so the two
    // maps compare both names and state texts.
    for (const ZorPlatform::CServiceUnitFile& unit : ZorPlatform::CSystemdUnitFiles(root.Path()).ListServiceUnitFiles())
        read[unit.name] = ZorPlatform::UnitFileStateName(unit.state);
    EXPECT_EQ(read, expected);
}

TEST(ServiceGatherers, UnitFilesAreParsedAsSystemdReadsThem)
{
    ZorPlatform::CServiceUnitSettings settings;
    ZorPlatform::ParseUnitFile("# comment\n"
                               "[Unit]\n"
                               "Description = First  \n"
                               "Requires=a.service b.service\n"
                               "Requires=c.service\n"
                               "[Service]\n"
                               "ExecStart=/bin/one \\\n"
                               "   --flag\n"
                               "ExecStart=/bin/two\r\n"
                               "User=nobody\n"
                               "; Type=forking\n"
                               "Type=notify\n"
                               "Description=not in [Unit]\n"
                               "[Install]\n"
                               "Alias=x.service y.service\n"
                               "broken line\n"
                               "[Unterminated\n"
                               "Alias=ignored.service\n",
                               settings);
    // Spaces around '=' and at the end of the value are trimmed. The later Description is ignored
    // because it sits in [Service], not [Unit].
    EXPECT_EQ(settings.description, "First");
    // Requires is split on whitespace, and repeated assignments append: 2 + 1 gives three names.
    EXPECT_EQ(settings.requires, (std::vector<std::string>{"a.service", "b.service", "c.service"}));
    // A backslash-newline continuation becomes one space. "/bin/one " (1 space), the replaced
    // backslash (1) and "   --flag" (3) give the 5 spaces shown. The trailing \r of "/bin/two" is
    // dropped. ExecStart values are kept whole, one per assignment.
    EXPECT_EQ(settings.execStart, (std::vector<std::string>{"/bin/one     --flag", "/bin/two"}));
    EXPECT_EQ(settings.user, "nobody");
    // The line starting with ';' is a comment, so only Type=notify counts.
    EXPECT_EQ(settings.type, "notify");
    // "broken line" has no '=' and is skipped. After "[Unterminated" the following assignments no
    // longer count as [Install], so "ignored.service" is not added.
    EXPECT_EQ(settings.aliases, (std::vector<std::string>{"x.service", "y.service"}));
    // A later file: empty assignments empty the lists.
    ZorPlatform::ParseUnitFile("[Service]\nExecStart=\nExecStart=/bin/three\n[Unit]\nRequires=\n", settings);
    EXPECT_EQ(settings.execStart, (std::vector<std::string>{"/bin/three"}));
    EXPECT_TRUE(settings.requires.empty());

    const struct {
        const char* text;
        bool valid;
        unsigned long long milliseconds;
    } spans[] = {
        {"90", true, 90000},      {"1min 30s", true, 90000}, {"100ms", true, 100},    {"2h", true, 7200000},
        {"0", true, 0},           {"1.5s", true, 1500},      {"5us", true, 0},        {"infinity", true, UINT64_MAX},
        {"", false, 0},           {"s", false, 0},           {"5 parsecs", false, 0}, {"-1", false, 0},
    };
    for (const auto& span : spans) {
        unsigned long long milliseconds = 0;
        EXPECT_EQ(ZorPlatform::ParseTimeSpanMillis(span.text, milliseconds), span.valid) << span.text;
        // The output value is checked only for accepted texts.
        if (span.valid) {
            EXPECT_EQ(milliseconds, span.milliseconds) << span.text;
        }
    }
    // The text ends in two continuation lines. Each prefix, cut at every byte including inside a
    // continuation, is parsed; the loop checks only that parsing returns.
    const std::string text = "[Service]\nExecStart=/bin/x \\\n\\\n[Install]\nAlias=a\n";
    for (size_t cut = 0; cut < text.size(); ++cut) {
        ZorPlatform::CServiceUnitSettings partial;
        ZorPlatform::ParseUnitFile(text.substr(0, cut), partial);
    }
}

// Units the test adds to /etc/systemd/system in a private mount namespace,
// with "detailed": the friendly texts, failure actions and the unit file's
// security.
TEST(ServiceGatherers, DetailedAddsFriendlyTextsFailureActionsAndSecurity)
{
    // The parent process reruns only this test under unshare with private propagation and returns.
    // The body below runs in the child, so the mount never reaches the host's namespace.
    if (!IsRerun(PRIVATE_UNITS)) {
        RerunCurrentTest({"unshare", "--mount", "--propagation", "private"}, PRIVATE_UNITS);
        return;
    }
    CTempDir scratch;
    const std::string units = scratch.File("system");
    std::string output;
    // The live units are copied first, so the bind mount adds test units instead of hiding the
    // existing ones.
    ASSERT_EQ(RunProgram({"cp", "-a", "/etc/systemd/system", units}, output), 0) << output;
    // From here on, writes to /etc/systemd/system land in the scratch copy.
    ASSERT_EQ(mount(units.c_str(), "/etc/systemd/system", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    MakeTree("/etc/systemd/system",
             {
                 {"/hvatest.service", "[Unit]\nDescription=Halvane test service\nRequires=a.service b.service\n"
                                      "StartLimitIntervalSec=1min\nFailureAction=reboot\n"
                                      "[Service]\nExecStart=/bin/sleep 1\nExecStart=/bin/true\nUser=nobody\n"
                                      "Restart=on-failure\nRestartSec=5s\n"
                                      "[Install]\nWantedBy=multi-user.target\n"},
                 {"/multi-user.target.wants/hvatest.service", "->/etc/systemd/system/hvatest.service"},
                 {"/hvatest.service.d/10-more.conf", "[Unit]\nRequires=c.service\n"},
                 {"/hvastatic.service", "[Service]\nExecStart=/bin/true\n"},
                 {"/hvamasked.service", "->/dev/null"},
                 {"/hvadangling.service", "->/nowhere/hvadangling.service"},
             });
    // Mode and owner (uid 65534, gid 0) are set so the expected owner and group values end in
    // those ids, as in the "S-1-22-1-" plus uid form that the records test expects.
    ASSERT_EQ(chmod("/etc/systemd/system/hvatest.service", 0640), 0);
    ASSERT_EQ(chown("/etc/systemd/system/hvatest.service", 65534, 0), 0);
    const auto listed = ListUnitFiles();
    // Confirms that systemctl sees the wants link before the gatherer's view is checked.
    EXPECT_EQ(listed.at("hvatest.service"), "enabled");

    // Capture starts before gathering, so every error logged during the query is counted.
    CLogCapture log;
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetServices, {wxS("detailed")}, result));
    auto test = AttributeMap(Entry(result, "hvatest.service"));
    wxString owner, ownerName, group, groupName, permissions;
    // Names and permission text depend on this machine's user database, so they are read here and
    // used as the expected values.
    ASSERT_TRUE(GetFileSecurityInfo(wxS("/etc/systemd/system/hvatest.service"), owner, ownerName, group, groupName,
                                    permissions));
    // binaryPathName joins the ExecStart lines with "; ". dependsOn joins Requires from the unit
    // and its drop-in. firstFailure is RestartSec in ms (5s gives 5000) with Restart.
    // secondFailure carries FailureAction. resetFailCountAfter is StartLimitIntervalSec in seconds
    // (1min gives 60).
    const std::map<std::string, std::string> expected = {
        {"binaryPathName", "/bin/sleep 1; /bin/true"},
        {"dependsOn", "a.service,b.service,c.service"},
        {"description", "Halvane test service"},
        {"displayName", "Halvane test service"},
        {"firstFailure", "5000,Restart"},
        {"group", "S-1-22-2-0"},
        {"groupFriendly", std::string(groupName.utf8_str())},
        {"owner", "S-1-22-1-65534"},
        {"ownerFriendly", std::string(ownerName.utf8_str())},
        {"permissions", std::string(permissions.utf8_str())},
        {"processId", "0"},
        {"resetFailCountAfter", "60"},
        {"running", "false"},
        {"secondFailure", "0,Reboot"},
        {"serviceStartName", "nobody"},
        {"serviceType", "16"},
        {"startType", "2"},
        {"startTypeFriendly", "automatic"},
        {"state", "1"},
        {"stateFriendly", "stopped"},
    };
    // The whole map is compared only without systemd, since otherwise running, state and processId
    // are systemd's own.
    if (!ZorPlatform::SystemdIsRunning()) {
        EXPECT_EQ(test, expected);
    }
    EXPECT_FALSE(permissions.empty());
    auto plain = AttributeMap(Entry(result, "hvastatic.service"));
    EXPECT_EQ(plain["startTypeFriendly"], "manual");
    // Without User= the start name is root, and without Description the display name is the unit
    // name.
    EXPECT_EQ(plain["serviceStartName"], "root");
    EXPECT_EQ(plain["displayName"], "hvastatic.service");
    // Without StartLimitIntervalSec the value 10 is reported.
    EXPECT_EQ(plain["resetFailCountAfter"], "10");
    // No Restart and no Requires means neither attribute is written.
    EXPECT_EQ(plain.count("firstFailure") + plain.count("dependsOn"), 0u);
    EXPECT_EQ(AttributeMap(Entry(result, "hvamasked.service"))["startTypeFriendly"], "disabled");
    EXPECT_EQ(log.Count(wxS("Error")), log.Count(wxS("Error opening service hvadangling.service")));

    // A service whose unit file cannot be read keeps its first attributes.
    auto dangling = AttributeMap(Entry(result, "hvadangling.service"));
    EXPECT_EQ(dangling, (std::map<std::string, std::string>{{"displayName", "hvadangling.service"},
                                                            {"processId", "0"},
                                                            {"running", "false"},
                                                            {"state", "1"},
                                                            {"stateFriendly", "stopped"}}));
    EXPECT_TRUE(log.Contains(wxS("Error opening service hvadangling.service")));
}

// A service that only the platform's service records know: its recorded
// state and process, and its recorded start type.
TEST(ServiceGatherers, ServiceRecordsCountWithTheirRecordedState)
{
    ZorPlatform::SERVICE_STATUS running;
    running.dwCurrentState = ZorPlatform::SERVICE_RUNNING;
    // The recorded status sets only the current state. The expected processId is still this test's
    // own pid.
    ASSERT_EQ(ZorPlatform::SetServiceStatus("hva-recorded", running), ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(ZorPlatform::SetServiceStatus("hva-configured", running), ZorPlatform::ERROR_SUCCESS);
    // Only hva-configured gets a configuration, so only it has a start type, a binary path and an
    // owner.
    ASSERT_EQ(ZorPlatform::CreateService("hva-configured", ZorPlatform::SERVICE_AUTO_START), ZorPlatform::ERROR_SUCCESS);
    ZorPlatform::SERVICE_STATUS starting;
    starting.dwCurrentState = ZorPlatform::SERVICE_START_PENDING;
    ASSERT_EQ(ZorPlatform::SetServiceStatus("hva-starting", starting), ZorPlatform::ERROR_SUCCESS);

    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetServices, {wxS("detailed")}, result));
    auto recorded = AttributeMap(Entry(result, "hva-recorded"));
    // Without a configuration only the first attributes.
    EXPECT_EQ(recorded, (std::map<std::string, std::string>{{"displayName", "hva-recorded"},
                                                            {"processId", std::to_string(getpid())},
                                                            {"running", "true"},
                                                            {"state", "4"},
                                                            {"stateFriendly", "running"}}));
    auto configured = AttributeMap(Entry(result, "hva-configured"));
    // SERVICE_AUTO_START reads as "2", the same start type as an enabled unit.
    EXPECT_EQ(configured["startType"], "2");
    EXPECT_EQ(configured["binaryPathName"], "");
    // The owner is the current uid in the same "S-1-22-1-" form used for unit files.
    EXPECT_EQ(configured["owner"], "S-1-22-1-" + std::to_string(getuid()));
    auto pending = AttributeMap(Entry(result, "hva-starting"));
    // A start-pending state counts as running, with its own friendly text.
    EXPECT_EQ(pending["running"], "true");
    EXPECT_EQ(pending["stateFriendly"], "starting");
}

TEST(ServiceGatherers, SystemctlShowBlocksGiveStatesAndProcesses)
{
    // Blocks are separated by blank lines, and fields may come in any order (b's MainPID precedes
    // its Id). A non-numeric or missing MainPID gives 0. The last block has no Id and is dropped.
    const auto states = ZorPlatform::ParseSystemctlShow("Id=a.service\nActiveState=active\nMainPID=42\n\n"
                                                        "MainPID=0\nId=b.service\nActiveState=inactive\n\n"
                                                        "Id=c.service\nActiveState=activating\nMainPID=x\n\n"
                                                        "Id=d.service\nActiveState=deactivating\n\n"
                                                        "Id=e.service\nActiveState=reloading\n\n"
                                                        "Id=f.service\nActiveState=failed\n\n"
                                                        "ActiveState=active\nMainPID=7\n");
    // ActiveState maps to active 4, inactive 1, activating 2, deactivating 3, reloading 4 and
    // failed 1; the second value is the main process.
    const std::map<std::string, std::pair<ZorPlatform::DWORD, ZorPlatform::DWORD>> expected = {
        {"a.service", {4, 42}}, {"b.service", {1, 0}}, {"c.service", {2, 0}},
        {"d.service", {3, 0}},  {"e.service", {4, 0}}, {"f.service", {1, 0}},
    };
    std::map<std::string, std::pair<ZorPlatform::DWORD, ZorPlatform::DWORD>> read;
    for (const auto& state : states)
        read[state.first] = {state.second.dwCurrentState, state.second.dwProcessId};
    EXPECT_EQ(read, expected);
}
