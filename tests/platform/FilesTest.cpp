#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(Files, ALeftOverFileIsMadeOwnerOnlyBeforeTheContentGoesIn)
{
    HvaTest::CTempDir dir;
    const std::string path = dir.File("credentials.tmp");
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

    EXPECT_EQ(ZorPlatform::WriteFileFlushed(path, "secret"), ELOOP);
    EXPECT_EQ(HvaTest::ReadFileBytes(target), "untouched");
}

} // namespace
