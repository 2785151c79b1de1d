// Diagnostic packages of hv_agent itself: asked for by the test manager or by
// curl as the local utility, fetched with curl, checked with unzip, zipinfo
// and openssl (which opens the encrypted entries with the test's recipient
// key); the start-up's crash check and the sweep of stale packages.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "AgentProcessSupport.h"
#include "SessionTestSupport.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "rpc/base/Helpers.h"
#include "support/RuleFileCipher.h"
#include "support/SimulatedDriver.h"
#include "support/TestManager.h"

namespace {

using HvaTest::CAgentRun;
using HvaTest::CSimulatedDriver;
using HvaTest::CTestManager;
using HvaTest::ReadFileBytes;
using HvaTest::RunProgram;
using HvaTest::WriteFileBytes;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One request asking for a CreateDiagnostic package of the comma-separated item codes, with each
// file capped at sizeLimit uncompressed bytes. Both values go into the attributes without
// escaping.
std::string Batch(const std::string& items, long long sizeLimit)
{
    return "<Message count=\"1\"><Request cmd=\"CreateDiagnostic\"><CreateDiagnostic maximumUncompressedFileSize=\"" +
           std::to_string(sizeLimit) + "\" items=\"" + items + "\"/></Request></Message>";
}

// Base64 of the text, used to embed rule and decoder documents in attributes.
std::string Base64(const std::string& text) { return std::string(ZorRpc::toBase64StringASCII(text, false)); }

std::string TokenOf(const std::string& answer)
{
    // The digits of the first token attribute in the answer; an empty result means the answer had
    // no token.
    std::smatch match;
    return std::regex_search(answer, match, std::regex("token=\"([0-9]+)\"")) ? match[1].str() : std::string();
}

// Sets the file's modification time as touch -d reads it.
void Touch(const std::string& path, const std::string& when)
{
    std::string output;
    ASSERT_EQ(0, RunProgram({"touch", "-d", when, path}, output)) << output;
}

// Names the file as the system's crash dump (0 disables it again).
void SetSystemCrashDump(ZorPlatform::DWORD enabled, const std::string& file)
{
    // Writes both values into the registry's crash control key; if either write fails, the calling
    // test stops.
    ZorPlatform::CRegistryKey key;
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\CrashControl",
                         ZorPlatform::KEY_ALL_ACCESS),
              ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"CrashDumpEnabled", ZorPlatform::REG_DWORD, ZorPlatform::RegDwordData(enabled)),
              ZorPlatform::ERROR_SUCCESS);
    const std::u16string path(file.begin(), file.end());
    ASSERT_EQ(key.SetValue(u"DumpFile", ZorPlatform::REG_SZ, ZorPlatform::RegStringData(path)),
              ZorPlatform::ERROR_SUCCESS);
}

// A trailing newline adds no empty last line, because getline stops at the end of the stream.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The recipient of the test's packages: a certificate and its key, named to
// the agent by its settings file.
class DiagnosticPackage : public testing::Test {
protected:
    // Makes a self-signed RSA certificate and key, valid for two days, in the tools folder for
    // each test. The agent encrypts to the certificate and Decrypt opens the result with the key.
    DiagnosticPackage()
    {
        std::string output;
        EXPECT_EQ(0, RunProgram({"openssl", "req", "-x509", "-sha256", "-days", "2", "-nodes", "-newkey", "rsa:2048",
                                 "-subj", "/CN=diagnostic recipient", "-keyout", m_tools.File("recipient.key"), "-out",
                                 m_tools.File("recipient.pem")},
                                output))
            << output;
    }

    std::string Settings(const std::string& more = std::string()) const
    {
        // Names the recipient certificate and turns on the Diag and Appl trace; tests that need
        // more settings append them.
        return "DiagnosticRecipient=" + m_tools.File("recipient.pem") + "\nTrace=Diag Appl\n" + more;
    }

