// The update library's loader against the three builds of the library's
// stand-in: every result, the reference count and its end in
// /proc/self/maps, the joined paths, and loads from two threads at once.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/NamedMutex.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/EnvironmentVariable.h"
#include "support/ProcessMaps.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "zelk/common/QKuLoader.h"

using namespace ZorPlatform;

namespace {

// Library folders (Windows texts) and the build each holds.
struct CLibraryFolder {
    // Windows path of the folder that SetUp fills.
    const char* folder;
    // Folder under HVA_STANDINS_DIR whose QKUpdate.dll is copied into that library folder.
    const char* build;
} const LIBRARY_FOLDERS[] = {
    {"C:\\QF\\full", "qkupdate"},
    {"C:\\QF\\no clear cache", "qkupdate_no_clear_cache_ex"},
    {"C:\\QF\\no unpublished", "qkupdate_no_unpublished"},
};

std::string LinuxPath(const std::string& windowsPath)
{
    std::string path;
    // MapWindowsPath writes the mapped path into the out parameter; its result is not checked
    // here.
    MapWindowsPath(Utf8ToUtf16(windowsPath), path);
    return path;
}

std::string LibraryFile(const char* folder)
{
    return LinuxPath(std::string(folder) + "\\QKUpdate.dll");
}

void SetKnobs(const std::string& knobs)
{
    // Knob lines change how the library builds answer, e.g. "refuse-property=NAME" or
    // "fail-item=528"; the ofstream truncates the file, so an empty text clears every knob.
    std::filesystem::create_directories(PlatformPath("standins/qkupdate"));
    std::ofstream(PlatformPath("standins/qkupdate/knobs")) << knobs;
}

class QKuLoader : public testing::Test {
protected:
    void SetUp() override
    {
        // Each build is copied into its folder and given mode 0755, under which it loads; the
        // failure test shows that a group- or other-writable file is refused.
        for (const CLibraryFolder& library : LIBRARY_FOLDERS) {
            std::filesystem::create_directories(LinuxPath(library.folder));
            std::filesystem::copy_file(std::string(HVA_STANDINS_DIR) + "/" + library.build + "/QKUpdate.dll",
                                       LibraryFile(library.folder));
            ::chmod(LibraryFile(library.folder).c_str(), 0755);
        }
        // "empty" holds no library and so gives the not-loaded result; "paths" serves as a
        // separate path folder.
        std::filesystem::create_directories(LinuxPath("C:\\QF\\empty"));
        std::filesystem::create_directories(LinuxPath("C:\\QF\\paths"));
    }

    void TearDown() override
    {
        // Releasing until the count is zero keeps a failed assertion from leaving the library
        // loaded for the next test.
        while (QKuLoader_LoadCount() > 0)
            QKuLoader_Release();
    }
};

} // namespace

TEST_F(QKuLoader, EachFailureHasItsResultAndLeavesNothingLoaded)
{
    struct Case {
        const char* libraryFolder;
        const char* pathFolder;
        const char* knobs;
        mode_t mode;
        // Empty, null, relative and missing library folders give the bad-library result; a folder
        // without the file, or a file writable by group (0775) or others (0757), gives not-loaded;
        // the "no unpublished" build lacks a required entry; the knobs make the library refuse one
        // of the two properties the loader sets.
        DWORD result;
    } cases[] = {
        {"", nullptr, "", 0755, QKU_LOAD_BAD_LIBRARY_FOLDER},
        {nullptr, nullptr, "", 0755, QKU_LOAD_BAD_LIBRARY_FOLDER},
        {"QF\\full", nullptr, "", 0755, QKU_LOAD_BAD_LIBRARY_FOLDER},
        {"C:\\QF\\missing", nullptr, "", 0755, QKU_LOAD_BAD_LIBRARY_FOLDER},
        {"C:\\QF\\full", "C:\\QF\\missing", "", 0755, QKU_LOAD_BAD_PATH_FOLDER},
        {"C:\\QF\\empty", nullptr, "", 0755, QKU_LOAD_NOT_LOADED},
        {"C:\\QF\\full", nullptr, "", 0775, QKU_LOAD_NOT_LOADED},
        {"C:\\QF\\full", nullptr, "", 0757, QKU_LOAD_NOT_LOADED},
        {"C:\\QF\\no unpublished", nullptr, "", 0755, QKU_LOAD_ENTRY_MISSING},
        {"C:\\QF\\full", nullptr, "refuse-property=QuenfeldLib_FromLoader\n", 0755, QKU_LOAD_LIBRARY_PROPERTY_REFUSED},
        {"C:\\QF\\full", "C:\\QF\\paths", "refuse-property=QuenfeldPath_FromLoader\n", 0755,
         QKU_LOAD_PATH_PROPERTY_REFUSED},
    };
    for (const Case& c : cases) {
        SetKnobs(c.knobs);
        ::chmod(LibraryFile("C:\\QF\\full").c_str(), c.mode);
        EXPECT_EQ(QKuLoader_Load(c.libraryFolder, c.pathFolder), c.result) << (c.libraryFolder ? c.libraryFolder : "null");
        // Every failure must leave the count at zero and no build mapped, as /proc/self/maps
        // shows.
        EXPECT_EQ(QKuLoader_LoadCount(), 0u);
        for (const CLibraryFolder& library : LIBRARY_FOLDERS)
            EXPECT_FALSE(HvaTest::IsMappedHere(LibraryFile(library.folder))) << library.folder;
    }
}

