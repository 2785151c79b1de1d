#include <cerrno>
#include <csignal>
#include <string>

#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/Processes.h"

using namespace ZorPlatform;

namespace {

CPipedProcess::Clock::time_point In(int ms)
{
    return CPipedProcess::Clock::now() + std::chrono::milliseconds(ms);
}

std::string ReadAll(CPipedProcess& process, CPipedProcess::Clock::time_point deadline)
{
    std::string output;
    char buffer[256];
    long got;
    while ((got = process.Read(buffer, sizeof buffer, deadline)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    return output;
}

} // namespace

TEST(Processes, OutputAndExitCode)
{
    CPipedProcess process;
    bool pipeFailed = true;
    ASSERT_TRUE(process.Start({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, pipeFailed));
    EXPECT_FALSE(pipeFailed);
    EXPECT_EQ(ReadAll(process, In(30000)), "out\nerr\n");
    int exitCode = 0;
    EXPECT_EQ(process.Wait(In(30000), exitCode), CPipedProcess::WaitResult::Exited);
    EXPECT_EQ(exitCode, 3);
}

TEST(Processes, AProgramThatCannotStartIsReportedAtStart)
{
    CPipedProcess process;
    bool pipeFailed = true;
    EXPECT_FALSE(process.Start({"/nonexistent/program"}, pipeFailed));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(pipeFailed);
}

TEST(Processes, ADeadlineEndsTheReadAndKillsTheProgram)
{
    CPipedProcess process;
    bool pipeFailed = false;
    ASSERT_TRUE(process.Start({"/bin/sleep", "60"}, pipeFailed));
    char byte;
    const auto deadline = In(200);
    EXPECT_EQ(process.Read(&byte, 1, deadline), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    int exitCode = 0;
    EXPECT_EQ(process.Wait(deadline, exitCode), CPipedProcess::WaitResult::TimedOut);
    EXPECT_EQ(exitCode, -1);
}

TEST(Processes, TheProgramDoesNotInheritBlockedSignals)
{
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &previous), 0);
    CPipedProcess process;
    bool pipeFailed = false;
    const bool started = process.Start({"/bin/sh", "-c", "kill -TERM $$; echo survived"}, pipeFailed);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(ReadAll(process, In(30000)), "");
    int exitCode = 0;
    EXPECT_EQ(process.Wait(In(30000), exitCode), CPipedProcess::WaitResult::Exited);
    EXPECT_EQ(exitCode, -1);
}
