// The whole security configuration: layout, round trip, lookups and overrides,
// with the host filters, the log-inspection sections and the signed wrapper.
#include <expat.h>

#include <gtest/gtest.h>

#include "rpc/config/SecurityConfiguration.h"
#include "support/FixtureText.h"
#include "support/LogCapture.h"

using namespace ZorRpc;

namespace {

wxString ReadFixture(const char* name) { return HvaTest::ReadFixtureText("config", name); }

const CSecurityConfiguration& Fixture()
{
    static CSecurityConfiguration configuration;
    static const bool read = [] { return configuration.FromXML(ReadFixture("security-configuration.xml")) == 0; }();
    EXPECT_TRUE(read);
    return configuration;
}

} // namespace

TEST(SecurityConfiguration, FreshConfigurationWritesItsSingleSectionsOnly)
{
    // The expected text is built from the agent configuration's own output rather than written
    // out, so this test only fixes how the security configuration nests it.
    CSecurityConfiguration configuration;
    // Nesting indents each line of the agent section by one tab. Every CRLF gets a tab after it
    // and one tab goes in front. Dropping the last character removes the tab that Replace added
    // after the final break, so "<A>\r\n</A>\r\n" becomes "\t<A>\r\n\t</A>\r\n".
    wxString agent = CAgentConfiguration().toString();
    agent.Replace("\r\n", "\r\n\t");
    agent = "\t" + agent.Left(agent.length() - 1);
    // Host filters and the security profile are written even when empty, while list sections such
    // as packet filters are left out, so an empty root holds only these three children.
    EXPECT_EQ(configuration.toString(), "<SecurityConfiguration>\r\n" + agent +
                                            "\t<HostFilters>\r\n\t</HostFilters>\r\n"
                                            "\t<SecurityProfile>\r\n\t</SecurityProfile>\r\n"
                                            "</SecurityConfiguration>\r\n");
    // A fresh configuration has no items: lookups by ID 0 and by the empty MAC key both miss.
    EXPECT_EQ(configuration.FindPacketFilter(0), nullptr);
    EXPECT_EQ(configuration.FindInterface(std::string()), nullptr);
}

// Parsing and then writing must reproduce the fixture exactly, so the fixture file has to use the
// writer's CRLF breaks and tab indentation.
TEST(SecurityConfiguration, EverySectionRoundTripsByteForByte)
{
    wxString text = ReadFixture("security-configuration.xml");
    const CSecurityConfiguration& configuration = Fixture();
    EXPECT_TRUE(configuration.ElementWasParsed());
    EXPECT_EQ(configuration.toString(), text);

    // The copy constructor and assignment are checked against the same text, so every section must
    // be carried by both of them.
    CSecurityConfiguration copy(configuration);
    EXPECT_EQ(copy.toString(), text);
    CSecurityConfiguration assigned;
    assigned = configuration;
    EXPECT_EQ(assigned.toString(), text);
    // The profile fields are checked directly to show that assignment reaches nested objects and
    // not only the written text.
    EXPECT_EQ(assigned.m_SecurityProfile.GetName(), "Linux servers");
    EXPECT_EQ(assigned.m_SecurityProfile.m_PacketFilterAssignments.GetCount(), 1u);
}

