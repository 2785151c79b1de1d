/*
 * Checks the logging helpers through a log capture. Each call becomes one record with its wx
 * level, and printf-style arguments are formatted into the text. LogSysErrorCode appends the error
 * number and its system text. A level below the global log level produces no record. Once
 * SetLogOnCallingThread is on, messages from a worker thread reach the capture while that worker
 * runs.
 */
#include <cerrno>

#include <wx/thread.h>

#include <gtest/gtest.h>

#include "rpc/base/Log.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

TEST(Log, LevelsAndSystemErrors)
{
    HvaTest::CLogCapture log;
    LogError(L"CThing::Do() - failed %d.", 3);
    LogWarning(L"w");
    LogMessage(L"m");
    // %hs takes a narrow string inside a wide format. The ENOENT number and its system text are
    // appended in parentheses after the formatted message, as the fourth record's expected text
    // shows.
    LogSysErrorCode(ENOENT, L"CThing::Open() - cannot open %hs", "f");
    auto records = log.Records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, wxLOG_Error);
    EXPECT_EQ(records[0].text, "CThing::Do() - failed 3.");
    EXPECT_EQ(records[1].level, wxLOG_Warning);
    EXPECT_EQ(records[2].level, wxLOG_Message);
    EXPECT_EQ(records[3].level, wxLOG_Error);
    EXPECT_EQ(records[3].text, "CThing::Open() - cannot open f (error 2: No such file or directory)");
}

TEST(Log, DisabledLevelsAreNotFormatted)
{
    HvaTest::CLogCapture log;
    // The global level is saved and put back so that later tests run at the level they expect.
    wxLogLevel previous = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Error);
    EXPECT_FALSE(LogLevelEnabled(wxLOG_Message));
    LogMessage(L"hidden");
    LogError(L"shown");
    wxLog::SetLogLevel(previous);
    EXPECT_EQ(log.Texts(), std::vector<wxString>{"shown"});
}

TEST(Log, WorkerMessagesCanReachTheTargetOnTheirOwnThread)
{
    struct CWorker : wxThread {
        CWorker() : wxThread(wxTHREAD_JOINABLE) {}
        ExitCode Entry() override
        {
            LogError(L"worker %d", 1);
            LogSysErrorCode(ENOENT, L"worker sys");
            return nullptr;
        }
    };
    HvaTest::CLogCapture log;
    // This is switched on so the worker's messages reach the capture from the worker itself. It is
    // switched off again before the capture ends.
    SetLogOnCallingThread(true);
    CWorker worker;
    worker.Run();
    worker.Wait();
    SetLogOnCallingThread(false);
    // No flush: the messages arrived while the worker ran.
    EXPECT_EQ(log.Texts(), (std::vector<wxString>{"worker 1", "worker sys (error 2: No such file or directory)"}));
}
