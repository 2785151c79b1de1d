// Profile (INI) files with Windows' rules, on files in the sandbox's drive
// folders: lookups without case, blanks and quotes, defaults, small buffers,
// numbers, and writes that keep every other line.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/ProfileFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

// Mixes CRLF and LF line ends, repeats Plain in [First], puts blanks inside the brackets of Second
// and repeats [First] at the end. The tests show that the first Plain wins, that "[ Second ]"
// answers to "Second", and that keys under the later [First] are not found.
const char* const PROFILE =
    "; not a comment to Windows either\r\n"
    "[First]\r\n"
    "Plain=value\r\n"
    "  Spaced Key  =   spaced value  \r\n"
    "Quoted=\"in quotes\"\r\n"
    "Single='single'\r\n"
    "Unmatched=\"open\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    "Equals=a=b\r\n"
    "NoValue\r\n"
    "Plain=second\r\n"
    "Negative=-7\r\n"
    "Mixed=12abc\r\n"
    "Word=abc\r\n"
    "\r\n"
    "[ Second ]\n"
    "Plain=unix line end\n"
    "Gr\xC3\xBC\xC3\x9F" "e=Stra\xC3\x9F" "e\n"
    "[First]\n"
    "Later=in the second First section\n";

// m_root is a member, so it exists before this body runs; the body then makes drive C's cfg folder
// and writes PROFILE, the file every test starts from.
class ProfileFiles : public ::testing::Test {
protected:
    ProfileFiles()
    {
        std::filesystem::create_directories(DriveFolder(u'c') + "/cfg");
        Write(PROFILE);
    }

