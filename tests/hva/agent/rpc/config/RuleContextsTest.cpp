// Rule contexts, schedules and the traffic-analysis settings.
#include <gtest/gtest.h>

#include "rpc/config/RuleContexts.h"
#include "support/Translations.h"

using namespace ZorRpc;

// Statuses 0 to 5 have fixed texts; any other value, negative or large, comes back as its decimal
// number.
TEST(RuleContext, DomainStatusTexts)
{
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {0, "Don't check"}, {1, "Remote or Direct"}, {2, "Direct"}, {3, "Remote"}, {4, "Not Connected"},
        {5, "No Internet"}, {6, "6"},                {-1, "-1"},    {1000, "1000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRuleContext::toString(static_cast<CRuleContext::_OnDomainStatus>(c.status)), c.text) << c.status;
}

// A status text with a catalogue entry is translated, and one without an entry, such as "Remote",
// stays as it is. Unknown statuses come back as numbers that skip the lookup, so "7" is not turned
// into "sieben".
TEST(RuleContext, DomainStatusTextsPassThroughTheCatalogueButNumbersDoNot)
{
    HvaTest::CTranslationCatalog german(
        {{"Direct", "Direkt"}, {"No Internet", "Kein Internet"}, {"7", "sieben"}, {"NullScan", "Nullscan"}});
    EXPECT_EQ(CRuleContext::toString(CRuleContext::Direct), "Direkt");
    EXPECT_EQ(CRuleContext::toString(CRuleContext::NoInternet), "Kein Internet");
    EXPECT_EQ(CRuleContext::toString(CRuleContext::Remote), "Remote");
    EXPECT_EQ(CRuleContext::toString(static_cast<CRuleContext::_OnDomainStatus>(7)), "7");
    // Probe names are never translated.
    EXPECT_STREQ(CProbeConfiguration::toString(CProbeConfiguration::NullScan), L"NullScan");
}

// onDomainStatus is written even at its default of 0. After reading, ruleCode and the other
// attributes are written back so the output equals the input text exactly.
TEST(RuleContext, TheStatusIsAlwaysWrittenAndTheRuleCodeIsKept)
{
    CRuleContext context;
    EXPECT_EQ(context.toString(), "<RuleContext onDomainStatus=\"0\" />\r\n");

    const wxString text = "<RuleContext onDomainStatus=\"3\" onLockedInterface=\"true\" ruleCode=\"cnVsZQ==\" "
                          "name=\"Remote only\" id=\"4\" />\r\n";
    ASSERT_EQ(context.FromXML(text), 0);
    EXPECT_EQ(context.GetOnDomainStatus(), CRuleContext::Remote);
    EXPECT_TRUE(context.GetOnLockedInterface());
    EXPECT_TRUE(context.HasRuleCode());
    EXPECT_EQ(context.toString(), text);

    // With the null flag set, the getter returns DontCheck and HasOnDomainStatus is false,
    // although Remote was read before.
    context.SetOnDomainStatusNull(true);
    EXPECT_EQ(context.GetOnDomainStatus(), CRuleContext::DontCheck);
    EXPECT_FALSE(context.HasOnDomainStatus());
}

// The constants are wide strings compared by content, so a change to any name breaks this test.
TEST(RuleContext, ConnectionVariableNames)
{
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {CRuleContext::sysContext, L"/sys/connect"},      {CRuleContext::dc_connected, L"dc_connected"},
        {CRuleContext::dc_disconnected, L"dc_disconnected"}, {CRuleContext::dc_local, L"dc_local"},
        {CRuleContext::dc_remote, L"dc_remote"},          {CRuleContext::in_disconnected, L"in_disconnected"},
    };
    for (const auto& [value, expected] : names)
        EXPECT_STREQ(value, expected);
}

// The hour-of-week text is kept exactly as set, with no check of its length against 168 or of its
// characters. Only XML escaping is applied, and an empty text leaves the attribute out.
TEST(Schedule, HourTextsAreKeptAsTheyCome)
{
    const wxString allHours(wxS('1'), 168);
    wxString alternating;
    // Even hours get '0' and odd hours '1', giving "0101…" over 168 characters.
    for (int hour = 0; hour < 168; ++hour)
        alternating << (hour % 2 ? wxS('1') : wxS('0'));
    const struct {
        wxString hours;
        wxString written;  // the attribute as the writer gives it; empty for none
    } cases[] = {
        {"", ""},
        {allHours, " hourOfWeek=\"" + allHours + "\""},
        {alternating, " hourOfWeek=\"" + alternating + "\""},
        {"1", " hourOfWeek=\"1\""},
        {allHours + "0", " hourOfWeek=\"" + allHours + "0\""},
        {"01x2 ", " hourOfWeek=\"01x2 \""},
        {"<1&\"0\">", " hourOfWeek=\"&lt;1&amp;&quot;0&quot;&gt;\""},
    };
    for (const auto& c : cases) {
        CSchedule schedule;
        schedule.SetID(9);
        schedule.SetHourOfWeek(c.hours);
        wxString text = schedule.toString();
        // hourOfWeek, when present, is written before id.
        EXPECT_EQ(text, "<Schedule" + c.written + " id=\"9\" />\r\n") << c.hours;
        CSchedule back;
        ASSERT_EQ(back.FromXML(text), 0);
        EXPECT_EQ(back.GetHourOfWeek(), c.hours);
        // HasHourOfWeek is true after reading only when the attribute was written, so an empty
        // text reads back as absent.
        EXPECT_EQ(back.HasHourOfWeek(), !c.hours.empty());
    }
}

