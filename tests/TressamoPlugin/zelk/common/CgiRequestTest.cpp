// The console CGI library's pages, through a page program placed in the
// server's web folder and run as a CGI program with its variables and body:
// methods and content types, the query string and URL-encoded bodies and
// their limit, the binary data block and multipart uploads in the server's
// TEMP folder, the response header (with the antivirus server stand-in as
// command handler), the resource library, and the page's output in text mode.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CgiPageHost.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/TressamoServer.h"

using HvaTest::CHostInstallation;
using ZorPlatform::Utf16ToUtf8;

namespace {

// Command appends these options only when a test passes no --mode of its own, so every page runs
// in this mode unless a case overrides it, as the login and check cases do with "1", "0" and "3".
const char* const MODE_NONE[] = {"--mode", "2"};
// Shared by Part, MultipartBody and MultipartPost, and also handed to CgiTest::AwkwardBytes, so
// the generated data and the bodies are built against the same boundary.
const char* const BOUNDARY = "----b0undary";

using Variables = std::vector<std::string>;
using CgiTest::PAGE_FOLDER;

std::string AwkwardBytes(size_t size)
{
    return CgiTest::AwkwardBytes(size, BOUNDARY);
}

// Builds one part: the "--" boundary line, the given disposition, an octet-stream type, a blank
// line, then the data and a CRLF that belongs to the delimiter before the next part, e.g.
// Part("name=\"n\"", "1") ends in "\r\n\r\n1\r\n".
std::string Part(const std::string& disposition, const std::string& data)
{
    return std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; " + disposition +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

std::string MultipartBody(const std::vector<std::string>& parts)
{
    std::string body;
    for (const std::string& part : parts)
        body += part;
    // The closing delimiter is "--", the boundary, "--" and CRLF, so an empty list of parts yields
    // only that line.
    return body + "--" + BOUNDARY + "--\r\n";
}

// CONTENT_LENGTH is passed apart from the body, so a case can announce more bytes than it sends,
// as "shorter body than announced" does with 100 for a 3-byte body.
Variables PostOf(const std::string& contentType, size_t length)
{
    return {"REQUEST_METHOD=POST", "CONTENT_TYPE=" + contentType, "CONTENT_LENGTH=" + std::to_string(length)};
}

Variables MultipartPost(const std::string& body)
{
    return PostOf(std::string("multipart/form-data; boundary=") + BOUNDARY, body.size());
}

// CCgiPageHost supplies the page program (Page), the platform root, the temp folder and its
// listing (TempFiles, TempFile), and PlacePage and PlaceResources for extra copies; the fixture
// only adds ways to run the page and trim its output.
class CCgiRequestTest : public testing::Test, protected CgiTest::CCgiPageHost {
protected:
    // Options arrive by value so the defaults can be appended to the caller's list; the command
    // runs the program under "env -i", so the page sees HVA_PLATFORM_ROOT and the given CGI
    // variables and nothing of the test runner's environment.
    std::vector<std::string> Command(const std::string& program, const Variables& variables,
                                     std::vector<std::string> options) const
    {
        // A caller's own --resource-folder, even an empty one, is kept as is; only its absence
        // brings in the page folder.
        if (std::find(options.begin(), options.end(), "--resource-folder") == options.end())
            options.insert(options.end(), {"--resource-folder", Utf16ToUtf8(PAGE_FOLDER)});
        if (std::find(options.begin(), options.end(), "--mode") == options.end())
            options.insert(options.end(), std::begin(MODE_NONE), std::end(MODE_NONE));
        // The order is env, its -i flag, the variable assignments, the program and then its
        // options, because env treats the first word without '=' as the program to run.
        std::vector<std::string> command = {"env", "-i", "HVA_PLATFORM_ROOT=" + RootPath()};
        command.insert(command.end(), variables.begin(), variables.end());
        command.push_back(program);
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }

    // The page's whole output.
    std::string RunPage(const Variables& variables, const std::string& body = "",
                        const std::vector<std::string>& options = {}, const std::string& program = "") const
    {
        std::string output;
        // An empty program means the fixture's Page(). The body goes to the child as its input,
        // and a nonzero exit fails the test while showing what the page printed.
        EXPECT_EQ(HvaTest::RunProgram(Command(program.empty() ? Page() : program, variables, options), output, body), 0)
            << output;
        return output;
    }

    // The output after the header and the page's error and resource lines,
    // with the error code first.
    std::string Run(const Variables& variables, const std::string& body = "",
                    const std::vector<std::string>& options = {}, const std::string& program = "") const
    {
        const std::string output = RunPage(variables, body, options, program);
        // Both markers are needed: without a header end or a "library " line the whole output
        // comes back unchanged, so the comparison shows what went wrong.
        const size_t headerEnd = output.find("\r\n\r\n");
        const size_t resource = output.find("library ");
        if (headerEnd == std::string::npos || resource == std::string::npos)
            return output;
        // E.g. "H: v\r\n\r\nerror 3900\nlibrary missing\npair a=1\n" becomes "error 3900\n"
        // followed by "pair a=1\n": the text between the header and the library line, then
        // everything after that line's newline.
        return output.substr(headerEnd + 4, resource - headerEnd - 4) + output.substr(output.find('\n', resource) + 1);
    }

};

struct SRequestCase {
    const char* name;
    Variables variables;
    std::string body;
    std::vector<std::string> options;
    std::string expected;
};

TEST_F(CCgiRequestTest, MethodsContentTypesAndParameters)
{
    // Two bytes of "a=" plus 1022 make a 1024-byte body, the largest that still yields pairs here;
    // the case after it adds one byte for 1025 and gets only the error line.
    const std::string limitBody = "a=" + std::string(1022, 'x');
    // Besides methods and types, the rows pin down parsing: empty items are skipped, a lookup or
    // int of a missing name gives "" and -1, and a non-numeric value gives 0. Names compare
    // without regard to case for lookups and --special, and the TempFileName, BinaryDataBlock and
    // NewFileSize names sent by a client are dropped in any case or escaping. Pairs holding text
    // that is not valid UTF-8 vanish, and a CRLF in a URL-encoded body separates items as '&'
    // does.
    const SRequestCase cases[] = {
        {"no method", {}, "", {}, "error 4000\n"},
        {"PUT", {"REQUEST_METHOD=PUT", "QUERY_STRING=a=1"}, "", {}, "error 4000\n"},
        {"POST of text", PostOf("text/plain", 3), "a=1", {}, "error 4001\n"},
        {"empty items and a percent escape", {"REQUEST_METHOD=GET", "QUERY_STRING=a=1&&c=%41"}, "", {},
         "error 3900\npair a=1\npair c=A\n"},
        {"a plus ends the name", {"REQUEST_METHOD=GET", "QUERY_STRING=a+b=1"}, "", {}, "error 3900\npair a=b=1\n"},
        {"an equals sign alone", {"REQUEST_METHOD=GET", "QUERY_STRING=="}, "", {}, "error 3900\n"},
        {"no query string", {"REQUEST_METHOD=GET"}, "", {"--lookup", "a", "--int", "a"},
         "error 3900\nlookup a=\nint a=-1\n"},
        {"one name twice", {"REQUEST_METHOD=GET", "QUERY_STRING=n=1&N=2"}, "", {"--lookup", "n", "--int", "N"},
         "error 3900\npair n=1\npair N=2\nlookup n=1\nint N=1\n"},
        {"special enumeration", {"REQUEST_METHOD=GET", "QUERY_STRING=id=1&ids=2&Id=3&x=4"}, "", {"--special", "ID"},
         "error 3900\npair id=1\npair ids=2\npair Id=3\npair x=4\nspecial 1\nspecial 3\n"},
        {"reserved names of a client",
         {"REQUEST_METHOD=GET", "QUERY_STRING=TempFileName=/etc/passwd&tempfilename=x&%42inaryDataBlock=y&NewFileSize=1&k=v"},
         "", {}, "error 3900\npair k=v\n"},
        {"percent signs at the end", {"REQUEST_METHOD=GET", "QUERY_STRING=a=%&b=%4&c=%zz%e2%82%ac"}, "", {},
         "error 3900\npair a=%\npair b=%4\npair c=S\xe2\x82\xac\n"},
        {"text that is not UTF-8", {"REQUEST_METHOD=GET", "QUERY_STRING=a=%FF&%C0%80=1&b=2"}, "", {},
         "error 3900\npair b=2\n"},
        {"URL-encoded body", PostOf("application/x-www-form-urlencoded; charset=UTF-8", 17), "a=1&b=x+y\r\nc=%41",
         {}, "error 3900\npair a=1\npair b=x y\npair c=A\n"},
        {"body without a content type", {"REQUEST_METHOD=POST", "CONTENT_LENGTH=3"}, "a=1", {},
         "error 3900\npair a=1\n"},
        {"body of the limit", PostOf("application/x-www-form-urlencoded", 1024), limitBody, {"--int", "a"},
         "error 3900\npair " + limitBody + "\nint a=0\n"},
        {"body over the limit", PostOf("application/x-www-form-urlencoded", 1025), limitBody + "y", {},
         "error 3900\n"},
        {"shorter body than announced", PostOf("application/x-www-form-urlencoded", 100), "a=1", {},
         "error 3900\npair a=1\n"},
    };
    // The case name goes into each failure message, so one run reports every row that differs.
    for (const SRequestCase& test : cases)
        EXPECT_EQ(Run(test.variables, test.body, test.options), test.expected) << test.name;
}

TEST_F(CCgiRequestTest, DumpHtmlEscapesNamesAndValues)
{
    // Every cell starts with this prefix; the heading row adds a red color, and the data rows
    // escape '<', '>', '&' and the single quote while the pair lines keep the raw text.
    const std::string row = "<tr><td width=\"40%\"><b><font size=\"2\" face=\"Arial\"";
    EXPECT_EQ(Run({"REQUEST_METHOD=GET", "QUERY_STRING=%3Cb%3E=%3Cb%3E%26&x='y'"}, "", {"--html"}),
              "error 3900\npair <b>=<b>&\npair x='y'\nhtml <table border=\"1\" width=\"40%\">\n" + row +
                  " color=\"#FF0000\">Name</font></b></td><td width=\"60%\"><b><font size=\"2\" face=\"Arial\" "
                  "color=\"#FF0000\">Value</font></b></td></tr>\n" +
                  row + ">&lt;b&gt;</font></b></td><td width=\"60%\"><b><font size=\"2\" face=\"Arial\">"
                        "&lt;b&gt;&amp;</font></b></td></tr>\n" +
                  row + ">x</font></b></td><td width=\"60%\"><b><font size=\"2\" face=\"Arial\">&#39;y&#39;"
                        "</font></b></td></tr>\n</table>\n");
}

TEST_F(CCgiRequestTest, BinaryDataBlockGoesToAnOwnerOnlyFile)
{
    const std::string block = AwkwardBytes(1000);
    // After the "BinaryDataBlock=" name comes a NUL byte and then the raw block; the page writes
    // the bytes after the NUL to a file and gives the pair that file's bare name, without the
    // folder.
    const std::string body = std::string("a=1&BinaryDataBlock=") + '\0' + block;
    const std::string output = Run(PostOf("application/x-www-form-urlencoded", body.size()), body);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0].rfind("Cfw", 0), 0u);
    EXPECT_EQ(output, "error 3900\npair a=1\npair BinaryDataBlock=" + files[0] + "\n");
    EXPECT_EQ(TempFile(files[0]), block);
    struct stat status {};
    ASSERT_EQ(stat((TempFolder() + "/" + files[0]).c_str(), &status), 0);
    // Only the owner's read and write bits may be set, so the block's file is 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CCgiRequestTest, MultipartUploadsKeepTheirBytes)
{
    const std::string small = AwkwardBytes(700);
    const std::string large = AwkwardBytes(20000);
    // Among the parts, a client's TempFileName is dropped, the empty field gives no pair, and the
    // 300-character value comes back cut to 259. The '%' and "../" in file names do not shape the
    // temporary names, which start with "TRESSA". Each upload gives a pair holding folder plus
    // file name, followed by a TempFileName pair with the same path.
    const std::string body = MultipartBody({Part("name=\"note\"", "hello"), Part("name=\"f1\"; filename=\"a%b.bin\"", small),
                                            Part("name=\"TempFileName\"", "/etc/passwd"), Part("name=\"empty\"", ""),
                                            Part("name=\"f2\"; filename=\"../../x\"", large),
                                            Part("name=\"long\"", std::string(300, 'v'))});
    const std::string output = Run(MultipartPost(body), body);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 2u) << output;
    // The listing's order is not relied on: the file holding the 700 small bytes is taken as the
    // first upload.
    std::string first = TempFile(files[0]) == small ? files[0] : files[1];
    std::string second = first == files[0] ? files[1] : files[0];
    EXPECT_EQ(TempFile(first), small);
    EXPECT_EQ(TempFile(second), large);
    EXPECT_EQ(first.rfind("TRESSA", 0), 0u);
    const std::string folder = CgiTest::TEMP_FOLDER;
    EXPECT_EQ(output, "error 3900\npair note=hello\npair f1=" + folder + first + "\npair TempFileName=" + folder + first +
                          "\npair f2=" + folder + second + "\npair TempFileName=" + folder + second + "\npair long=" +
                          std::string(259, 'v') + "\n");
}

