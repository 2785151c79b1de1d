/*
 * Tests a named mutex kept as a file in the mutexes folder of a temporary platform root. It covers
 * per-thread recursive ownership, a second process holding the mutex through the holder program,
 * abandonment by a killed process or an ended thread, and the flag telling an opener a handle is
 * already open. It also checks the file modes and the names Open refuses. The fixture opens NAME
 * before each test, and TryOnOtherThread probes ownership without changing it.
 */
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

// This bounds each wait for a line from the holder, so a stuck child fails the read instead of
// hanging the test.
constexpr int LINE_WAIT_MS = 60000;
constexpr const char* NAME = "Tressamo Download Process";

// Another process that owns the mutex, taken the given number of times.
class CHolder {
public:
    CHolder(const std::string& name, int takes) : m_process({HVA_MUTEX_HOLDER, name, std::to_string(takes)}) {}
    bool Holds()
    {
        std::string line;
        // Consumes the holder's first line, which it writes once it owns every take.
        return m_process.ReadLine(line, LINE_WAIT_MS) && line == "held";
    }
    // Asks the holder to give back one take and returns its reply, released or not owner.
    std::string Release()
    {
        m_process.WriteInput("release\n");
        std::string line;
        m_process.ReadLine(line, LINE_WAIT_MS);
        return line;
    }
    HvaTest::CChildProcess& Process() { return m_process; }

private:
    HvaTest::CChildProcess m_process;
};

// The result of a wait of 0 ms on another thread, which owns nothing.
DWORD TryOnOtherThread(CNamedMutex& mutex)
{
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = mutex.Acquire(0);
        // A won take is given straight back, so the probe leaves the mutex as it found it.
        if (IsTaken(result))
            mutex.Release();
    }).join();
    return result;
}

class NamedMutex : public testing::Test {
protected:
    // Declared before m_mutex, so the root exists before the mutex is opened in it and is
    // destroyed after the mutex.
    HvaTest::CTempPlatformRoot m_root;
    CNamedMutex m_mutex;
    void SetUp() override { ASSERT_EQ(m_mutex.Open(NAME), ERROR_SUCCESS); }
    std::string MutexFile(const std::string& name) const
    {
        return m_root.Directory().File("mutexes/" + name);
    }
};

} // namespace

TEST_F(NamedMutex, TheOwningThreadTakesItAgainAndGivesBackEachTake)
{
    ASSERT_EQ(m_mutex.Acquire(0), WAIT_OBJECT_0);
    ASSERT_EQ(m_mutex.Acquire(0), WAIT_OBJECT_0);
    // This thread has two takes, so another thread times out and its release is refused, since
    // ownership belongs to a thread.
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_TIMEOUT);

    DWORD foreignRelease = ERROR_SUCCESS;
    std::thread([&] { foreignRelease = m_mutex.Release(); }).join();
    EXPECT_EQ(foreignRelease, ERROR_NOT_OWNER);

    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_TIMEOUT);
    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_OBJECT_0);
    // With both takes given back the count is zero, so a third release finds no owner.
    EXPECT_EQ(m_mutex.Release(), ERROR_NOT_OWNER);
}

TEST_F(NamedMutex, ClosingAHandleKeepsTheThreadsOwnership)
{
    {
        CNamedMutex other;
        ASSERT_EQ(other.Open(NAME), ERROR_SUCCESS);
        ASSERT_EQ(other.Acquire(0), WAIT_OBJECT_0);
    }
    // The take made through the closed handle still belongs to this thread, so the fixture's
    // handle can release it.
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_TIMEOUT);
    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_OBJECT_0);
}

TEST_F(NamedMutex, AnotherProcessHoldsItUntilItReleasesEveryTake)
{
    CHolder holder(std::string("Global\\") + NAME, 2);
    ASSERT_TRUE(holder.Holds());
    // "Global\" names the same mutex as the plain name.
    EXPECT_EQ(m_mutex.Acquire(0), WAIT_TIMEOUT);
    EXPECT_EQ(m_mutex.Acquire(20), WAIT_TIMEOUT);
    EXPECT_EQ(holder.Release(), "released");

    // A waiter blocked without limit is woken by the other process's release.
    DWORD waited = WAIT_FAILED;
    // The holder still has one take left, and its second release wakes this waiter.
    std::thread waiter([&] {
        waited = m_mutex.Acquire(INFINITE);
        m_mutex.Release();
    });
    EXPECT_EQ(holder.Release(), "released");
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    // Both takes are given back, so the holder owns nothing.
    EXPECT_EQ(holder.Release(), "not owner");
}

