// hva_control against an HTTPS server that holds the agent's credentials and
// records what reaches it: the requests of every command, the command line's
// edge cases, the credentials file and how answers are reported.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ControlTestSupport.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/TestPKI.h"

namespace HvaTest {
namespace {

namespace fs = std::filesystem;

// Printed before the exchange. Every expected output here starts with it, except the -e runs,
// which print only the answer.
const char SENDING[] = "Sending the command to the agent on the local machine...\n\n";
// Appears on standard error in every run in this file that ends with status 1.
const char NO_CONNECTION[] = "Unable to connect to the agent on the local machine.\n";
// Expected in every request's user-agent header.
const char USER_AGENT[] = "hva_control (7.5.0.5914)";

// Each request answered as the agent answers a command it carries out.
CCannedAnswer AcceptingAgent(const CRecordedRequest& request)
{
    // Every /cmd request carries an XML command, and its cmd attribute chooses the answer. The two
    // scans get an answer of their own command. Anything else gets a CreateDiagnostic answer whose
    // token, hva-diag-42, the -d case expects to see in the zip file name.
    if (request.url == "/cmd") {
        for (const char* command : {"RebuildBaseline", "ScanForChanges"}) {
            if (Has(request.body, std::string("cmd=\"") + command + "\""))
                return {200, "OK", CommandAnswer(command, 0, "")};
        }
        return {200, "OK", CommandAnswer("CreateDiagnostic", 0, "", "<Diagnostic token=\"hva-diag-42\" />")};
    }
    // rfind at position 0 is a prefix test, so a query string or any text after /ResetAgent still
    // matches; the answer body is empty.
    if (request.url.rfind("/ResetAgent", 0) == 0)
        return {200, "OK", ""};
    // Any other URL gets its path echoed without the query: "/ActivateAgent?host=…&port=4119"
    // answers "answer of /ActivateAgent".
    return {200, "OK", "answer of " + request.url.substr(0, request.url.find('?'))};
}

// The copy of the program with the script library, and a script to send.
class AgentControlRequests : public testing::Test {
protected:
    // One copy serves the whole suite. It is made before the first test and deleted after the
    // last, and it is the copy with the script library, which -e needs.
    static void SetUpTestSuite() { s_copy = new CControlCopy(true); }
    static void TearDownTestSuite()
    {
        delete s_copy;
        s_copy = nullptr;
    }
    // Each test starts with the accepting responder and may replace it, as the refusal test does
    // per case.
    void SetUp() override { m_agent.SetResponder(AcceptingAgent); }

    CControlRun Run(const std::vector<std::string>& arguments)
    {
        // Runs against the copy with the script library, never the plain program.
        return RunControl(m_agent.Arguments(arguments), s_copy->Program());
    }
    std::string Script() const
    {
        // Rewritten on every call. Its contents are what the -e case expects as the request body.
        const std::string path = m_agent.Folder() + "/script.lua";
        WriteFileBytes(path, "print('hello')\n");
        return path;
    }

    static CControlCopy* s_copy;
    CStandInAgent m_agent;
};

CControlCopy* AgentControlRequests::s_copy = nullptr;

// A temporary folder name holds letters, digits, "-" and "/": only "/" is encoded.
std::string EncodedPath(std::string path)
{
    // The next search starts three characters on, past the inserted "%2F", which holds no slash:
    // "/tmp/a" becomes "%2Ftmp%2Fa".
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 3))
        path.replace(slash, 1, "%2F");
    return path;
}

