// Directory listing, attribute flags, reparse targets and content reads of
// the platform layer, on real trees with links, special files and mounts.
#include <algorithm>
#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/DirectoryWalk.h"
#include "platform/FileAttributeFlags.h"
#include "platform/FileStreams.h"
#include "platform/Files.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace ZorPlatform;

std::string Trimmed(std::string text)
{
    // This strips only trailing newlines and spaces. Empty input stays empty.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string ProgramOutput(const std::vector<std::string>& arguments)
{
    std::string output;
    // A non-zero exit records a failure without stopping the test, and the trimmed output is still
    // returned.
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return Trimmed(output);
}

// A tree with every kind of entry the walk meets.
class FileSystemWalk : public testing::Test {
protected:
    void SetUp() override
    {
        // Ten entries are made: a directory, three regular files, three links (one dangling), a
        // FIFO, the character device 1,3, and a sparse file. The listing test counts exactly
        // these.
        ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
        HvaTest::WriteFileBytes(Path("file"), "content");
        HvaTest::WriteFileBytes(Path(".hidden"), "x");
        HvaTest::WriteFileBytes(Path("readonly"), "x");
        ASSERT_EQ(::chmod(Path("readonly").c_str(), 0444), 0);
        ASSERT_EQ(::symlink("dir", Path("dirlink").c_str()), 0);
        ASSERT_EQ(::symlink("file", Path("filelink").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", Path("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
        ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        // A hole of a MiB: fewer blocks than bytes.
        const int sparse = ::open(Path("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(sparse, 0);
        // Extending to 1 << 20 bytes without writing leaves a hole of 1048576 bytes.
        ASSERT_EQ(::ftruncate(sparse, 1 << 20), 0);
        ::close(sparse);
    }
    std::string Path(const std::string& name) const { return m_tree.File(name); }

    HvaTest::CTempDir m_tree;
};

TEST_F(FileSystemWalk, EntriesAreLookedAtWithoutFollowingLinksExceptToFindDirectories)
{
    CDirectory tree;
    ASSERT_EQ(tree.Open(m_tree.Path()), 0);
    std::vector<CDirectoryEntry> entries;
    ASSERT_EQ(tree.List(entries), 0);
    std::map<std::string, const CDirectoryEntry*> byName;
    for (const CDirectoryEntry& entry : entries)
        byName[entry.name] = &entry;
    // The ten entries from SetUp are listed, and "." is left out.
    ASSERT_EQ(byName.size(), 10u);
    EXPECT_EQ(byName.count("."), 0u);

    struct Case {
        const char* name;
        bool isDirectory;
        bool isLink;
        bool isReparsePoint;
    } cases[] = {
        {"dir", true, false, false},     {"dirlink", true, true, true},  {"file", false, false, false},
        {"filelink", false, true, true}, {"dangling", false, true, true}, {"fifo", false, false, false},
        {"null", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // at() throws if the listing lacks the name, which fails the test.
        const CDirectoryEntry& entry = *byName.at(c.name);
        EXPECT_EQ(entry.isDirectory, c.isDirectory);
        EXPECT_EQ(entry.isLink, c.isLink);
        // Every link is a reparse point, dangling included. isDirectory follows a link only when
        // its target is a directory.
        EXPECT_EQ(entry.IsReparsePoint(), c.isReparsePoint);
    }
    // A link is listed as itself; the directory it opens is its target's.
    EXPECT_TRUE(S_ISLNK(byName.at("dirlink")->status.st_mode));
    // status describes the link itself, but directory holds the identity of the directory the link
    // leads to.
    EXPECT_EQ(byName.at("dirlink")->directory, byName.at("dir")->directory);

    CDirectory viaLink;
    ASSERT_EQ(viaLink.OpenChild(tree, *byName.at("dirlink")), 0);
    EXPECT_EQ(viaLink.Identity(), byName.at("dir")->directory);
}

TEST_F(FileSystemWalk, ADirectorySwappedAfterItWasListedIsNotOpened)
{
    CDirectory tree;
    ASSERT_EQ(tree.Open(m_tree.Path()), 0);
    std::vector<CDirectoryEntry> entries;
    ASSERT_EQ(tree.List(entries), 0);
    const auto dir = std::find_if(entries.begin(), entries.end(), [](const CDirectoryEntry& e) { return e.name == "dir"; });
    ASSERT_NE(dir, entries.end());
    // After listing, the name "dir" now leads to "/" instead of the listed directory. OpenChild
    // must refuse it and leave the object closed.
    ASSERT_EQ(::rename(Path("dir").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(::symlink("/", Path("dir").c_str()), 0);

    CDirectory child;
    EXPECT_NE(child.OpenChild(tree, *dir), 0);
    EXPECT_FALSE(child.IsOpen());
}

TEST_F(FileSystemWalk, MountPointsAreReparsePointsWithTheMountSourceAsTarget)
{
    CDirectory root;
    ASSERT_EQ(root.Open("/"), 0);
    std::vector<CDirectoryEntry> entries;
    ASSERT_EQ(root.List(entries), 0);
    // This needs /proc to be a mount point on the test host.
    const auto proc = std::find_if(entries.begin(), entries.end(), [](const CDirectoryEntry& e) { return e.name == "proc"; });
    ASSERT_NE(proc, entries.end());
    EXPECT_TRUE(proc->isMountPoint);
    EXPECT_TRUE(proc->IsReparsePoint());

    std::string source;
    ASSERT_EQ(GetReparseTarget("/proc", source), 0);
    // The target of a mount point is its source as findmnt prints it.
    EXPECT_EQ(source, ProgramOutput({"findmnt", "-n", "-o", "SOURCE", "--mountpoint", "/proc"}));
    // dr-xr-xr-x: no write bit.
    EXPECT_EQ(GetFileAttributes("/proc"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(FileSystemWalk, AttributeFlagsFollowWhatLinuxKeepsOfAFile)
{
    struct Case {
        const char* name;
        DWORD flags;
    } cases[] = {
        {"file", FILE_ATTRIBUTE_NORMAL},
        {".hidden", FILE_ATTRIBUTE_HIDDEN},
        {"readonly", FILE_ATTRIBUTE_READONLY},
        {"dir", FILE_ATTRIBUTE_DIRECTORY},
        {"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {"filelink", FILE_ATTRIBUTE_REPARSE_POINT},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
        {"fifo", FILE_ATTRIBUTE_DEVICE},
        {"null", FILE_ATTRIBUTE_DEVICE},
        {"sparse", FILE_ATTRIBUTE_SPARSE_FILE},
    };
    // A plain file gets NORMAL alone. Links get REPARSE_POINT whether or not the target exists,
    // plus DIRECTORY only when the target is a directory. A FIFO and a character device both map
    // to DEVICE.
    for (const Case& c : cases)
        EXPECT_EQ(GetFileAttributes(Path(c.name)), c.flags) << c.name;
    // A missing path gives INVALID_FILE_ATTRIBUTES and leaves errno at ENOENT.
    EXPECT_EQ(GetFileAttributes(Path("missing")), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileSystemWalk, ALinksTargetIsWhatReadlinkReads)
{
    for (const char* name : {"dirlink", "filelink", "dangling"}) {
        std::string target;
        // Each target must equal what readlink prints, even for the dangling link.
        EXPECT_EQ(GetReparseTarget(Path(name), target), 0);
        EXPECT_EQ(target, ProgramOutput({"readlink", Path(name)})) << name;
    }
    std::string target = "left over";
    // A path that is not a link gives EINVAL and clears the previous text in target.
    EXPECT_EQ(GetReparseTarget(Path("dir"), target), EINVAL);
    EXPECT_EQ(target, "");
}

TEST_F(FileSystemWalk, ContentIsReadOnlyFromTheRegularFileLookedAtKeepingItsAccessTime)
{
    // An access time far back, which any ordinary read would move on.
    const struct timespec times[2] = {{946684800, 0}, {UTIME_OMIT, 0}};
    // Only the access time is set. UTIME_OMIT leaves the modification time as it is.
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("file").c_str(), times, 0), 0);
    const int file = OpenFileForReading(Path("file"));
    ASSERT_GE(file, 0);
    char bytes[16] = {};
    // Reading 7-byte "content" from offset 2 returns the 5 bytes "ntent". At offset 7, the end of
    // the file, the read returns 0.
    EXPECT_EQ(ReadFileAt(file, bytes, sizeof bytes, 2), 5);
    EXPECT_EQ(std::string(bytes, 5), "ntent");
    EXPECT_EQ(ReadFileAt(file, bytes, sizeof bytes, 7), 0);
    ::close(file);
    struct stat status {};
    ASSERT_EQ(::stat(Path("file").c_str(), &status), 0);
    // An unchanged access time shows the opens and reads did not move it.
    EXPECT_EQ(status.st_atim.tv_sec, 946684800);

    // Neither links nor special files are opened: a FIFO would block a plain open.
    for (const char* name : {"filelink", "fifo", "null", "dir"}) {
        // errno is cleared so a non-zero value proves this call set it.
        errno = 0;
        EXPECT_EQ(OpenFileForReading(Path(name)), -1) << name;
        EXPECT_NE(errno, 0) << name;
    }
}

TEST_F(FileSystemWalk, ANamedStreamReadsAsItsAttributesValue)
{
    // A 4-byte value is set on the file. The stream named after the colon below reads it.
    ASSERT_EQ(::setxattr(Path("file").c_str(), "user.Zone", "id=3", 4, 0), 0);
    std::string bytes;
    EXPECT_EQ(ReadStream(Path("file") + ":zone", bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, "id=3");
    // A stream with no attribute behind it gives ERROR_FILE_NOT_FOUND and empties bytes.
    EXPECT_EQ(ReadStream(Path("file") + ":other", bytes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(bytes, "");
}

} // namespace