TEST(SecurityConfiguration, LookupsByIdReturnTheFirstItem)
{
    const CSecurityConfiguration& c = Fixture();
    // One row per lookup: a label for failure messages, the object found, and the ID it must
    // carry. An ID of 0 means the key came from the list's first item, so that row only checks
    // that something was found.
    struct Case {
        const char* what;
        const CIdObject* found;
        int id;
    };
    // Schedules and stateful, packet and payload filters are looked up by whatever ID their first
    // item has in the fixture.
    const Case cases[] = {
        {"connection type", c.FindConnectionType(80), 80},  {"IP list", c.FindIPList(2), 2},
        {"integrity rule", c.FindIntegrityRule(200), 200},   {"interface", c.FindInterface(2), 2},
        {"logging policy", c.FindLoggingPolicy(3), 3},       {"log rule", c.FindLogInspectionRule(1003), 1003},
        {"MAC list", c.FindMacList(1), 1},                   {"port list", c.FindPortList(1), 1},
        {"rule context", c.FindRuleContext(6), 6},           {"schedule", c.FindSchedule(c.m_Schedules.GetFirst()->GetID()), 0},
        {"SSL credential", c.FindSslCredential(4), 4},       {"SSL host", c.FindSslHostConfiguration(5), 5},
        {"stateful filter", c.FindStatefulFilter(c.m_StatefulFilters.GetFirst()->GetID()), 0},
        {"packet filter", c.FindPacketFilter(c.m_PacketFilters.GetFirst()->GetID()), 0},
        {"payload filter", c.FindPayloadFilter(c.m_PayloadFilters.GetFirst()->GetID()), 0},
    };
    for (const Case& k : cases) {
        // ASSERT ends the test at the first missing item, so GetID below is never called on null.
        ASSERT_NE(k.found, nullptr) << k.what;
        if (k.id != 0) {
            EXPECT_EQ(k.found->GetID(), k.id) << k.what;
        }
    }
    // IDs that are not in the fixture return null rather than some other item.
    EXPECT_EQ(c.FindPacketFilter(999999), nullptr);
    EXPECT_EQ(c.FindInterface(12345), nullptr);

    // Two items with one ID: the first in the document wins.
    CSecurityConfiguration twice;
    // Both IP lists share ID 5. A document whose root matches parses to 0 even though it holds
    // only one section.
    ASSERT_EQ(twice.FromXML(wxString("<SecurityConfiguration><IPLists><IPList id=\"5\" name=\"first\"/>"
                                     "<IPList id=\"5\" name=\"second\"/></IPLists></SecurityConfiguration>")),
              0);
    EXPECT_EQ(twice.FindIPList(5)->GetName(), "first");
}

TEST(SecurityConfiguration, InterfacesAreFoundByTheirMacBytes)
{
    const CSecurityConfiguration& c = Fixture();
    // The length argument is needed because the bytes begin with a zero byte, which would end a
    // plain C string at once.
    const CInterface* eth0 = c.FindInterface(std::string("\x00\x0C\x29\xAB\xCD\x01", 6));
    ASSERT_NE(eth0, nullptr);
    EXPECT_EQ(eth0->GetName(), "eth0");
    // A five-byte prefix of the same address does not match, so the whole byte string is compared.
    EXPECT_EQ(c.FindInterface(std::string("\x00\x0C\x29\xAB\xCD", 5)), nullptr);
    // wlan0 has no MAC address: only the empty argument finds it.
    const CInterface* wlan = c.FindInterface(std::string());
    ASSERT_NE(wlan, nullptr);
    EXPECT_EQ(wlan->GetName(), "wlan0");
}

