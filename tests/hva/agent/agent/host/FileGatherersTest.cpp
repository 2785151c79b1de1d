// The file, directory and environment gatherers, checked against stat, ls and
// env where Debian has the same answer, and against PE images that the
// mingw-w64 binutils linked for their version resources.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "GathererTestSupport.h"
#include "host/FileGatherers.h"
#include "platform/Utf16.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// Takes its argument by value and returns it sorted, so expectations compare equal to
// Attributes(), whose order is by name and then value.
std::vector<std::string> Sorted(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    return texts;
}

// getline yields nothing after a trailing separator, so "a\nb\n" splits into {"a", "b"}. The
// separator is '\0' for env -0.
std::vector<std::string> Lines(const std::string& text, char separator = '\n')
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line, separator);)
        lines.push_back(line);
    return lines;
}

// What getFileInfo should say of a path, from "stat -L -c '%f %s %X %Y %W'".
std::vector<std::string> FromStat(const std::string& statLine, bool directlyUnderRoot, const std::string& linkTo)
{
    // stat's %f prints the raw mode in hex, hence %x.
    unsigned mode = 0;
    unsigned long long size = 0, access = 0, modification = 0, birth = 0;
    EXPECT_EQ(std::sscanf(statLine.c_str(), "%x %llu %llu %llu %llu", &mode, &size, &access, &modification, &birth), 5)
        << statLine;
    char octal[32];
    // "%#o" writes the mode in octal with a leading 0. For example, %f "81a4" is 33188, which
    // becomes "mode=0100644".
    std::snprintf(octal, sizeof octal, "%#o", mode);
    std::vector<std::string> expected = {std::string("mode=") + octal, "size=" + std::to_string(size),
                                         std::string("type=") + (S_ISDIR(mode) ? "directory" : "file")};
    // Paths directly under the root get no times. Elsewhere stat's whole seconds are multiplied by
    // 1000, so an %X of 12 expects "lastAccess=12000".
    if (!directlyUnderRoot) {
        expected.push_back("lastAccess=" + std::to_string(access * 1000));
        expected.push_back("lastModified=" + std::to_string(modification * 1000));
        // stat prints 0 for %W when the birth time is unknown, and then no "created" attribute is
        // expected.
        if (birth != 0)
            expected.push_back("created=" + std::to_string(birth * 1000));
    }
    if (!linkTo.empty())
        expected.push_back("linkTo=" + linkTo);
    return Sorted(expected);
}

std::string Image(const char* name)
{
    return std::string(HVA_PE_FIXTURES_DIR) + "/" + name;
}

std::string Utf16Be(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

} // namespace

TEST(FileInfoGatherer, AgreesWithStatOnFilesAndDirectoriesOfThisMachine)
{
    CTempDir scratch;
    WriteFileBytes(scratch.File("file.txt"), "hello");
    WriteFileBytes(scratch.File("target"), "elsewhere");
    std::filesystem::create_directory(scratch.File("folder"));
    // stat -L follows the link, so the link's expected mode, size and times are those of "target",
    // with linkTo added.
    std::filesystem::create_symlink(scratch.File("target"), scratch.File("link"));
    ASSERT_EQ(mkfifo(scratch.File("fifo").c_str(), 0600), 0);

    const struct {
        std::string path;
        bool directlyUnderRoot;
        std::string linkTo;
    } cases[] = {
        {scratch.File("file.txt"), false, ""},
        {scratch.File("folder"), false, ""},
        {scratch.File("link"), false, scratch.File("target")},
        {"/etc/passwd", false, ""},
        {"/usr/bin", false, ""},
        {"/usr/bin/", false, ""},
        {"/etc", true, ""},
        {"/", true, ""},
    };
    // One stat run covers every case path, and its lines come back in argument order, so
    // statLines[i] belongs to cases[i].
    std::vector<std::string> command = {"stat", "-L", "-c", "%f %s %X %Y %W"};
    std::vector<wxString> arguments;
    for (const auto& c : cases) {
        command.push_back(c.path);
        arguments.push_back(wxString::FromUTF8(c.path));
    }
    // stat first: the gatherer's own reads may move access times after it.
    std::string output;
    ASSERT_EQ(RunProgram(command, output), 0) << output;
    const std::vector<std::string> statLines = Lines(output);
    ASSERT_EQ(statLines.size(), std::size(cases));

    // These two are added only after stat has run, because stat would fail on the missing path.
    arguments.push_back(wxString::FromUTF8(scratch.File("missing")));
    arguments.push_back(wxString::FromUTF8(scratch.File("fifo")));
    ZorRpc::CHostMetaDataQueryResult result;
    // GetFileInfo answers with command version 2 and one entry per readable file or directory.
    // Each entry's identifier is the path exactly as given, so "/usr/bin/" keeps its slash.
    ASSERT_TRUE(Gather(GetFileInfo, arguments, result));
    EXPECT_EQ(result.GetCommandVersion(), 2);
    EXPECT_EQ(result.m_HostMetaDatas.GetCount(), std::size(cases));  // nothing for the missing path and the FIFO
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        const ZorRpc::CHostMetaData* entry = Entry(result, wxString::FromUTF8(cases[i].path));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetType(), wxS("fileInfo"));
        EXPECT_EQ(Attributes(entry), FromStat(statLines[i], cases[i].directlyUnderRoot, cases[i].linkTo));
    }

    ZorRpc::CHostMetaDataQueryResult none;
    // With no arguments there is nothing to look up, and the gatherer answers false.
    EXPECT_FALSE(Gather(GetFileInfo, {}, none));
}

