// The display functions of the window's pages, as tables: hexadecimal
// buffers, the enumeration texts at their boundaries, times in a fixed time
// zone, and references to rules with and without a configuration.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ConfigWindowSupport.h"
#include "config/ConfigurationPage.h"
#include "config/DisplayFunctions.h"
#include "rpc/config/SecurityConfiguration.h"
#include "support/FixedTimeZone.h"
#include "support/FixtureText.h"
#include "support/TempDir.h"

namespace HvaTest {
namespace {

using namespace ZorAgent;

TEST(DisplayFunctions, HexToTextDecodesPairsOfUpperCaseDigits)
{
    struct Case {
        const char* hex;
        bool keepLineFeeds;
        const char* text;
        bool printable;
    };
    const Case cases[] = {
        {"41420A", false, "AB.", false},
        {"41420A", true, "AB\n", true},
        {"410D", true, "A ", true},
        {"410D", false, "A.", false},
        {"414", false, "414", false},  // odd length: unchanged
        {"", false, "", true},
        {"1F207E7F", false, ". ~.", false},
        {"00", true, ".", false},
    };
    for (const Case& c : cases) {
        wxString text = wxS("left over");
        EXPECT_EQ(HexToText(wxString::FromUTF8(c.hex), text, c.keepLineFeeds), c.printable) << c.hex;
        EXPECT_EQ(Narrow(text), c.text) << c.hex << " " << c.keepLineFeeds;
    }
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 'a' - 55}};
    for (const auto& [digit, value] : digits)
        EXPECT_EQ(HexDigitValue(digit), value) << digit;
}