TEST_F(CCgiRequestTest, UploadCutBeforeItsBoundaryKeepsWhatCame)
{
    // No closing boundary follows the 5000 bytes, so the part ends only with the body; the file
    // still holds every byte that came.
    const std::string body = std::string("--") + BOUNDARY +
                              "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n" + AwkwardBytes(5000);
    const std::string output = Run(MultipartPost(body), body);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(TempFile(files[0]), AwkwardBytes(5000));
    // Only the prefix is checked, since the rest of the line is the temporary file's path.
    EXPECT_EQ(output.rfind("error 3900\npair f=", 0), 0u) << output;
}

TEST_F(CCgiRequestTest, UploadOverTheLimitIsRefusedUnread)
{
    // The body is never sent: a page that read it would wait for it.
    HvaTest::CChildProcess page(
        Command(Page(), MultipartPost(std::string(1048577, 'x')), {}));
    const std::string output = page.ReadAll(60000);
    // The error line follows the header directly, with the library line next and no pair lines at
    // all.
    EXPECT_NE(output.find("\r\n\r\nerror 3902\nlibrary "), std::string::npos) << output;
    EXPECT_EQ(output.find("pair "), std::string::npos) << output;
    EXPECT_TRUE(page.OutputEnded());
    EXPECT_EQ(page.Wait(), 0);
}

