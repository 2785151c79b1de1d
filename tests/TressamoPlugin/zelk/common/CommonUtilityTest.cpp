// The installation modules' common utility: the setup program's version read
// from program files that carry version records, the command line built for
// each release, the installation time-out from the registry, the code-page
// conversions, and what the stand-in's log server receives.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../com/quellmark/VantorSrvSDK/VantorTestSupport.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;
using VantorTest::AllLoggedLines;

namespace {

// The setup program's Windows path. InstallSetupProgram maps it to a host file and copies a
// fixture there. The quoted path then opens every expected command, and the log checks look for
// it.
const char16_t* const SETUP_PROGRAM = u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\Admin\\Utility\\SQL\\sql.exe";
// Holds a non-ASCII character and a dollar sign. Its quoted form must appear verbatim in each
// generated command, yet the final log check requires that it never appears in any logged line.
const char16_t* const PASSWORD = u"Pa5$word-\u00e9";

// Keeps the matching lines in their received order. An empty text would match every line, since
// find of an empty string returns 0.
std::vector<std::u16string> LinesWith(const std::vector<std::u16string>& lines, const std::u16string& text)
{
    std::vector<std::u16string> found;
    for (const std::u16string& line : lines) {
        if (line.find(text) != std::u16string::npos)
            found.push_back(line);
    }
    return found;
}

class CommonUtility : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        // An ASSERT in SetUp ends the test before its body when the server did not start, and
        // prints the server's output.
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        // Set before any test body runs, so GetFileVersion and GenSQLInstallCommand both read the
        // program at SETUP_PROGRAM.
        SetSQLSetupProgramPath(SETUP_PROGRAM);
    }

    // The fixture program (sql_setup_<name>) as the server's setup program.
    static void InstallSetupProgram(const std::string& name)
    {
        // A fresh host installation may lack the program's folders, so they are created before the
        // copy.
        const std::string target = CHostInstallation::LinuxPath(SETUP_PROGRAM);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        // overwrite_existing lets one test install release after release at the same path, as the
        // release loop does.
        std::filesystem::copy_file(std::string(HVA_SETUP_PROGRAMS) + "/sql_setup_" + name, target,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The log server's lines that hold the text, once there are count of them.
    std::vector<std::u16string> LoggedLinesWith(const std::u16string& text, size_t count) const
    {
        std::vector<std::u16string> lines;
        // Re-reads the log server's lines until at least count of them match. If the wait ends
        // first, the shorter list is returned, so callers compare its size to catch a missing
        // line.
        HvaTest::WaitUntil([&] {
            lines = LinesWith(VantorTest::ReceivedLines(m_server, VantorTest::CTressamoServer::LOG_SERVER), text);
            return lines.size() >= count;
        });
        return lines;
    }

    // Declared before m_server, so the installation is built before the server and destroyed after
    // it.
    CHostInstallation m_host;
    VantorTest::CTressamoServer m_server;
};

std::u16string Quoted(const std::u16string& text)
{
    // Adds quotes without escaping inner ones, giving the form the program path and password take
    // in the command.
    return u"\"" + text + u"\"";
}

} // namespace

