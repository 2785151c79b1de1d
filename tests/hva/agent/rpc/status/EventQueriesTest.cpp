// The agent's status report and the event query with its answer, which owns
// the event lists it holds.
#include <ctime>

#include <gtest/gtest.h>

#include "StatusFixtures.h"
#include "rpc/status/AgentStatus.h"
#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/status/Events.h"
#include "rpc/integrity/IntegrityEventRows.h"
#include "rpc/status/LogInspEvent.h"

using namespace ZorRpc;
using namespace HvaTest;

// Construction stamps the time at the agent from the clock, so it lies between the two readings.
// SetToDefaults zeroes it. The four attributes and an empty AmScanStatus child are written even
// when zero.
TEST(AgentStatus, ClockAndAlwaysWrittenAttributes)
{
    std::time_t before = std::time(nullptr);
    CAgentStatus status;
    EXPECT_GE(status.GetTimeAtAgent(), static_cast<int>(before));
    EXPECT_LE(status.GetTimeAtAgent(), static_cast<int>(std::time(nullptr)));

    status.SetToDefaults();
    EXPECT_EQ(status.GetTimeAtAgent(), 0);
    EXPECT_EQ(status.toString(), "<AgentStatus agentState=\"0\" currentTime=\"0\" driverErrorCode=\"0\" driverState=\"0\">\r\n"
                                 "\t<AmScanStatus />\r\n</AgentStatus>\r\n");

    CAgentStatus read;
    ASSERT_EQ(read.FromXML(wxString("<AgentStatus agentState=\"1\" />")), 0);
    // Reading resets the clock stamp, so a status read without currentTime reports 0.
    EXPECT_EQ(read.GetTimeAtAgent(), 0);
    EXPECT_EQ(read.GetAgentStatus(), 1);
}

TEST(AgentStatus, Document)
{
    CAgentStatus status;
    ExpectFixtureRoundTrip(status, "agent-status.xml");
    EXPECT_EQ(status.GetHVMUrl(), "https://a.example:4119/,https://b.example:4119/");
    EXPECT_EQ(status.GetDriverErrorCode(), -1);
    EXPECT_EQ(status.GetLastMgrToAgentComms(), 1699999000);
    EXPECT_EQ(status.GetQfStatus(), 1);
    EXPECT_TRUE(status.m_AmScanStatus.GetDriverOffline());
    EXPECT_EQ(status.m_AmScanStatus.GetScanStatus(), 2);
    EXPECT_EQ(status.AttrAgentStatus(), "agentState");

    CAgentStatus copy(status);
    // The time at the agent read from the fixture's currentTime is carried into the copy.
    EXPECT_EQ(copy.GetTimeAtAgent(), 1700000100);
    EXPECT_EQ(copy.toString(), status.toString());
}

// lastID is beyond the 32-bit range, so it is read and written as a 64-bit number.
TEST(EventQueries, EventState)
{
    CEventState state;
    ASSERT_EQ(state.FromXML(wxString("<EventState type=\"loginspection\" lastID=\"8000000000\" fromTime=\"1\" toTime=\"2\" "
                                     "limit=\"20000\" lastEntityID=\"3\" />")),
              0);
    EXPECT_EQ(state.GetType(), "loginspection");
    EXPECT_EQ(state.GetLastId(), 8000000000LL);
    EXPECT_EQ(state.GetLastEntityId(), 3);
    EXPECT_EQ(state.GetFromTime(), 1);
    EXPECT_EQ(state.GetToTime(), 2);
    EXPECT_EQ(state.GetLimit(), 20000);
    // Attributes are written in the order type, toTime, fromTime, lastID, limit, lastEntityID, not
    // in input order.
    EXPECT_EQ(state.toString(), "<EventState type=\"loginspection\" toTime=\"2\" fromTime=\"1\" lastID=\"8000000000\" "
                                "limit=\"20000\" lastEntityID=\"3\" />\r\n");
}