TEST_F(CCgiRequestTest, WithoutAServerFolderNothingIsWritten)
{
    // A copy of the page outside the server's web folder has no server temp folder to write to.
    const std::string outside = PlacePage(u"C:\\Web\\");
    const std::string upload = MultipartBody({Part("name=\"f\"; filename=\"x\"", "data"), Part("name=\"n\"", "1")});
    // The upload ends in its own error code but keeps the plain field, while a binary block below
    // is dropped without an error; in both cases the temp folder stays empty.
    EXPECT_EQ(Run(MultipartPost(upload), upload, {}, outside), "error 3903\npair n=1\n");
    const std::string block = std::string("a=1&BinaryDataBlock=") + '\0' + "bytes";
    EXPECT_EQ(Run(PostOf("application/x-www-form-urlencoded", block.size()), block, {}, outside),
              "error 3900\npair a=1\n");
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CCgiRequestTest, OutputTranslatesLineEndsOutsideBinaryBlocks)
{
    // With --output, each line the page writes ends in CRLF, except inside a binary block, where
    // the "\n" between "bin" and "ary" passes through unchanged.
    EXPECT_EQ(RunPage({}, "", {"--output"}), "Pragma: no-cache\r\nContent-type: text/html;charset=utf-8\r\n\r\n"
                                         "one\r\ntwo -42\r\nbin\narythree\r\nfour \xc3\xa9\r\n");
}

} // namespace