TEST_F(QKuLoader, TheOptionalEntryMayBeMissingAndTheFolderMayEndWithASeparator)
{
    // A failed load comes first to show it leaves nothing in the way of the next one.
    ASSERT_EQ(QKuLoader_Load("C:\\QF\\empty", nullptr), QKU_LOAD_NOT_LOADED);
    // The "no clear cache" build lacks an entry the loader treats as optional, so it still loads.
    ASSERT_EQ(QKuLoader_Load("C:\\QF\\no clear cache", nullptr), QKU_LOAD_OK);
    EXPECT_EQ(QKuLoader_LoadCount(), 1u);
    EXPECT_TRUE(HvaTest::IsMappedHere(LibraryFile("C:\\QF\\no clear cache")));
    QKuLoader_Release();

    // A trailing separator is accepted, and the same file is mapped either way.
    for (const char* folder : {"C:\\QF\\full", "C:\\QF\\full\\"}) {
        ASSERT_EQ(QKuLoader_Load(folder, nullptr), QKU_LOAD_OK) << folder;
        EXPECT_TRUE(HvaTest::IsMappedHere(LibraryFile("C:\\QF\\full")));
        QKuLoader_Release();
    }
    ASSERT_EQ(QKuLoader_Load("C:\\QF\\full", "C:\\QF\\paths"), QKU_LOAD_OK);
    // The calls log grows over the whole test: each successful load sets the library folder as
    // given, trailing separator included, and the path folder, which is the library folder when
    // none is passed; the failed load of "empty" adds nothing.
    EXPECT_EQ(HvaTest::ReadFileBytes(PlatformPath("standins/qkupdate/calls")),
              "property QuenfeldLib_FromLoader=C:\\QF\\no clear cache\n"
              "property QuenfeldPath_FromLoader=C:\\QF\\no clear cache\n"
              "property QuenfeldLib_FromLoader=C:\\QF\\full\n"
              "property QuenfeldPath_FromLoader=C:\\QF\\full\n"
              "property QuenfeldLib_FromLoader=C:\\QF\\full\\\n"
              "property QuenfeldPath_FromLoader=C:\\QF\\full\\\n"
              "property QuenfeldLib_FromLoader=C:\\QF\\full\n"
              "property QuenfeldPath_FromLoader=C:\\QF\\paths\n");
}

TEST_F(QKuLoader, TheLastReleaseUnloadsAndLoadsWithoutAFolderOnlyAddReferences)
{
    // With nothing loaded, a null folder cannot load; once the library is loaded, a null folder
    // only adds a reference, giving the count of 2.
    EXPECT_EQ(QKuLoader_Load(nullptr, nullptr), QKU_LOAD_BAD_LIBRARY_FOLDER);
    ASSERT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_OK);
    ASSERT_EQ(QKuLoader_Load(nullptr, nullptr), QKU_LOAD_OK);
    EXPECT_EQ(QKuLoader_LoadCount(), 2u);
    QKuLoader_Release();
    // Releasing one of two references keeps the library mapped; the last release unmaps it, and a
    // further release at zero leaves the count at 0.
    EXPECT_TRUE(HvaTest::IsMappedHere(LibraryFile("C:\\QF\\full")));
    QKuLoader_Release();
    EXPECT_EQ(QKuLoader_LoadCount(), 0u);
    EXPECT_FALSE(HvaTest::IsMappedHere(LibraryFile("C:\\QF\\full")));
    QKuLoader_Release();
    EXPECT_EQ(QKuLoader_LoadCount(), 0u);
}