// Each getter hands over the first list of its class and removes it, so asking again gives null.
// Lists added afterwards stay owned by the answer.
TEST(EventQueries, GettersHandOverTheFirstListOfTheirKind)
{
    int destroyed = 0;
    auto* logInspection = new CCounted<CSqlLogInspectionEvents>(destroyed);
    auto* integrity = new CSqlIntegrityEvents();
    {
        CEvents events;
        events.AddEvents(logInspection);
        events.AddEvents(integrity);
        EXPECT_EQ(events.GetSqlIntegrityEvents(), integrity);
        EXPECT_EQ(events.GetSqlIntegrityEvents(), nullptr);
        EXPECT_EQ(events.GetSqlLogInspectionEvents(), logInspection);
        EXPECT_EQ(events.GetSqlLogInspectionEvents(), nullptr);
        events.AddEvents(new CCounted<CSqlLogInspectionEvents>(destroyed));
        events.AddEvents(new CSqlAmEvents());
        events.AddEvents(new CIntegrityEvents());
    }
    // The list still held was deleted with the answer; those handed over live on.
    EXPECT_EQ(destroyed, 1);
    // The handed-over list is still usable after the answer is gone.
    logInspection->Append(new CSqlLogInspectionEvent());
    EXPECT_EQ(logInspection->GetCount(), 1u);
    delete logInspection;
    delete integrity;
}

TEST(EventQueries, ReadingCreatesIntegrityAndLogInspectionListsOnly)
{
    CEvents events;
    ExpectFixtureRoundTrip(events, "events.xml");
    CSqlLogInspectionEvents* logInspection = events.GetSqlLogInspectionEvents();
    ASSERT_NE(logInspection, nullptr);
    // Only log inspection and integrity lists are rebuilt from the fixture; each getter hands its
    // list over to be deleted.
    EXPECT_EQ(logInspection->GetFirst()->GetRuleId(), 5716);
    delete logInspection;
    CSqlIntegrityEvents* integrity = events.GetSqlIntegrityEvents();
    ASSERT_NE(integrity, nullptr);
    EXPECT_EQ(integrity->GetFirst()->GetChange(), CIntegrityEvent::edRemovedFromBaseline);
    delete integrity;

    // An anti-malware list is written but not read back; names are exact here.
    auto* antiMalware = new CSqlAmEvents();
    antiMalware->Append(new CSqlAmEvent());
    antiMalware->GetFirst()->SetEventId(1);
    events.AddEvents(antiMalware);
    wxString written = events.toString();
    EXPECT_TRUE(written.Contains("<AntiMalwareEvents>"));
    ASSERT_EQ(events.FromXML(written), 0);
    // Reading the written text drops all held lists, including the log inspection list taken
    // earlier, and rebuilds none here.
    EXPECT_EQ(events.GetSqlLogInspectionEvents(), nullptr);

    ASSERT_EQ(events.FromXML(wxString("<Events><LogInspectionEvents><LogInspectionEvent level=\"1\" /></LogInspectionEvents>"
                                      "<AntiMalwareEvents><AntiMalwareEvent eventId=\"1\" /></AntiMalwareEvents>"
                                      "<integrityEvents><IntegrityEvent integrityEventId=\"1\" /></integrityEvents>"
                                      "<IntegrityEvent integrityEventId=\"2\" /></Events>")),
              0);
    // Of the four children, only LogInspectionEvents is rebuilt. The anti-malware list, the
    // lower-case integrityEvents list and the bare IntegrityEvent are not read.
    EXPECT_EQ(events.toString(), "<Events>\r\n\t<LogInspectionEvents>\r\n\t\t<LogInspectionEvent level=\"1\" />\r\n"
                                 "\t</LogInspectionEvents>\r\n</Events>\r\n");

    // Reading starts by dropping the lists held before; so does a reset.
    ASSERT_EQ(events.FromXML(wxString("<Events />")), 0);
    EXPECT_EQ(events.GetSqlIntegrityEvents(), nullptr);
}

// The source holds a CIntegrityEvents list, yet the copy yields a CSqlIntegrityEvents list
// carrying the same id. The empty anti-malware list adds nothing, and the copy hands the list over
// only once.
TEST(EventQueries, CopiesHoldRowListsForWhatWasWritten)
{
    CEvents source;
    auto* integrity = new CIntegrityEvents();
    integrity->Append(new CIntegrityEvent());
    integrity->GetFirst()->SetIntegrityEventId(4);
    source.AddEvents(integrity);
    source.AddEvents(new CSqlAmEvents());  // empty: writes nothing
    CEvents copy(source);
    CSqlIntegrityEvents* copied = copy.GetSqlIntegrityEvents();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetFirst()->GetIntegrityEventId(), 4);
    EXPECT_EQ(copy.GetSqlIntegrityEvents(), nullptr);
    delete copied;
}