namespace {

// The two caching lines every header carries between its Server line and its content type.
const char* const PLAIN_HEADER = "Pragma: no-cache\r\nCache-Control: no-cache\r\n";

TEST_F(CCgiRequestTest, ResponseHeaders)
{
    const struct {
        const char* name;
        Variables variables;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"plain page", {"REQUEST_METHOD=GET"}, {},
         std::string("Server: Tressamo CGI\r\n") + PLAIN_HEADER + "Content-type: text/html;charset=utf-8\r\n\r\n"},
        {"download", {"REQUEST_METHOD=GET", "SERVER_SOFTWARE=lighttpd/1.4"}, {"--content-type", "1", "--download", "B\xc3\xa9richt 1.csv"},
         std::string("Server: lighttpd/1.4\r\n") + PLAIN_HEADER +
             "Content-type: text/x-csv;charset=utf-8\r\nContent-Disposition: filename=\"B\xc3\xa9richt 1.csv\"\r\n\r\n"},
    };
    for (const auto& test : cases) {
        const std::string output = RunPage(test.variables, "", test.options);
        // Only the header, up to and including its blank line, is compared; SERVER_SOFTWARE, when
        // given, becomes the Server line, and "--content-type 1" with --download gives a CSV type
        // and a quoted file name.
        EXPECT_EQ(output.substr(0, output.find("\r\n\r\n") + 4), test.expected) << test.name;
    }
}