    // Waits until the package is served and keeps it as package.zip.
    std::string Fetch(CAgentRun& agent, const std::string& token)
    {
        std::string body;
        int status = 0;
        // 503 means the package is still being built. Any other status ends the wait, and the body
        // is written out after 200 has been checked.
        EXPECT_TRUE(agent.WaitFor("the package of token " + token + " to be finished", [&] {
            status = agent.Local("GetDiagnostic?token=" + token, body);
            return status != 503;
        }));
        EXPECT_EQ(200, status) << body;
        const std::string package = m_tools.File("package.zip");
        WriteFileBytes(package, body);
        return package;
    }

    std::vector<std::string> EntryNames(const std::string& package)
    {
        std::string output;
        // -Z1 lists only the entry names, one per line, in the order they are stored, which the
        // order checks rely on.
        EXPECT_EQ(0, RunProgram({"unzip", "-Z1", package}, output)) << output;
        return Lines(output);
    }

    // The plain content of an extracted ".p7" entry.
    std::string Decrypt(const std::string& file)
    {
        const std::string plain = m_tools.File("plain");
        std::string output;
        // Opens the DER enveloped data with the recipient's certificate and key; on failure the
        // message names the file.
        EXPECT_EQ(0, RunProgram({"openssl", "cms", "-decrypt", "-inform", "DER", "-binary", "-in", file, "-recip",
                                 m_tools.File("recipient.pem"), "-inkey", m_tools.File("recipient.key"), "-out", plain},
                                output))
            << file << ": " << output;
        return ReadFileBytes(plain);
    }

    // The temporary folder for the certificate, key, fetched package and extracted files of one
    // test.
    HvaTest::CTempDir m_tools;
};