TEST(DisplayFunctions, EnumerationTextsAtTheirBoundaries)
{
    struct Case {
        wxString (*function)(int);
        const char* name;
        int value;
        const char* text;
    };
    const Case cases[] = {
        {SeverityBandText, "band", -1, "-1"},
        {SeverityBandText, "band", 0, "0 - Low"},
        {SeverityBandText, "band", 3, "3 - Low"},
        {SeverityBandText, "band", 4, "4 - Medium"},
        {SeverityBandText, "band", 7, "7 - Medium"},
        {SeverityBandText, "band", 8, "8 - High"},
        {SeverityBandText, "band", 11, "11 - High"},
        {SeverityBandText, "band", 12, "12 - Critical"},
        {SeverityBandText, "band", 15, "15 - Critical"},
        {SeverityBandText, "band", 16, "16"},
        {SeverityLevelText, "level", 0, "0"},
        {SeverityLevelText, "level", 1, "1 - Low"},
        {SeverityLevelText, "level", 2, "2 - Medium"},
        {SeverityLevelText, "level", 3, "3 - High"},
        {SeverityLevelText, "level", 4, "4 - Critical"},
        {SeverityLevelText, "level", 5, "5"},
        {ChangeTypeText, "change", 0, "0"},
        {ChangeTypeText, "change", 1, "Created"},
        {ChangeTypeText, "change", 2, "Updated"},
        {ChangeTypeText, "change", 3, "Deleted"},
        {ChangeTypeText, "change", 4, "Renamed"},
        {ChangeTypeText, "change", 5, "5"},
        {ServiceStateText, "state", -1, "Unknown"},
        {ServiceStateText, "state", 0, "Not installed"},
        {ServiceStateText, "state", 1, "Stopped"},
        {ServiceStateText, "state", 2, "Running"},
        {ServiceStateText, "state", 3, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(c.function(c.value)), c.text) << c.name << " " << c.value;
}

TEST(DisplayFunctions, NumbersTimesAndAttributeNames)
{
    EXPECT_EQ(Narrow(Int64ToText(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(Narrow(Int64ToText(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
    EXPECT_EQ(Narrow(Int64ToText(0)), "0");

    {
        CFixedTimeZone east("HVA-3");
        EXPECT_EQ(Narrow(FormatTimeMillis(1500, true)), "1970-01-01 03:00:01.500");
        EXPECT_EQ(Narrow(FormatTimeMillis(1500, false)), "1970-01-01 03:00:01");
        const std::int64_t late = static_cast<std::int64_t>(UtcSeconds(2038, 1, 19, 22, 14, 8)) * 1000 + 7;
        EXPECT_EQ(Narrow(FormatTimeMillis(late, true)), "2038-01-20 01:14:08.007");
    }
    CFixedTimeZone west("HVA+5");
    EXPECT_EQ(Narrow(FormatTimeMillis(1500, true)), "1969-12-31 19:00:01.500");

    const std::pair<const char*, bool> names[] = {
        {"created", true},          {"lastAccessed", true},        {"passwordExpiry", true},
        {"passwordLastChanged", true}, {"Created", false},         {"lastaccessed", false},
        {"PASSWORDEXPIRY", false},  {"lastModified", false},       {"", false},
    };
    for (const auto& [name, isTime] : names)
        EXPECT_EQ(IsAccountTimeAttribute(wxString::FromUTF8(name)), isTime) << name;
    EXPECT_EQ(Narrow(XmlDecodeErrorText()), "Error decoding XML received from agent.");
}

// The window's library up, without its start-up: the rows need a display.
class DisplayRows : public testing::Test {
protected:
    DisplayRows() : m_window({}) { m_frame = new wxFrame(nullptr, wxID_ANY, wxS("rows")); }
    ~DisplayRows() override { m_frame->Destroy(); }

    // The value text of a new row.
    std::string HexOrTextRow(const wxString& value)
    {
        wxFlexGridSizer grid(2, 0, 0);
        AddHexOrTextRow(m_frame, &grid, GetBoldFont(), wxS("Data:"), value);
        EXPECT_EQ(grid.GetItemCount(), 2u);
        auto* label = dynamic_cast<wxStaticText*>(grid.GetItem(size_t(0))->GetWindow());
        auto* text = dynamic_cast<wxStaticText*>(grid.GetItem(size_t(1))->GetWindow());
        if (!label || !text)
            return "(no texts)";
        EXPECT_EQ(Narrow(label->GetLabel()), "Data:");
        EXPECT_TRUE(label->GetFont() == GetBoldFont());
        EXPECT_FALSE(text->GetFont() == GetBoldFont());
        return Narrow(text->GetLabel());
    }

    CConfigWindow m_window;
    wxFrame* m_frame;
};

TEST_F(DisplayRows, HexValuesShowAsTextWhereTheyHoldText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"4142", "\"AB\""},
        {"41FF", "41FF (A.)"},
        {"", "\"\""},
        {"4G", "4G"},          // not hexadecimal: as it is
        {"4a4b", "4a4b"},      // lower-case digits are no hexadecimal here
        {"414", "414 (414)"},  // odd length: copied, not printable
    };
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(HexOrTextRow(wxString::FromUTF8(value)), shown) << value;
}

TEST_F(DisplayRows, TheBoldFontIsOneFontAtTheNormalSize)
{
    const wxFont& bold = GetBoldFont();
    EXPECT_EQ(&bold, &GetBoldFont());
    EXPECT_TRUE(bold.IsOk());
    EXPECT_EQ(bold.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(bold.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(bold.GetUnderlined());
    EXPECT_EQ(bold.GetPointSize(), wxNORMAL_FONT->GetPointSize());
}

TEST(DisplayFunctions, RuleReferencesNameWhatTheConfigurationKnows)
{
    ZorRpc::CSecurityConfiguration configuration;
    ASSERT_EQ(configuration.FromXML(ReadFixtureText("config", "security-configuration.xml")), 0);
    struct Case {
        int code;
        int id;
        bool withPrefix;
        bool result;
        const char* withConfiguration;
        const char* without;
    };
    const Case cases[] = {
        {3, 10, true, true, "Firewall Rule: Allow SSH", "Firewall Rule: 10"},
        {3, 10, false, true, "Allow SSH", "10"},
        {3, 99, true, true, "Firewall Rule: 99", "Firewall Rule: 99"},
        {1, 10, true, true, "DPI Filter: 10", "DPI Filter: 10"},
        {5, 1002, true, true, "Log Inspection Rule: Web server log", "Log Inspection Rule: 1002"},
        {7, 200, true, true, "Integrity Monitoring Rule: Hosts file", "Integrity Monitoring Rule: 200"},
        {1000, 80, true, true, "Application Type: HTTP", "Application Type: 80"},
        {1001, 80, true, true, "Interface: 80", "Interface: 80"},  // interfaces are not looked up
        {2, 10, true, false, "", ""},
        {2, 10, false, true, "10", "10"},
        {-1, -5, false, true, "-5", "-5"},
    };
    for (const Case& c : cases) {
        wxString text = wxS("left over");
        EXPECT_EQ(RuleNameIn(&configuration, c.code, c.id, text, c.withPrefix), c.result) << c.code << " " << c.id;
        EXPECT_EQ(Narrow(text), c.withConfiguration) << c.code << " " << c.id;
        text = wxS("left over");
        EXPECT_EQ(RuleNameIn(nullptr, c.code, c.id, text, c.withPrefix), c.result) << c.code << " " << c.id;
        EXPECT_EQ(Narrow(text), c.without) << c.code << " " << c.id;
    }
}

// Before the Configuration page has a configuration, every reference shows
// the prefix and the number.
TEST(DisplayFunctions, TheApplicationNamesRulesByNumberBeforeAConfigurationArrives)
{
    CTempDir folder;
    const std::string credentials = WriteAgentCredentials(folder);
    CConfigWindow window({"-c", credentials});
    ASSERT_TRUE(window.Init());
    AgentConfigApp& app = window.App();
    ASSERT_NE(app.GetConfigurationPage(), nullptr);
    EXPECT_EQ(app.GetConfigurationPage()->GetConfiguration(), nullptr);
    wxString text = wxS("left over");
    EXPECT_FALSE(app.GetRuleName(2, 10, text, true));
    EXPECT_EQ(Narrow(text), "");
    EXPECT_TRUE(app.GetRuleName(2, 10, text, false));
    EXPECT_EQ(Narrow(text), "10");
    EXPECT_TRUE(app.GetRuleName(3, 10, text, true));
    EXPECT_EQ(Narrow(text), "Firewall Rule: 10");
}

} // namespace
} // namespace HvaTest