    // Binary mode keeps "\r\n" and "\n" exactly as given, which the exact comparisons against
    // Read() rely on.
    void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string Read() const
    {
        std::ifstream file(Path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // On disk the folder and file are lower case, while FILE_NAME spells "CFG\\Test.ini"; lookups
    // still reach this file, so folder and file names match without case.
    static std::string Path() { return DriveFolder(u'c') + "/cfg/test.ini"; }

    // The trailing blanks of "default  " never appear in the results, so they are dropped. size
    // may be at most the 64 of out. The check ties the return value to the copied text: size 5 on
    // "value" gives "valu" and returns 4, the terminator not counted.
    static std::string Get(const char16_t* section, const char16_t* key, DWORD size = 64,
                           const char16_t* file = FILE_NAME)
    {
        char16_t out[64];
        const DWORD copied = GetPrivateProfileString(section, key, u"default  ", out, size, file);
        EXPECT_EQ(copied, Utf16Length(out));
        return Utf16ToUtf8(out);
    }

    static constexpr const char16_t* FILE_NAME = u"C:\\CFG\\Test.ini";
    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(ProfileFiles, ReadsValuesAsWindowsDoes)
{
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char* value;
    } CASES[] = {
        {u"First", u"Plain", "value"},
        {u"FIRST", u"plain", "value"},
        {u"First", u"Spaced Key", "spaced value"},
        {u"First", u"Quoted", "in quotes"},
        {u"First", u"Single", "single"},
        {u"First", u"Unmatched", "\"open"},
        {u"First", u"Inner", "a \"b\" c"},
        {u"First", u"Empty", ""},
        {u"First", u"Equals", "a=b"},
        {u"First", u"NoValue", ""},
        {u"First", u"; not a comment to Windows either", "default"},
        {u"Second", u"Plain", "unix line end"},
        {u"second", u"GR\u00DC\u00DFE", "Stra\xC3\x9F" "e"},
        {u"First", u"Later", "default"},
        {u"First", u"Missing", "default"},
        {u"Missing", u"Plain", "default"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(Utf16ToUtf8(c.key));
        EXPECT_EQ(Get(c.section, c.key), c.value);
    }
    EXPECT_EQ(Get(u"First", u"Plain", 64, u"C:\\cfg\\missing.ini"), "default");
    EXPECT_EQ(Get(u"First", u"Plain", 64, u"relative.ini"), "default");
}

TEST_F(ProfileFiles, ASmallBufferGetsTheTextCut)
{
    // size counts the terminator: 6 fits "value", 5 leaves "valu", 1 leaves only the terminator,
    // and the default is cut the same way, to "def" at 4.
    EXPECT_EQ(Get(u"First", u"Plain", 6), "value");
    EXPECT_EQ(Get(u"First", u"Plain", 5), "valu");
    EXPECT_EQ(Get(u"First", u"Plain", 1), "");
    EXPECT_EQ(Get(u"First", u"Missing", 4), "def");
    char16_t out[2] = u"x";
    // With size 0 nothing is written, not even a terminator, so out keeps its 'x'.
    EXPECT_EQ(GetPrivateProfileString(u"First", u"Plain", nullptr, out, 0, FILE_NAME), 0u);
    EXPECT_EQ(out[0], u'x');
    // A null default acts as an empty one: a terminator is written and 0 is returned.
    EXPECT_EQ(GetPrivateProfileString(u"First", u"Missing", nullptr, out, 2, FILE_NAME), 0u);
    EXPECT_EQ(out[0], u'\0');
}

TEST_F(ProfileFiles, NumbersTakeASignAndTheLeadingDigits)
{
    // "-7" keeps its sign, "12abc" gives its leading digits, and "abc" gives 0 because the key
    // exists; only an empty or missing value falls back to the default 55.
    const struct {
        const char16_t* key;
        int value;
    } CASES[] = {{u"Negative", -7}, {u"Mixed", 12}, {u"Word", 0}, {u"Empty", 55}, {u"Missing", 55}};
    for (const auto& c : CASES) {
        SCOPED_TRACE(Utf16ToUtf8(c.key));
        EXPECT_EQ(static_cast<int>(GetPrivateProfileInt(u"First", c.key, 55, FILE_NAME)), c.value);
    }
}

TEST_F(ProfileFiles, WritesReplaceOneLineOrAddOne)
{
    ASSERT_TRUE(WritePrivateProfileString(u"first", u"PLAIN", u"changed", FILE_NAME));
    std::string expected = PROFILE;
    // 11 is the length of "Plain=value". The key is written as spelled in the call, the first
    // Plain is the only line changed, and "Plain=second" stays.
    expected.replace(expected.find("Plain=value"), 11, "PLAIN=changed");
    EXPECT_EQ(Read(), expected);

    ASSERT_TRUE(WritePrivateProfileString(u"Second", u"Added", u"new", FILE_NAME));
    // A key new to [Second] goes after that section's last line, just before the later "[First]",
    // and ends in CRLF although the section's own lines end in LF.
    expected.replace(expected.find("[First]\nLater"), 0, "Added=new\r\n");
    EXPECT_EQ(Read(), expected);

    ASSERT_TRUE(WritePrivateProfileString(u"Third", u"Key", u"v", FILE_NAME));
    expected += "[Third]\r\nKey=v\r\n";
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(Get(u"Third", u"Key"), "v");
}

TEST_F(ProfileFiles, WritesKeepBlankLinesAndUnendedLinesRight)
{
    Write("[A]\r\nx=1\r\n\r\n[B]\r\ny=2");
    ASSERT_TRUE(WritePrivateProfileString(u"A", u"z", u"3", FILE_NAME));
    ASSERT_TRUE(WritePrivateProfileString(u"B", u"y", u"4", FILE_NAME));
    ASSERT_TRUE(WritePrivateProfileString(u"B", u"w", u"5", FILE_NAME));
    // z lands after x=1 and ahead of the blank line, the unended "y=2" is replaced by a CRLF-ended
    // line, and w follows it.
    EXPECT_EQ(Read(), "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=4\r\nw=5\r\n");

    // A new file takes the name as written.
    std::filesystem::remove(Path());
    ASSERT_TRUE(WritePrivateProfileString(u"New", u"k", u"v", FILE_NAME));
    // The file is opened by the exact spelling "Test.ini", while the folder "CFG" resolved to the
    // existing "cfg".
    std::ifstream created(DriveFolder(u'c') + "/cfg/Test.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(created), {}), "[New]\r\nk=v\r\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(DriveFolder(u'c') + "/cfg"),
                            std::filesystem::directory_iterator()),
              1);

    // A missing folder is not created; the write fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(WritePrivateProfileString(u"New", u"k", u"v", u"C:\\missing\\folder.ini"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(WritePrivateProfileString(u"New", u"k", u"v", u""));
    EXPECT_FALSE(WritePrivateProfileString(u"New", nullptr, u"v", FILE_NAME));
}