TEST(FileInfoGatherer, ReadsVersionResourcesOfWindowsPrograms)
{
    const std::string description = "A description that goes on well beyond the sixty-four characters kept";
    // Each string value is listed as "language:value;" for every translation that has it.
    // fileDescription is cut to its first 64 characters.
    const std::vector<std::string> versionAttributes = {
        "companyName=0409:Halvane Test Company;",
        "fileDescription=0409:" + description.substr(0, 64) + ";",
        // In the order of the translation array, not of the string blocks.
        "fileVersion=2024.1.65535.7",
        "fileVersionOVI=0407:2024.1 (Deutsch);0409:2024.1 (English);",
        "originalFilename=0409:two.exe;",
        "productName=0409:Halvane;",
        "productVersion=5.6.7.8",
        "productVersionOVI=0409:5.6.7.8;",
    };
    const struct {
        const char* image;
        std::vector<std::string> attributes;
    } cases[] = {
        {"two-translations-64.exe", versionAttributes},
        {"two-translations-32.exe", versionAttributes},
        // Without a translation table only the fixed versions are read.
        {"no-translation-64.exe", {"fileVersion=3.0.0.1", "productVersion=3.0.0.0"}},
        {"no-resources-64.exe", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ZorRpc::CHostMetaDataQueryResult result;
        ASSERT_TRUE(Gather(GetFileInfo, {wxString::FromUTF8(Image(c.image))}, result));
        std::vector<std::string> version;
        // Each fixture gives one entry. The stat-derived attributes (type, size, mode, last…,
        // created) are dropped, leaving only the version attributes, which come in name order.
        for (const std::string& attribute : Attributes(result.m_HostMetaDatas.GetFirst())) {
            const std::string name = attribute.substr(0, attribute.find('='));
            if (name != "type" && name != "size" && name != "mode" && name.rfind("last", 0) != 0 && name != "created")
                version.push_back(attribute);
        }
        EXPECT_EQ(version, c.attributes);
    }
}

// The contents gatherer's cases, and the directory listing's empty folder.
TEST(FileGatherers, EdgeCasesOfContentsAndListings)
{
    CTempDir scratch;
    const struct {
        const char* what;
        // An empty optional makes the case's path an empty directory instead of a file.
        std::optional<std::string> bytes;  // none: the path is an empty folder
        HostMetaDataGatherer gatherer;
        // For GetFileContents the first of these is the expression and the second the byte limit.
        // A file longer than the limit is refused, and a limit that does not parse leaves the
        // default.
        std::vector<wxString> after;  // the arguments after the path
        bool answered;
        // Matched lines are joined, each followed by "\r\n", whatever line ending the file used.
        const wchar_t* matched;       // "matchedStrings", or "entries" of a listing
    } cases[] = {
        {"limit 0, a non-empty file", "x", GetFileContents, {wxS(""), wxS("0")}, false, L""},
        {"limit 0, an empty file", "", GetFileContents, {wxS(""), wxS("0")}, true, L""},
        {"a file of exactly the limit", "12345", GetFileContents, {wxS("3"), wxS("5")}, true, L"12345\r\n"},
        {"one byte over the limit", "123456", GetFileContents, {wxS("3"), wxS("5")}, false, L""},
        {"a limit that is no number leaves the default", "abc", GetFileContents, {wxS("b"), wxS("ten")}, true,
         L"abc\r\n"},
        {"three lines, the last matches", "one\ntwo\nthree", GetFileContents, {wxS("thr")}, true, L"three\r\n"},
        {"line feeds", "a1\nb2\nc1\n", GetFileContents, {wxS("1")}, true, L"a1\r\nc1\r\n"},
        {"carriage returns", "a1\rb2\rc1\r", GetFileContents, {wxS("1")}, true, L"a1\r\nc1\r\n"},
        {"both", "a1\r\nb2\r\nc1\r\n", GetFileContents, {wxS("1")}, true, L"a1\r\nc1\r\n"},
        {"empty lines kept, no expression", "x\n\r\n\ry", GetFileContents, {}, true, L"x\r\n\r\n\r\ny\r\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" "caf\xC3\xA9\nother", GetFileContents, {wxS("^caf\u00e9$")}, true,
         L"caf\u00e9\r\n"},
        {"UTF-16LE with its mark", "\xFF\xFE" + ZorPlatform::Utf16LeBytes(u"line one\r\nzweite Zeile\r\n"),
         GetFileContents, {wxS("Zeile")}, true, L"zweite Zeile\r\n"},
        {"UTF-16BE with its mark", "\xFE\xFF" + Utf16Be(u"\u00e9t\u00e9\nhiver"), GetFileContents, {wxS("\u00e9")},
         true, L"\u00e9t\u00e9\r\n"},
        {"8-bit text without a mark", "caf\xE9\nbar", GetFileContents, {wxS("caf.$")}, true, L"caf\u00e9\r\n"},
        {"a match anywhere in the line", "Alpha\nalphabet\n", GetFileContents, {wxS("lph")}, true,
         L"Alpha\r\nalphabet\r\n"},
        {"case counts", "Alpha\n", GetFileContents, {wxS("ALPHA")}, true, L""},
        {"a bad expression", "x", GetFileContents, {wxS("(")}, false, L""},
        {"an empty directory", std::nullopt, GetDirectoryListing, {}, true, L""},
    };
    // A running number gives each case its own path, so no case sees an earlier case's file.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch.File(std::to_string(++made));
        if (c.bytes)
            WriteFileBytes(path, *c.bytes);
        else
            std::filesystem::create_directory(path);
        std::vector<wxString> arguments = {wxString::FromUTF8(path)};
        arguments.insert(arguments.end(), c.after.begin(), c.after.end());
        ZorRpc::CHostMetaDataQueryResult result;
        // An unanswered case needs no entry checks, so the loop moves on to the next case.
        ASSERT_EQ(Gather(c.gatherer, arguments, result), c.answered);
        if (!c.answered)
            continue;
        EXPECT_EQ(result.GetCommandVersion(), 1);
        const ZorRpc::CHostMetaData* entry = Entry(result, wxString::FromUTF8(path));
        ASSERT_NE(entry, nullptr);
        wxString matched, search;
        if (!c.bytes) {
            EXPECT_EQ(entry->GetType(), wxS("directoryListing"));
            EXPECT_TRUE(entry->GetAttribute(L"entries", matched));
            EXPECT_EQ(matched, wxString(c.matched));
            continue;
        }
        EXPECT_EQ(entry->GetType(), wxS("fileContents"));
        EXPECT_TRUE(entry->GetAttribute(L"matchedStrings", matched));
        EXPECT_EQ(matched, wxString(c.matched));
        EXPECT_TRUE(entry->GetAttribute(L"searchString", search));
        // searchString repeats the first argument after the path, or is empty when no expression
        // was given.
        EXPECT_EQ(search, c.after.empty() ? wxString() : c.after[0]);
    }
}

