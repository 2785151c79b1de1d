/*
 * Tests a signal receiver that hands blocked signals back as values from Wait, and its Wake call.
 */
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/Signals.h"

using namespace ZorPlatform;

TEST(Signals, ABlockedSignalIsReceivedAsAMessage)
{
    CSignalReceiver receiver({SIGUSR1});
    ASSERT_TRUE(receiver.IsValid());
    // The receiver blocks SIGUSR1, so sending it to this thread queues it for Wait.
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
    EXPECT_EQ(receiver.Wait(), SIGUSR1);
}

TEST(Signals, WakeEndsTheWaitOnAnotherThread)
{
    CSignalReceiver receiver({SIGUSR2});
    int received = -1;
    std::thread waiter([&] { received = receiver.Wait(); });
    receiver.Wake();
    waiter.join();
    EXPECT_EQ(received, 0);
}