TEST_F(QKuLoader, WrappersCallTheLibraryWhileItIsLoadedAndAnswerNeutrallyOtherwise)
{
    char text[64] = "untouched";
    // Before any load, the wrappers leave the buffer alone and give zero versions, the not-loaded
    // result and a null context.
    QKuLoader_MakeVersionBuildString(0x00010005, 2373, 0, text, sizeof text);
    EXPECT_STREQ(text, "untouched");
    const QKU_VERSION none = QKuLoader_MakeVersionBuild("1.5.2373");
    EXPECT_EQ(none.version, 0u);
    EXPECT_EQ(none.build, 0u);
    EXPECT_EQ(QKuLoader_DuplicateEx(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), QKU_NOT_LOADED_RESULT);
    EXPECT_EQ(QKuCreateContext(0), nullptr);

    ASSERT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_OK);
    const QKU_VERSION version = QKuLoader_MakeVersionBuild("1.5.2373");
    // "1.5.2373" packs the major part into the upper 16 bits and the minor into the lower, 1 << 16
    // | 5, with the build kept apart.
    EXPECT_EQ(version.version, 0x00010005u);
    EXPECT_EQ(version.build, 2373u);
    QKuLoader_MakeVersionBuildString(version.version, version.build, version.reserved, text, sizeof text);
    EXPECT_STREQ(text, "1.5.2373");
    // The wrapper calls do not change the reference count.
    EXPECT_EQ(QKuLoader_LoadCount(), 1u);
}

TEST_F(QKuLoader, TheDuplicationPublishesTheItemsOnceAndTellsItsFailure)
{
    std::filesystem::create_directories(LinuxPath("C:\\pkg\\Client"));
    std::ofstream(LinuxPath("C:\\pkg\\Client\\agent.msi")) << "package";
    std::filesystem::create_directories(LinuxPath("C:\\Download"));
    ASSERT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_OK);

    const char* source = "C:\\pkg\\Client";
    const char* target = "C:\\Download";
    // The records are zeroed byte buffers filled at the library's offsets; the target and source
    // records hold pointers to their path texts and the item points to the target record, so all
    // of them must stay alive across the calls.
    BYTE targetRecord[QKU_TARGET_RECORD_SIZE] = {};
    BYTE sourceRecord[QKU_SOURCE_RECORD_SIZE] = {};
    BYTE item[QKU_ITEM_RECORD_SIZE] = {};
    const BYTE* targetPointer = targetRecord;
    const DWORD one = 1, itemClass = 528, itemType = 5889, language = 1;
    std::memcpy(targetRecord, &target, sizeof target);
    std::memcpy(sourceRecord, &source, sizeof source);
    std::memcpy(item + QKU_ITEM_COUNT_OFFSET, &one, sizeof one);
    std::memcpy(item + QKU_ITEM_CLASS_OFFSET, &itemClass, sizeof itemClass);
    std::memcpy(item + QKU_ITEM_TARGET_OFFSET, &targetPointer, sizeof targetPointer);
    std::memcpy(item + QKU_ITEM_LANGUAGE_OFFSET, &language, sizeof language);
    std::memcpy(item + QKU_ITEM_TYPE_OFFSET, &itemType, sizeof itemType);
    // A progress callback that returns 1 lets the duplication go on.
    const QKuProgress goOn = [](DWORD, DWORD, DWORD, void*) { return 1; };

    void* context = QKuCreateContext(0);
    ASSERT_NE(context, nullptr);
    // The item lands in a folder named from its class and type, 528 and 5889; a second run with
    // nothing changed answers up to date.
    EXPECT_EQ(QKuLoader_DuplicateEx(item, 1, sourceRecord, 0, goOn, 0, context, 0), QKU_DUPLICATED);
    EXPECT_EQ(HvaTest::ReadFileBytes(LinuxPath("C:\\Download\\528_5889\\agent.msi")), "package");
    EXPECT_EQ(QKuLoader_DuplicateEx(item, 1, sourceRecord, 0, goOn, 0, context, 0), QKU_UP_TO_DATE);

    // The knob makes the item of class 528 fail; the result is only checked to be neither success
    // value.
    SetKnobs("fail-item=528\n");
    const DWORD failed = QKuLoader_DuplicateEx(item, 1, sourceRecord, 0, goOn, 0, context, 0);
    EXPECT_NE(failed, QKU_DUPLICATED);
    EXPECT_NE(failed, QKU_UP_TO_DATE);
    BYTE error[QKU_ERROR_RECORD_SIZE] = {};
    // GetLastError returns 0 and fills the error record, whose text starts at
    // QKU_ERROR_TEXT_OFFSET.
    EXPECT_EQ(QKuLoader_GetLastError(error, context), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(error + QKU_ERROR_TEXT_OFFSET), "Item 528 could not be duplicated.");
    QKuReleaseContext(context);
}

