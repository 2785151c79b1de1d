// The driver access library over the simulated driver: the pool of control
// handles, the channel readers and the test-mode object.
#include <chrono>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include <gtest/gtest.h>

#include "DriverRecords.h"
#include "driver/DriverAccess.h"
#include "platform/FilterDriver.h"
#include "support/SimulatedDriver.h"
#include "support/WaitUntil.h"

namespace {

using namespace ZorAgent;
using namespace ZorPlatform;
using HvaTest::CSimulatedDriver;

// The outcome of one DrvReadLogRecord call: its result code, the header it wrote and a copy of the
// payload it pointed at.
struct CRecord {
    int result = 0;
    std::string header;
    std::string payload;
};

CRecord ReadLog(DriverHandleSet* object)
{
    CRecord record;
    // Sized to a whole log header because DrvReadLogRecord writes one into it.
    record.header.assign(FilterDriver::LOG_HEADER_SIZE, '\0');
    const BYTE* payload = nullptr;
    DWORD length = 0;
    record.result = DrvReadLogRecord(object, reinterpret_cast<BYTE*>(&record.header[0]), payload, length);
    // When no payload pointer comes back, the payload stays empty.
    if (payload)
        record.payload.assign(reinterpret_cast<const char*>(payload), length);
    return record;
}

// Reads the channel until the bytes that a test injected have all arrived.
void ReadBytes(DriverHandleSet* object, size_t size)
{
    // One channel read can bring fewer bytes than were injected, so the counts are summed until
    // they reach size; a failed read ends the helper through the ASSERT.
    for (size_t arrived = 0; arrived < size;) {
        DWORD count = 0;
        ASSERT_TRUE(DrvReadChannel(object, DRIVER_LOG_CHANNEL, count));
        arrived += count;
    }
}

double CpuSeconds(std::thread& thread)
{
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
        return 0;
    // Seconds and nanoseconds become one double, so 1 s and 500000000 ns give 1.5; 0 comes back
    // when the thread's CPU clock cannot be read.
    return used.tv_sec + used.tv_nsec / 1e9;
}

// m_driver is declared first, so the simulated driver exists before DrvOpen in SetUp and is
// destroyed only after TearDown has closed the object.
class DriverAccess : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_driver.Ready());
        // A fatal failure in SetUp skips the test body, so every body can rely on m_object being
        // open.
        ASSERT_EQ(ERROR_SUCCESS, DrvOpen(m_object));
    }
    void TearDown() override { DrvClose(std::move(m_object)); }

    CSimulatedDriver m_driver;
    std::unique_ptr<DriverHandleSet> m_object;
};

TEST_F(DriverAccess, OpensFourControlHandlesAndBothChannels)
{
    EXPECT_EQ(4u, m_object->openHandles);
    // 0xF has a bit set for each of the four handles.
    EXPECT_EQ(0xFu, m_object->freeMask);
    const CSimulatedDriver::CState state = m_driver.State();
    EXPECT_EQ(4u, state.controlHandles);
    EXPECT_EQ(1u, state.logChannels);
    EXPECT_EQ(1u, state.sslChannels);
    EXPECT_EQ(ERROR_SUCCESS, DrvClose(std::move(m_object)));
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return m_driver.State().controlHandles == 0; }));
}

TEST(DriverAccessWithoutDriver, TheOpenFailsWithFileNotFound)
{
    std::unique_ptr<DriverHandleSet> object;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, DrvOpen(object));
    EXPECT_EQ(nullptr, object);
    // A null object is answered with ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE, DrvSetVariable(nullptr, 60, 1));
}

TEST(DriverAccessWithoutDriver, TheTestModeObjectAnswersSuccessWithoutIO)
{
    std::unique_ptr<DriverHandleSet> object = DrvTestModeObject();
    char version[FilterDriver::VERSION_TEXT_SIZE] = {};
    // Starts at 7 so that the zero expected below must have been written by the call.
    DWORD returned = 7;
    EXPECT_EQ(ERROR_SUCCESS, DrvIoControl(object.get(), FilterDriver::IOCTL_GET_VERSION, nullptr, 0, version,
                                          sizeof version, &returned));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ('\0', version[0]);
    EXPECT_EQ(ERROR_SUCCESS, DrvSetVariable(object.get(), 60, 1));
    EXPECT_EQ(ERROR_SUCCESS, DrvClose(std::move(object)));
}