// The agent off test mode on the simulated driver, through a wrapper around
// hvc that keeps the rule file it compiles.
TEST_F(DiagnosticPackage, AManagersPackageHoldsItsPartsInOrderAndNoSecretInTheClear)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    const std::string agentProgram = HvaTest::CAgentProcess::AgentProgram();
    // hvc is taken to sit next to the agent program. The wrapper copies its second argument, the
    // rule file, to the tools folder and then runs hvc with the same arguments.
    const std::string hvc = agentProgram.substr(0, agentProgram.rfind('/')) + "/hvc";
    const std::string wrapper = m_tools.File("hvc-wrapper");
    WriteFileBytes(wrapper, "#!/bin/sh\ncp \"$2\" '" + m_tools.File("rules") + "'\nexec '" + hvc + "' \"$@\"\n");
    chmod(wrapper.c_str(), 0700);
    // The add-on logs are written out of name order, and other.log is not one of them, so the
    // package must sort them and leave other.log out.
    std::filesystem::create_directories(ZorPlatform::PlatformPath("windows"));
    WriteFileBytes(ZorPlatform::PlatformPath("windows/zelk_b.log"), "second add-on log\n");
    WriteFileBytes(ZorPlatform::PlatformPath("windows/zelk_a.log"), "first add-on log\n");
    WriteFileBytes(ZorPlatform::PlatformPath("windows/other.log"), "not the add-on's\n");
    const std::string dump = m_tools.File("agent.core");
    // The dump's marker text must never appear in the extracted package in the clear.
    WriteFileBytes(dump, "memory of a crashed agent: secret pass phrase");
    // The current event log and capture file, which the driver's records would start.
    const std::string logs = ZorPlatform::PlatformPath("windows/system32/Logfiles/hv_agent");
    std::filesystem::create_directories(logs);
    WriteFileBytes(logs + "/hva_mpnp", "an event line\r\n");
    WriteFileBytes(logs + "/hva_pcap", std::string("\xD4\xC3\xB2\xA1", 4));

    // The system crashed two hours ago: the start records its dump.
    Touch(dump, "2 hours ago");
    // Enables the system crash dump for the start-up check; it is disabled again as soon as the
    // crash record names the dump.
    SetSystemCrashDump(1, dump);
    CAgentRun agent(false, {"-c", wrapper}, Settings());
    ASSERT_TRUE(agent.WaitUntilListening());
    ASSERT_TRUE(agent.WaitFor("diag/lastCrash.ini to name the dump",
                              [&] { return Has(ReadFileBytes(agent.Work("diag/lastCrash.ini")), dump); }));
    SetSystemCrashDump(0, dump);

    CTestManager manager;
    // The first queued request sets a configuration with one packet filter, one log-inspection
    // rule and one decoder. Their markers are looked for in the package later, and the filter's
    // name must not appear there in the clear.
    manager.QueueRequest("cmd", CTestManager::SetSecurityConfigurationMessage(
                                    "<SecurityConfiguration><AgentConfiguration heartbeat=\"0\"/>"
                                    "<PacketFilters><PacketFilter id=\"5\" name=\"allow web\" filterAction=\"1\">"
                                    "<SourceInfo/><DestInfo ports=\"80\" portType=\"1\"/><Flags/></PacketFilter>"
                                    "</PacketFilters><LogInspectionRules><LogInspectionRule id=\"7\" name=\"watch\" "
                                    "identifier=\"\" ruleIDs=\"100\" files=\"\" rules=\"" +
                                    Base64("<group name=\"diag,\"><rule id=\"100\" level=\"3\">"
                                           "<match>diagnostic marker</match></rule></group>") +
                                    "\"/></LogInspectionRules><LogInspectionDecoders><LogInspectionDecoder id=\"3\" "
                                    "decoders=\"" + Base64("<decoder name=\"diagd\"><prematch>^diagd</prematch></decoder>") +
                                    "\"/></LogInspectionDecoders></SecurityConfiguration>"));
    manager.QueueRequest("cmd", Batch("DUMP,drvr,PCAP,logs,PROC,ZELK,NONE", 100 * 1000 * 1000));
    std::string body;
    // Activation points the agent at the test manager's port, so the agent contacts the manager,
    // which answers with the queued requests.
    ASSERT_EQ(200, agent.Local("ActivateAgent?host=127.0.0.1&port=" + std::to_string(manager.Port()), body)) << body;
    ASSERT_TRUE(agent.WaitForContacts(manager, 1));
    const std::vector<CTestManager::CContact> contacts = manager.Contacts();
    // The first contact must have four exchanges; the fourth carries the answer to the diagnostic
    // request and its token.
    ASSERT_EQ(4u, contacts[0].exchanges.size());
    const std::string token = TokenOf(contacts[0].exchanges[3].body);
    ASSERT_FALSE(token.empty()) << contacts[0].exchanges[3].body;

    const std::string package = Fetch(agent, token);
    std::string output;
    EXPECT_EQ(0, RunProgram({"unzip", "-t", package}, output)) << output;
    const std::vector<std::string> names = EntryNames(package);
    // Nineteen entries: eight fixed ones in a set order, then eleven more from the requested
    // items.
    ASSERT_EQ(names.size(), 19u) << output;
    const std::vector<std::string> fixed = {
        "Agent/hv_agent.ini", "Agent/hv_agent.db", "Agent/hv_agent.config.p7", "Agent/config.p7",
        "Agent/LogInspection/LAconf.xml", "Agent/LogInspection/LAdecoders.xml", "Agent/LogInspection/LArules.xml",
        "Agent/config.bin.p7"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8), fixed);
    const std::vector<std::string> rest = {
        "Agent/hva_mpnp", "Agent/hva_pcap", "Agent/RunningProcesses.xml", "Agent/ZELK/zelk_a.log", "Agent/ZELK/zelk_b.log", "Agent/CrashDump/agent.core.p7",
        "Agent/hva_stats.txt", "Agent/hva_variables.txt", "Agent/hva_conn_states.txt", "Agent/hva_blacklist.txt",
        "Agent/hva_tcp_conn.txt"};
    EXPECT_EQ(std::vector<std::string>(names.begin() + 8, names.end()), rest);

    const std::string out = m_tools.File("out");
    ASSERT_EQ(0, RunProgram({"unzip", "-q", "-o", "-d", out, package}, output)) << output;
    // config.p7 must hold the rule text that hvc compiled, deciphered from the copy the wrapper
    // kept.
    EXPECT_EQ(Decrypt(out + "/Agent/config.p7"), HvaTest::DecipherRuleText(ReadFileBytes(m_tools.File("rules"))));
    // Each encrypted entry must decrypt to exactly the bytes of its source file.
    EXPECT_EQ(Decrypt(out + "/Agent/hv_agent.config.p7"), ReadFileBytes(agent.Work("hv_agent.config")));
    EXPECT_EQ(Decrypt(out + "/Agent/config.bin.p7"), ReadFileBytes(agent.Work("config.bin")));
    EXPECT_EQ(Decrypt(out + "/Agent/CrashDump/agent.core.p7"), ReadFileBytes(dump));
    EXPECT_EQ(ReadFileBytes(out + "/Agent/ZELK/zelk_a.log"), "first add-on log\n");
    EXPECT_TRUE(Has(ReadFileBytes(out + "/Agent/LogInspection/LArules.xml"), "diagnostic marker"));
    EXPECT_TRUE(Has(ReadFileBytes(out + "/Agent/LogInspection/LAdecoders.xml"), "diagd"));
    // The engine files were temporary.
    EXPECT_FALSE(std::filesystem::exists(agent.Work("diag/LArules.xml")));
    EXPECT_TRUE(Has(ReadFileBytes(out + "/Agent/hv_agent.ini"), "DiagnosticRecipient=")) << names[0];
    const std::string stats = ReadFileBytes(out + "/Agent/hva_stats.txt");
    EXPECT_TRUE(Has(stats, "stats (1x166)\n  payload: pkt_filtered: ")) << stats;
    EXPECT_TRUE(Has(stats, "  core: pkt_parse_error: ")) << stats;
    EXPECT_TRUE(Has(ReadFileBytes(out + "/Agent/RunningProcesses.xml"), "hv_agent"));

    // Nothing that leaves the host holds a key or the dump's memory in the clear.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        const std::string content = ReadFileBytes(entry.path().string());
        EXPECT_FALSE(Has(content, "PRIVATE KEY")) << entry.path();
        EXPECT_FALSE(Has(content, "secret pass phrase")) << entry.path();
        EXPECT_FALSE(Has(content, "allow web")) << entry.path();
    }
    // Every dump went out whole: the record forgets them.
    EXPECT_FALSE(Has(ReadFileBytes(agent.Work("diag/lastCrash.ini")), dump));
    // A package is served once.
    EXPECT_EQ(404, agent.Local("GetDiagnostic?token=" + token, body));

    // SIGTERM must end the agent with exit code 0.
    ASSERT_TRUE(agent.Process().Signal(SIGTERM));
    EXPECT_EQ(0, agent.Process().Wait());
}