TEST(SecurityConfiguration, ListOverridesMatchByIdOrByExactName)
{
    CSecurityConfiguration c;
    // The items are chosen to collide. IP list 1 is named "12" while another has ID 12. Two names
    // differ only by case. One port list has an empty name and one is named "7a", and the MAC
    // list's name starts with a space.
    ASSERT_EQ(c.FromXML(wxString("<SecurityConfiguration>"
                                 "<IPLists><IPList id=\"1\" name=\"12\"/><IPList id=\"12\" name=\"x\"/>"
                                 "<IPList id=\"3\" name=\"Office\"/><IPList id=\"4\" name=\"office\"/></IPLists>"
                                 "<PortLists><PortList id=\"7\" name=\"\"/><PortList id=\"8\" name=\"7a\"/></PortLists>"
                                 "<MacLists><MacList id=\"2\" name=\" 2\"/></MacLists>"
                                 "</SecurityConfiguration>")),
              0);
    // Each case holds the replacement to run, the result it must return, a reader for the items of
    // the list expected to change, and the text those items must then hold.
    struct Case {
        std::function<bool()> replace;
        bool changed;
        std::function<wxString()> items;
        const char* want;
    };
    // The cases run in order on one configuration. "12" reaches the list with ID 12 and "office"
    // reaches ID 4, not "Office". "+3" reaches ID 3 although no list has that name. The empty key
    // reaches the port list with the empty name, and both " 2" and "2" reach MAC list 2.
    const Case cases[] = {
        {[&] { return c.ReplaceIpList("12", "a"); }, true, [&] { return c.FindIPList(12)->GetItems(); }, "a"},
        {[&] { return c.ReplaceIpList("office", "b"); }, true, [&] { return c.FindIPList(4)->GetItems(); }, "b"},
        {[&] { return c.ReplaceIpList("+3", "c"); }, true, [&] { return c.FindIPList(3)->GetItems(); }, "c"},
        {[&] { return c.ReplacePortList("", "d"); }, true, [&] { return c.FindPortList(7)->GetItems(); }, "d"},
        {[&] { return c.ReplacePortList("7a", "e"); }, true, [&] { return c.FindPortList(8)->GetItems(); }, "e"},
        {[&] { return c.ReplaceMacList(" 2", "f"); }, true, [&] { return c.FindMacList(2)->GetItems(); }, "f"},
        {[&] { return c.ReplaceMacList("2", "g"); }, true, [&] { return c.FindMacList(2)->GetItems(); }, "g"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.replace(), k.changed);
        EXPECT_EQ(k.items(), k.want);
    }
    EXPECT_EQ(c.FindIPList(1)->GetItems(), "");  // named "12", but the key is an ID

    // Failed overrides are reported through the log, which this capture records for the checks
    // below.
    HvaTest::CLogCapture log;
    // A key that matches nothing returns false. The message says "id" for the numeric key "99" and
    // "name" for "nowhere".
    EXPECT_FALSE(c.ReplacePortList("99", "x"));
    EXPECT_FALSE(c.ReplaceIpList("nowhere", "x"));
    EXPECT_TRUE(log.Contains("Item not in configuration - couldn't override port list with id '99'"));
    EXPECT_TRUE(log.Contains("Item not in configuration - couldn't override IP list with name 'nowhere'"));
}

TEST(SecurityConfiguration, ForeignRootLeavesEverythingAsConstructed)
{
    HvaTest::CLogCapture log;
    CSecurityConfiguration c;
    // A document whose root is not SecurityConfiguration still returns 0. Its PacketFilters
    // element is not read on its own, and nothing is logged.
    EXPECT_EQ(c.FromXML(wxString("<PacketFilters><PacketFilter id=\"1\"/></PacketFilters>")), 0);
    EXPECT_FALSE(c.ElementWasParsed());
    EXPECT_EQ(c.m_PacketFilters.GetCount(), 0u);
    EXPECT_TRUE(log.Records().empty());
}

TEST(HostFilters, AssignmentsAndTheirLists)
{
    CHostFilters empty;
    ASSERT_EQ(empty.FromXML(wxString("<HostFilters/>")), 0);
    // An empty section is written as an open and close tag pair, each on its own CRLF line, not as
    // a self-closing tag.
    EXPECT_EQ(empty.toString(), "<HostFilters>\r\n</HostFilters>\r\n");

    CHostFilters filters;
    // Only the child named PayloadFilter2Assignment is read; the PayloadFilterAssignment child is
    // dropped, leaving one assignment with filter ID 7.
    ASSERT_EQ(filters.FromXML(wxString("<HostFilters><PayloadFilter2Assignments>"
                                       "<PayloadFilter2Assignment payloadFilter2Id=\"7\"/>"
                                       "<PayloadFilterAssignment payloadFilter2Id=\"8\"/>"
                                       "</PayloadFilter2Assignments></HostFilters>")),
              0);
    ASSERT_EQ(filters.m_PayloadFilterAssignments.GetCount(), 1u);
    EXPECT_EQ(filters.m_PayloadFilterAssignments.GetFirst()->GetFilterID(), 7);

    // A profile copies the host filters' lists although their elements differ.
    CSecurityProfile profile;
    // Assigning through a CHostFilters reference runs the base assignment, which copies the host
    // filters' lists into the profile.
    static_cast<CHostFilters&>(profile) = filters;
    EXPECT_EQ(profile.m_PayloadFilterAssignments.GetCount(), 1u);
    CSecurityProfile anonymous;
    // A profile without id or name attributes reads as ID 0 with an empty name.
    ASSERT_EQ(anonymous.FromXML(wxString("<SecurityProfile/>")), 0);
    EXPECT_EQ(anonymous.GetID(), 0);
    EXPECT_EQ(anonymous.GetName(), "");
}

