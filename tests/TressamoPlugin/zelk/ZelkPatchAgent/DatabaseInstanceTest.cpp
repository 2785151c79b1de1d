// The database passwords and instance with the real setup-program stand-in:
// passwords generated once and kept protected, the setup program's command
// line and exit codes, the time-out that leaves it running, and the reports.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

#include "PatchAgentTestSupport.h"
#include "platform/DataProtection.h"
#include "platform/Environment.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/EnvironmentVariable.h"
#include "support/TempDir.h"
#include "zelk/ZelkPatchAgent/DatabasePasswords.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/ZelkPatchAgent/SqlInstance.h"
#include "zelk/common/Base64Coder.h"
#include "zelk/common/ProtectedValue.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;
using namespace PatchAgentTest;

namespace {

// The digest as sha256sum gives it.
std::string Sha256Hex(const std::string& text)
{
    // sha256sum prints "<digest>  <path>", so the digest is everything before the first space.
    HvaTest::CTempDir dir;
    std::ofstream(dir.File("text"), std::ios::binary) << text;
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram({"/usr/bin/sha256sum", dir.File("text")}, output), 0) << output;
    return output.substr(0, output.find(' '));
}

std::vector<std::string> SetupRuns()
{
    return SplitLines(HvaTest::ReadFileBytes(PlatformPath("standins/sql_setup/runs")));
}

void SetKnobs(const std::string& knobs)
{
    std::filesystem::create_directories(PlatformPath("standins/sql_setup"));
    std::ofstream(PlatformPath("standins/sql_setup/knobs")) << knobs;
}

// The stored value's raw registry data.
std::string StoredData(const char16_t* name)
{
    OS::CRegKey key;
    DWORD type = 0;
    std::string data;
    // A missing key or value gives the same empty string as empty data.
    if (key.Open(HKEY_LOCAL_MACHINE, ZELK_PASSWORD_STORE_KEY) != 0 || key.Key().QueryValue(name, type, data) != 0)
        return std::string();
    return data;
}

void SetStoredText(const char16_t* name, const std::u16string& text)
{
    OS::CRegKey key;
    // Written as plain REG_SZ, not protected. This lets tests plant values the code did not write.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, ZELK_PASSWORD_STORE_KEY), 0u);
    ASSERT_EQ(key.Key().SetValue(name, REG_SZ, RegStringData(text)), 0u);
}

// Whether any file under the folder holds the text, in UTF-8 or UTF-16LE.
bool AnyFileHolds(const std::string& folder, const std::u16string& text)
{
    const std::string narrow = Utf16ToUtf8(text);
    const std::string wide = Utf16LeBytes(text);
    // This error_code overload ends the walk on a folder error instead of throwing. The walk
    // checks both UTF-8 and UTF-16LE copies of the text.
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = HvaTest::ReadFileBytes(entry.path().string());
        if (bytes.find(narrow) != std::string::npos || bytes.find(wide) != std::string::npos)
            return true;
    }
    return false;
}

bool FailingRandomSource(DWORD, BYTE*)
{
    return false;
}

bool CountingRandomSource(DWORD length, BYTE* buffer)
{
    // Byte i gets the value i, so the password follows a known sequence 0, 1, 2 and so on.
    for (DWORD i = 0; i < length; ++i)
        buffer[i] = static_cast<BYTE>(i);
    return true;
}

bool ZeroRandomSource(DWORD length, BYTE* buffer)
{
    std::fill_n(buffer, length, BYTE{0});
    return true;
}

class DatabaseInstance : public CPatchAgentFixture {
protected:
    // The random source is global state, so it is reset for each later test to use the default.
    void TearDown() override { SetPasswordRandomSource(nullptr); }

    bool SetUpPasswords() { return SetUpDatabasePasswords(m_addonPassword, m_adminPassword); }

    CWipingU16String m_addonPassword;
    CWipingU16String m_adminPassword;
};