// Items keep their document order, Get is zero-based, and the copied list writes the same text.
TEST(Schedule, ListsOfSchedules)
{
    CSchedules schedules;
    ASSERT_EQ(schedules.FromXML(wxString("<Schedules><Schedule id=\"1\" name=\"a\"/><Schedule id=\"2\"/></Schedules>")), 0);
    ASSERT_EQ(schedules.GetCount(), 2u);
    EXPECT_EQ(schedules.Get(1)->GetID(), 2);
    CSchedules copy(schedules);
    EXPECT_EQ(copy.toString(), schedules.toString());
}

// Types 0 to 4 have names. Any other value, -1 included, gives "UnknownProbeType" rather than its
// number.
TEST(ProbeConfiguration, ProbeTypeNames)
{
    const struct {
        int type;
        const wchar_t* name;
    } cases[] = {
        {0, L"FingerprintScan"}, {1, L"HostOrPortScan"},   {2, L"NullScan"},         {3, L"SynFinScan"},
        {4, L"XmasScan"},        {5, L"UnknownProbeType"}, {-1, L"UnknownProbeType"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(CProbeConfiguration::toString(static_cast<CProbeConfiguration::_ProbeType>(c.type)), c.name) << c.type;
}

// Without probeId the getter returns -1 and HasProbeID is false. probeId 0 differs from -1, so it
// is written, and it equals FingerprintScan.
TEST(ProbeConfiguration, WithoutProbeIdItKeepsMinusOne)
{
    CProbeConfiguration probe;
    ASSERT_EQ(probe.FromXML(wxString("<ProbeConfiguration blockAttackerSeconds=\"600\" />")), 0);
    EXPECT_EQ(probe.GetProbeID(), -1);
    EXPECT_FALSE(probe.HasProbeID());
    EXPECT_EQ(probe.toString(), "<ProbeConfiguration blockAttackerSeconds=\"600\" />\r\n");
    ASSERT_EQ(probe.FromXML(wxString("<ProbeConfiguration probeId=\"0\" notifyImmediately=\"true\" />")), 0);
    EXPECT_EQ(probe.GetProbeID(), CProbeConfiguration::FingerprintScan);
    EXPECT_EQ(probe.toString(), "<ProbeConfiguration probeId=\"0\" notifyImmediately=\"true\" />\r\n");
}

// The empty probe list writes nothing, yet the parent still writes separate start and end tags
// instead of a self-closing element.
TEST(TrafficAnalysisConfiguration, EmptyIsAStartAndAnEndTag)
{
    CTrafficAnalysisConfiguration analysis;
    EXPECT_EQ(analysis.toString(), "<TrafficAnalysisConfiguration>\r\n</TrafficAnalysisConfiguration>\r\n");

    const wxString text = "<TrafficAnalysisConfiguration whitelistIpsId=\"3\" destIpsId=\"2\">\r\n"
                          "\t<ProbeConfigurations>\r\n"
                          "\t\t<ProbeConfiguration probeId=\"4\" blockAttackerSeconds=\"30\" />\r\n"
                          "\t\t<ProbeConfiguration probeId=\"9\" />\r\n"
                          "\t</ProbeConfigurations>\r\n"
                          "</TrafficAnalysisConfiguration>\r\n";
    ASSERT_EQ(analysis.FromXML(text), 0);
    EXPECT_EQ(analysis.GetDestIpsID(), 2);
    EXPECT_EQ(analysis.GetWhitelistIpsID(), 3);
    ASSERT_EQ(analysis.m_ProbeConfigurations.GetCount(), 2u);
    // probeId 4 is read as XmasScan, matching the name table above.
    EXPECT_EQ(analysis.m_ProbeConfigurations.Get(0)->GetProbeID(), CProbeConfiguration::XmasScan);
    EXPECT_EQ(analysis.toString(), text);
}
