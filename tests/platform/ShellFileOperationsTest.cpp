// The shell's copy and delete of double-NUL lists on Windows paths, folders
// created with their parents, and deletion at the next restart through the
// reboot ledger.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/LastError.h"
#include "platform/NetworkConfiguration.h"
#include "platform/ShellFileOperations.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

constexpr WORD FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

class ShellFileOperations : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(C("pkg/Client/sub"));
        HvaTest::WriteFileBytes(C("pkg/zelkinstall.ini"), "[Locale]\n");
        HvaTest::WriteFileBytes(C("pkg/Client/a.zip"), "client a");
        HvaTest::WriteFileBytes(C("pkg/Client/sub/b.txt"), "client b");
        ::chmod(C("pkg/Client/a.zip").c_str(), 0640);
        HvaTest::WriteFileBytes(m_outside.File("secret"), "outside");
    }

    // The Linux path of a path below C:\.
    static std::string C(const std::string& relative) { return PlatformPath("drives/c/" + relative); }

    // A list of one source (or of several, NUL-separated in the text).
    static int Operation(UINT function, const std::u16string& from, const std::u16string& to = u"")
    {
        return ShellFileOperation(function, {from}, to, FLAGS);
    }

    static std::vector<std::string> Ledger()
    {
        CNetConfigState state;
        EXPECT_EQ(ReadNetConfigState(state), 0);
        return state.rebootDeletes;
    }

    HvaTest::CTempPlatformRoot m_root;
    HvaTest::CTempDir m_outside;
};

TEST_F(ShellFileOperations, CopiesFilesAndFoldersByTheDestinationsForm)
{
    fs::create_directories(C("addon/Zelkora"));
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"C:\\addon\\Zelkora\\"), 0);
    EXPECT_EQ(HvaTest::ReadFileBytes(C("addon/Zelkora/zelkinstall.ini")), "[Locale]\n");

    // One source and a destination that is no folder: the copy's own name,
    // its folders created.
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"C:\\new\\deep\\copy.ini"), 0);
    EXPECT_EQ(HvaTest::ReadFileBytes(C("new/deep/copy.ini")), "[Locale]\n");

    // A folder with all it holds, modes kept.
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\Client", u"C:\\addon\\Zelkora\\Client"), 0);
    EXPECT_EQ(HvaTest::ReadFileBytes(C("addon/Zelkora/Client/sub/b.txt")), "client b");
    struct stat status {};
    ASSERT_EQ(::stat(C("addon/Zelkora/Client/a.zip").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // Two sources in one list go into the destination folder.
    const std::u16string two = u"C:\\pkg\\zelkinstall.ini"s + u'\0' + u"C:\\pkg\\Client\\a.zip";
    EXPECT_EQ(Operation(FO_COPY, two, u"C:\\two"), 0);
    EXPECT_TRUE(fs::exists(C("two/zelkinstall.ini")));
    EXPECT_TRUE(fs::exists(C("two/a.zip")));

    // Files there are replaced.
    HvaTest::WriteFileBytes(C("pkg/zelkinstall.ini"), "[Locale]\nlocale=de\n");
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"C:\\addon\\Zelkora\\"), 0);
    EXPECT_EQ(HvaTest::ReadFileBytes(C("addon/Zelkora/zelkinstall.ini")), "[Locale]\nlocale=de\n");
}

TEST_F(ShellFileOperations, WildcardsStandForTheMatchingEntriesOfTheirFolder)
{
    for (const char* name : {"ZelkClientAgent.dll", "zelkclientplugin.DLL", "Other.dll", "x[1].mo", "x1.mo"})
        HvaTest::WriteFileBytes(C(std::string("pkg/") + name), name);
    // Without case, in the last part only; a "[" is no wildcard.
    EXPECT_EQ(ShellFileOperation(FO_COPY, {u"C:\\pkg\\ZelkClient*.dll", u"C:\\pkg\\x[1]*"}, u"C:\\out\\", FLAGS), 0);
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(C("out")))
        copied.push_back(entry.path().filename().string());
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"ZelkClientAgent.dll", "x[1].mo", "zelkclientplugin.DLL"}));

    // A pattern that matches nothing is a missing source; nothing is copied.
    EXPECT_EQ(ShellFileOperation(FO_COPY, {u"C:\\pkg\\x1.mo", u"C:\\pkg\\*.mst"}, u"C:\\none\\", FLAGS),
              static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(C("none")));
    EXPECT_EQ(Operation(FO_DELETE, u"C:\\missing\\*"), static_cast<int>(ERROR_FILE_NOT_FOUND));

    // "\\*" deletes what the folder holds and keeps the folder.
    EXPECT_EQ(Operation(FO_DELETE, u"C:\\pkg\\Client\\*"), 0);
    EXPECT_TRUE(fs::is_directory(C("pkg/Client")));
    EXPECT_TRUE(fs::is_empty(C("pkg/Client")));
}

