// Agent events, diagnostics, database information, install results, update
// components and the anti-malware and log-inspection records as XML.
#include <gtest/gtest.h>

#include <wx/log.h>

#include "StatusFixtures.h"
#include "rpc/status/AgentEvents.h"
#include "rpc/status/AntiMalwareEvents.h"
#include "rpc/status/Diagnostics.h"
#include "rpc/status/LogInspEvent.h"
#include "rpc/status/UpdateComponents.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using namespace HvaTest;

TEST(AgentEvents, SeverityOfEachLogLevel)
{
    struct Case {
        unsigned long level;
        int severity;
    };
    // Message maps to 0 like Debug, not to 1 like Status and Info. Progress, User and the all-bits
    // value have no severity and give -1.
    for (const Case& c : {Case{wxLOG_FatalError, 4}, Case{wxLOG_Error, 3}, Case{wxLOG_Warning, 2}, Case{wxLOG_Message, 0},
                          Case{wxLOG_Status, 1}, Case{wxLOG_Info, 1}, Case{wxLOG_Debug, 0}, Case{wxLOG_Trace, 0},
                          Case{wxLOG_Progress, -1}, Case{wxLOG_User, -1}, Case{~0UL, -1}})
        EXPECT_EQ(CAgentEvent::ToSeverity(c.level), c.severity) << c.level;
}

TEST(AgentEvents, ListDocument)
{
    CAgentEvents events;
    ExpectFixtureRoundTrip(events, "agent-events.xml");
    ASSERT_EQ(events.GetCount(), 2u);
    // The escaped quotes in the fixture come back as plain quote characters.
    EXPECT_EQ(events.GetFirst()->GetData(), "Driver \"hva\" failed to load");
    EXPECT_EQ(events.GetFirst()->GetJTime(), 1700000000123LL);
    // The second event carries no severity, so it reads as sevNone.
    EXPECT_EQ(events.GetLast()->GetSeverity(), CAgentEvent::sevNone);
    // AttrEventCode returns the attribute name "code".
    EXPECT_EQ(events.GetLast()->AttrEventCode(), "code");
}

TEST(Diagnostics, RequestTokenAndDatabases)
{
    CCreateDiagnostic request;
    request.SetItems("logs,Config");
    // The maximum size has not been set, so only the items are written.
    EXPECT_EQ(request.toString(), "<CreateDiagnostic items=\"logs,Config\" />\r\n");
    // 5000000000 is above the 32-bit range, and the copy keeps it whole.
    request.SetMaximumUncompressedFileSize(5000000000LL);
    CCreateDiagnostic copy(request);
    EXPECT_EQ(copy.GetMaximumUncompressedFileSize(), 5000000000LL);

    CDiagnostic answer;
    ASSERT_EQ(answer.FromXML(wxString("<Diagnostic token=\"a1b2\" />")), 0);
    EXPECT_EQ(answer.GetToken(), "a1b2");

    CDatabaseInfo database;
    database.SetName("main");
    // An ID of 0 is left out of the output.
    database.SetID(0);
    EXPECT_EQ(database.toString(), "<Database name=\"main\" />\r\n");

    CDatabaseInfos databases;
    ExpectFixtureRoundTrip(databases, "databases.xml");
    EXPECT_EQ(databases.GetFirst()->GetSchemaVersion(), 14);
    EXPECT_EQ(databases.GetFirst()->GetCreated(), 1699999999000LL);
    EXPECT_EQ(databases.GetLast()->GetGUID(), "0e4f3a2b-1c0d-4e5f-8a9b-7c6d5e4f3a2b");
    // The second database has no creation time in the document.
    EXPECT_FALSE(databases.GetLast()->HasCreated());
}

TEST(Diagnostics, InstallResultCarriesTheLogAsItsText)
{
    CInstallResult result;
    result.SetInstallStatus(CInstallResult::isRestartNeeded);
    // The '&' and '<' in the text are escaped in the fixture.
    result.SetLogText("Installer log line 1\nScheduling reboot operation & more <done>");
    wxString fixture = ReadStatusFixture("install-result.xml");
    EXPECT_EQ(Utf8(result.toString()), Utf8(fixture));

    // Read back, the text carries the line breaks the writer put around it.
    CInstallResult read;
    ASSERT_EQ(read.FromXML(fixture), 0);
    EXPECT_EQ(read.GetInstallStatus(), CInstallResult::isRestartNeeded);
    // Reading keeps the newline the writer puts before and after the text.
    EXPECT_EQ(read.GetLogText(), "\nInstaller log line 1\nScheduling reboot operation & more <done>\n");
    // Trim() strips the right end and Trim(false) the left, which gives back the original text, so
    // the written output matches again.
    read.GetLogText().Trim();
    read.GetLogText().Trim(false);
    EXPECT_EQ(read.toString(), result.toString());

    // Reading again into the same object resets the status to 0 and unset, since the new document
    // has no status.
    ASSERT_EQ(read.FromXML(wxString("<InstallResult>done</InstallResult>")), 0);
    EXPECT_EQ(read.GetInstallStatus(), 0);
    EXPECT_FALSE(read.HasInstallStatus());
    // The const overload of GetLogText returns the same text.
    EXPECT_EQ(static_cast<const CInstallResult&>(read).GetLogText(), "done");
    read.SetLogText(wxString());
    // Empty text makes the element self-closing.
    EXPECT_EQ(read.toString(), "<InstallResult />\r\n");
}

