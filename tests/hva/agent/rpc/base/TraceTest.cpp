/*
 * Checks LogTrace and LogTraceIsEnabled against wx trace masks. Nothing is written unless the
 * named mask or "*" is enabled. An enabled line is logged at message level as "[mask] text" and is
 * cut to TRACE_LINE_MAX. A wxLogNull scope disables tracing. TraceMasks clears all masks when a
 * test ends so they do not leak into the next test.
 */
#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "rpc/base/Trace.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

namespace {

struct TraceMasks {
    ~TraceMasks() { wxLog::ClearTraceMasks(); }
};

} // namespace

TEST(Trace, NothingIsWrittenWithoutAnEnabledMask)
{
    TraceMasks masks;
    HvaTest::CLogCapture log;
    EXPECT_FALSE(LogTraceIsEnabled("Bio"));
    LogTrace("Bio", L"read %d bytes", 12);
    EXPECT_TRUE(log.Records().empty());

    // A mask for another name leaves Bio disabled.
    wxLog::AddTraceMask("HTTP");
    LogTrace("Bio", L"read %d bytes", 12);
    EXPECT_TRUE(log.Records().empty());
}

TEST(Trace, AnEnabledMaskWritesTheBracketedLineAtMessageLevel)
{
    TraceMasks masks;
    HvaTest::CLogCapture log;
    wxLog::AddTraceMask("*");
    EXPECT_TRUE(LogTraceIsEnabled("Bio"));
    LogTrace("Bio", L"read %d bytes from %hs", 12, "peer");
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "[Bio] read 12 bytes from peer");
    EXPECT_EQ(records[0].level, wxLOG_Message);

    // With only SSL added, tracing is enabled for that exact name.
    wxLog::ClearTraceMasks();
    wxLog::AddTraceMask("SSL");
    LogTrace("SSL", L"%s", wxString(L"x"));
    EXPECT_EQ(log.Texts().back(), "[SSL] x");
}

TEST(Trace, LongLinesAreCutToTheLineSize)
{
    TraceMasks masks;
    HvaTest::CLogCapture log;
    wxLog::AddTraceMask("XML");
    LogTrace("XML", L"%s", wxString(5000, 'x'));
    ASSERT_EQ(log.Records().size(), 1u);
    // The whole line, including the bracketed prefix, is exactly TRACE_LINE_MAX characters long.
    EXPECT_EQ(log.Texts()[0].length(), TRACE_LINE_MAX);
    EXPECT_TRUE(log.Texts()[0].StartsWith("[XML] xxx"));
}

TEST(Trace, DisabledLoggingWritesNothing)
{
    TraceMasks masks;
    HvaTest::CLogCapture log;
    wxLog::AddTraceMask("*");
    {
        wxLogNull off;
        EXPECT_FALSE(LogTraceIsEnabled("Bio"));
    }
    EXPECT_TRUE(LogTraceIsEnabled("Bio"));
}

TEST(Trace, Indent)
{
    wxMemoryOutputStream bytes;
    wxTextOutputStream text(bytes);
    Indent(text, 0, '\t');
    EXPECT_EQ(bytes.GetSize(), 0u);
    Indent(text, 3, '\t');
    // Flushes so that the three tab characters reach the memory stream before its size is read. A
    // count of zero wrote nothing.
    text.Flush();
    EXPECT_EQ(bytes.GetSize(), 3u);
}
