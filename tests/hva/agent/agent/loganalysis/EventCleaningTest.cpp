// Cleaning an engine message into an event: the time-stamp forms, the host and
// program names, the location, the refused messages and the engine's time.
#include <cstring>
#include <string>

#include "loganalysis/engine/Analysis.h"
#include "loganalysis/engine/EngineEvent.h"

#include "AnalysisTestSupport.h"

using namespace ZorAgent;

namespace {

// The fixed engine host name shows up wherever a message carries no usable host.
class EventCleaningTest : public HvaTest::CAnalysisTest {
protected:
    void SetUp() override
    {
        CAnalysisTest::SetUp();
        // "engine-host" fits the buffer, so strcpy is bounded here by the literal.
        strcpy(g_EngineHostname, "engine-host");
    }
};

// Mapping null to "(none)" lets absent and present fields be compared with one EXPECT_EQ and
// printed on failure.
std::string Text(const char* text)
{
    return text ? text : "(none)";
}

// These are the fields expected after cleaning. A null program means the event gets no program
// name.
struct CleaningCase {
    const char* message;
    const char* location;
    const char* hostname;
    const char* program;
    const char* log;
};

} // namespace

TEST_F(EventCleaningTest, TimeStampsHostsAndProgramNames)
{
    // Messages take the form "id:location:log". A location carrying "->" becomes the host name
    // itself. A program needs a numeric pid in brackets, so "sshd[x]" keeps the whole text.
    // Solaris "[ID ... ]" tags are dropped, and the bracketed TABC form takes its host, program
    // and first message from its fields.
    const CleaningCase cases[] = {
        {"1:/var/log/auth.log:Dec 29 10:00:01 web1 sshd[123]: Failed password", "/var/log/auth.log", "web1", "sshd",
         "Failed password"},
        {"1:auth:Dec 29 10:00:01 sshd: Connection closed", "auth", "engine-host", "sshd", "Connection closed"},
        {"1:(agent7) 192.0.2.1->/var/log/messages:Dec 29 10:00:01 web1 su: ok", "(agent7) 192.0.2.1->/var/log/messages",
         "(agent7) 192.0.2.1->/var/log/messages", "su", "ok"},
        {"1:f:2007-06-14T15:48:55-04:00 web2 cron[7]: job", "f", "web2", "cron", "job"},
        {"1:f:2009-05-22T09:36:46.214994-07:00 web3 kernel: oops", "f", "web3", "kernel", "oops"},
        {"1:f:Dec 29 10:00:01 web1 |auth:info sshd[5]: x", "f", "web1", "sshd", "x"},
        {"1:f:Dec 29 10:00:01 web1 sshd[12] text", "f", "web1", "sshd", "text"},
        {"1:f:Dec 29 10:00:01 web1 some text", "f", "web1", nullptr, "some text"},
        {"1:f:Dec 29 10:00:01 web1 sshd[x]: y", "f", "web1", nullptr, "sshd[x]: y"},
        {"1:f:Dec 29 10:00:01 sol1 sshd[3]: [ID 800047 auth.info] Accepted", "f", "sol1", "sshd", "Accepted"},
        {"1:f:Dec 29 10:00:01 sol1 sshd[3]: [ID 800047 auth.info]", "f", "sol1", "sshd", ""},
        {"1:f:Dec 29 10:00:01 web1:x", "f", "engine-host", nullptr, "web1:x"},
        {"1:f:Thu Jun 14 15:48:55 2007 x rest of it", "f", "engine-host", nullptr, " x rest of it"},
        {"1:f:12/01-10:00:00.123456  [**] [1:2:3] x", "f", "engine-host", nullptr, "[**] [1:2:3] x"},
        {"1:f:[Fri Feb 11 18:06:35 2004] [warn] x", "f", "engine-host", nullptr, "[warn] x"},
        {"1:f:[TABC 2009.01.23 12:34:56] [Sender app] [Message hello there] [Message second] [Host h1] rest", "f",
         "h1", "app", "hello there"},
        {"1:f:[TABC 2009.01.23 12:34:56] [Sender app", "f", "engine-host", "app", "] [Sender app"},
        {"1:f:1234567890.123    456 192.0.2.1 TCP_MISS/200 512 GET", "f", "engine-host", nullptr,
         "456 192.0.2.1 TCP_MISS/200 512 GET"},
        {"1:f:no header here", "f", "engine-host", nullptr, "no header here"},
        {"1::", "", "engine-host", nullptr, ""},
    };
    for (const CleaningCase& c : cases) {
        EngineEvent* event = NewEvent(s_now);
        ASSERT_EQ(CleanEventMessage(event, c.message), 0) << c.message;
        EXPECT_EQ(Text(event->location), Text(c.location)) << c.message;
        EXPECT_EQ(Text(event->hostname), Text(c.hostname)) << c.message;
        EXPECT_EQ(Text(event->programName), Text(c.program)) << c.message;
        EXPECT_EQ(Text(event->log), Text(c.log)) << c.message;
        // The length must match the program name, or be 0 when there is none.
        EXPECT_EQ(event->programNameLength, c.program ? strlen(c.program) : 0u) << c.message;
        // fullLog is the whole text after the second colon, time stamp included.
        EXPECT_EQ(std::string(event->fullLog), std::string(strchr(c.message + 2, ':') + 1)) << c.message;
        FreeEvent(event);
    }
    // Only the host name that is not followed by a blank is reported.
    ASSERT_EQ(m_warnings.size(), 1u);
    // Only "web1:x" gives this warning. Its host is not followed by a blank, so the engine's host
    // name is used and the text after the stamp stays in the log.
    EXPECT_EQ(m_warnings[0], "HVA(1275): Invalid hostname in syslog message: 'Dec 29 10:00:01 web1:x'.");
}

