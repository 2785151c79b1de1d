// Directory change notifications over inotify, on real trees: the records of
// writes, renames and moves as the Windows watcher gives them, watches that
// follow new and renamed directories to their depth, a lost base, the exit
// event, the watch limit and a queue overflow.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DirectoryChanges.h"
#include "support/TempDir.h"

namespace {

using namespace ZorPlatform;
using HvaTest::CTempDir;
using HvaTest::WriteFileBytes;

// Turns a FILE_ACTION_* code into the word used in collected records by indexing NAMES with the
// code. Index 0 and any code above FILE_ACTION_RENAMED_NEW_NAME both read as "?", so an unexpected
// action shows up in a failed comparison instead of reading past the array.
const char* ActionText(DWORD action)
{
    static const char* const NAMES[] = {"?", "added", "removed", "modified", "renamed from", "renamed to"};
    return action <= FILE_ACTION_RENAMED_NEW_NAME ? NAMES[action] : "?";
}

// Each test gets a fresh temporary tree holding empty "base" and "outside" directories and an
// opened watcher. Tests watch paths inside that tree, and records are compared as names relative
// to it.
class DirectoryChanges : public testing::Test {
protected:
    void SetUp() override
    {
        // The watcher must open before any watch is added. The directories made next exist before
        // any watch, so creating them yields no records.
        ASSERT_EQ(m_changes.Open(), 0);
        ASSERT_EQ(::mkdir(Path("base").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(Path("outside").c_str(), 0700), 0);
    }
    // The cap is set through a static call, so it is not tied to this fixture's watcher. Setting 0
    // lifts any cap a test set; the watch-limit test shows the limit going back above 2 after this
    // call.
    void TearDown() override { CDirectoryChanges::SetWatchCap(0); }

    // Joins a tree-relative name such as "base/a.txt" to the temporary tree's directory.
    std::string Path(const std::string& name) const { return m_tree.File(name); }

    // Watches a tree directory to the given depth below it. The default filter covers file names,
    // directory names and last writes. No folder may be left unwatched, because without a cap
    // these small trees stay far under the limit.
    int Watch(const std::string& directory, int levels, DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME |
                                                                      FILE_NOTIFY_CHANGE_DIR_NAME |
                                                                      FILE_NOTIFY_CHANGE_LAST_WRITE)
    {
        int watch = 0;
        std::vector<std::string> unwatched;
        EXPECT_EQ(m_changes.AddWatch(Path(directory), filter, levels, watch, unwatched), 0);
        EXPECT_TRUE(unwatched.empty());
        return watch;
    }

    // "action name" records (names relative to the tree, repeats of the
    // record before dropped) until count were read or a generous limit passed.
    std::vector<std::string> Collect(size_t count)
    {
        std::vector<std::string> records;
        // A 30-second deadline makes a missing record fail the comparison instead of hanging the
        // test. Each Wait lasts at most one second, so the deadline is checked at least that
        // often.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (records.size() < count && std::chrono::steady_clock::now() < end) {
            // A timeout, or anything else but Changes, loops back to check the count and the
            // deadline.
            if (m_changes.Wait(1000) != CDirectoryChanges::EWait::Changes)
                continue;
            CDirectoryChangeBatch batch;
            m_changes.Read(batch);
            for (const CDirectoryChange& change : batch.changes) {
                // Strips the tree directory and the slash after it. For example, with the tree at
                // /tmp/t, a change path /tmp/t/base/a.txt becomes the record "added base/a.txt".
                const std::string record =
                    std::string(ActionText(change.action)) + " " + change.path.substr(m_tree.Path().size() + 1);
                // Dropping a record equal to the last one also works across batches. Several
                // writes that arrive as separate "modified" events therefore count once.
                if (records.empty() || records.back() != record)
                    records.push_back(record);
            }
        }
        return records;
    }