TEST_F(CommonUtility, EachReleaseOfTheSetupProgramGetsItsCommandLine)
{
    const std::u16string program = Quoted(SETUP_PROGRAM);
    const std::u16string password = Quoted(PASSWORD);
    // The 9.0 release takes the old slash-less switches, with SAPWD last and quoted.
    const std::u16string oldForm =
        program + u" /qn INSTANCENAME=\"ZELK\" ADDLOCAL=SQL_Engine SECURITYMODE=SQL SAPWD=" + password;
    const std::u16string options = program + u" /Q /INSTANCENAME=\"ZELK\" /ACTION=Install /FEATURES=SQLEngine"
                                             u" /SECURITYMODE=SQL /HIDECONSOLE /SQLSVCACCOUNT=\"NT AUTHORITY\\SYSTEM\"";
    // Releases from 10.0 through 10.49 get no licence switch.
    const std::u16string withoutLicence = options + u" /ADDCURRENTUSERASSQLADMIN /SAPWD=" + password;
    // From 10.50 on, /IACCEPTSQLSERVERLICENSETERMS goes between /HIDECONSOLE's block and
    // /ADDCURRENTUSERASSQLADMIN.
    const std::u16string withLicence =
        options + u" /IACCEPTSQLSERVERLICENSETERMS /ADDCURRENTUSERASSQLADMIN /SAPWD=" + password;
    // Each case gives the fixture suffix (sql_setup_<release>), the major and minor version its
    // records must report, and the full expected command.
    struct {
        const char* release;
        DWORD major, minor;
        std::u16string command;
    } const cases[] = {
        {"9_0", 9, 0, oldForm},
        {"10_0", 10, 0, withoutLicence},
        {"10_49", 10, 49, withoutLicence},
        {"10_50", 10, 50, withLicence},
        // Compared as a pair, 11.0 comes after 10.50.
        {"11_0", 11, 0, withLicence},
    };
    // Each iteration replaces the previous program, so the version and command checked are those
    // of the just-installed release only.
    for (const auto& c : cases) {
        InstallSetupProgram(c.release);
        DWORD major = 0;
        DWORD minor = 0;
        EXPECT_EQ(GetFileVersion(major, minor), 0u) << c.release;
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        char16_t command[SQL_INSTALL_COMMAND_SIZE] = {};
        // GenSQLInstallCommand reads the program's version on its own and returns 0 when the
        // command is built.
        EXPECT_EQ(GenSQLInstallCommand(command, PASSWORD), 0) << c.release;
        EXPECT_EQ(std::u16string(command), c.command) << c.release;
    }

    // The log shows each line with the password masked, and never the password.
    const std::vector<std::u16string> commands = LoggedLinesWith(u"[GenSQLInstallCommand] Cmd:[", std::size(cases));
    ASSERT_EQ(commands.size(), std::size(cases));
    // The first (old-form) line must show the password as quoted asterisks, directly followed by
    // the closing bracket.
    EXPECT_NE(commands[0].find(u"SAPWD=\"********\"]"), std::u16string::npos) << Utf16ToUtf8(commands[0]);
    // Exactly one line across the five releases carries this 10.50 prefix.
    EXPECT_EQ(LoggedLinesWith(u"[GenSQLInstallCommand] 10.50", 1).size(), 1u);
    // 2 * 5 = 10 lines name the program. That matches one direct GetFileVersion call per release
    // and one more made inside GenSQLInstallCommand.
    EXPECT_EQ(LoggedLinesWith(u"[GetFileVersion] file[" + std::u16string(SETUP_PROGRAM) + u"]", 2 * std::size(cases)).size(),
              2 * std::size(cases));
    // Scans all logged lines, not only the log server's, for the raw password.
    EXPECT_TRUE(LinesWith(AllLoggedLines(m_server), PASSWORD).empty());
}