TEST_F(DiagnosticPackage, ASizeLimitOfZeroLeavesContentOutAndKeepsTheCrashRecord)
{
    CAgentRun agent(true, {}, Settings());
    ASSERT_TRUE(agent.WaitUntilListening());
    const std::string dump = m_tools.File("agent.core");
    WriteFileBytes(dump, "dump bytes");
    std::filesystem::create_directories(agent.Work("diag"));
    // A crash record written in the agent's format, naming the dump as file 0 under [Files].
    const std::string record = "time=1700000000\n[Files]\n0=" + dump + "\n";
    WriteFileBytes(agent.Work("diag/lastCrash.ini"), record);

    std::string answer;
    // With a limit of 0, every non-empty file is too large, yet each keeps an entry.
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("DUMP", 0)));
    const std::string token = TokenOf(answer);
    ASSERT_FALSE(token.empty()) << answer;
    const std::string package = Fetch(agent, token);
    std::string output;
    EXPECT_EQ(0, RunProgram({"unzip", "-t", package}, output)) << output;
    const std::vector<std::string> names = EntryNames(package);
    EXPECT_EQ(names.back(), "Agent/CrashDump/agent.core.p7");
    ASSERT_EQ(0, RunProgram({"zipinfo", "-v", package}, output));
    // Each entry of a non-empty file says why its content is missing.
    size_t omitted = 0;
    // Counts the "Content too large" notes in zipinfo's listing; one per entry means every entry,
    // the dump included, was cut.
    for (size_t at = output.find("Content too large"); at != std::string::npos;
         at = output.find("Content too large", at + 1))
        ++omitted;
    EXPECT_EQ(omitted, names.size()) << output;
    // A cut entry holds a text that names the entry, its size and its local path.
    ASSERT_EQ(0, RunProgram({"unzip", "-p", package, "Agent/hv_agent.db"}, output));
    EXPECT_TRUE(Has(output, "File 'Agent/hv_agent.db' is too large (")) << output;
    EXPECT_TRUE(Has(output, "It has been omitted from the report.\nLocal path: " + agent.Work("hv_agent.db") + "\n"))
        << output;
    // The dump did not ship: the next package with dumps tries again.
    EXPECT_EQ(ReadFileBytes(agent.Work("diag/lastCrash.ini")), record);
}