TEST_F(NamedMutex, AnOwnerKilledWhileHoldingAbandonsItOnce)
{
    CHolder holder(NAME, 3);
    ASSERT_TRUE(holder.Holds());
    ASSERT_TRUE(holder.Process().Signal(SIGKILL));
    holder.Process().Wait();

    // The killed holder had three takes. The next waiter is told once that the mutex was
    // abandoned, and then owns it.
    EXPECT_EQ(m_mutex.Acquire(INFINITE), WAIT_ABANDONED);
    // The abandoned mutex is this thread's with one take, whatever the dead
    // owner's count was.
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_TIMEOUT);
    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
    EXPECT_EQ(TryOnOtherThread(m_mutex), WAIT_OBJECT_0);
    EXPECT_EQ(m_mutex.Acquire(0), WAIT_OBJECT_0);
    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
}

TEST_F(NamedMutex, AThreadThatEndsOwningItAbandonsIt)
{
    std::thread([&] { ASSERT_EQ(m_mutex.Acquire(0), WAIT_OBJECT_0); }).join();
    // The other thread ended while owning the mutex, so this thread's take reports it abandoned.
    EXPECT_EQ(m_mutex.Acquire(0), WAIT_ABANDONED);
    EXPECT_EQ(m_mutex.Release(), ERROR_SUCCESS);
}

TEST_F(NamedMutex, AnotherProcessCanTakeItAfterTheOwnerReleases)
{
    ASSERT_EQ(m_mutex.Acquire(0), WAIT_OBJECT_0);
    ASSERT_EQ(m_mutex.Release(), ERROR_SUCCESS);
    CHolder holder(NAME, 1);
    EXPECT_TRUE(holder.Holds());
}

// As CreateMutex's ERROR_ALREADY_EXISTS: a handle of this process or of
// another is open, whoever owns the mutex; its file alone does not count.
TEST_F(NamedMutex, AnOpenerIsToldWhetherAHandleIsOpenAlready)
{
    // Opens a fresh handle, reports whether one was already open, and closes it on return.
    const auto existed = [] {
        CNamedMutex mutex;
        bool there = false;
        EXPECT_EQ(mutex.Open(NAME, &there), ERROR_SUCCESS);
        return there;
    };
    EXPECT_TRUE(existed()) << "the fixture's handle";
    m_mutex.Close();
    // Only the file remains with the fixture's handle closed, and a file alone does not count.
    EXPECT_FALSE(existed());
    ASSERT_TRUE(std::filesystem::exists(MutexFile(NAME)));

    for (const int takes : {0, 1}) {
        CHolder holder(NAME, takes);
        ASSERT_TRUE(holder.Holds()) << takes;
        EXPECT_TRUE(existed()) << takes;
        // Ending its input makes the holder leave its loop and exit, which closes its handle
        // whether it owned the mutex or not.
        holder.Process().CloseInput();
        holder.Process().Wait();
        EXPECT_FALSE(existed()) << "the holder's end closed its handle, " << takes;
    }
    CHolder killed(NAME, 0);
    ASSERT_TRUE(killed.Holds());
    ASSERT_TRUE(killed.Process().Signal(SIGKILL));
    killed.Process().Wait();
    EXPECT_FALSE(existed());
}

TEST_F(NamedMutex, ItsFileIsTheOwnersAlone)
{
    struct stat status {};
    ASSERT_EQ(::stat(MutexFile(NAME).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // An empty name gives the mutexes folder itself.
    ASSERT_EQ(::stat(MutexFile("").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Nothing but the mutex file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(MutexFile("")), {}), 1);
}

TEST_F(NamedMutex, OnlyANameOfItsOwnAndAMutexFileAreOpened)
{
    std::filesystem::create_symlink(MutexFile(NAME), MutexFile("link"));
    HvaTest::WriteFileBytes(MutexFile("shared"), std::string(64, '\0'));
    ::chmod(MutexFile("shared").c_str(), 0644);
    HvaTest::WriteFileBytes(MutexFile("short"), "x");
    ::chmod(MutexFile("short").c_str(), 0600);
    const struct {
        std::string name;
        DWORD error;
    } cases[] = {
        {"", ERROR_INVALID_NAME},
        {"Global\\", ERROR_INVALID_NAME},
        {".", ERROR_INVALID_NAME},
        {"..", ERROR_INVALID_NAME},
        {"a/b", ERROR_INVALID_NAME},
        {"Local\\a", ERROR_INVALID_NAME},
        {"Global\\..", ERROR_INVALID_NAME},
        {"shared", ERROR_ACCESS_DENIED},
        {"short", ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        CNamedMutex mutex;
        EXPECT_EQ(mutex.Open(c.name), c.error) << c.name;
        // A failed Open leaves no handle, so Acquire fails and the last error is an invalid
        // handle.
        EXPECT_EQ(mutex.Acquire(0), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
    }
    CNamedMutex link;
    EXPECT_NE(link.Open("link"), ERROR_SUCCESS);
}