TEST_F(AgentControlRequests, EachCommandSendsItsRequestAndReportsTheAnswer)
{
    const std::string script = Script();
    // The -d output names this folder under the agent's folder as the place to look for the
    // package.
    const std::string diagnosticFolder = m_agent.Folder() + "/diag";
    struct {
        std::vector<std::string> arguments;
        const char* method;
        std::string url;
        std::string body;
        std::string out;
    } cases[] = {
        {{"--buildBaseline"},
         "POST",
         "/cmd",
         "<Message count=\"1\">\r\n\t<Request cmd=\"RebuildBaseline\" />\r\n</Message>\r\n",
         std::string(SENDING) + CommandAnswer("RebuildBaseline", 0, "") + "\n'Build Baseline' process started.\n"},
        {{"--scanForChanges"},
         "POST",
         "/cmd",
         "<Message count=\"1\">\r\n\t<Request cmd=\"ScanForChanges\">\r\n\t\t<ScanForChanges />\r\n"
         "\t</Request>\r\n</Message>\r\n",
         std::string(SENDING) + CommandAnswer("ScanForChanges", 0, "") + "\n'Scan for changes' process started.\n"},
        {{"-d"},
         "POST",
         "/cmd",
         "<Message count=\"1\">\r\n\t<Request cmd=\"CreateDiagnostic\">\r\n\t\t<CreateDiagnostic "
         "items=\"DUMP,ZELK,PROC,SAPI,SYSI,DRVR\" maximumUncompressedFileSize=\"268435456\" />\r\n\t</Request>\r\n"
         "</Message>\r\n",
         std::string(SENDING) + "A diagnostic package is being generated. Wait a few minutes and then check\n" +
             diagnosticFolder +
             " for a file named:\n\thva-diag-42.zip\nYou should delete the zip file once you're done "
             "with it.\n\n"},
        {{"-r"}, "GET", "/ResetAgent", "", std::string(SENDING) + "Agent reset successfully.\n"},
        // Keywords in order, "0" (the script's path) first; unnamed values
        // are numbered; a second "0" is dropped.
        {{"-e", script, "k:a b&c=d", "abc", "0:other", "def"},
         "POST",
         "/ExecuteScript?0=" + EncodedPath(script) + "&1=abc&2=def&k=a%20b%26c%3Dd",
         "print('hello')\n",
         "answer of /ExecuteScript\n"},
        // The host as SplitURL decoded it, encoded again.
        {{"-a", "hvm://mgr%26x=1.example:4119/", "group:web"},
         "GET",
         "/ActivateAgent?host=mgr%26x%3D1.example&port=4119",
         "",
         std::string(SENDING) + "answer of /ActivateAgent\n"},
        {{"--activate", "HVM://manager.example/"},
         "GET",
         "/ActivateAgent?host=manager.example&port=4120",
         "",
         std::string(SENDING) + "answer of /ActivateAgent\n"},
    };
    // Recorded requests pile up across runs, so each case expects exactly one more request than
    // the one before and checks only the last.
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        CControlRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, c.out) << Describe(run);
        EXPECT_EQ(run.err, "");
        std::vector<CRecordedRequest> requests = m_agent.Requests();
        ASSERT_EQ(requests.size(), ++sent);
        const CRecordedRequest& request = requests.back();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.url, c.url);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.headers.at("user-agent"), USER_AGENT);
    }
}

