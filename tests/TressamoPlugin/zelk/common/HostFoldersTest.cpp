// The add-on's registry keys over the registry stand-in (its two views as a
// 32-bit program sees them), the lookups of the antivirus server's folders in
// a host installation, the path joiner and the guarded critical sections.
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "support/RerunSelf.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/os_CriticalSection.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;

namespace {

// Narrow text makes gtest failure output readable and lets results compare against narrow
// literals.
std::string Utf8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

// EXPECT rather than ASSERT: a failed create is reported, and the caller goes on with a key that
// is not open.
CRegistryKey CreateNativeKey(const std::u16string& path)
{
    CRegistryKey key;
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS), ERROR_SUCCESS);
    return key;
}

// Keeps the type and text of each value by name; a name reported twice keeps only its last report.
class CValueRecorder : public OS::CRegKey::CReadKeyValueCallback {
public:
    void OnValue(const std::u16string& name, const CVar& value) override
    {
        values[Utf8(name)] = {value.vt, value.ToWString()};
    }
    std::map<std::string, std::pair<VARTYPE, std::u16string>> values;
};

class CKeyRecorder : public OS::CRegKey::CReadKeyCallback {
public:
    // The default of SIZE_MAX never stops the enumeration.
    explicit CKeyRecorder(size_t stopAfter = SIZE_MAX) : m_stopAfter(stopAfter) {}
    bool OnKey(const std::u16string& name) override
    {
        names.push_back(name);
        // Returning false asks for no more keys: with a stopAfter of 2, the first name gives 1 < 2
        // and the second gives 2 < 2, which is false.
        return names.size() < m_stopAfter;
    }
    std::vector<std::u16string> names;

private:
    size_t m_stopAfter;
};

// Whether another thread could enter the section now.
bool IsFreeForAnotherThread(OS::CRITICAL_SECTION* section)
{
    // The probe runs on its own thread because the section is recursive, so a try_lock by the
    // owner would always succeed; a successful probe unlocks at once and leaves the section as it
    // found it.
    bool free = false;
    std::thread([&] {
        free = section->lock->try_lock();
        if (free)
            section->lock->unlock();
    }).join();
    return free;
}