TEST_F(DiagnosticPackage, AnUnfinishedPackageOfTheSameTokenRefusesTheNext)
{
    CAgentRun agent(true, {}, Settings());
    ASSERT_TRUE(agent.WaitUntilListening());
    std::filesystem::create_directories(agent.Work("diag"));
    // Left-overs for every token of the next minutes.
    const long long now = time(nullptr);
    // Covers each second from the current time for 120 s, so a token taken from the clock while
    // the test runs finds its .tmp file already there.
    for (long long token = now; token < now + 120; ++token)
        WriteFileBytes(agent.Work("diag/" + std::to_string(token) + ".tmp"), "left over");
    std::string answer;
    // An empty item list with limit 0; the request must still fail with code 500 and name the
    // existing file.
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("", 0)));
    EXPECT_TRUE(Has(answer, "code=\"500\"")) << answer;
    EXPECT_TRUE(std::regex_search(answer, std::regex("File &apos;" + agent.Work("diag/") + "[0-9]+\\.tmp&apos; exists")))
        << answer;
    // The left-over stays what it was: it is no package.
    for (const auto& entry : std::filesystem::directory_iterator(agent.Work("diag")))
        EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
}

TEST_F(DiagnosticPackage, StalePackagesAreSweptAndOtherFilesStay)
{
    HvaTest::CTempDir work;
    std::filesystem::create_directories(work.File("diag"));
    // The .zip and the upper-case .TMP are aged five hours and must go. The log is no package, and
    // the .zip only three hours old is too young, so both stay; the age limit therefore lies
    // between three and five hours.
    for (const char* name : {"1700000000.zip", "1700000001.TMP", "hv_agent.log", "1700000002.zip"})
        WriteFileBytes(work.File(std::string("diag/") + name), "old");
    for (const char* name : {"1700000000.zip", "1700000001.TMP", "hv_agent.log"})
        Touch(work.File(std::string("diag/") + name), "5 hours ago");
    Touch(work.File("diag/1700000002.zip"), "3 hours ago");
    const std::uint16_t port = HvaTest::FreePort();
    // No request is sent: the sweep must happen on the agent's start alone.
    HvaTest::CAgentProcess agent({"-t", "--workdir", work.Path(), "--port", std::to_string(port)});
    for (const char* stale : {"diag/1700000000.zip", "diag/1700000001.TMP"})
        ASSERT_TRUE(agent.WaitFor(std::string(stale) + " to be swept",
                                  [&] { return !std::filesystem::exists(work.File(stale)); }));
    EXPECT_TRUE(std::filesystem::exists(work.File("diag/hv_agent.log")));
    EXPECT_TRUE(std::filesystem::exists(work.File("diag/1700000002.zip")));
    ASSERT_TRUE(agent.Signal(SIGTERM));
    EXPECT_EQ(0, agent.Wait());
}