void ExpectWellFormed(const CWipingU16String& password)
{
    // A failing ASSERT returns from this helper, and the position checks below then do not run on
    // a short value.
    ASSERT_GE(password.size(), 16u);
    ASSERT_LE(password.size(), 23u);
    EXPECT_TRUE(password[0] >= u'A' && password[0] <= u'Z');
    // The second character must come from the first 26 characters of PASSWORD_ALPHABET.
    EXPECT_NE(std::string(PASSWORD_ALPHABET, 26).find(static_cast<char>(password[1])), std::string::npos);
    EXPECT_TRUE(password[2] >= u'a' && password[2] <= u'z');
    EXPECT_TRUE(password[3] >= u'0' && password[3] <= u'9');
    for (char16_t c : password)
        EXPECT_NE(std::string(PASSWORD_ALPHABET).find(static_cast<char>(c)), std::string::npos) << static_cast<int>(c);
}

} // namespace

TEST_F(DatabaseInstance, PasswordsFollowTheRandomBytes)
{
    struct Case {
        PasswordRandomSource source;
        const char16_t* expected;
    } cases[] = {
        {ZeroRandomSource, u"A!a0!!!!!!!!!!!!!!!!!!!"},
        {CountingRandomSource, u"A#c3@?>=<;:/.-,+*)("},
    };
    for (const Case& c : cases) {
        SetPasswordRandomSource(c.source);
        CWipingU16String password;
        ASSERT_TRUE(GenerateRandomPassword(password));
        EXPECT_EQ(std::u16string(password.c_str()), c.expected);
    }
    EXPECT_EQ(PASSWORD_ALPHABET_SIZE, 88u);
}

TEST_F(DatabaseInstance, FirstRunGeneratesStoresAndInstallsWithTheDigestOfTheAdministratorPassword)
{
    InstallSetupProgram("10.50");
    ASSERT_TRUE(SetUpPasswords());
    ExpectWellFormed(m_addonPassword);
    ExpectWellFormed(m_adminPassword);
    EXPECT_NE(m_addonPassword, m_adminPassword);

    CWipingU16String stored;
    // Both passwords are read back through the protected store and must equal the ones returned.
    ASSERT_EQ(ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, ZELK_PASSWORD_VALUE, stored), 0u);
    EXPECT_EQ(stored, m_addonPassword);
    ASSERT_EQ(ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, SQL_SA_PASSWORD_VALUE, stored), 0u);
    EXPECT_EQ(stored, m_adminPassword);

    ASSERT_TRUE(InstallDatabaseInstance(m_adminPassword.c_str()));
    bool exists = false;
    ASSERT_EQ(SqlInstanceExists(exists), 0u);
    EXPECT_TRUE(exists);
    const std::vector<std::string> runs = SetupRuns();
    ASSERT_EQ(runs.size(), 1u);
    // The run records the digest of the administrator password, never the password itself. This is
    // why the file scan below may find no copy.
    EXPECT_EQ(runs[0], "/Q\t/INSTANCENAME=ZELK\t/ACTION=Install\t/FEATURES=SQLEngine\t/SECURITYMODE=SQL\t/HIDECONSOLE\t"
                       "/SQLSVCACCOUNT=NT AUTHORITY\\SYSTEM\t/IACCEPTSQLSERVERLICENSETERMS\t/ADDCURRENTUSERASSQLADMIN\t"
                       "/SAPWD=" + Sha256Hex(Utf16ToUtf8(m_adminPassword.c_str())));
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), u"");

    const std::vector<std::u16string> logged = VantorTest::AllLoggedLines(m_server);
    ASSERT_FALSE(logged.empty());
    // Neither password may be in any file under the platform root or in any line sent to the log
    // server.
    for (const CWipingU16String* password : {&m_addonPassword, &m_adminPassword}) {
        const std::u16string text = password->c_str();
        EXPECT_FALSE(AnyFileHolds(PlatformRoot(), text));
        for (const std::u16string& line : logged)
            EXPECT_EQ(line.find(text), std::u16string::npos) << Utf16ToUtf8(line);
    }
}