TEST_F(QKuLoader, AFolderAndANameJoinWithTheFoldersSeparator)
{
    // The folder decides the separator: backslash for drive and UNC paths, forward slash for http,
    // HTTPS and ftp in any case; separators in both the name and the folder are converted to
    // match, one separator joins the two even when both sides bring one, and an empty folder gives
    // "\name".
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\QF", "QKUpdate.dll", "C:\\QF\\QKUpdate.dll"},
        {"C:\\QF\\", "\\QKUpdate.dll", "C:\\QF\\QKUpdate.dll"},
        {"C:/QF/sub", "/a/b", "C:\\QF\\sub\\a\\b"},
        {"http://server/path\\to", "\\file\\name", "http://server/path/to/file/name"},
        {"HTTPS://server/", "/file", "HTTPS://server/file"},
        {"ftp://server", "a\\b", "ftp://server/a/b"},
        {"\\\\server\\share", "x/y", "\\\\server\\share\\x\\y"},
        {"", "name", "\\name"},
    };
    for (const Case& c : cases) {
        char out[QKU_PATH_SIZE];
        EXPECT_EQ(QKuLoader_JoinPath(c.folder, c.name, out, sizeof out), 0u) << c.folder;
        EXPECT_STREQ(out, c.joined);
    }
    char small[8];
    // When the buffer is too small, the result is the size needed with its terminator, 18
    // characters plus 1 = 19, and the buffer gets the first 7 characters and a terminator.
    EXPECT_EQ(QKuLoader_JoinPath("C:\\QF", "QKUpdate.dll", small, sizeof small), std::strlen("C:\\QF\\QKUpdate.dll") + 1);
    EXPECT_STREQ(small, "C:\\QF\\Q");
}

TEST_F(QKuLoader, ALoaderMutexHeldPastTheWaitGivesSeven)
{
    // In this test the loader waits only 100 ms for its mutex.
    HvaTest::CEnvironmentVariable wait("HVA_QKU_LOADER_WAIT_MS", "100");
    char name[64];
    // The loader's mutex name: "QK_QF____LOADER_" followed by this process id in hex.
    std::snprintf(name, sizeof name, "QK_QF____LOADER_%x", static_cast<unsigned>(::getpid()));
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        CNamedMutex mutex;
        ASSERT_EQ(mutex.Open(name), 0u);
        ASSERT_TRUE(IsTaken(mutex.Acquire(INFINITE)));
        held = true;
        HvaTest::WaitUntil([&] { return done.load(); });
        mutex.Release();
    });
    // The load starts only once the other thread holds the mutex, so it has to wait out the 100 ms
    // and fail.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return held.load(); }));
    EXPECT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_MUTEX_FAILED);
    // Letting the holder thread finish frees the mutex, after which the same load succeeds.
    done = true;
    holder.join();
    EXPECT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_OK);
}

TEST_F(QKuLoader, TwoThreadsLoadingAndReleasingEndUnloaded)
{
    auto loadAndRelease = [] {
        // A failing ASSERT in this lambda returns from the lambda only.
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(QKuLoader_Load("C:\\QF\\full", nullptr), QKU_LOAD_OK);
            QKuLoader_Release();
        }
    };
    std::thread first(loadAndRelease), second(loadAndRelease);
    first.join();
    second.join();
    // 2000 paired loads and releases from two threads must end with a count of zero and the
    // library unmapped.
    EXPECT_EQ(QKuLoader_LoadCount(), 0u);
    EXPECT_FALSE(HvaTest::IsMappedHere(LibraryFile("C:\\QF\\full")));
}
