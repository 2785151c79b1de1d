// The console CGI library's pages served by a real lighttpd to curl: the
// page program placed in the server's web folder behind small scripts that
// give it its set-up, with the antivirus server stand-in as command handler.
// Response headers as the browser receives them, session cookies and the
// host's database backup, error codes, parameters, and uploads whose
// temporary files match the originals by sha256sum.
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "CgiPageHost.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/Lighttpd.h"
#include "support/TressamoServer.h"

using HvaTest::CHostInstallation;

namespace {

// The two caching lines that sit right after the Server line in every response.
const char* const HEADER_START = "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
// The command handler's sign-on configuration: two values for the sign-on library.
const char* const SSO_CONFIG = "first-value\tsecond-value";

// Wraps text for /bin/sh in single quotes, turning each ' into '\'' so it closes the quote, adds
// an escaped quote and reopens it, e.g. it's becomes 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The header lines as curl received them, after the status line, and the body.
struct SResponse {
    std::string header;
    std::string body;
};

// E.g. "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody" splits into the header "A: 1\r\n", which keeps its
// last CRLF, and the body "body". Output without a status line or header end comes back whole as
// the header, with an empty body.
SResponse Split(std::string output)
{
    // An interim answer to "Expect: 100-continue" comes first.
    while (output.rfind("HTTP/1.1 100 ", 0) == 0 && output.find("\r\n\r\n") != std::string::npos)
        output.erase(0, output.find("\r\n\r\n") + 4);
    const size_t statusEnd = output.find("\r\n");
    const size_t headerEnd = output.find("\r\n\r\n");
    if (statusEnd == std::string::npos || headerEnd == std::string::npos)
        return {output, ""};
    return {output.substr(statusEnd + 2, headerEnd + 2 - statusEnd - 2), output.substr(headerEnd + 4)};
}

std::string Sha256(const std::string& path)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({"sha256sum", "-b", path}, output), 0) << output;
    // sha256sum prints the digest, a space and the path, so the text before the first space is the
    // digest.
    return output.substr(0, output.find(' '));
}

class CCgiServedPageTest : public testing::Test, protected CgiTest::CCgiPageHost {
protected:
    // m_server is already running when SetUp starts. The scripts are written before lighttpd
    // starts, and each one execs the page with its fixed options and the page folder as its
    // resource folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        m_cgiFolder = CHostInstallation::LinuxPath(CgiTest::PAGE_FOLDER);
        for (const auto& [name, options] : std::map<std::string, std::string>{
                 {"plain", "--mode 2"},
                 {"params", "--mode 2 --lookup n --int N --special ID"},
                 {"html", "--mode 2 --html"},
                 {"download", "--mode 2 --content-type 1 --download " + Quoted("B\xc3\xa9richt 1.csv")},
                 {"login", "--mode 1"},
                 {"check", "--mode 0"}}) {
            // Only the plain page loses SERVER_SOFTWARE, so its Server line is the page's own
            // default, while every other page reports lighttpd.
            const std::string unset = name == "plain" ? "unset SERVER_SOFTWARE\n" : "";
            HvaTest::WriteFileBytes(m_cgiFolder + "/" + name + ".cgi",
                                    "#!/bin/sh\n" + unset + "exec " + Quoted(Page()) + " " + options +
                                        " --resource-folder " + Quoted(ZorPlatform::Utf16ToUtf8(CgiTest::PAGE_FOLDER)) +
                                        "\n");
            // Mode 0755 lets lighttpd execute the script as a CGI program.
            chmod((m_cgiFolder + "/" + name + ".cgi").c_str(), 0755);
        }
        // Requests under /tressamo/ map to the script folder, and HVA_PLATFORM_ROOT is set for the
        // CGI programs lighttpd starts.
        m_web = std::make_unique<HvaTest::CLighttpd>(HvaTest::CLighttpd::Aliases{{"/tressamo/", m_cgiFolder}},
                                                     std::map<std::string, std::string>{{"HVA_PLATFORM_ROOT", RootPath()}});
        ASSERT_TRUE(m_web->Started()) << m_web->Diagnostics();
    }

    SResponse Curl(const std::string& page, std::vector<std::string> arguments) const
    {
        // "-D -" and "-o -" both write to standard output, so the output is the headers and then
        // the body. The same jar file is read and written, so cookies from one call go with the
        // next call in the same test.
        std::vector<std::string> command = {"curl", "-sS", "--max-time", "60", "-D", "-", "-o", "-",
                                            "-b", m_jar.File("jar"), "-c", m_jar.File("jar")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(m_web->Url("/tressamo/" + page));
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(command, output), 0) << output;
        return Split(output);
    }

    // The body's lines after "error": parameters and lookups.
    static std::string Result(const SResponse& response)
    {
        // The body with its library line removed; without such a line the body comes back
        // unchanged.
        const size_t library = response.body.find("library ");
        if (library == std::string::npos)
            return response.body;
        return response.body.substr(0, library) + response.body.substr(response.body.find('\n', library) + 1);
    }

    // Members are built in declaration order, so the command handler runs before SetUp, and m_web,
    // created last in SetUp, is destroyed first.
    HvaTest::CTressamoServer m_server{HvaTest::CTressamoServer::State{{"sso.config", SSO_CONFIG}}};
    HvaTest::CTempDir m_jar;
    std::string m_cgiFolder;
    std::unique_ptr<HvaTest::CLighttpd> m_web;
};

