// The "outputdebugstring" appender with a debugger output viewer listening
// (the platform's stand-in viewer), and with none.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "Log4xTestSupport.h"
#include "platform/DebugOutput.h"
#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

namespace {

class Log4xDebugOutput : public Log4xTest::CLibrary {
protected:
    // Opens the appender with no properties, makes zelk.client the current domain and attaches the
    // appender there.
    void AttachDebugger()
    {
        log4x_handle handle = 0;
        ASSERT_EQ(log4x_open_appender("debugger", "outputdebugstring", nullptr, 0, &handle, nullptr), LOG4X_OK);
        ASSERT_EQ(log4x_open_domain("zelk.client"), LOG4X_OK);
        ASSERT_EQ(log4x_attach_appender(handle), LOG4X_OK);
    }
};

// The viewer counts as listening once the platform's debug output path exists and is a socket.
bool ViewerListens()
{
    struct stat status {};
    return ::stat(ZorPlatform::DebugOutputSocketPath().c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

TEST_F(Log4xDebugOutput, AListeningViewerReceivesDomainAndText)
{
    HvaTest::CChildProcess viewer({HVA_DEBUG_VIEWER});
    ASSERT_TRUE(viewer.Started());
    // Waiting for the socket before attaching keeps the first prints from going out with no
    // listener.
    ASSERT_TRUE(HvaTest::WaitUntil(ViewerListens));
    AttachDebugger();
    ASSERT_EQ(log4x_print(log4x_current_domain(), 3, nullptr, "hello %d", 1), LOG4X_OK);
    // In a wide format, %hs takes a narrow UTF-8 string; the viewer gets the text back as UTF-8.
    ASSERT_EQ(log4x_print_w(log4x_current_domain(), 3, nullptr, u"wide %hs", "caf\xC3\xA9"), LOG4X_OK);
    // Each line of a text is a datagram of its own.
    ZorPlatform::OutputDebugStringA("first\nsecond\n");

    std::string line;
    // Lines arrive in print order. Library prints carry the "[domain] " prefix, and direct
    // OutputDebugStringA text carries none.
    for (const char* expected : {"[zelk.client] hello 1", "[zelk.client] wide caf\xC3\xA9", "first", "second"}) {
        ASSERT_TRUE(viewer.ReadLine(line, 30000)) << expected;
        EXPECT_EQ(line, expected);
    }
}

TEST_F(Log4xDebugOutput, WithoutAViewerPrintingStillSucceeds)
{
    AttachDebugger();
    EXPECT_FALSE(ViewerListens());
    int writeError = 0;
    // With no socket the print still returns OK and leaves the write error at 0.
    EXPECT_EQ(log4x_print(log4x_current_domain(), 3, &writeError, "nobody listens"), LOG4X_OK);
    EXPECT_EQ(log4x_print_w(log4x_current_domain(), 3, &writeError, u"nobody listens"), LOG4X_OK);
    EXPECT_EQ(writeError, 0);
}

} // namespace
