// Objects that other processes see by name: sections and events, with flock
// as another process that holds a name, and threads as handles.
#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/NamedObjects.h"
#include "platform/SharedMemory.h"
#include "platform/Threads.h"
#include "platform/Waits.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

constexpr const char16_t* SECTION = u"Global\\Test_Section";
constexpr const char16_t* EVENT = u"Global\\Test_Event";

// Another process that holds a name's file as a holder does, until it ends.
class CFlockHolder {
public:
    explicit CFlockHolder(const std::string& file) : m_process({"flock", "-s", file, "-c", "echo held; cat"})
    {
        std::string line;
        m_held = m_process.ReadLine(line, 60000) && line == "held";
    }
    ~CFlockHolder() { m_process.CloseInput(); }
    bool Held() const { return m_held; }

private:
    HvaTest::CChildProcess m_process;
    bool m_held = false;
};

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

TEST(NamedObjects, ASectionIsSharedWhileHeldAndStartsZeroedAfterwards)
{
    HvaTest::CTempPlatformRoot root;
    HANDLE first = CreateFileMapping(8192, SECTION);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<char*>(MapViewOfFile(first));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "kept");

    HANDLE second = CreateFileMapping(8192, SECTION);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenFileMapping(SECTION);
    ASSERT_NE(opened, nullptr);
    auto* other = static_cast<char*>(MapViewOfFile(opened));
    EXPECT_STREQ(other, "kept");
    const std::string file = SharedMemoryFilePath(SECTION);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(file.substr(0, file.rfind('/'))), 0700u);

    // The view keeps the section after every handle is closed.
    for (HANDLE handle : {first, second, opened})
        CloseHandle(handle);
    HANDLE again = OpenFileMapping(SECTION);
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(UnmapViewOfFile(other));
    EXPECT_FALSE(UnmapViewOfFile(other));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

    // Nobody holds it now: gone for openers, zeroed for the next creator.
    EXPECT_EQ(OpenFileMapping(SECTION), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateFileMapping(8192, SECTION);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* zeroed = static_cast<char*>(MapViewOfFile(fresh));
    EXPECT_EQ(zeroed[0], 0);
    UnmapViewOfFile(zeroed);
    CloseHandle(fresh);
}

TEST(NamedObjects, ANameAnotherProcessHoldsExists)
{
    HvaTest::CTempPlatformRoot root;
    // Made once, so that the files are there for the holder.
    CloseHandle(CreateEvent(true, false, EVENT));
    CloseHandle(CreateFileMapping(16, SECTION));
    CFlockHolder eventHolder(NamedObjectPath("events", EVENT));
    CFlockHolder sectionHolder(SharedMemoryFilePath(SECTION));
    ASSERT_TRUE(eventHolder.Held());
    ASSERT_TRUE(sectionHolder.Held());

    HANDLE event = CreateEvent(true, false, EVENT);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE section = CreateFileMapping(16, SECTION);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE unheld = CreateEvent(true, false, u"Global\\Another");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    for (HANDLE handle : {event, section, unheld})
        CloseHandle(handle);
}

TEST(NamedObjects, AThreadHandleIsSignalledWhenItsFunctionReturns)
{
    HANDLE go = CreateEvent(true, false, nullptr);
    std::atomic<DWORD> seenId{0};
    DWORD threadId = 0;
    HANDLE threads[2];
    threads[0] = CreateThread([&] { seenId = GetCurrentThreadId(); }, &threadId);
    threads[1] = CreateThread([go] { WaitForSingleObject(go, INFINITE); }, nullptr);
    ASSERT_NE(threads[0], nullptr);
    ASSERT_NE(threads[1], nullptr);
    EXPECT_EQ(WaitForSingleObject(threads[0], INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(seenId, threadId);
    EXPECT_EQ(WaitForAllObjects(2, threads, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForAllObjects(2, threads, INFINITE), WAIT_OBJECT_0);
    for (HANDLE handle : {threads[0], threads[1], go})
        CloseHandle(handle);
}