// The Set-Cookie lines of a header, in order, and the header's other lines.
std::pair<std::vector<std::string>, std::vector<std::string>> HeaderLines(const std::string& output)
{
    // getline splits at "\n" only, so every line but the last keeps its '\r'; cookie lines are cut
    // before their first '=' and so lose it, e.g. "Set-Cookie: key=..." becomes "Set-Cookie: key",
    // while the last other line, Content-type, arrives without one.
    std::pair<std::vector<std::string>, std::vector<std::string>> lines;
    std::istringstream header(output.substr(0, output.find("\r\n\r\n")));
    for (std::string line; std::getline(header, line);) {
        const std::string name = line.substr(0, line.find('='));
        (line.rfind("Set-Cookie: ", 0) == 0 ? lines.first : lines.second).push_back(line.rfind("Set-Cookie: ", 0) == 0 ? name : line);
    }
    return lines;
}

TEST_F(CCgiRequestTest, SessionCookiesStandBetweenCachingAndContentType)
{
    // Cookies are only issued while the command handler is running with a cookie expiry period
    // configured.
    HvaTest::CTressamoServer server(HvaTest::CTressamoServer::State{{"ini.INI_SERVER_SECTION.Cookie_Expire_Period", "30"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    const std::string login = RunPage({"REQUEST_METHOD=GET"}, "", {"--mode", "1"});
    const std::string expectedOrder = "Set-Cookie: key=";
    const size_t cache = login.find("Cache-Control: no-cache\r\n");
    ASSERT_NE(cache, std::string::npos) << login;
    // The search text "Cache-Control: no-cache\r\n" is 14 + 1 + 8 + 2 = 25 characters long, so
    // cache + 25 is the first byte after it, where the key cookie must start.
    EXPECT_EQ(login.compare(cache + 25, expectedOrder.size(), expectedOrder), 0) << login;
    const auto [cookies, others] = HeaderLines(login);
    EXPECT_EQ(cookies, (std::vector<std::string>{"Set-Cookie: key", "Set-Cookie: session", "Set-Cookie: stamp",
                                                 "Set-Cookie: timestamp"}));
    EXPECT_EQ(others.back(), "Content-type: text/html;charset=utf-8");
    EXPECT_NE(login.find("\r\nerror 3900\n"), std::string::npos) << login;
}

TEST_F(CCgiRequestTest, DuringABackupTheLoginIsCheckedAndNoCookieIssued)
{
    // With a backup in progress, no mode issues a cookie, while the error codes still depend on
    // the mode and on whether the request carries a session and key.
    HvaTest::CTressamoServer server(
        HvaTest::CTressamoServer::State{{"backup.inProgress", "1"}, {"ini.INI_SERVER_SECTION.Cookie_Expire_Period", "30"}});
    ASSERT_TRUE(server.Started()) << server.Output();
    const struct {
        const char* mode;
        const char* cookie;
        const char* expected;
    } cases[] = {
        {"0", "HTTP_COOKIE=session=1;key=2", "error 3907\n"},
        {"0", nullptr, "error 3906\n"},
        {"1", nullptr, "error 3900\n"},
        {"3", "HTTP_COOKIE=session=1;key=2", "error 3900\n"},
    };
    for (const auto& test : cases) {
        Variables variables = {"REQUEST_METHOD=GET"};
        if (test.cookie)
            variables.push_back(test.cookie);
        // Each case runs the page twice: once to read the header's cookie lines, once through Run
        // for the trimmed body.
        const std::string output = RunPage(variables, "", {"--mode", test.mode});
        EXPECT_TRUE(HeaderLines(output).first.empty()) << test.mode << output;
        EXPECT_EQ(Run(variables, "", {"--mode", test.mode}), test.expected) << test.mode;
    }
}

TEST_F(CCgiRequestTest, ResourceLibraryFolders)
{
    const std::string wrixPage = PlacePage(CgiTest::WRIX_FOLDER);
    const std::string wrixLibrary = PlaceResources(CgiTest::WRIX_FOLDER, "CGIResUTF8.dll");
    const std::string wrixOther = PlaceResources(CgiTest::WRIX_FOLDER, "Other.dll");
    const std::string own = PlaceResources(u"C:\\res\\", "CGIResUTF8.dll");
    const std::string joined = PlaceResources(u"C:\\", "resCGIResUTF8.dll");
    const struct {
        const char* name;
        std::string page;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"Tressamo console", Page(), {"--resource-folder", "C:\\res\\"}, "library resource 1 of " + own},
        {"no separator added", Page(), {"--resource-folder", "C:\\res"}, "library resource 1 of " + joined},
        {"relative folder", Page(), {"--resource-folder", "res\\"}, "library missing"},
        {"no folder", Page(), {"--resource-folder", "", "--resource-name", "../../x"}, "library missing"},
        {"Wrix console", wrixPage, {"--resource-folder", "C:\\res\\"}, "library resource 1 of " + wrixLibrary},
        {"Wrix console, named", wrixPage, {"--resource-folder", "C:\\res\\", "--resource-name", "Other"},
         "library resource 1 of " + wrixOther},
        {"library without the entry", Page(), {"--resource-folder", "C:\\res\\", "--resource-name", "page"},
         "library missing"},
    };
    // A real page library copied in as C:\res\page.dll lets "--resource-name page" find a library
    // that lacks the resource entry.
    std::filesystem::copy_file(HVA_CGI_FACADE_PAGE, CHostInstallation::LinuxPath(u"C:\\res\\page.dll"));
    for (const auto& test : cases) {
        const std::string output = RunPage({"REQUEST_METHOD=GET"}, "", test.options, test.page);
        const size_t resource = output.find("library ");
        ASSERT_NE(resource, std::string::npos) << test.name << output;
        // Only the library line, without its newline, is compared; a relative folder, an empty
        // folder or a name with "../" all end in "library missing".
        EXPECT_EQ(output.substr(resource, output.find('\n', resource) - resource), test.expected) << test.name;
    }
}

} // namespace