TEST_F(CommonUtility, AProgramWithoutVersionRecordGivesAnErrorAndNoCommand)
{
    InstallSetupProgram("unversioned");
    // Pre-filled so the check below shows that a failed version read leaves the buffer as it was.
    char16_t command[SQL_INSTALL_COMMAND_SIZE] = u"untouched";
    // The unversioned program's failure is returned as the command's result, cast to the
    // function's signed type.
    EXPECT_EQ(GenSQLInstallCommand(command, PASSWORD), static_cast<std::int32_t>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(std::u16string(command), u"untouched");
    // A missing program is the same failure with the file's own error.
    std::filesystem::remove(CHostInstallation::LinuxPath(SETUP_PROGRAM));
    DWORD major = 0;
    DWORD minor = 0;
    // Only a non-zero result is required here, since the code comes from the missing file itself.
    EXPECT_NE(GetFileVersion(major, minor), 0u);

    // Two failure lines: one from GenSQLInstallCommand on the unversioned program and one from the
    // direct call on the missing file. Both stop at GetFileVersionInfoSize.
    EXPECT_EQ(LoggedLinesWith(u"[GetFileVersion] Failed to call GetFileVersionInfoSize", 2).size(), 2u);
    // No Cmd line was logged at all, so no command was built in either failure.
    EXPECT_TRUE(LinesWith(AllLoggedLines(m_server), u"Cmd:[").empty());
}

TEST_F(CommonUtility, ACommandLongerThanItsBufferIsRefusedNotCut)
{
    InstallSetupProgram("10_50");
    char16_t command[SQL_INSTALL_COMMAND_SIZE] = u"untouched";
    // A 1000-character password alone makes the command too long for SQL_INSTALL_COMMAND_SIZE
    // characters.
    const std::u16string longPassword(1000, u'p');
    EXPECT_EQ(GenSQLInstallCommand(command, longPassword.c_str()), static_cast<std::int32_t>(ERROR_INSUFFICIENT_BUFFER));
    // Unlike the unversioned case, the buffer is emptied rather than left untouched or filled with
    // a cut prefix.
    EXPECT_EQ(std::u16string(command), u"");
}

TEST_F(CommonUtility, TheTimeOutComesFromTheAddOnKey)
{
    // The logged path is HKLM, the add-on key and the value name, joined with backslashes.
    const std::u16string missingKeyLine = u"[GetRegDWORD] Unable to open registry key 'HKLM\\" + std::u16string(ZELK_ADDON_KEY) +
                                          u"\\MaxAllowedSQLInstallTime'. Error=2.";
    // With no key, the default 900000 comes back and one line is logged.
    EXPECT_EQ(GetRegDWORD(), 900000u);
    EXPECT_EQ(LoggedLinesWith(missingKeyLine, 1).size(), 1u);

    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, ZELK_ADDON_KEY, KEY_ALL_ACCESS | OS::DEFAULT_REGISTRY_VIEW), ERROR_SUCCESS);
    // The key exists but the value does not: still the default.
    EXPECT_EQ(GetRegDWORD(), 900000u);
    // A value that is missing is no failure worth a line.
    EXPECT_EQ(LinesWith(AllLoggedLines(m_server), u"[GetRegDWORD]").size(), 1u);

    const std::string value("\xD2\x04\x00\x00", 4);
    // Four bytes stored as REG_DWORD are read as 1234.
    ASSERT_EQ(key.SetValue(SQL_INSTALL_TIME_VALUE, REG_DWORD, value), ERROR_SUCCESS);
    EXPECT_EQ(GetRegDWORD(), 1234u);
    // Read as four bytes whatever its type; a longer value cannot be.
    ASSERT_EQ(key.SetValue(SQL_INSTALL_TIME_VALUE, REG_BINARY, std::string("\x10\x27", 2)), ERROR_SUCCESS);
    // A two-byte REG_BINARY value is still read, giving 10000, so shorter data of any type is
    // accepted.
    EXPECT_EQ(GetRegDWORD(), 10000u);
    ASSERT_EQ(key.SetValue(SQL_INSTALL_TIME_VALUE, REG_QWORD, std::string(8, '\x01')), ERROR_SUCCESS);
    // Eight bytes do not fit the four-byte read, so the default returns.
    EXPECT_EQ(GetRegDWORD(), 900000u);
}

TEST(CommonUtilityConversions, TextConvertsBetweenUtf16AndTheAnsiCodePage)
{
    struct {
        const char* name;
        std::u16string wide;
        std::string narrow;
    } const cases[] = {
        {"empty", u"", ""},
        {"non-ASCII", u"Gr\u00fc\u00dfe \u20ac \U0001F600", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"up to the first NUL", std::u16string(u"ab\0cd", 5), "ab"},
    };
    // The narrow form here is UTF-8, as the non-ASCII case expects. Each narrow result is
    // converted back and compared with the wide text up to its first NUL.
    for (const auto& c : cases) {
        // Pre-filled with "stale" to show that the output is replaced, not appended to.
        std::string narrow = "stale";
        EXPECT_EQ(zelk_common_utility::__W2A(c.wide, narrow), 0u) << c.name;
        EXPECT_EQ(narrow, c.narrow) << c.name;
        std::u16string wide = u"stale";
        EXPECT_EQ(zelk_common_utility::__A2W(narrow, wide), 0u) << c.name;
        // For "ab\0cd", find gives 2 and substr keeps "ab". With no NUL, find gives npos and the
        // whole text is kept.
        EXPECT_EQ(wide, c.wide.substr(0, c.wide.find(u'\0'))) << c.name;
    }
    // A lone surrogate has no ANSI form: the replacement character stands for it.
    std::string narrow;
    // 0xD800 stands alone between 'a' and 'b', with no low half after it.
    EXPECT_EQ(zelk_common_utility::__W2A(std::u16string(u"a") + char16_t(0xD800) + u"b", narrow), 0u);
    EXPECT_EQ(narrow, "a\xef\xbf\xbd" "b");
}