TEST(DriverAccessLimited, TwoHandlesRunTwoRequestsAtOnceAndAThirdWaitsWithoutSpinning)
{
    CSimulatedDriver driver;
    ASSERT_TRUE(driver.Ready());
    // With only two handles allowed, DrvOpen still succeeds and keeps two of them, shown by the
    // mask 0x3.
    driver.SetHandleLimit(2);
    std::unique_ptr<DriverHandleSet> object;
    ASSERT_EQ(ERROR_SUCCESS, DrvOpen(object));
    EXPECT_EQ(2u, object->openHandles);
    EXPECT_EQ(0x3u, object->freeMask);

    // Held requests stay inside the driver, so the first two callers keep both handles busy and
    // the third has none to take.
    driver.Hold(FilterDriver::IOCTL_GET_VERSION, true);
    DWORD results[3] = {9, 9, 9};
    std::vector<std::thread> callers;
    for (DWORD& result : results) {
        callers.emplace_back([&object, &result] {
            char text[FilterDriver::VERSION_TEXT_SIZE];
            result = DrvIoControl(object.get(), FilterDriver::IOCTL_GET_VERSION, nullptr, 0, text, sizeof text);
        });
    }
    // Two held requests mean both handles are taken and the third caller is waiting for one.
    ASSERT_TRUE(HvaTest::WaitUntil([&] { return driver.State().heldRequests == 2; }));
    // The one real wait of these tests: a caller that spun for a handle would
    // burn the whole window.
    auto cpu = [&] { return CpuSeconds(callers[0]) + CpuSeconds(callers[1]) + CpuSeconds(callers[2]); };
    const double before = cpu();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    HvaTest::WaitUntil([&] { return std::chrono::steady_clock::now() >= end; });
    // The three threads together may use under 0.03 s of CPU in the 300 ms window, one tenth of
    // it.
    EXPECT_LT(cpu() - before, 0.03);
    EXPECT_EQ(2u, driver.State().heldRequests);
    // The held requests are not yet listed by Requests; all three are listed once released.
    EXPECT_TRUE(driver.Requests(FilterDriver::IOCTL_GET_VERSION).empty());

    driver.Hold(FilterDriver::IOCTL_GET_VERSION, false);
    for (std::thread& caller : callers)
        caller.join();
    for (DWORD result : results)
        EXPECT_EQ(ERROR_SUCCESS, result);
    EXPECT_EQ(3u, driver.Requests(FilterDriver::IOCTL_GET_VERSION).size());
    // Both handles are back in the free mask once every caller has returned.
    EXPECT_EQ(0x3u, object->freeMask);
    DrvClose(std::move(object));
}

TEST_F(DriverAccess, RecordsCutAtEveryOffsetOfTheChannelComeOutWhole)
{
    const std::vector<std::string> records = {HvaTest::LogRecord('a', std::string(37, 'p')),
                                              HvaTest::LogRecord('b', "")};
    const std::string stream = records[0] + records[1];
    // Cuts run from 1 to size-1, so each injection carries at least one byte for ReadBytes to wait
    // on.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        m_driver.Inject(0, stream.substr(0, cut));
        ReadBytes(m_object.get(), cut);
        std::vector<CRecord> taken;
        // The records that the first read holds whole.
        if (cut >= records[0].size())
            taken.push_back(ReadLog(m_object.get()));
        m_driver.Inject(0, stream.substr(cut));
        while (taken.size() < records.size())
            taken.push_back(ReadLog(m_object.get()));
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(DRIVER_RECORD, taken[i].result);
            // Header and payload joined must give back the injected record byte for byte.
            EXPECT_EQ(records[i], taken[i].header + taken[i].payload);
        }
        ASSERT_EQ(0u, m_object->channels[DRIVER_LOG_CHANNEL].buffer.Pending());
    }
}