TEST(UpdateComponents, Documents)
{
    CQfUpdateComponents update;
    ExpectFixtureRoundTrip(update, "update-components.xml");
    EXPECT_TRUE(update.GetRollback());
    // The '&' in the URL round-trips through escaping.
    EXPECT_EQ(update.GetUrl(), "https://update.example/qf?a=1&b=2");
    EXPECT_EQ(update.GetFirst()->GetType(), 2);
    // An item without a type or id reads as 0 and an empty string.
    EXPECT_EQ(update.GetLast()->GetType(), 0);
    EXPECT_EQ(update.GetLast()->GetId(), "");
    CQfUpdateComponents copy(update);
    EXPECT_TRUE(copy.GetRollback());
    EXPECT_EQ(copy.GetCount(), 2u);

    // Without items nothing is written, the list's own attributes included.
    update.DeleteChildren();
    EXPECT_EQ(update.toString(), "");

    CQfComponentInfoResult info;
    ExpectFixtureRoundTrip(info, "component-info.xml");
    EXPECT_EQ(info.m_ComponentInfos.GetFirst()->GetVersion(), "1.0.1234");
    // The version is kept as text, leading zero included.
    EXPECT_EQ(info.m_ComponentInfos.GetLast()->GetVersion(), "01.00");
    info.m_ComponentInfos.DeleteChildren();
    // Unlike the update list, the result still writes its element when its member list is empty.
    EXPECT_EQ(info.toString(), "<ComponentInfoResult>\r\n</ComponentInfoResult>\r\n");
    EXPECT_EQ(CQfComponentInfoRequest().toString(), "<ComponentInfoRequest />\r\n");
}

TEST(AntiMalwareEvents, RowListsAreLenientAndTheirItemsStrict)
{
    CSqlAmEvents events;
    // The list accepts the lowercase element names.
    ASSERT_EQ(events.FromXML(wxString("<antimalwareevents><antimalwareevent eventId=\"4\" quarantineFileId=\"\" "
                                      "quarantineFileSizeBytes=\"0\" /></antimalwareevents>")),
              0);
    ASSERT_EQ(events.GetCount(), 1u);
    EXPECT_EQ(events.GetFirst()->GetEventId(), 4);
    // An empty quarantine file id still counts as present.
    EXPECT_TRUE(events.GetFirst()->HasQuarantineFileId());
    // The output uses the capitalised element names and leaves out the empty id and the zero size.
    EXPECT_EQ(events.toString(), "<AntiMalwareEvents>\r\n\t<AntiMalwareEvent eventId=\"4\" />\r\n</AntiMalwareEvents>\r\n");

    CLogCapture log;
    // Item attribute names are strict: "EventId" makes the parse fail and logs the reason.
    EXPECT_NE(events.FromXML(wxString("<AntiMalwareEvents><AntiMalwareEvent EventId=\"4\" /></AntiMalwareEvents>")), 0);
    EXPECT_TRUE(log.Contains("Attribute 'EventId' of element 'AntiMalwareEvent' does not begin with a lowercase letter."));

    CAmQuarantinedFileDeleteRequest request;
    // An element without attributes parses, and qid stays empty and absent.
    ASSERT_EQ(request.FromXML(wxString("<AmDeleteQuarantinedFile />")), 0);
    EXPECT_TRUE(request.ElementWasParsed());
    EXPECT_EQ(request.GetQid(), "");
    EXPECT_FALSE(request.HasQid());
    ASSERT_EQ(request.FromXML(wxString("<AmDeleteQuarantinedFile qid=\"q-0001\" />")), 0);
    EXPECT_EQ(request.GetQid(), "q-0001");
}

TEST(LogInspectionEvents, EmptyTextsAreLeftOutAndTheListIsLenient)
{
    CSqlLogInspectionEvent event;
    event.SetLogInspectionEventId(9);
    // The non-ASCII id is replaced by "" before writing; the empty id and the unset texts are then
    // left out.
    event.SetID("\xC3\xA9");
    EXPECT_EQ(event.GetLogInspectionEventId(), 9);
    event.SetID("");
    event.SetLevel(2);
    EXPECT_EQ(event.toString(), "<LogInspectionEvent logInspectionEventId=\"9\" level=\"2\" />\r\n");

    CSqlLogInspectionEvents events;
    // Both the list and its items accept element names in any letter case.
    ASSERT_EQ(events.FromXML(wxString("<loginspectionevents><LOGINSPECTIONEVENT ruleId=\"7\" /></loginspectionevents>")), 0);
    ASSERT_EQ(events.GetCount(), 1u);
    EXPECT_EQ(events.GetFirst()->GetRuleId(), 7);
}