TEST_F(DatabaseInstance, SecondRunReadsTheStoredPasswordsAndWritesAndStartsNothing)
{
    InstallSetupProgram("9.0");
    ASSERT_TRUE(SetUpPasswords());
    ASSERT_TRUE(InstallDatabaseInstance(m_adminPassword.c_str()));
    const std::u16string addon = m_addonPassword.c_str();
    const std::u16string admin = m_adminPassword.c_str();
    // Raw registry data is kept so the second run can show the values were not written again.
    const std::string addonData = StoredData(ZELK_PASSWORD_VALUE);
    const std::string adminData = StoredData(SQL_SA_PASSWORD_VALUE);
    ASSERT_EQ(SetupRuns().size(), 1u);
    EXPECT_EQ(SetupRuns()[0], "/qn\tINSTANCENAME=ZELK\tADDLOCAL=SQL_Engine\tSECURITYMODE=SQL\tSAPWD=" + Sha256Hex(Utf16ToUtf8(admin)));

    ASSERT_TRUE(SetUpPasswords());
    EXPECT_EQ(std::u16string(m_addonPassword.c_str()), addon);
    EXPECT_EQ(std::u16string(m_adminPassword.c_str()), admin);
    // The bytes are identical, so the stored values were read and not protected and written anew.
    EXPECT_EQ(StoredData(ZELK_PASSWORD_VALUE), addonData);
    EXPECT_EQ(StoredData(SQL_SA_PASSWORD_VALUE), adminData);
    ASSERT_TRUE(InstallDatabaseInstance(m_adminPassword.c_str()));
    // Still one run: the second install starts no setup program.
    EXPECT_EQ(SetupRuns().size(), 1u);
}

TEST_F(DatabaseInstance, AStoredEmptyAddOnPasswordIsUsedAsItIs)
{
    // An empty plain REG_SZ, planted before any password exists.
    SetStoredText(ZELK_PASSWORD_VALUE, u"");
    ASSERT_TRUE(SetUpPasswords());
    // The empty add-on password is kept as read, while the administrator password is still
    // generated.
    EXPECT_TRUE(m_addonPassword.empty());
    ExpectWellFormed(m_adminPassword);
}

TEST_F(DatabaseInstance, AValueProtectedOnAnotherMachineStopsTheStepAndStaysAsItIs)
{
    std::string blob;
    {
        // The blob is protected under another platform root, which stands for another machine
        // here; both scope guards end before the test's own store is used.
        HvaTest::CTempDir otherMachine;
        HvaTest::CEnvironmentVariable root("HVA_PLATFORM_ROOT", otherMachine.Path());
        ASSERT_EQ(CryptProtectData(Utf16LeBytes(u"Secret-1a"), blob), 0u);
    }
    Base64Coder coder;
    // Base64-encoded, so the blob is stored as text like the store's own values.
    coder.Encode(reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
    const std::u16string foreign = Utf8ToUtf16(std::string(coder.GetEncoded(), coder.GetEncodedLength()));
    SetStoredText(ZELK_PASSWORD_VALUE, foreign);

    EXPECT_FALSE(SetUpPasswords());
    // The value that could not be read stays as it was and is not replaced.
    EXPECT_EQ(RegStringFromData(StoredData(ZELK_PASSWORD_VALUE)), foreign);
    // The administrator value is not written after the add-on step fails.
    EXPECT_EQ(StoredData(SQL_SA_PASSWORD_VALUE), "");
    EXPECT_EQ(ComponentValue(u"LastErrorCode"), u"2");
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"),
              u"Unable to write to the add-on registry key 'HKLM\\SOFTWARE\\Quellmark\\Tressamo\\Addon\\ZELK'. "
              u"Please check the registry permissions before trying again");
}

TEST_F(DatabaseInstance, WithoutRandomBytesOnlyStoredPasswordsAreUsed)
{
    SetPasswordRandomSource(FailingRandomSource);
    // With no random bytes, no password can be made: the step fails, nothing is stored and no
    // error message is set.
    EXPECT_FALSE(SetUpPasswords());
    EXPECT_EQ(StoredData(ZELK_PASSWORD_VALUE), "");
    EXPECT_EQ(ComponentValue(u"LastErrorMsg"), u"");

    SetPasswordRandomSource(nullptr);
    // The default source makes and stores both passwords.
    ASSERT_TRUE(SetUpPasswords());
    const std::u16string addon = m_addonPassword.c_str();
    SetPasswordRandomSource(FailingRandomSource);
    // The failing source no longer matters once both values are stored, because they are only
    // read.
    ASSERT_TRUE(SetUpPasswords());
    EXPECT_EQ(std::u16string(m_addonPassword.c_str()), addon);
}