    CTempDir m_tree;
    CDirectoryChanges m_changes;
};

TEST_F(DirectoryChanges, WritesRenamesAndMovesReadAsTheWindowsWatcherReportsThem)
{
    // Watches every level below base, so the subfolder made later is followed too.
    Watch("base", INT32_MAX);
    // outside is not watched, so writing c.txt there gives no record. The file is used by the
    // "move in" step.
    WriteFileBytes(Path("outside/c.txt"), "c");
    const auto write = [this](const char* name) { WriteFileBytes(Path(name), "1"); };
    const auto append = [this](const char* name) { std::ofstream(Path(name), std::ios::app) << "2"; };
    const auto move = [this](const char* from, const char* to) { std::rename(Path(from).c_str(), Path(to).c_str()); };
    const struct {
        const char* step;
        std::function<void()> action;
        std::vector<std::string> records;
    } steps[] = {
        {"create", [&] { write("base/a.txt"); }, {"added base/a.txt", "modified base/a.txt"}},
        {"write", [&] { append("base/a.txt"); }, {"modified base/a.txt"}},
        {"rename", [&] { move("base/a.txt", "base/b.txt"); }, {"renamed from base/a.txt", "renamed to base/b.txt"}},
        {"move out", [&] { move("base/b.txt", "outside/b.txt"); }, {"removed base/b.txt"}},
        {"move in", [&] { move("outside/c.txt", "base/c.txt"); }, {"added base/c.txt"}},
        {"new folder", [&] { ::mkdir(Path("base/sub").c_str(), 0700); }, {"added base/sub"}},
        {"write in it", [&] { write("base/sub/d.txt"); }, {"added base/sub/d.txt", "modified base/sub/d.txt"}},
        {"folder renamed", [&] { move("base/sub", "base/sub2"); }, {"renamed from base/sub", "renamed to base/sub2"}},
        {"write below the new name", [&] { append("base/sub2/d.txt"); }, {"modified base/sub2/d.txt"}},
        {"delete", [&] { ::unlink(Path("base/c.txt").c_str()); }, {"removed base/c.txt"}},
    };
    // Each step collects exactly as many records as it expects. Any extra record would be read
    // first by the next step and fail that step's comparison, so each step also proves nothing
    // more was reported.
    for (const auto& step : steps) {
        step.action();
        EXPECT_EQ(Collect(step.records.size()), step.records) << step.step;
    }
}

TEST_F(DirectoryChanges, AFolderMovedInIsOneAdditionAndIsWatchedFromThenOn)
{
    Watch("base", INT32_MAX);
    // The tree is built outside the watch, so building it reports nothing.
    ASSERT_EQ(::mkdir(Path("outside/tree").c_str(), 0700), 0);
    WriteFileBytes(Path("outside/tree/x"), "x");
    // Moved in: one addition, as Windows reports it; then its files are watched.
    std::rename(Path("outside/tree").c_str(), Path("base/tree").c_str());
    EXPECT_EQ(Collect(1), std::vector<std::string>{"added base/tree"});
    // x existed before the move. A record for writing to it shows that the moved-in folder got its
    // own watch.
    std::ofstream(Path("base/tree/x"), std::ios::app) << "y";
    EXPECT_EQ(Collect(1), std::vector<std::string>{"modified base/tree/x"});
}

TEST_F(DirectoryChanges, WatchesReachOnlyTheirLevels)
{
    ASSERT_EQ(::mkdir(Path("base/one").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("base/one/two").c_str(), 0700), 0);
    // Level 1 covers base and its direct subfolder one, but not one/two.
    Watch("base", 1);
    // deep is written first. A record for it would come before the expected ones and shift the
    // whole list.
    WriteFileBytes(Path("base/one/two/deep"), "not seen");
    WriteFileBytes(Path("base/one/seen"), "seen");
    WriteFileBytes(Path("base/top"), "seen");
    EXPECT_EQ(Collect(4), (std::vector<std::string>{"added base/one/seen", "modified base/one/seen", "added base/top",
                                                    "modified base/top"}));
}

TEST_F(DirectoryChanges, ABaseRemovedOrMovedAwayIsLostOnce)
{
    // Both rounds run in the same fixture, so "gone" is made again each round. After the rmdir or
    // the move, the name is free again.
    for (const bool moved : {false, true}) {
        ASSERT_EQ(::mkdir(Path("gone").c_str(), 0700), 0);
        // The watch number is kept to compare with the id reported as lost.
        const int watch = Watch("gone", INT32_MAX);
        if (moved)
            ASSERT_EQ(std::rename(Path("gone").c_str(), Path("outside/gone").c_str()), 0);
        else
            ASSERT_EQ(::rmdir(Path("gone").c_str()), 0);
        CDirectoryChangeBatch batch;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Reads until a lost watch shows up, since events for the folder's own removal may come in
        // earlier batches.
        while (batch.lostWatches.empty() && std::chrono::steady_clock::now() < end) {
            if (m_changes.Wait(1000) == CDirectoryChanges::EWait::Changes)
                m_changes.Read(batch);
        }
        EXPECT_EQ(batch.lostWatches, std::vector<int>{watch}) << (moved ? "moved" : "removed");
        if (moved) {
            // The moved folder is no longer watched.
            WriteFileBytes(Path("outside/gone/x"), "x");
            // A 200 ms timeout shows that writing inside the folder at its new place raises
            // nothing.
            EXPECT_EQ(m_changes.Wait(200), CDirectoryChanges::EWait::Timeout);
        }
    }
}

TEST_F(DirectoryChanges, TheExitEventEndsAWaitFromAnotherThreadAndStaysSet)
{
    // Level 0 watches only base, which is enough to give the watcher something to wait on.
    Watch("base", 0);
    std::thread setter([this] { m_changes.SignalExit(); });
    // A ten-minute timeout: only the exit event from the other thread can end this wait within the
    // test's time.
    EXPECT_EQ(m_changes.Wait(600000), CDirectoryChanges::EWait::Exit);
    setter.join();
    // A second wait also returns Exit, so waiting does not reset the event.
    EXPECT_EQ(m_changes.Wait(600000), CDirectoryChanges::EWait::Exit);
}

TEST_F(DirectoryChanges, TheWatchLimitNamesTheFoldersLeftUnwatched)
{
    for (const char* folder : {"base/a", "base/b", "base/c"})
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
    // Four folders would need four watches, base plus a, b and c. With a cap of 2, base and one
    // subfolder are watched and the other two are named in unwatched.
    CDirectoryChanges::SetWatchCap(2);
    EXPECT_EQ(CDirectoryChanges::WatchLimit(), 2u);
    int watch = 0;
    std::vector<std::string> unwatched;
    ASSERT_EQ(m_changes.AddWatch(Path("base"), FILE_NOTIFY_CHANGE_FILE_NAME, INT32_MAX, watch, unwatched), 0);
    EXPECT_EQ(unwatched.size(), 2u);
    // Beyond the limit even a base cannot be watched.
    unwatched.clear();
    int other = 0;
    // Both watches are in use, so even a level-0 base fails with ENOSPC and is itself named as
    // unwatched.
    EXPECT_EQ(m_changes.AddWatch(Path("outside"), FILE_NOTIFY_CHANGE_FILE_NAME, 0, other, unwatched), ENOSPC);
    EXPECT_EQ(unwatched, std::vector<std::string>{Path("outside")});
    // A watch removed frees its folders.
    m_changes.RemoveWatch(watch);
    unwatched.clear();
    // RemoveWatch gave back the two watches of base, so outside now fits.
    EXPECT_EQ(m_changes.AddWatch(Path("outside"), FILE_NOTIFY_CHANGE_FILE_NAME, 0, other, unwatched), 0);
    CDirectoryChanges::SetWatchCap(0);
    EXPECT_GT(CDirectoryChanges::WatchLimit(), 2u);
}

TEST_F(DirectoryChanges, AnOverflowedQueueSaysThatChangesWereLost)
{
    Watch("base", 0);
    // 16384 is used if the kernel's queue limit cannot be read from /proc.
    unsigned long queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    {
        // The kernel merges a change with an equal one just before it: two
        // files written in turn give one event per write.
        std::ofstream first(Path("base/first"));
        std::ofstream second(Path("base/second"));
        // Runs queued / 2 + 1 times. With 16384 that is 8193 rounds, which gives 16386 alternating
        // writes, plus the two creations, more than the queue holds.
        for (unsigned long i = 0; i <= queued / 2; ++i) {
            // Flushing after each character makes every write reach the file on its own.
            first << 'x' << std::flush;
            second << 'x' << std::flush;
        }
    }
    CDirectoryChangeBatch batch;
    // One Wait and Read are enough, because the overflow flag comes with the queued events.
    ASSERT_EQ(m_changes.Wait(30000), CDirectoryChanges::EWait::Changes);
    m_changes.Read(batch);
    EXPECT_TRUE(batch.overflow);
}

} // namespace
