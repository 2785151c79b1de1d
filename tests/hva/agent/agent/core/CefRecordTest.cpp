// The syslog line builder as tables: CEF escaping of outside text, the
// datagram header and the cut at the format's limit.
#include <string>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "core/Syslogger.h"
#include "support/FixedTimeZone.h"

namespace {

using ZorAgent::CSyslogger;

// One input and its two expected escapings: header fields double backslashes, escape pipes and
// turn each CR or LF into one space, while extension values double backslashes, escape equals
// signs and write CR and LF as \r and \n. For example, "line\r\n" becomes "line" plus two spaces
// in a header but "line\r\n" spelled out in an extension.
struct EscapeCase {
    const char* text;
    const char* header;
    const char* extension;
};

// Non-ASCII UTF-8 of one to four bytes passes through both escapers unchanged. Backslashes are
// doubled before the other marks are escaped, so "\|" becomes three backslashes and a pipe, not a
// lone escaped pipe.
TEST(CefEscaping, HeaderFieldsAndExtensionValues)
{
    const EscapeCase cases[] = {
        {"", "", ""},
        {"plain text", "plain text", "plain text"},
        {"allow|deny", "allow\\|deny", "allow|deny"},
        {"key=value", "key=value", "key\\=value"},
        {"C:\\Windows\\hosts", "C:\\\\Windows\\\\hosts", "C:\\\\Windows\\\\hosts"},
        {"one\rtwo", "one two", "one\\rtwo"},
        {"one\ntwo", "one two", "one\\ntwo"},
        {"line\r\n", "line  ", "line\\r\\n"},
        {"\\|", "\\\\\\|", "\\\\|"},
        {"\\=", "\\\\=", "\\\\\\="},
        {"|=\\", "\\|=\\\\", "|\\=\\\\"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E",
         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E",
         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E"},
        {"caf\xC3\xA9|men\xC3\xBC=1\n", "caf\xC3\xA9\\|men\xC3\xBC=1 ", "caf\xC3\xA9|men\xC3\xBC\\=1\\n"},
    };
    for (const EscapeCase& c : cases) {
        // Labels any failure in this pass with the raw input, since all cases share the same two
        // expectations.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.header, ZorAgent::EscapeCEFHeaderField(std::string(c.text)));
        EXPECT_EQ(c.extension, ZorAgent::EscapeCEFExtensionValue(std::string(c.text)));
        // Wide text is written as UTF-8 first.
        const wxString wide = wxString::FromUTF8(c.text);
        // The wxString overloads must give the same bytes as the narrow ones, so the UTF-8
        // conversion may not change any escape.
        EXPECT_EQ(c.header, ZorAgent::EscapeCEFHeaderField(wide));
        EXPECT_EQ(c.extension, ZorAgent::EscapeCEFExtensionValue(wide));
    }
}

// Each test gets one sender whose local time is pinned by the fixed zone, so the timestamps in
// expected headers do not depend on the machine.
class SyslogDatagram : public testing::Test {
protected:
    // 5 January 2024, 10:11:12 in the zone three hours east of UTC.
    const std::time_t m_time = HvaTest::UtcSeconds(2024, 1, 5, 7, 11, 12);
    HvaTest::CFixedTimeZone m_zone{"HVA-3"};
    CSyslogger m_sender{wxS("test")};

    // Builds the expected prefix: priority, timestamp, a space, the host name and a space; the
    // message follows with nothing between.
    std::string Header(const char* priority, const char* timestamp) const
    {
        return std::string(priority) + timestamp + " " + m_sender.GetLocalHostName() + " ";
    }
    std::string Build(const std::string& message, std::time_t seconds)
    {
        std::string datagram;
        // A false return fails the test, but the string is still returned so the comparison that
        // follows shows what was built.
        EXPECT_TRUE(m_sender.BuildDatagram(message, seconds, datagram));
        return datagram;
    }
};

// The priority is facility times 8 plus 6: 16 gives 134, 4 gives 38, 23 gives 190. The day is
// padded with a space to two characters. The three-hour shift carries 2024-02-28 21:00 UTC into
// Feb 29 and keeps 2023-12-31 20:59:59 UTC in December.
TEST_F(SyslogDatagram, HeaderHasThePriorityAndAnEnglishRfc3164Timestamp)
{
    const struct {
        int facility;
        std::time_t seconds;
        const char* priority;
        const char* timestamp;
    } cases[] = {
        {16, m_time, "<134>", "Jan  5 10:11:12"},
        {4, m_time, "<38>", "Jan  5 10:11:12"},
        {23, m_time, "<190>", "Jan  5 10:11:12"},
        {16, HvaTest::UtcSeconds(2024, 2, 28, 21, 0, 0), "<134>", "Feb 29 00:00:00"},
        {16, HvaTest::UtcSeconds(2023, 12, 31, 20, 59, 59), "<134>", "Dec 31 23:59:59"},
        {16, HvaTest::UtcSeconds(2024, 5, 9, 12, 30, 0), "<134>", "May  9 15:30:00"},
        {16, HvaTest::UtcSeconds(2024, 9, 10, 0, 0, 1), "<134>", "Sep 10 03:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timestamp);
        // The facility persists on the shared sender, so each case sets its own before building.
        m_sender.SetFacility(c.facility);
        EXPECT_EQ(Header(c.priority, c.timestamp) + "message", Build("message", c.seconds));
    }
}

TEST_F(SyslogDatagram, TheHostNameIsShortUtf8)
{
    EXPECT_FALSE(m_sender.GetLocalHostName().empty());
    EXPECT_LE(m_sender.GetLocalHostName().size(), 63u);
    // A space would end the host field early, since spaces separate the header fields.
    EXPECT_EQ(m_sender.GetLocalHostName().find(' '), std::string::npos);
}

struct CutCase {
    const char* what;
    // Formats 0 and 1 use the short limit and 2 or more use the long one. Only nonzero formats
    // treat a backslash as the start of an escape.
    int format;
    // The message: filler bytes up to `fill` before the room left after the
    // header, then the tail; kept: the message bytes expected, again relative
    // to the room.
    int fill;
    const char* tail;
    int kept;
};

// Cuts back off to whole characters and whole escapes. For example, with fill -1 and the tail
// "\=", the backslash sits at room-1 and '=' at room, so the cut lands at room-1. With fill -2 and
// "\\z", the escaped pair ends at room-1, so the cut stays at room.
TEST_F(SyslogDatagram, LongMessagesAreCutAtTheLimitBetweenCharactersAndEscapes)
{
    const CutCase cases[] = {
        {"fits exactly", 1, 0, "", 0},
        {"ASCII", 1, 0, "0123456789", 0},
        {"two-byte character across the limit", 0, -1, "\xC3\xA9", -1},
        {"three-byte character across the limit", 1, -2, "\xE2\x82\xAC", -2},
        {"three-byte character, one byte over", 1, -1, "\xE2\x82\xAC", -1},
        {"four-byte character across the limit", 1, -3, "\xF0\x9D\x84\x9E", -3},
        {"character ending at the limit", 1, -2, "\xC3\xA9z", 0},
        {"escape across the limit", 1, -1, "\\=", -1},
        {"escaped backslash before the limit", 1, -2, "\\\\z", 0},
        {"escape after an escaped backslash", 1, -3, "\\\\\\|", -1},
        {"backslash of plain text", 0, -1, "\\=", 0},
        {"long format, escape across its limit", 2, -1, "\\n", -1},
        {"long format, character across its limit", 2, -1, "\xC3\xA9", -1},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_sender.SetFormat(c.format);
        const size_t limit = c.format >= 2 ? CSyslogger::LONG_DATAGRAM_LIMIT : CSyslogger::SHORT_DATAGRAM_LIMIT;
        const std::string header = Header("<134>", "Jan  5 10:11:12");
        // Bytes the message may use after the header; fill and kept are offsets from this.
        const size_t room = limit - header.size();
        const std::string message = std::string(room + c.fill, 'x') + c.tail;
        const std::string datagram = Build(message, m_time);
        EXPECT_EQ(header + message.substr(0, room + c.kept), datagram);
        // Whatever the case, the datagram never exceeds the limit.
        EXPECT_LE(datagram.size(), limit);
    }
}

// Lone 0x80 continuation bytes offer no character start to back off to, so the cut falls exactly
// at the limit.
TEST_F(SyslogDatagram, ATextThatIsNotUtf8IsCutAtTheLimit)
{
    const std::string header = Header("<134>", "Jan  5 10:11:12");
    const size_t room = CSyslogger::SHORT_DATAGRAM_LIMIT - header.size();
    const std::string message(room + 8, '\x80');
    EXPECT_EQ(header + message.substr(0, room), Build(message, m_time));
}

// Without the agent application, vendor and product are empty but the version field is still
// written.
TEST(CefHeader, EmptyNamesOutsideTheAgent)
{
    std::string bare;
    ZorAgent::AppendCEFHeader(bare);
    EXPECT_EQ("CEF:0|||7.5.0.5914|", bare);
}

class CefHeaderOfTheAgent : public HvaTest::CAgentAppFixture {};

// Format 1 appends only cn1=0, while format 2 also labels it. The severity fields are appended by
// hand between the header and the extension.
TEST_F(CefHeaderOfTheAgent, NamesTheAgentAndHostIdZeroWithoutConfiguration)
{
    const struct {
        int format;
        const char* record;
    } cases[] = {
        {1, "CEF:0|Quellmark|Halvane Agent|7.5.0.5914|10|name|5|cn1=0"},
        {2, "CEF:0|Quellmark|Halvane Agent|7.5.0.5914|10|name|5|cn1=0 cn1Label=Host ID"},
    };
    for (const auto& c : cases) {
        std::string record;
        ZorAgent::AppendCEFHeader(record);
        record += "10|name|5|";
        ZorAgent::AppendHostIdExtension(c.format, record);
        EXPECT_EQ(c.record, record);
    }
}

} // namespace