TEST(LogInspection, RulesAreLenientAndAssignmentsStrict)
{
    CLogInspectionRules rules;
    // Rules accept upper-case attribute names such as ID and RULEIDS, and the files value is kept
    // exactly as given.
    ASSERT_EQ(rules.FromXML(wxString("<loginspectionrules><loginspectionrule ID=\"5\" RULEIDS=\"1,2\" files=\"!!not64\"/>"
                                     "</loginspectionrules>")),
              0);
    ASSERT_EQ(rules.GetCount(), 1u);
    const CLogInspectionRule* rule = rules.GetFirst();
    EXPECT_EQ(rule->GetID(), 5);
    EXPECT_EQ(rule->GetRuleIds(), "1,2");
    EXPECT_EQ(rule->GetFiles(), "!!not64");
    // No type attribute was given, so HasType reports false.
    EXPECT_FALSE(rule->HasType());
    EXPECT_TRUE(rule->toString().Contains("files=\"!!not64\""));  // stored and written as it came
    CLogInspectionRule confidential;
    // The confidential attribute is written only while the flag is true. Setting it back to false
    // removes the attribute rather than writing "false".
    confidential.SetConfidential(true);
    EXPECT_TRUE(confidential.toString().Contains("confidential=\"true\""));
    confidential.SetConfidential(false);
    EXPECT_FALSE(confidential.toString().Contains("confidential"));

    HvaTest::CLogCapture log;
    CLogInspectionRuleAssignments assignments;
    // Assignments, unlike rules, reject an attribute name that starts with a capital letter:
    // FromXML returns expat's XML_ERROR_ABORTED and logs the reason.
    EXPECT_EQ(assignments.FromXML(wxString("<LogInspectionRuleAssignments><LogInspectionRuleAssignment "
                                           "LogInspectionRuleId=\"3\"/></LogInspectionRuleAssignments>")),
              XML_ERROR_ABORTED);
    EXPECT_TRUE(log.Contains("does not begin with a lowercase letter"));
    // A lowercase spelling parses without error, yet the ID stays 0, so logInspectionRuleID is not
    // the attribute that sets it.
    ASSERT_EQ(assignments.FromXML(wxString("<LogInspectionRuleAssignments><LogInspectionRuleAssignment "
                                           "logInspectionRuleID=\"3\"/></LogInspectionRuleAssignments>")),
              0);
    EXPECT_EQ(assignments.GetFirst()->GetLogInspectionRuleId(), 0);
    // An all-lowercase root is not recognised. FromXML still returns 0, but ElementWasParsed stays
    // false.
    EXPECT_EQ(assignments.FromXML(wxString("<loginspectionruleassignments/>")), 0);
    EXPECT_FALSE(assignments.ElementWasParsed());
}

TEST(SignedSecurityConfiguration, KeepsItsTextVerbatim)
{
    CSignedSecurityConfiguration signedConfiguration;
    // The parser resolves the character reference, so the stored text holds the character itself.
    // The surrounding newlines and spaces are kept.
    ASSERT_EQ(signedConfiguration.FromXML(wxString("<SignedSecurityConfiguration>\n  TUlJQ&#x41;==\n</SignedSecurityConfiguration>")), 0);
    EXPECT_EQ(signedConfiguration.GetCharacterData(), "\n  TUlJQA==\n");
    // The writer adds a line break before and after the text and turns each LF into CRLF, giving
    // two breaks on each side here.
    EXPECT_EQ(signedConfiguration.toString(), "<SignedSecurityConfiguration>\r\n\r\n  TUlJQA==\r\n\r\n</SignedSecurityConfiguration>\r\n");
    CSignedSecurityConfiguration copy(signedConfiguration);
    // A copy reads what the writer wrote: the text between two further line breaks.
    EXPECT_EQ(copy.GetCharacterData(), "\n" + signedConfiguration.GetCharacterData() + "\n");
    // An empty wrapper is written self-closing, with a space before the slash.
    EXPECT_EQ(CSignedSecurityConfiguration().toString(), "<SignedSecurityConfiguration />\r\n");
}