TEST_F(EventCleaningTest, MessagesWithoutALocationAreRefused)
{
    for (const char* message : {"1:no second colon", "1", ""}) {
        m_warnings.clear();
        // Each input lacks a second colon, so no location can be split off. The counters stay
        // unchanged and the event is freed, as the last two checks show.
        ProcessEvent(message);
        ASSERT_EQ(m_warnings.size(), 2u) << message;
        EXPECT_EQ(m_warnings[0], "HVA(1106): String not correctly formated.");
        EXPECT_EQ(m_warnings[1], std::string("HVA(1222): Invalid msg: ") + message);
    }
    EXPECT_EQ(g_EngineCounters.messages, 0u);
    EXPECT_EQ(g_EngineMemoryTable.count, 0) << "the refused events are freed";
}

// The event takes the engine's time, not the stamp in the message. POSIX reads "EST-10" as ten
// hours east of UTC, so 22:13:20 on Tuesday the 14th becomes 08:13:20 on Wednesday the 15th. The
// weekday uses 0 for Sunday.
TEST_F(EventCleaningTest, EventsCarryTheEngineTimeInLocalTime)
{
    const struct {
        const char* zone;
        const char* hour;
        uint32_t day;
        const char* month;
        int weekday;
    } cases[] = {
        {"UTC0", "22:13:20", 14, "Nov", 2},
        {"EST-10", "08:13:20", 15, "Nov", 3},
    };
    for (const auto& c : cases) {
        // tzset makes the C library reread TZ before the event's local time is computed.
        setenv("TZ", c.zone, 1);
        tzset();
        EngineEvent* event = NewEvent(s_now);
        ASSERT_EQ(CleanEventMessage(event, "1:f:Jan  1 00:00:00 h p: text written at another time"), 0);
        EXPECT_EQ(event->time, s_now);
        EXPECT_STREQ(event->hour, c.hour) << c.zone;
        EXPECT_EQ(event->day, c.day) << c.zone;
        EXPECT_EQ(event->year, 2023);
        EXPECT_STREQ(event->month, c.month);
        EXPECT_EQ(g_EngineWeekday, c.weekday) << c.zone;
        FreeEvent(event);
    }
}

TEST_F(EventCleaningTest, FreeingNoEventIsReported)
{
    // A null event is reported as a warning rather than dereferenced.
    FreeEvent(nullptr);
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0], "HVA: Trying to free NULL event. Inconsistent..");
}