TEST(FileContentsGatherer, OnlyRegularFilesAreOpened)
{
    CTempDir scratch;
    ASSERT_EQ(mkfifo(scratch.File("fifo").c_str(), 0600), 0);
    // Only regular files are read. The FIFO, the directory, the missing path and the character
    // device /dev/null all fail.
    for (const std::string& path : {scratch.File("fifo"), scratch.Path(), scratch.File("missing"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ZorRpc::CHostMetaDataQueryResult result;
        // A FIFO would wait for a writer here if it were opened.
        EXPECT_FALSE(Gather(GetFileContents, {wxString::FromUTF8(path)}, result));
    }
    ZorRpc::CHostMetaDataQueryResult result;
    // A call without any path answers false.
    EXPECT_FALSE(Gather(GetFileContents, {}, result));
}

TEST(DirectoryListingGatherer, NamesComeInTheOrderLsGivesUnsorted)
{
    CTempDir scratch;
    const std::string folder = scratch.File("folder");
    std::filesystem::create_directory(folder);
    // ".hidden" needs ls -A, and "b|c" holds the separator of the listing. The last name is UTF-8,
    // and "sub" shows that directories are listed too.
    for (const char* name : {"zeta", ".hidden", "alpha", "b|c", "\xc3\xa9t\xc3\xa9"})
        WriteFileBytes(folder + "/" + name, "");
    std::filesystem::create_directory(folder + "/sub");
    std::string output;
    // ls -U keeps the directory's own order, so the gatherer must list entries in that same order
    // without sorting them.
    ASSERT_EQ(RunProgram({"ls", "-U", "-A", folder}, output), 0) << output;
    std::string expected;
    for (const std::string& name : Lines(output))
        expected += name + "|";
    ZorRpc::CHostMetaDataQueryResult result;
    // Only the first argument is used, and the second changes nothing.
    ASSERT_TRUE(Gather(GetDirectoryListing, {wxString::FromUTF8(folder), wxS("ignored")}, result));
    EXPECT_EQ(result.GetCommandVersion(), 1);
    const ZorRpc::CHostMetaData* entry = result.m_HostMetaDatas.GetFirst();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetType(), wxS("directoryListing"));
    EXPECT_EQ(std::string(entry->GetAttribute(L"entries").utf8_str()), expected);

    // A missing path and a regular file both fail, because only a directory can be listed.
    for (const std::string& path : {scratch.File("missing"), folder + "/zeta"}) {
        ZorRpc::CHostMetaDataQueryResult failed;
        EXPECT_FALSE(Gather(GetDirectoryListing, {wxString::FromUTF8(path)}, failed)) << path;
    }
    ZorRpc::CHostMetaDataQueryResult none;
    EXPECT_FALSE(Gather(GetDirectoryListing, {}, none));
}

TEST(EnvironmentGatherer, NamedVariablesAndTheWholeEnvironmentAsEnvShowsIt)
{
    setenv("HVA_TEST_SET", "some value", 1);
    setenv("HVA_TEST_EMPTY", "", 1);
    unsetenv("HVA_TEST_MISSING");
    ZorRpc::CHostMetaDataQueryResult named;
    ASSERT_TRUE(Gather(GetEnvironment, {wxS("HVA_TEST_SET"), wxS("HVA_TEST_MISSING"), wxS(""), wxS("HVA_TEST_EMPTY")},
                       named));
    EXPECT_EQ(named.GetCommandVersion(), 1);
    // Entries come back ordered by identifier, not in argument order.
    EXPECT_EQ(Identifiers(named), (std::vector<std::string>{"HVA_TEST_EMPTY", "HVA_TEST_SET"}));
    EXPECT_EQ(Attributes(Entry(named, wxS("HVA_TEST_EMPTY"))), (std::vector<std::string>{"value="}));
    EXPECT_EQ(Attributes(Entry(named, wxS("HVA_TEST_SET"))), (std::vector<std::string>{"value=some value"}));

    std::string output;
    // env -0 ends each variable with '\0', so values that contain newlines stay whole.
    ASSERT_EQ(RunProgram({"env", "-0"}, output), 0);
    std::multimap<std::string, std::string> expected, gathered;
    for (const std::string& variable : Lines(output, '\0')) {
        const size_t equals = variable.find('=');
        // The split is at the first '=', so a value may itself contain '='.
        expected.emplace(variable.substr(0, equals), variable.substr(equals + 1));
    }
    ZorRpc::CHostMetaDataQueryResult all;
    ASSERT_TRUE(Gather(GetEnvironment, {}, all));
    for (const ZorRpc::CHostMetaData* entry : all.m_HostMetaDatas) {
        EXPECT_EQ(entry->GetType(), wxS("environmentVariable"));
        gathered.emplace(std::string(entry->GetIdentifier().utf8_str()), std::string(entry->GetAttribute(L"value").utf8_str()));
    }
    // With no arguments every variable is gathered, including the two set above, since env
    // inherits this process's environment.
    EXPECT_EQ(gathered, expected);
    // Removed again so later tests see the environment as it was.
    unsetenv("HVA_TEST_SET");
    unsetenv("HVA_TEST_EMPTY");
}
