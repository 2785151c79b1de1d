#include <cerrno>
#include <ctime>

#include <gtest/gtest.h>
#include <poll.h>

#include "platform/TimeChange.h"

using namespace ZorPlatform;

TEST(TimeChange, QuietWhileTheClockRuns)
{
    CTimeChangeNotifier notifier;
    ASSERT_TRUE(notifier.IsValid());
    pollfd entry{notifier.Descriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 0), 0);
    EXPECT_FALSE(notifier.Consume());
}

// Setting the clock to the time it shows changes nothing but still counts as
// a change; it needs the right to set the clock.
TEST(TimeChange, SettingTheClockIsNoticedOnceAndRearmed)
{
    CTimeChangeNotifier notifier;
    ASSERT_TRUE(notifier.IsValid());
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (clock_settime(CLOCK_REALTIME, &now) != 0)
        GTEST_SKIP() << "no right to set the clock (errno " << errno << ")";
    pollfd entry{notifier.Descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 30000), 1);
    EXPECT_TRUE(notifier.Consume());
    EXPECT_EQ(poll(&entry, 1, 0), 0);
}
