/*
 * Tests the helpers that create or open files so that content stays owner-only and links are never
 * followed. One writes a flushed file over a left-over one. One creates a file only under a free
 * name, and one creates an owner-only file only where nothing or a plain file is. One opens a file
 * for reading while shutting writers out with flock locks. Each test works in its own temporary
 * directory and checks return values, errno and file modes.
 */
#include <cerrno>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    // Only the permission bits are kept, and 0 is returned when stat fails.
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(Files, ALeftOverFileIsMadeOwnerOnlyBeforeTheContentGoesIn)
{
    HvaTest::CTempDir dir;
    const std::string path = dir.File("credentials.tmp");
    // The older content is longer and the mode is 0644. The checks below show the file was
    // truncated and narrowed to 0600.
    HvaTest::WriteFileBytes(path, "older and longer content");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    EXPECT_EQ(ZorPlatform::WriteFileFlushed(path, "secret"), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(HvaTest::ReadFileBytes(path), "secret");
}

TEST(Files, ALinkUnderTheNameIsNotFollowed)
{
    HvaTest::CTempDir dir;
    const std::string target = dir.File("elsewhere");
    const std::string path = dir.File("credentials.tmp");
    HvaTest::WriteFileBytes(target, "untouched");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    // The result is an errno value. A link under the name gives ELOOP and leaves its target
    // unwritten.
    EXPECT_EQ(ZorPlatform::WriteFileFlushed(path, "secret"), ELOOP);
    EXPECT_EQ(HvaTest::ReadFileBytes(target), "untouched");
}

// CREATE_NEW: a name that is taken, by a link too, is left as it is.
TEST(Files, ANewFileIsCreatedOnlyUnderAFreeName)
{
    HvaTest::CTempDir dir;
    HvaTest::WriteFileBytes(dir.File("taken"), "kept");
    ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dir.File("link").c_str()), 0);
    for (const char* name : {"taken", "link"}) {
        errno = 0;
        // The name is taken even by a dangling link. That link's target must not be created.
        EXPECT_EQ(ZorPlatform::CreateNewFile(dir.File(name)), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(HvaTest::ReadFileBytes(dir.File("taken")), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));

    const int descriptor = ZorPlatform::CreateNewFile(dir.File("new"));
    ASSERT_GE(descriptor, 0);
    EXPECT_TRUE(ZorPlatform::WriteAll(descriptor, "package"));
    // WriteAll reports success as a bool, while FlushFileBuffers returns 0 on success.
    EXPECT_EQ(ZorPlatform::FlushFileBuffers(descriptor), 0);
    ::close(descriptor);
    EXPECT_EQ(ModeOf(dir.File("new")), 0600u);
    EXPECT_EQ(HvaTest::ReadFileBytes(dir.File("new")), "package");
}

// A reader that refuses writers is refused while a writer holds the file, as
// Windows' C library reports a sharing violation, and refuses writers itself.
TEST(Files, AFileHeldByAWriterIsInUseForAReaderThatRefusesWriters)
{
    HvaTest::CTempDir dir;
    const std::string path = dir.File("installer.log");
    HvaTest::WriteFileBytes(path, "log");
    ZorPlatform::DWORD systemError = 0;
    {
        // The writer holds an exclusive lock for this scope. A deny-write open then fails with
        // EACCES, reported as ERROR_SHARING_VIOLATION.
        ZorPlatform::CLockedFile writer(path, O_WRONLY, LOCK_EX);
        ASSERT_GE(writer.Fd(), 0);
        errno = 0;
        EXPECT_EQ(ZorPlatform::OpenFileDenyWrite(path, systemError), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(systemError, ZorPlatform::ERROR_SHARING_VIOLATION);
    }
    const int reader = ZorPlatform::OpenFileDenyWrite(path, systemError);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(systemError, ZorPlatform::ERROR_SUCCESS);
    // Two deny-write readers can hold the file together, while a writer's non-blocking exclusive
    // lock is refused.
    const int second = ZorPlatform::OpenFileDenyWrite(path, systemError);
    EXPECT_GE(second, 0);
    const int writer = ::open(path.c_str(), O_WRONLY);
    EXPECT_NE(::flock(writer, LOCK_EX | LOCK_NB), 0);
    ::close(writer);
    ::close(second);
    ::close(reader);

    errno = 0;
    // A missing file maps ENOENT to ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(ZorPlatform::OpenFileDenyWrite(dir.File("missing"), systemError), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(systemError, ZorPlatform::ERROR_PATH_NOT_FOUND);
}

TEST(Files, AnOwnerOnlyFileIsCreatedOnlyWhereAPlainFileMayBe)
{
    HvaTest::CTempDir dir;
    const std::string target = dir.File("elsewhere");
    HvaTest::WriteFileBytes(target, "untouched");
    const struct {
        const char* name;
        std::function<void(const std::string&)> plant;
        int error;  // 0: created, empty and owner-only
    } cases[] = {
        {"new", [](const std::string&) {}, 0},
        {"left over", [](const std::string& path) {
             HvaTest::WriteFileBytes(path, "older content");
             ::chmod(path.c_str(), 0644);
         }, 0},
        {"link", [&target](const std::string& path) { ::symlink(target.c_str(), path.c_str()); }, ELOOP},
        {"dangling link", [&dir](const std::string& path) { ::symlink(dir.File("none").c_str(), path.c_str()); }, ELOOP},
        // Would hold an open for writing until a reader came.
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); }, EINVAL},
        {"directory", [](const std::string& path) { ::mkdir(path.c_str(), 0700); }, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        // Each case plants its entry under its own name before the call.
        c.plant(path);
        errno = 0;
        const int descriptor = ZorPlatform::CreateOwnerOnlyFile(path);
        // Any link fails with ELOOP, dangling included. A FIFO fails with EINVAL and a directory
        // with EISDIR.
        if (c.error != 0) {
            EXPECT_EQ(descriptor, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(descriptor, 0);
        // After these 3 bytes the content is exactly "new", so a left-over file was truncated. Its
        // 0644 mode also became 0600.
        EXPECT_EQ(::write(descriptor, "new", 3), 3);
        ::close(descriptor);
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(HvaTest::ReadFileBytes(path), "new");
    }
    // The first link's target must stay unwritten.
    EXPECT_EQ(HvaTest::ReadFileBytes(target), "untouched");
}

} // namespace