TEST_F(AgentControlRequests, ActivationCarriesEachKeywordAsAUserDataHeader)
{
    // The keywords cover four cases: a value with a space, "site:" with an empty value, ":no
    // keyword" with an empty keyword, and "group" given twice.
    CControlRun run =
        Run({"-a", "hvm://manager.example:4119/", "group:web servers", "site:", ":no keyword", "group:second"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::vector<CRecordedRequest> requests = m_agent.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::map<std::string, std::string> userData;
    // Keeps only the user-data headers; the recorded names are lower case, matching the prefix.
    for (const auto& [name, value] : requests.front().headers) {
        if (name.rfind("x-hva-userdata-", 0) == 0)
            userData[name] = value;
    }
    // The first value of a keyword wins; an empty keyword passes; the HTTP
    // layer sends no header without a value.
    const std::map<std::string, std::string> expected = {{"x-hva-userdata-group", "web servers"},
                                                         {"x-hva-userdata-", "no keyword"}};
    EXPECT_EQ(userData, expected);
}

TEST_F(AgentControlRequests, CommandLineEdgeCases)
{
    const std::string script = Script();
    const std::string plainProgram = ControlProgram();
    const std::string copy = s_copy->Program();
    // The agent URL without its trailing slash. withPath adds "x" instead, so the reset goes to
    // "/xResetAgent".
    const std::string unslashed = m_agent.Url().substr(0, m_agent.Url().size() - 1);
    const std::string withPath = m_agent.Url() + "x";
    const char* usage = "Usage: ";
    struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;  // in standard error, or with status 0 in standard output
        // Most cases use the copy with the library; only the "Unknown option 'e'" case runs the
        // plain program.
        std::string program;
        // Words put before the program, such as env with a locale.
        std::vector<std::string> launcher;
    } cases[] = {
        {{}, 255, usage, copy, {}},
        {{"-r", "-d"}, 255, usage, copy, {}},
        {{"-r", "-e", script}, 255, usage, copy, {}},
        {{"--buildBaseline", "--scanForChanges"}, 255, usage, copy, {}},
        {{"-a", "https://manager.example:4119/"}, 255, usage, copy, {}},
        {{"-a", "hvm://manager.example:4119"},
         255,
         "SplitURL() - badly-formed URL supplied: <hvm://manager.example:4119>",
         copy,
         {}},
        {{"-r", "abc"}, 255, "Invalid format for data to send to Manager. Use keyword:value.", copy, {}},
        {{"-d", "abc"}, 255, "Invalid format for data to send to Manager. Use keyword:value.", copy, {}},
        {{"-r", "a_b:1"}, 255, "Keywords may only contain alphanumeric ASCII characters.", copy, {}},
        // "é" is alphanumeric in a UTF-8 locale, but not ASCII.
        {{"-r", "caf\xC3\xA9:1"},
         255,
         "Keywords may only contain alphanumeric ASCII characters.",
         copy,
         {"env", "LC_ALL=C.UTF-8"}},
        {{"-r", ":value"}, 0, "Agent reset successfully.", copy, {}},
        {{"-r", "--help"}, 0, usage, copy, {}},
        {{"-a", "hvm://manager.example/", "k:v\r\nX-Injected: 1"},
         255,
         "Data to send to Manager may not contain line breaks.",
         copy,
         {}},
        {{"-e", script, "k:line\nbreak"}, 0, "answer of /ExecuteScript", copy, {}},
        {{"-e", m_agent.Folder() + "/missing.lua"},
         255,
         "Unable to read file " + m_agent.Folder() + "/missing.lua\n",
         copy,
         {}},
        {{"-e", script}, 255, "Unknown option 'e'", plainProgram, {}},
        {{"-g", "http://127.0.0.1:4118/", "-r"},
         255,
         "The agent URL must begin with 'https://': http://127.0.0.1:4118/",
         copy,
         {}},
        // The agent URL must name a path, and is used as given: the command
        // follows it without a slash of its own.
        {{"-g", unslashed, "-r"}, 255, "SplitURL() - badly-formed URL supplied: <" + unslashed + ">", copy, {}},
        {{"-g", withPath, "-r"}, 0, "Agent reset successfully.", copy, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("(none)") : c.arguments.back());
        CControlRun run = RunControl(m_agent.Arguments(c.arguments), c.program, c.launcher);
        EXPECT_EQ(run.status, c.status) << Describe(run);
        // Failing runs are searched in standard error, runs with status 0 in standard output.
        EXPECT_TRUE(Has(c.status == 0 ? run.out : run.err, c.message)) << c.message << "\n" << Describe(run);
    }
    // Only the runs that passed the command line reached the agent.
    std::vector<std::string> urls;
    for (const CRecordedRequest& request : m_agent.Requests())
        urls.push_back(request.url);
    // Only three requests are expected: the ":value" reset, the script run and the reset under
    // withPath. "-r --help" has status 0 but sends nothing. A line break passes in a script
    // parameter, encoded as %0A, though -a refuses one.
    const std::vector<std::string> expected = {
        "/ResetAgent", "/ExecuteScript?0=" + EncodedPath(script) + "&k=line%0Abreak", "/xResetAgent"};
    EXPECT_EQ(urls, expected);
}

TEST_F(AgentControlRequests, AnswersThatRefuseTheCommandEndWithStatusTwo)
{
    struct {
        std::vector<std::string> arguments;
        CCannedAnswer answer;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-r"}, {403, "Forbidden", ""}, std::string(SENDING) + "Forbidden\n", ""},
        {{"-a", "hvm://manager.example/"},
         {500, "Unable to initiate activation.", "log text"},
         std::string(SENDING) + "log text\nUnable to initiate activation.\n",
         ""},
        // The package's answer is reported, not shown.
        {{"-d"},
         {200, "OK", CommandAnswer("CreateDiagnostic", 7, "busy")},
         std::string(SENDING) + "\n",
         "Error 7: busy\n"},
        {{"-d"},
         {200, "OK", "<Message count=\"1\"><Response"},
         std::string(SENDING) + "\n",
         "Error decoding the response from agent.\n"},
        {{"-d"},
         {200, "OK", CommandAnswer("CreateDiagnostic", 0, "")},
         std::string(SENDING) + "\n",
         "Unexpected response type received from agent.\n"},
        // The scans show the answer, then why it refused.
        {{"--scanForChanges"},
         {200, "OK", CommandAnswer("ScanForChanges", 404, "Not implemented")},
         std::string(SENDING) + CommandAnswer("ScanForChanges", 404, "Not implemented") + "\n",
         "Error 404: Not implemented\n"},
        {{"--buildBaseline"},
         {200, "OK", CommandAnswer("ScanForChanges", 0, "")},
         std::string(SENDING) + CommandAnswer("ScanForChanges", 0, "") + "\n",
         "Unexpected response type received from agent.\n"},
        {{"--buildBaseline"},
         {404, "Not Found", ""},
         std::string(SENDING) + "Not Found\n",
         "Error decoding the response from agent.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.answer.statusText + " " + c.answer.body);
        // The lambda captures c by reference; it is replaced before the next case's run.
        m_agent.SetResponder([&c](const CRecordedRequest&) { return c.answer; });
        CControlRun run = Run(c.arguments);
        // Every refusal in the table, whether an HTTP error, a command error or an answer that
        // cannot be read, ends with status 2.
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_EQ(run.out, c.out) << Describe(run);
        EXPECT_TRUE(Has(run.err, c.err)) << Describe(run);
    }
}

TEST(AgentControl, WithoutAnAgentNothingIsExchanged)
{
    CStandInAgent agent;
    // The expected status 1 and the connection message show that nothing answers at this URL. Only
    // SENDING reaches standard output.
    CControlRun run = RunControl({"-c", agent.Credentials(), "-g", "https://127.0.0.1:1/", "-r"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, SENDING);
    EXPECT_TRUE(Has(run.err, NO_CONNECTION)) << Describe(run);
}

TEST(AgentControl, CredentialsFileProblemsAreReportedBeforeAnyExchange)
{
    // Serves only as the target URL and to confirm that no request arrived.
    CStandInAgent agent;
    const CTestPKI& pki = CTestPKI::Get();
    CTempDir folder;
    const std::string credentials = folder.File("hv_agent.crt");
    const std::string manager = folder.File("hv_agent_hvm.crt");
    struct {
        std::string credentials;
        std::string manager;  // no file when empty
        std::string message;
    } cases[] = {
        {ReadFileBytes(pki.AgentCertFile()), "", "Unable to load agent private key.\n"},
        {ReadFileBytes(pki.NotACertificateFile()), "",
         "Unable to load agent certificate for verification.\nPath is: " + credentials + "\nError is: "},
        // A key that is not the certificate's.
        {ReadFileBytes(pki.SelfSignedFile()) + ReadFileBytes(pki.AgentKeyFile()), "",
         "Unable to load agent credentials: \n\nPath is: " + credentials + "\n\nError is: "},
        {AgentCredentialsText(), "not a certificate",
         "Unable to load manager certificate for verification: Path is: " + manager + "\n\nError is: "},
        // Issued by a CA the tool does not know.
        {AgentCredentialsText(), ReadFileBytes(pki.ServerCertFile()),
         "Unable to load manager certificate for verification: Path is: " + manager +
             "\n\nError is: unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        WriteFileBytes(credentials, c.credentials);
        // Removed every time so that a previous case's manager file cannot carry over into a case
        // that has none.
        fs::remove(manager);
        if (!c.manager.empty())
            WriteFileBytes(manager, c.manager);
        CControlRun run = RunControl({"-c", credentials, "-g", agent.Url(), "-r"});
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_TRUE(Has(run.err, c.message)) << Describe(run);
        EXPECT_TRUE(Has(run.err, NO_CONNECTION)) << Describe(run);
    }
    // None of the five credential problems let a request through.
    EXPECT_TRUE(agent.Requests().empty());

    // A certificate that the tool can check is trusted beside the agent's own.
    WriteFileBytes(credentials, AgentCredentialsText());
    // The self-signed manager certificate is accepted here, and the reset succeeds.
    WriteFileBytes(manager, ReadFileBytes(pki.SelfSignedFile()));
    CControlRun run = RunControl({"-c", credentials, "-g", agent.Url(), "-r"});
    EXPECT_EQ(run.status, 0) << Describe(run);
}

TEST(AgentControl, AMissingOrUnreadableCredentialsFileEndsTheRun)
{
    CStandInAgent agent;
    // The path as given, before it is made absolute.
    CControlRun run = RunControl({"-c", "no/such/hv_agent.crt", "-g", agent.Url(), "-r"});
    EXPECT_EQ(run.status, 255) << Describe(run);
    EXPECT_TRUE(Has(run.err, "The credentials file 'no/such/hv_agent.crt' does not exist or cannot be accessed."))
        << Describe(run);

    // The rest needs root, since it runs the tool as an unprivileged user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as another user";
    CTempDir folder;
    // Others may enter the folder, but the file below is readable only by its owner. The tool
    // reports missing privileges rather than an unreadable file.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const std::string credentials = folder.File("hv_agent.crt");
    WriteFileBytes(credentials, AgentCredentialsText());
    fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
    // setpriv drops to nobody and nogroup with no supplementary groups.
    run = RunControl({"-c", credentials, "-g", agent.Url(), "-r"}, ControlProgram(),
                     {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(run.status, 255) << Describe(run);
    EXPECT_TRUE(Has(run.err, "This application requires administrative privileges on the local machine."))
        << Describe(run);
    EXPECT_TRUE(agent.Requests().empty());
}

TEST(AgentControl, WithoutACertOptionTheInstalledCredentialsAreUsed)
{
    CStandInAgent agent;
    // A platform root of the test's own, for this process and its children.
    CTempPlatformRoot root;

    // Nothing recorded: the default folder under /opt.
    CControlRun run = RunControl({"-g", agent.Url(), "-r"});
    // With no recorded folder the tool falls back to a fixed default folder and stops with status
    // 255.
    EXPECT_EQ(run.status, 255) << Describe(run);
    EXPECT_TRUE(Has(run.err, "The credentials file '/opt/Quellmark/Halvane Agent/hv_agent.crt' does not exist or "
                             "cannot be accessed."))
        << Describe(run);

    // The folder that the installer records.
    ZorPlatform::CRegistryKey installed;
    // Written under the test's own platform root, so the value disappears with this test.
    ASSERT_EQ(installed.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent",
                               ZorPlatform::KEY_SET_VALUE),
              ZorPlatform::ERROR_SUCCESS);
    ASSERT_EQ(installed.SetValue(u"InstallationFolder", ZorPlatform::REG_SZ,
                                 ZorPlatform::RegStringData(ZorPlatform::Utf8ToUtf16(agent.Folder()))),
              ZorPlatform::ERROR_SUCCESS);
    // The credentials are now read from the agent's folder, and exactly one request arrives.
    run = RunControl({"-g", agent.Url(), "-r"});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(agent.Requests().size(), 1u);
}

// The names of the libraries that ldd lists for a file.
std::set<std::string> LoadedLibraries(const std::string& file, std::string& listing)
{
    std::set<std::string> names;
    // A failing ldd gives an empty set. A missing sqlite library makes LibraryPath return an empty
    // path, and ldd fails on that, so the assertion below catches it.
    if (RunProgram({"ldd", file}, listing) != 0)
        return names;
    std::istringstream lines(listing);
    std::string name;
    std::string rest;
    // Each line's first word is taken as the name and the rest discarded: "librpc.so => /path
    // (0x…)" gives "librpc.so".
    while (lines >> name && std::getline(lines, rest))
        names.insert(name);
    return names;
}

std::string LibraryPath(const std::string& listing, const std::string& name)
{
    const size_t at = listing.find(name + " => ");
    if (at == std::string::npos)
        return std::string();
    // Skips the four characters of " => " and takes the path up to the next space.
    const size_t start = at + name.size() + 4;
    return listing.substr(start, listing.find(' ', start) - start);
}

// The program and librpc load wxBase and no display library of their own.
// Debian's libwxsqlite3, which librpc needs for its database rows, brings the
// GTK libraries with it: those are the only ones ldd lists.
TEST(AgentControl, LinksNoDisplayLibraryOfItsOwn)
{
    std::string listing;
    const std::set<std::string> loaded = LoadedLibraries(ControlProgram(), listing);
    EXPECT_EQ(loaded.count("librpc.so"), 1u) << listing;
    EXPECT_EQ(loaded.count("libwx_baseu-3.2.so.0"), 1u) << listing;
    std::string sqliteListing;
    const std::set<std::string> broughtBySqlite =
        LoadedLibraries(LibraryPath(listing, "libwxsqlite3-3.2.so.0"), sqliteListing);
    ASSERT_FALSE(broughtBySqlite.empty()) << listing;
    for (const std::string& library : loaded) {
        // Libraries that the sqlite library brings in on its own are exempt from the display
        // check.
        if (broughtBySqlite.count(library))
            continue;
        for (const char* display : {"gtk", "gdk", "X11", "xcb", "wayland", "libwx_gtk"})
            EXPECT_EQ(library.find(display), std::string::npos) << library << "\n" << listing;
    }

    std::string needed;
    // readelf -d lists only the program's direct dependencies, unlike ldd's whole tree, so none of
    // them may name a display library.
    ASSERT_EQ(RunProgram({"readelf", "-d", ControlProgram()}, needed), 0) << needed;
    for (const char* display : {"gtk", "gdk", "X11", "wayland"})
        EXPECT_FALSE(Has(needed, display)) << display << "\n" << needed;
}

} // namespace
} // namespace HvaTest