TEST_F(ShellFileOperations, FailuresGiveWin32CodesAndChangeNothingOutside)
{
    struct Case {
        const char* name;
        UINT function;
        std::u16string from;
        std::u16string to;
        int result;
    };
    const Case cases[] = {
        {"missing source", FO_COPY, u"C:\\pkg\\nothing", u"C:\\dest\\", int(ERROR_FILE_NOT_FOUND)},
        {"missing delete", FO_DELETE, u"C:\\nothing", u"", int(ERROR_FILE_NOT_FOUND)},
        {"no drive", FO_DELETE, u"\\zelk_setup.log", u"", int(ERROR_INVALID_NAME)},
        {"relative", FO_COPY, u"pkg\\zelkinstall.ini", u"C:\\dest\\", int(ERROR_INVALID_NAME)},
        {"destination without drive", FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"TEMP\\x", int(ERROR_INVALID_NAME)},
        {"leaving the drive", FO_DELETE, u"C:\\..\\..", u"", int(ERROR_BAD_PATHNAME)},
        {"empty list", FO_DELETE, u"", u"", int(ERROR_INVALID_PARAMETER)},
        {"move", 1, u"C:\\pkg\\zelkinstall.ini", u"C:\\dest\\", int(ERROR_INVALID_PARAMETER)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Operation(c.function, c.from, c.to), c.result) << c.name;
    EXPECT_FALSE(fs::exists(C("dest")));
    EXPECT_EQ(HvaTest::ReadFileBytes(m_outside.File("secret")), "outside");
}

TEST_F(ShellFileOperations, LinksAreNeverFollowed)
{
    // A link inside a deleted folder goes; what it leads to stays.
    fs::create_directories(C("addon/Zelkora/inner"));
    fs::create_symlink(m_outside.File("secret"), C("addon/Zelkora/inner/link"));
    fs::create_directory_symlink(m_outside.Path(), C("addon/Zelkora/folderlink"));
    EXPECT_EQ(Operation(FO_DELETE, u"C:\\addon\\Zelkora"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(C("addon/Zelkora"))));
    EXPECT_EQ(HvaTest::ReadFileBytes(m_outside.File("secret")), "outside");

    // A link in a copied tree is copied as a link.
    fs::create_symlink(m_outside.File("secret"), C("pkg/Client/link"));
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\Client", u"C:\\copy"), 0);
    EXPECT_TRUE(fs::is_symlink(C("copy/link")));

    // A link at the destination is replaced, never written through.
    fs::create_symlink(m_outside.File("secret"), C("dest.ini"));
    EXPECT_EQ(Operation(FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"C:\\dest.ini"), 0);
    EXPECT_FALSE(fs::is_symlink(C("dest.ini")));
    EXPECT_EQ(HvaTest::ReadFileBytes(m_outside.File("secret")), "outside");

    // A link named as the destination folder is no folder.
    fs::create_directory_symlink(m_outside.Path(), C("linkdir"));
    EXPECT_NE(Operation(FO_COPY, u"C:\\pkg\\zelkinstall.ini", u"C:\\linkdir\\"), 0);
    EXPECT_FALSE(fs::exists(m_outside.File("zelkinstall.ini")));
}

TEST_F(ShellFileOperations, CreatesFoldersWithTheirParents)
{
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\b\\c", nullptr), 0);
    EXPECT_TRUE(fs::is_directory(C("a/b/c")));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"C:\\a\\b\\c\\", nullptr), int(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"a\\b", nullptr), int(ERROR_INVALID_NAME));
}

TEST_F(ShellFileOperations, DelayedDeletionsWaitForTheSimulatedRestart)
{
    fs::create_directories(C("TEMP/private"));
    fs::create_directories(C("TEMP/kept"));
    HvaTest::WriteFileBytes(C("TEMP/private/copy.exe"), "copy");
    HvaTest::WriteFileBytes(C("TEMP/kept/other"), "other");
    EXPECT_TRUE(MoveFileExW(u"C:\\TEMP\\private\\copy.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(u"C:\\TEMP\\private", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(MoveFileExW(u"C:\\TEMP\\kept", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(Ledger(), (std::vector<std::string>{C("TEMP/private/copy.exe"), C("TEMP/private"), C("TEMP/kept")}));
    EXPECT_TRUE(fs::exists(C("TEMP/private/copy.exe")));

    EXPECT_FALSE(MoveFileExW(u"TEMP\\x", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_FALSE(MoveFileExW(u"C:\\TEMP\\kept\\other", u"C:\\TEMP\\moved", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The file goes, then its emptied folder; a folder that is not empty stays.
    EXPECT_EQ(SimulateRestart(), 0);
    EXPECT_FALSE(fs::exists(C("TEMP/private")));
    EXPECT_EQ(HvaTest::ReadFileBytes(C("TEMP/kept/other")), "other");
    EXPECT_TRUE(Ledger().empty());
}

} // namespace