// The set-up logs: the package manager's log and the installer's, under
// "Windows", before the add-on's logs.
TEST_F(DiagnosticPackage, TheSetupLogsPrecedeTheAddOnLogs)
{
    std::filesystem::create_directories(ZorPlatform::PlatformPath("windows"));
    WriteFileBytes(ZorPlatform::PlatformPath("windows/zelk_c.log"), "add-on\n");
    CAgentRun agent(true, {}, Settings());
    ASSERT_TRUE(agent.WaitUntilListening());
    std::string answer;
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("ZELK,SAPI", 100 * 1000 * 1000)));
    const std::vector<std::string> names = EntryNames(Fetch(agent, TokenOf(answer)));
    // Iterator to the first entry whose name contains part, or end(). Iterators into one vector
    // compare by position, so EXPECT_LT checks the order.
    const auto first = [&](const std::string& part) {
        return std::find_if(names.begin(), names.end(), [&](const std::string& name) { return Has(name, part); });
    };
    ASSERT_NE(first("Agent/ZELK/zelk_c.log"), names.end());
    // dpkg.log is packed only where the host has one; without it, first would return end() and the
    // order check would mean nothing.
    if (std::filesystem::exists("/var/log/dpkg.log")) {
        EXPECT_LT(first("Agent/Windows/dpkg.log"), first("Agent/ZELK/"));
    }
}

// The system report comes from lshw, read whole through its pipe.
TEST_F(DiagnosticPackage, TheSystemReportIsLshwsWholeXml)
{
    CAgentRun agent(true, {}, Settings());
    ASSERT_TRUE(agent.WaitUntilListening());
    std::string answer;
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("SYSI", 100 * 1000 * 1000)));
    const std::string package = Fetch(agent, TokenOf(answer));
    EXPECT_EQ(EntryNames(package).back(), "Agent/Windows/lshw.xml");
    std::string report;
    ASSERT_EQ(0, RunProgram({"unzip", "-p", package, "Agent/Windows/lshw.xml"}, report));
    // The report must open with an XML declaration and end with the closing node tag and its
    // newline, so the pipe was read to the end.
    EXPECT_EQ(report.rfind("<?xml ", 0), 0u) << report;
    EXPECT_EQ(report.substr(report.size() - 8), "</node>\n") << report;
}

// A report program that never writes ends the part after the wait, which
// the settings file shortens; the package is finished all the same.
TEST_F(DiagnosticPackage, ASilentReportProgramEndsThePartAfterTheWait)
{
    HvaTest::CTempDir programs;
    // A script named lshw that only sleeps for 600 s, placed first on PATH.
    WriteFileBytes(programs.File("lshw"), "#!/bin/sh\nexec sleep 600\n");
    chmod(programs.File("lshw").c_str(), 0700);
    const std::string path = getenv("PATH");
    setenv("PATH", (programs.Path() + ":" + path).c_str(), 1);
    CAgentRun agent(true, {}, Settings("SystemReportWait=20\n"));
    // PATH is restored as soon as the agent has started with the script ahead of the system's
    // lshw.
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(agent.WaitUntilListening());
    std::string answer;
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("SYSI", 100 * 1000 * 1000)));
    const std::string token = TokenOf(answer);
    // While it waits, the package is not served and no second one starts.
    std::string body;
    // While the report program runs, GetDiagnostic answers 503 with a reason in its status line,
    // and a new CreateDiagnostic is refused with code 503 naming the running token.
    EXPECT_EQ(503, agent.Local("GetDiagnostic?token=" + token, body));
    EXPECT_TRUE(Has(agent.Headers(), "Service Unavailable - diagnostic report still in progress"))
        << agent.Headers();
    ASSERT_EQ(200, agent.Local("cmd", answer, "Content-Type: text/xml", Batch("", 0)));
    EXPECT_TRUE(Has(answer, "code=\"503\" message=\"Diagnostic generation in progress for token " + token))
        << answer;
    const std::string package = Fetch(agent, token);
    std::string output;
    EXPECT_EQ(0, RunProgram({"unzip", "-t", package}, output)) << output;
    // The report part was dropped after the wait, so no entry under Windows/ is in the package.
    for (const std::string& name : EntryNames(package))
        EXPECT_FALSE(Has(name, "Windows/")) << name;
}

