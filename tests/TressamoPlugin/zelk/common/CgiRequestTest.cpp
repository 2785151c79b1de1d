// The console CGI library's reading of a request, through a page program
// placed in the server's web folder and run as a CGI program with its
// variables and body: methods and content types, the query string and
// URL-encoded bodies and their limit, the binary data block and multipart
// uploads in the server's TEMP folder, and the page's output in text mode.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/ChildProcess.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"

using HvaTest::CHostInstallation;

namespace {

namespace fs = std::filesystem;

const char16_t* const PAGE = u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\Web_TRESSA\\Web\\CGI\\page.cgi";
const char* const BOUNDARY = "----b0undary";

using Variables = std::vector<std::string>;

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Bytes that a careless reader would take for line ends, ends of text or a
// boundary (all of it but its last character).
std::string AwkwardBytes(size_t size)
{
    const std::string nearBoundary = std::string("\r\n--") + BOUNDARY;
    const std::string pieces[] = {std::string("\0\r\n", 3), "--", nearBoundary.substr(0, nearBoundary.size() - 1),
                                  "\r\n--", "text", std::string(1, '\xff')};
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += pieces[i % 6] + std::to_string(i);
    bytes.resize(size);
    return bytes;
}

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
    return body + "--" + BOUNDARY + "--\r\n";
}

Variables PostOf(const std::string& contentType, size_t length)
{
    return {"REQUEST_METHOD=POST", "CONTENT_TYPE=" + contentType, "CONTENT_LENGTH=" + std::to_string(length)};
}

Variables MultipartPost(const std::string& body)
{
    return PostOf(std::string("multipart/form-data; boundary=") + BOUNDARY, body.size());
}

class CCgiRequestTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_host.WriteServerFile(u"private\\plovserver.ini", "[INI_SERVER_SECTION]\r\nMaxCGIPostSizeInK=1\r\n");
        m_host.WriteServerFile(u"plovscan.ini", "[INI_SERVER_SECTION]\r\nMaxUploadSize=1\r\n");
        m_page = CHostInstallation::LinuxPath(PAGE);
        fs::create_directories(fs::path(m_page).parent_path());
        fs::copy_file(HVA_CGI_FACADE_PAGE, m_page);
        m_temp = CHostInstallation::LinuxPath(std::u16string(CHostInstallation::SERVER_FOLDER) + u"TEMP");
        chmod(m_temp.c_str(), 0700);
    }

    std::vector<std::string> Command(const std::string& program, const Variables& variables,
                                     const std::vector<std::string>& options) const
    {
        std::vector<std::string> command = {"env", "-i", "HVA_PLATFORM_ROOT=" + m_root.Directory().Path()};
        command.insert(command.end(), variables.begin(), variables.end());
        command.push_back(program);
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }

    std::string Run(const Variables& variables, const std::string& body = "",
                    const std::vector<std::string>& options = {}, const std::string& program = "") const
    {
        std::string output;
        EXPECT_EQ(HvaTest::RunProgram(Command(program.empty() ? m_page : program, variables, options), output, body), 0)
            << output;
        return output;
    }

    // The files of the server's TEMP folder.
    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_temp))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string TempFile(const std::string& name) const { return ReadFile(m_temp + "/" + name); }

    HvaTest::CTempPlatformRoot m_root;
    CHostInstallation m_host;
    std::string m_page;
    std::string m_temp;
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
    const std::string limitBody = "a=" + std::string(1022, 'x');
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
    for (const SRequestCase& test : cases)
        EXPECT_EQ(Run(test.variables, test.body, test.options), test.expected) << test.name;
}

TEST_F(CCgiRequestTest, DumpHtmlEscapesNamesAndValues)
{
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
    const std::string body = std::string("a=1&BinaryDataBlock=") + '\0' + block;
    const std::string output = Run(PostOf("application/x-www-form-urlencoded", body.size()), body);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0].rfind("Cfw", 0), 0u);
    EXPECT_EQ(output, "error 3900\npair a=1\npair BinaryDataBlock=" + files[0] + "\n");
    EXPECT_EQ(TempFile(files[0]), block);
    struct stat status {};
    ASSERT_EQ(stat((m_temp + "/" + files[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(CCgiRequestTest, MultipartUploadsKeepTheirBytes)
{
    const std::string small = AwkwardBytes(700);
    const std::string large = AwkwardBytes(20000);
    const std::string body = MultipartBody({Part("name=\"note\"", "hello"), Part("name=\"f1\"; filename=\"a%b.bin\"", small),
                                            Part("name=\"TempFileName\"", "/etc/passwd"), Part("name=\"empty\"", ""),
                                            Part("name=\"f2\"; filename=\"../../x\"", large),
                                            Part("name=\"long\"", std::string(300, 'v'))});
    const std::string output = Run(MultipartPost(body), body);
    const std::vector<std::string> files = TempFiles();
    ASSERT_EQ(files.size(), 2u) << output;
    std::string first = TempFile(files[0]) == small ? files[0] : files[1];
    std::string second = first == files[0] ? files[1] : files[0];
    EXPECT_EQ(TempFile(first), small);
    EXPECT_EQ(TempFile(second), large);
    EXPECT_EQ(first.rfind("TRESSA", 0), 0u);
    const std::string folder = "C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\TEMP\\";
    EXPECT_EQ(output, "error 3900\npair note=hello\npair f1=" + folder + first + "\npair TempFileName=" + folder + first +
                          "\npair f2=" + folder + second + "\npair TempFileName=" + folder + second + "\npair long=" +
                          std::string(259, 'v') + "\n");
}

TEST_F(CCgiRequestTest, UploadOverTheLimitIsRefusedUnread)
{
    // The body is never sent: a page that read it would wait for it.
    HvaTest::CChildProcess page(
        Command(m_page, MultipartPost(std::string(1048577, 'x')), {}));
    EXPECT_EQ(page.ReadAll(60000), "error 3902\n");
    EXPECT_TRUE(page.OutputEnded());
    EXPECT_EQ(page.Wait(), 0);
}

TEST_F(CCgiRequestTest, WithoutAServerFolderNothingIsWritten)
{
    const std::string outside = m_root.Directory().Path() + "/page.cgi";
    fs::copy_file(HVA_CGI_FACADE_PAGE, outside);
    const std::string upload = MultipartBody({Part("name=\"f\"; filename=\"x\"", "data"), Part("name=\"n\"", "1")});
    EXPECT_EQ(Run(MultipartPost(upload), upload, {}, outside), "error 3903\npair n=1\n");
    const std::string block = std::string("a=1&BinaryDataBlock=") + '\0' + "bytes";
    EXPECT_EQ(Run(PostOf("application/x-www-form-urlencoded", block.size()), block, {}, outside),
              "error 3900\npair a=1\n");
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(CCgiRequestTest, OutputTranslatesLineEndsOutsideBinaryBlocks)
{
    EXPECT_EQ(Run({}, "", {"--output"}), "Pragma: no-cache\r\nContent-type: text/html;charset=utf-8\r\n\r\n"
                                         "one\r\ntwo 42\r\nbin\narythree\r\nfour\r\n");
}

} // namespace