TEST_F(DatabaseInstance, SetupResultsAreReportedWithTheirCodes)
{
    const std::u16string restart =
        u"A system restart is required to complete the SQL installation. After the restart, run the Zelkora add-on "
        u"installation again to finish it";
    struct Case {
        const char* version;
        SqlSetupType type;
        const char* exit;
        const char16_t* code;
        std::u16string message;
    } cases[] = {
        {"10.50", SqlSetupType::Sql2008R2, "3010", u"3010", restart},
        {"10.50", SqlSetupType::Sql2008R2, "1641", u"1641", restart},
        {"10.50", SqlSetupType::Sql2008R2, "0x80000BC2", u"-2147480638", restart},
        {"10.50", SqlSetupType::Sql2008R2, "1", u"1",
         u"SQL installation failed. Check the logs in C:\\Program Files\\Microsoft SQL Server\\100\\Setup Bootstrap\\LOG\\Files"},
        {"9.0", SqlSetupType::Sql2005, "1", u"1",
         u"SQL installation failed. Check the logs in C:\\Program Files\\Microsoft SQL Server\\90\\Setup Bootstrap\\LOG\\Files"},
    };
    for (const Case& c : cases) {
        // Each case installs its own setup-program version and sets the matching database type.
        // The type picks the log folder in the message: "100" for Sql2008R2 and "90" for Sql2005.
        InstallSetupProgram(c.version);
        PatchAgentState().databaseType = c.type;
        SetKnobs(std::string("exit=") + c.exit + "\n");
        EXPECT_FALSE(InstallDatabaseInstance(u"Pw-1a")) << c.exit;
        EXPECT_EQ(ComponentValue(u"LastErrorOccurred"), u"1");
        EXPECT_EQ(ComponentValue(u"LastErrorCode"), c.code) << c.exit;
        EXPECT_EQ(ComponentValue(u"LastErrorMsg"), c.message) << c.exit;
    }
    // Once the knob is set to exit 0, the same call succeeds.
    SetKnobs("exit=0\n");
    EXPECT_TRUE(InstallDatabaseInstance(u"Pw-1a"));
}

TEST_F(DatabaseInstance, ASetupProgramPastTheTimeOutKeepsRunning)
{
    InstallSetupProgram("10.50");
    SetKnobs("hang=1\n");
    OS::CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, ZELK_ADDON_KEY), 0u);
    ASSERT_EQ(key.Key().SetValue(SQL_INSTALL_TIME_VALUE, REG_DWORD, RegDwordData(200)), 0u);

    // The call returns 258 and leaves the hanging setup program running.
    EXPECT_EQ(InstallOrRemoveSqlInstance(u"Pw-1a", false), 258u);
    const std::string program = Utf16ToUtf8(SetupProgramPath());
    // The sandbox file of the setup program, compared with each process's executable to tell this
    // test's process from others.
    const std::string file = CHostInstallation::LinuxPath(SetupProgramPath());
    long pid = 0;
    FILE* ps = popen("ps -eo pid=,args=", "r");
    ASSERT_NE(ps, nullptr);
    char line[4096];
    while (fgets(line, sizeof line, ps)) {
        // Tests beside this one run programs of the same Windows name: this
        // test's is the one started from its own platform root.
        const long candidate = std::strtol(line, nullptr, 10);
        std::error_code error;
        // The error_code overload makes a process that is gone, or whose executable cannot be
        // read, simply not match, with no exception.
        if (std::string(line).find(program) != std::string::npos &&
            std::filesystem::equivalent("/proc/" + std::to_string(candidate) + "/exe", file, error))
            pid = candidate;
    }
    pclose(ps);
    ASSERT_GT(pid, 0) << "ps does not list " << program;
    kill(static_cast<pid_t>(pid), SIGKILL);
}