// The crash check of a start off test mode: the agent's own dump file, aged
// with touch.
class CrashCheck : public DiagnosticPackage {
protected:
    // Starts the agent on the work folder, waits until its main loop runs and
    // stops it; its output.
    std::string RunOnce()
    {
        // Runs with --debug on the work folder and a free port. The main loop's log line shows
        // that start-up has finished before SIGTERM is sent.
        HvaTest::CAgentProcess agent({"--debug", "--workdir", m_work.Path(), "--port",
                                      std::to_string(HvaTest::FreePort())});
        EXPECT_TRUE(agent.WaitFor("its main loop to run", [&] { return Has(agent.Output(), "MainLoop() - running"); }));
        EXPECT_TRUE(agent.Signal(SIGTERM));
        EXPECT_EQ(0, agent.Wait());
        return agent.Output();
    }
    size_t CrashEvents()
    {
        size_t count = 0;
        // Counts the stored events whose code is 3700; the tests expect one after a recent
        // recorded crash and none otherwise.
        for (int code : HvaTest::StoredEventCodes(m_work.File("hv_agent.db")))
            count += code == 3700 ? 1 : 0;
        return count;
    }
    // The agent's own dump file in the work folder's diag directory.
    std::string Dump() const { return m_work.File("diag/hv_agent.mdmp"); }

    // The simulated driver lives as long as the fixture, across every RunOnce.
    CSimulatedDriver m_driver;
    HvaTest::CTempDir m_work;
};

TEST_F(CrashCheck, ARecentCrashIsReportedOnceAndAnOldOneIgnored)
{
    ASSERT_TRUE(m_driver.Ready());
    // The agent's certificate replaces the default credentials; the next test shows that without
    // it there is no snapshot and no event.
    WriteFileBytes(m_work.File("hv_agent.crt"), HvaTest::AgentIdentity().Credentials());
    WriteFileBytes(m_work.File("hv_agent.ini"), Settings());
    std::filesystem::create_directories(m_work.File("diag"));
    WriteFileBytes(Dump(), "core");
    // 25 hours is past the 24-hour limit in the log line checked below, so no crash record is
    // written.
    Touch(Dump(), "25 hours ago");
    std::string output = RunOnce();
    EXPECT_TRUE(Has(output, "Most recent crash is more than 24 hours old - ignoring it.")) << output;
    EXPECT_FALSE(std::filesystem::exists(m_work.File("diag/lastCrash.ini")));

    // At two hours old the crash is recorded with one event and a snapshot.
    Touch(Dump(), "2 hours ago");
    RunOnce();
    EXPECT_EQ(1u, CrashEvents());
    const std::string record = ReadFileBytes(m_work.File("diag/lastCrash.ini"));
    EXPECT_TRUE(Has(record, "[Files]\n0=" + Dump() + "\n")) << record;
    // The snapshot: the rule document for the recipient and the settings file.
    EXPECT_TRUE(Has(ReadFileBytes(m_work.File("diag/hv_agent.ini")), "DiagnosticRecipient="));
    EXPECT_FALSE(Decrypt(m_work.File("diag/config.p7")).empty());

    // A third start with the same dump must not add a second event.
    RunOnce();
    EXPECT_EQ(1u, CrashEvents());
}

TEST_F(CrashCheck, OnTheDefaultCredentialsACrashIsRecordedWithoutSnapshotOrEvent)
{
    ASSERT_TRUE(m_driver.Ready());
    // No hv_agent.crt is written, so the agent starts on its default credentials.
    WriteFileBytes(m_work.File("hv_agent.ini"), Settings());
    std::filesystem::create_directories(m_work.File("diag"));
    WriteFileBytes(Dump(), "core");
    Touch(Dump(), "2 hours ago");
    RunOnce();
    EXPECT_TRUE(Has(ReadFileBytes(m_work.File("diag/lastCrash.ini")), Dump()));
    EXPECT_FALSE(std::filesystem::exists(m_work.File("diag/config.p7")));
    EXPECT_FALSE(std::filesystem::exists(m_work.File("diag/hv_agent.ini")));
    EXPECT_EQ(0u, CrashEvents());
}

} // namespace