TEST_F(DriverAccess, ASizeWordOf150IsABadRecordAndTheNextRecordReadsWell)
{
    m_driver.Inject(0, HvaTest::LogRecord('a', "", 150) + HvaTest::LogRecord('b', ""));
    // The bad record and record 'b' behind it are both dropped, so the next good read returns 'c'.
    EXPECT_EQ(DRIVER_BAD_RECORD, ReadLog(m_object.get()).result);
    m_driver.Inject(0, HvaTest::LogRecord('c', "payload"));
    const CRecord record = ReadLog(m_object.get());
    EXPECT_EQ(DRIVER_RECORD, record.result);
    EXPECT_EQ('c', record.header[4]);
    EXPECT_EQ("payload", record.payload);
}

TEST_F(DriverAccess, SslRequestsComeWithTheirData)
{
    // Channel 1 carries SSL requests, while channel 0 carries the log records used in the other
    // tests.
    m_driver.Inject(1, HvaTest::SslRequest('s', "key exchange"));
    std::string header(FilterDriver::SSL_HEADER_SIZE, '\0');
    const BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(DRIVER_RECORD, DrvReadSslRequest(m_object.get(), reinterpret_cast<BYTE*>(&header[0]), data, length));
    EXPECT_EQ('s', header[4]);
    EXPECT_EQ("key exchange", std::string(reinterpret_cast<const char*>(data), length));
}

TEST_F(DriverAccess, ARegisteredEventEndsAWaitingReadAndTheChannelStays)
{
    CEvent event;
    EXPECT_TRUE(DrvRegisterEvent(m_object.get(), DRIVER_LOG_CHANNEL, event));
    std::thread stopper([&] { event.Set(); });
    // The read blocks until the other thread sets the event, then fails with DRIVER_READ_FAILED.
    EXPECT_EQ(DRIVER_READ_FAILED, ReadLog(m_object.get()).result);
    stopper.join();
    EXPECT_EQ(ERROR_HANDLE_EOF, m_object->channels[DRIVER_LOG_CHANNEL].lastError);
    // Ending the read through the event records ERROR_HANDLE_EOF yet keeps the channel's device
    // open.
    EXPECT_NE(INVALID_DEVICE, m_object->channels[DRIVER_LOG_CHANNEL].handle);
    CEvent more[3];
    EXPECT_TRUE(DrvRegisterEvent(m_object.get(), DRIVER_LOG_CHANNEL, more[0]));
    EXPECT_TRUE(DrvRegisterEvent(m_object.get(), DRIVER_LOG_CHANNEL, more[1]));
    // With the first event still registered, two more are accepted and a third is refused.
    EXPECT_FALSE(DrvRegisterEvent(m_object.get(), DRIVER_LOG_CHANNEL, more[2])) << "a wait set holds four";
}

TEST(DriverAccessLimited, ADriverThatGoesAwayClosesTheChannel)
{
    std::unique_ptr<DriverHandleSet> object;
    {
        CSimulatedDriver driver;
        ASSERT_TRUE(driver.Ready());
        ASSERT_EQ(ERROR_SUCCESS, DrvOpen(object));
        // Only 100 bytes of a record are injected, so a partial record sits in the buffer when the
        // driver goes.
        driver.Inject(0, HvaTest::LogRecord('a', "").substr(0, 100));
        ReadBytes(object.get(), 100);
    }
    EXPECT_EQ(DRIVER_READ_FAILED, ReadLog(object.get()).result);
    EXPECT_EQ(ERROR_BROKEN_PIPE, object->channels[DRIVER_LOG_CHANNEL].lastError);
    EXPECT_EQ(INVALID_DEVICE, object->channels[DRIVER_LOG_CHANNEL].handle);
    // The vanished driver gives ERROR_BROKEN_PIPE, closes the channel's device and discards the
    // partial record.
    EXPECT_EQ(0u, object->channels[DRIVER_LOG_CHANNEL].buffer.Pending());
    char text[FilterDriver::VERSION_TEXT_SIZE];
    // Control requests fail the same way once the driver is gone.
    EXPECT_EQ(ERROR_BROKEN_PIPE,
              DrvIoControl(object.get(), FilterDriver::IOCTL_GET_VERSION, nullptr, 0, text, sizeof text));
    DrvClose(std::move(object));
}

} // namespace