// The Set-Cookie lines' names, in order, and where they stand among the lines.
std::vector<std::string> LineNames(const std::string& header)
{
    std::vector<std::string> names;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find_first_of(line.rfind("Set-Cookie: ", 0) == 0 ? "=" : ":")));
    return names;
}

TEST_F(CCgiServedPageTest, HeadersAsTheBrowserReceivesThem)
{
    EXPECT_EQ(Curl("plain.cgi", {}).header.rfind(std::string("Server: Tressamo CGI\r\n") + HEADER_START +
                                                      "Content-type: text/html;charset=utf-8\r\n",
                                                  0),
              0u);
    const SResponse download = Curl("download.cgi", {});
    EXPECT_EQ(download.header.rfind("Server: lighttpd", 0), 0u) << download.header;
    EXPECT_NE(download.header.find(std::string("\r\n") + HEADER_START +
                                   "Content-type: text/x-csv;charset=utf-8\r\n"
                                   "Content-Disposition: filename=\"B\xc3\xa9richt 1.csv\"\r\n"),
              std::string::npos)
        << download.header;
    const std::vector<std::string> session = LineNames(Curl("login.cgi", {}).header);
    const std::vector<std::string> expected = {"Pragma", "Cache-Control", "Set-Cookie: key", "Set-Cookie: session",
                                               "Set-Cookie: stamp", "Set-Cookie: timestamp", "Content-type"};
    // std::search asks for the expected names as one unbroken run, so lines lighttpd adds before
    // or after them do not matter.
    EXPECT_NE(std::search(session.begin(), session.end(), expected.begin(), expected.end()), session.end());
    // A session made without login information never verifies: the check runs.
    const SResponse check = Curl("check.cgi", {});
    EXPECT_EQ(check.body.rfind("error 3912\n", 0), 0u) << check.body;
    // Even a session that fails the check receives a new stamp cookie.
    EXPECT_NE(check.header.find("Set-Cookie: stamp="), std::string::npos) << check.header;
}

TEST_F(CCgiServedPageTest, DuringABackupTheLoginIsCheckedAndNoCookieIssued)
{
    // The login fills the jar first, so the later check sends real session cookies.
    Curl("login.cgi", {});
    // The sign-on configuration is passed again together with the backup flag.
    m_server.SetState({{"sso.config", SSO_CONFIG}, {"backup.inProgress", "1"}});
    for (const char* page : {"check.cgi", "login.cgi"}) {
        const SResponse response = Curl(page, {});
        EXPECT_EQ(response.header.find("Set-Cookie"), std::string::npos) << page << response.header;
        // During the backup, check.cgi still answers with its failed check and login.cgi with no
        // error code, and neither sets a cookie.
        EXPECT_EQ(response.body.rfind(std::string(page) == "check.cgi" ? "error 3912\n" : "error 3900\n", 0), 0u)
            << page << response.body;
    }
}

TEST_F(CCgiServedPageTest, ASignOnDecidesOverTheCookieCheck)
{
    // The sign-on library's verdict leads its session data; session 5 has no key file.
    const struct {
        const char* verdict;
        const char* expected;
    } cases[] = {{"0", "error 3900\n"}, {"-1", "error 3900\n"}, {"2", "error 3910\n"}};
    for (const auto& test : cases) {
        const SResponse response = Curl("check.cgi", {"-H", std::string("Cookie: KESTOVA_Session_Data=") + test.verdict +
                                                                ":data; KESTOVA_VirtualPath=/vp; session=5; key=1"});
        EXPECT_EQ(Result(response), test.expected) << test.verdict;
        // Whatever the verdict, the header carries X-Sso-Session right after the content type,
        // made of the configuration's second value, a '/', and the session data after the verdict.
        EXPECT_NE(response.header.find("Content-type: text/html;charset=utf-8\r\nX-Sso-Session: second-value/data\r\n"),
                  std::string::npos)
            << test.verdict << response.header;
    }
    // Without the session data cookie, the plain cookie check decides, and session 5 fails it.
    const SResponse unchecked = Curl("check.cgi", {"-H", "Cookie: session=5; key=1"});
    EXPECT_EQ(Result(unchecked), "error 3907\n");
}