class AddonRegistry : public ::testing::Test {
protected:
    // Each test runs over its own temporary platform root, so registry keys written by one test do
    // not reach the next.
    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(AddonRegistry, OpenFindsAKeyOfTheThirtyTwoBitViewOnTheSecondAttempt)
{
    // This key exists only in the 32-bit view, while the NATIVE key makes its parent exist in the
    // native view as well.
    CHostInstallation::AddComponent(u"ONLY32", u"1_1033_1.0", {{u"ID", u"ONLY32"}});
    CreateNativeKey(u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor\\NATIVE");

    OS::CRegKey key;
    // Open tries the native view first and falls back to the 32-bit one; the second path component
    // shows which view matched.
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor\\ONLY32"), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(key.Key().Path()[1]), "WOW6432Node");
    // The native view wins where both hold the key.
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor"), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(key.Key().Path()[1]), "Quellmark");

    // A failed open keeps the key held before.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
    // The failed open leaves the earlier key on Vantor open.
    EXPECT_TRUE(key.Key().IsOpen());
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    // Closing an already closed key still reports success.
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);

    // Create works in the default (32-bit) view.
    OS::CRegKey created;
    ASSERT_EQ(created.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Made"), ERROR_SUCCESS);
    CRegistryKey native;
    // The created key is found under WOW6432Node, the 32-bit view.
    EXPECT_EQ(native.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark\\Made", KEY_READ), ERROR_SUCCESS);
}

TEST_F(AddonRegistry, EnumerateValuesGivesTextsAndNumbersWhole)
{
    CRegistryKey key = CreateNativeKey(u"SOFTWARE\\Values");
    // The text must come back whole rather than cut to a fixed buffer.
    const std::u16string large(49999, u'x');  // 100,000 bytes with the NUL
    ASSERT_EQ(key.SetValue(u"Large", REG_SZ, RegStringData(large)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Multi", REG_MULTI_SZ, RegMultiStringData({u"first", u"second"})), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Binary", REG_BINARY, std::string("\x01\x02", 2)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Expand", REG_EXPAND_SZ, RegStringData(u"%TEMP%")), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Number", REG_DWORD, RegDwordData(0xFFFFFFFEu)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Quad", REG_QWORD, std::string(8, '\1')), ERROR_SUCCESS);

    OS::CRegKey addonKey;
    ASSERT_EQ(addonKey.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values"), ERROR_SUCCESS);
    CValueRecorder recorder;
    addonKey.EnumerateValues(recorder);
    ASSERT_EQ(recorder.values.size(), 4u);
    EXPECT_EQ(recorder.values["Large"].first, VT_BSTR);
    EXPECT_EQ(recorder.values["Large"].second, large);
    // Only the first string of a multi-string value is given.
    EXPECT_EQ(Utf8(recorder.values["Multi"].second), "first");
    // An expandable string keeps its variable unexpanded.
    EXPECT_EQ(Utf8(recorder.values["Expand"].second), "%TEMP%");
    // A DWORD comes back as a signed VT_I4, so 0xFFFFFFFE reads as -2.
    EXPECT_EQ(recorder.values["Number"].first, VT_I4);
    EXPECT_EQ(Utf8(recorder.values["Number"].second), "-2");

    // A closed key enumerates nothing and ends.
    OS::CRegKey closed;
    // Enumerating on a key that was never opened calls back nothing and returns.
    CValueRecorder none;
    closed.EnumerateValues(none);
    EXPECT_TRUE(none.values.empty());
}

TEST_F(AddonRegistry, EnumerateSubKeysStopsWhenTheCallbackSaysSo)
{
    CRegistryKey key = CreateNativeKey(u"SOFTWARE\\Keys");
    // MAX_KEY_NAME units is the longest name the registry accepts; it must pass whole through the
    // enumeration.
    const std::u16string longest(MAX_KEY_NAME, u'k');
    for (const std::u16string& name : {std::u16string(u"a"), longest, std::u16string(u"c")})
        ASSERT_EQ(CRegistryKey().Create(key, name, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Windows takes no longer key name, so none can outgrow the 260-unit buffer.
    EXPECT_EQ(CRegistryKey().Create(key, std::u16string(260, u'k'), KEY_ALL_ACCESS), ERROR_INVALID_PARAMETER);

    OS::CRegKey addonKey;
    ASSERT_EQ(addonKey.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Keys"), ERROR_SUCCESS);
    CKeyRecorder all;
    addonKey.EnumerateSubKeys(all);
    // All three names are given, the longest among them unchanged.
    EXPECT_EQ(all.names, (std::vector<std::u16string>{u"a", longest, u"c"}));
    CKeyRecorder two(2);
    addonKey.EnumerateSubKeys(two);
    // The enumeration ends as soon as the callback returns false.
    EXPECT_EQ(two.names.size(), 2u);
}

TEST_F(AddonRegistry, QueryLocalPathReadsTheValueWhole)
{
    // The trailing backslash is part of the stored value and must come back unchanged.
    CHostInstallation::SetLocalPath(u"D:\\Server\\GANTSRV\\");
    OS::CRegKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, CHostInstallation::INFORMATION_KEY), ERROR_SUCCESS);
    std::u16string path = u"unchanged";
    ASSERT_EQ(key.QueryLocalPath(path), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(path), "D:\\Server\\GANTSRV\\");

    OS::CRegKey other;
    ASSERT_EQ(other.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NoPath"), ERROR_SUCCESS);
    path = u"unchanged";
    // A key without the value gives ERROR_FILE_NOT_FOUND and leaves the output string untouched.
    EXPECT_EQ(other.QueryLocalPath(path), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Utf8(path), "unchanged");
}

TEST_F(AddonRegistry, ServerFolderLookupsReadUpTo259CharactersAndRefuseLonger)
{
    const struct {
        size_t length;
        bool read;
    } CASES[] = {{200, true}, {259, true}, {260, false}, {300, false}};
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.length);
        // The length includes the "C:\" prefix, so 259 is the longest value that fits a MAX_PATH
        // buffer together with its NUL.
        const std::u16string value = u"C:\\" + std::u16string(c.length - 3, u'p');
        CHostInstallation::SetLocalPath(value);
        std::u16string path = u"unchanged";
        // A value that is too long gives ERROR_MORE_DATA with the output untouched, an empty local
        // path and an empty folder string.
        EXPECT_EQ(getServerPath(path), c.read ? ERROR_SUCCESS : ERROR_MORE_DATA);
        EXPECT_EQ(path, c.read ? value : u"unchanged");
        EXPECT_EQ(GetHostServerLocalPath(), c.read ? value : u"");
        char16_t folder[OS::MAX_PATH_UNITS] = u"unchanged";
        GetHostServerFolder(folder, OS::MAX_PATH_UNITS, true);
        EXPECT_EQ(std::u16string(folder), c.read ? value : u"");
    }
}

TEST_F(AddonRegistry, ServerFoldersFromTheRegistry)
{
    const struct {
        const char16_t* localPath;
        const char16_t* root;
        const char16_t* registryFolder;
    } CASES[] = {
        {u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV\\", u"C:\\Program Files\\Quellmark\\Tressamo\\",
         u"C:\\Program Files\\Quellmark\\Tressamo\\GANTSRV"},
        {u"C:\\A\\GANTSRV\\B\\GANTSRV\\", u"C:\\A\\B\\GANTSRV\\", u"C:\\A\\GANTSRV\\B\\GANTSRV"},
        {u"C:\\A\\gantsrv\\", u"C:\\A\\gantsrv\\", u"C:\\A\\gantsrv"},
        {u"C:\\A\\GANTSRV", u"C:\\A\\GANTSRV", u"C:\\A\\GANTSRV"},
        {u"\\", u"\\", u"\\"},
    };
    // The root removes the first upper-case "GANTSRV\" component, so "C:\A\GANTSRV\B\GANTSRV\"
    // becomes "C:\A\B\GANTSRV\". Lower case, or a name with no backslash after it, leaves the path
    // as it is. The registry folder drops a single trailing backslash, but a lone "\" stays.
    for (const auto& c : CASES) {
        SCOPED_TRACE(Utf8(c.localPath));
        CHostInstallation::SetLocalPath(c.localPath);
        EXPECT_EQ(GetHostServerRootPath(), c.root);
        char16_t folder[OS::MAX_PATH_UNITS];
        GetHostServerFolder(folder, OS::MAX_PATH_UNITS, true);
        EXPECT_EQ(std::u16string(folder), c.registryFolder);
    }
    // Missing: every lookup says so.
    CRegistryKey information;
    // Local_Path is stored in the 32-bit view, so the key has to be opened with KEY_WOW64_32KEY to
    // delete it.
    ASSERT_EQ(information.Open(HKEY_LOCAL_MACHINE, CHostInstallation::INFORMATION_KEY, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(information.DeleteValue(u"Local_Path"), ERROR_SUCCESS);
    std::u16string path;
    EXPECT_EQ(getServerPath(path), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetHostServerRootPath(), u"");
}

// The rerun takes the platform root of the test that started it from the
// marker variable (each test program starts with a root of its own).
TEST(ModulePathServerFolder, IsTheLastServerFolderAboveTheProgram)
{
    // This branch runs inside the copied program, at a path under C:\A\GANTSRV\Web\GANTSRV. The
    // lookup by module path takes the last GANTSRV folder and keeps its trailing backslash.
    if (HvaTest::IsRerun("HVA_SERVER_FOLDER_RERUN")) {
        const HvaTest::CPlatformRoot root(std::getenv("HVA_SERVER_FOLDER_RERUN"));
        char16_t folder[OS::MAX_PATH_UNITS];
        GetHostServerFolder(folder, OS::MAX_PATH_UNITS, false);
        EXPECT_EQ(Utf8(folder), "C:\\A\\GANTSRV\\Web\\GANTSRV\\");
        char narrow[OS::MAX_PATH_UNITS];
        GetHostServerFolderA(narrow, OS::MAX_PATH_UNITS, false);
        EXPECT_STREQ(narrow, "C:\\A\\GANTSRV\\Web\\GANTSRV\\");
        char16_t small[10];
        // A 10-unit buffer cannot hold the folder, so it gets an empty string.
        GetHostServerFolder(small, 10, false);
        EXPECT_EQ(Utf8(small), "");
        char16_t ini[OS::MAX_PATH_UNITS];
        // The ini path is plovscan.ini appended to that same folder.
        GetIniFilePath(ini, OS::MAX_PATH_UNITS, nullptr);
        EXPECT_EQ(Utf8(ini), "C:\\A\\GANTSRV\\Web\\GANTSRV\\plovscan.ini");
        return;
    }
    const HvaTest::CTempPlatformRoot root;
    // This program, outside every drive, has none.
    char16_t folder[OS::MAX_PATH_UNITS] = u"unchanged";
    GetHostServerFolder(folder, OS::MAX_PATH_UNITS, false);
    EXPECT_EQ(Utf8(folder), "");
    char16_t ini[OS::MAX_PATH_UNITS] = u"unchanged";
    GetIniFilePath(ini, OS::MAX_PATH_UNITS, nullptr);
    EXPECT_EQ(Utf8(ini), "");

    // A copy of it run from C:\A\GANTSRV\Web\GANTSRV\x.exe has one.
    const std::string copy = CHostInstallation::LinuxPath(u"C:\\A\\GANTSRV\\Web\\GANTSRV\\x.exe");
    // The test program copies itself into the folder that the drive path maps to, then makes the
    // copy executable.
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string output;
    // env hands this run's platform root to the copy, and the filter runs only this test there.
    const int status = HvaTest::RunProgram({"/usr/bin/env", "HVA_SERVER_FOLDER_RERUN=" + PlatformRoot(), copy,
                                            std::string("--gtest_filter=") + test->test_suite_name() + "." +
                                                test->name()},
                                           output);
    EXPECT_EQ(status, 0) << output;
    // Checking for one passed test makes sure the copy really ran the rerun branch, rather than
    // exiting with 0 after running nothing.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(LastServerFolder, IsFoundWithCase)
{
    EXPECT_EQ(FindLastServerFolder(u"C:\\A\\GANTSRV\\Web\\GANTSRV\\x.exe"), 17u);
    EXPECT_EQ(FindLastServerFolder(u"C:\\A\\gantsrv\\x.exe"), std::u16string::npos);
    // The name needs a following backslash and upper case; without either, npos is returned.
    EXPECT_EQ(FindLastServerFolder(u"C:\\A\\GANTSRV"), std::u16string::npos);
    EXPECT_EQ(FindLastServerFolder(nullptr), std::u16string::npos);
}

TEST(CombinePath, PutsExactlyOneSeparatorBetweenParts)
{
    // 200 units, plus one separator, plus 58 gives 259, which fits; 59 would give 260, and the
    // result is then empty.
    const std::u16string long200 = u"C:\\" + std::u16string(197, u'a');
    const std::u16string fits = std::u16string(58, u'b');
    const std::u16string tooLong = std::u16string(59, u'b');
    const struct {
        const char16_t* first;
        const char16_t* second;
        std::u16string joined;
    } CASES[] = {
        {u"C:\\A", u"B", u"C:\\A\\B"},
        {u"C:\\A\\", u"B", u"C:\\A\\B"},
        {u"C:\\A", u"\\B", u"C:\\A\\B"},
        {u"C:\\A\\", u"\\B", u"C:\\A\\B"},
        {u"", u"B", u"B"},
        {nullptr, u"\\B", u"\\B"},
        {u"C:\\A", u"", u"C:\\A"},
        {u"C:\\A\\", nullptr, u"C:\\A\\"},
        {u"C:\\A\\", u"\\\\B", u"C:\\A\\\\B"},
        // 259 units fit the buffer; 260 would be cut into another path.
        {long200.c_str(), fits.c_str(), long200 + u"\\" + fits},
        {long200.c_str(), tooLong.c_str(), u""},
    };
    // Only one separator is removed from each side, so "\\B" keeps one of its two backslashes. An
    // empty or null part gives the other part unchanged.
    for (const auto& c : CASES) {
        SCOPED_TRACE(Utf8(c.joined));
        EXPECT_EQ(OS::CombinePath(c.first, c.second), c.joined);
    }
}

TEST(CriticalSections, GuardedCallsGiveTheirCodes)
{
    // The return codes differ: a null pointer-to-pointer gives 3 for both initialize and delete,
    // while a null section gives 1 for enter and leave.
    EXPECT_EQ(OS::SafeInitializeCriticalSection(nullptr), 3);
    OS::CRITICAL_SECTION* section = nullptr;
    ASSERT_EQ(OS::SafeInitializeCriticalSection(&section), 0);
    ASSERT_NE(section, nullptr);

    // Recursive: the owner enters twice and leaves twice; then another thread may enter.
    EXPECT_EQ(OS::SafeEnterCriticalSection(section), 0);
    EXPECT_EQ(OS::SafeEnterCriticalSection(section), 0);
    EXPECT_EQ(OS::SafeLeaveCriticalSection(section), 0);
    // One enter is still outstanding, so the owner still holds the section.
    EXPECT_FALSE(IsFreeForAnotherThread(section));
    EXPECT_EQ(OS::SafeLeaveCriticalSection(section), 0);
    std::thread([&] { EXPECT_EQ(OS::SafeEnterCriticalSection(section), 0); OS::SafeLeaveCriticalSection(section); })
        .join();

    EXPECT_EQ(OS::SafeEnterCriticalSection(nullptr), 1);
    EXPECT_EQ(OS::SafeLeaveCriticalSection(nullptr), 1);
    EXPECT_EQ(OS::SafeDeleteCriticalSection(nullptr), 3);
    // Deleting sets the caller's pointer to null, so a second delete sees null and gives 1.
    EXPECT_EQ(OS::SafeDeleteCriticalSection(&section), 0);
    EXPECT_EQ(section, nullptr);
    EXPECT_EQ(OS::SafeDeleteCriticalSection(&section), 1);
}

TEST(CriticalSections, HoldersDeleteAndLeaveAtTheEndOfTheirScope)
{
    OS::CRITICAL_SECTION* section = nullptr;
    {
        // The holder deletes the section at the end of its scope only when its flag is true. The
        // lock is declared inside it, so it leaves before the delete.
        const OS::CCriticalSectionHolder holder(OS::SafeInitializeCriticalSection(&section) == 0, &section);
        {
            const OS::CCriticalSectionLock lock(OS::SafeEnterCriticalSection(section) == 0, section);
        }
        EXPECT_TRUE(IsFreeForAnotherThread(section));
    }
    EXPECT_EQ(section, nullptr);
}