TEST_F(CCgiServedPageTest, ErrorCodesAndParameters)
{
    const std::string limit = "a=" + std::string(1022, 'x');
    // The count of 22 takes the 21 written bytes plus the literal's closing NUL, so the block
    // starts and ends with a NUL byte.
    const std::string binary = std::string("\0\r\nBinaryDataBlock=&\xff", 22);
    HvaTest::WriteFileBytes(m_jar.File("limit"), limit);
    HvaTest::WriteFileBytes(m_jar.File("over"), limit + "y");
    // The files are sent byte for byte with --data-binary @file; without -H, curl labels such a
    // body application/x-www-form-urlencoded.
    HvaTest::WriteFileBytes(m_jar.File("block"), std::string("k=v&BinaryDataBlock=") + '\0' + binary);
    const struct {
        const char* page;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {"plain.cgi?a=1", {"-X", "PUT"}, "error 4000\n"},
        {"plain.cgi", {"-H", "Content-Type: text/plain", "--data-binary", "a=1"}, "error 4001\n"},
        {"plain.cgi?a=1&&c=%41", {}, "error 3900\npair a=1\npair c=A\n"},
        {"plain.cgi?a+b=1", {}, "error 3900\npair a=b=1\n"},
        {"plain.cgi?=", {}, "error 3900\n"},
        {"params.cgi?n=1&N=2&id=3&Id=4&ids=5", {},
         "error 3900\npair n=1\npair N=2\npair id=3\npair Id=4\npair ids=5\nlookup n=1\nint N=1\nspecial 3\nspecial 4\n"},
        {"plain.cgi?TempFileName=/etc/passwd&k=v", {}, "error 3900\npair k=v\n"},
        {"plain.cgi", {"--data-binary", "@" + m_jar.File("limit")}, "error 3900\npair " + limit + "\n"},
        {"plain.cgi", {"--data-binary", "@" + m_jar.File("over")}, "error 3900\n"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Result(Curl(test.page, test.arguments)), test.expected) << test.page;
    EXPECT_NE(Curl("html.cgi?x=%3Cb%3E%26", {}).body.find(">&lt;b&gt;&amp;</font>"), std::string::npos);

    // A binary block sent through the server also goes to a "Cfw" file, named bare in its pair.
    const std::string block = Result(Curl("plain.cgi", {"--data-binary", "@" + m_jar.File("block")}));
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 1u) << block;
    EXPECT_EQ(block, "error 3900\npair k=v\npair BinaryDataBlock=" + files[0] + "\n");
    EXPECT_EQ(files[0].rfind("Cfw", 0), 0u);
    EXPECT_EQ(TempFile(files[0]), binary);
}

TEST_F(CCgiServedPageTest, UploadsMatchTheirOriginals)
{
    // curl's boundaries are dashes and hexadecimal digits.
    const std::string boundaryLike = "------------------------";
    // The map iterates in name order, so the large field is added before the small one, the order
    // the expected pairs follow.
    const std::map<std::string, size_t> originals = {{"small.bin", 3000}, {"large.bin", 300000}};
    std::vector<std::string> arguments = {"-F", "note=hello", "-F", "TempFileName=/etc/passwd"};
    for (const auto& [name, size] : originals) {
        HvaTest::WriteFileBytes(m_jar.File(name), CgiTest::AwkwardBytes(size, boundaryLike));
        // The form field is the file's name before its dot: "large" and "small".
        arguments.insert(arguments.end(), {"-F", name.substr(0, name.find('.')) + "=@" + m_jar.File(name)});
    }
    const std::string result = Result(Curl("plain.cgi", arguments));
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 2u) << result;
    std::map<std::string, std::string> uploaded;
    // Each temporary file is keyed by its digest, so an original's digest finds its upload
    // whatever name it got.
    for (const std::string& file : files)
        uploaded[Sha256(TempFolder() + "/" + file)] = file;
    const std::string folder = CgiTest::TEMP_FOLDER;
    const std::string large = uploaded[Sha256(m_jar.File("large.bin"))];
    const std::string small = uploaded[Sha256(m_jar.File("small.bin"))];
    // An empty name means no temporary file had the original's digest.
    ASSERT_FALSE(large.empty());
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(result, "error 3900\npair note=hello\npair large=" + folder + large + "\npair TempFileName=" + folder + large +
                          "\npair small=" + folder + small + "\npair TempFileName=" + folder + small + "\n");

    // One byte over 1024 * 1024 is refused with its error code, and the count of temporary files
    // stays at the two from before.
    HvaTest::WriteFileBytes(m_jar.File("huge.bin"), std::string(1048577, 'h'));
    EXPECT_EQ(Result(Curl("plain.cgi", {"-F", "f=@" + m_jar.File("huge.bin")})), "error 3902\n");
    EXPECT_EQ(TempFiles().size(), 2u);
}

} // namespace
