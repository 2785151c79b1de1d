// The parsers and tests of a rule's time ranges, weekdays and addresses.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "loganalysis/engine/RuleConditions.h"
#include "loganalysis/engine/Rules.h"

#include "EngineTestSupport.h"

using namespace ZorAgent;

namespace {

// The engine fixture with nothing added; the tests call the parsers directly.
class RuleConditionsTest : public HvaTest::CEngineTest {};

std::string Text(const char* text)
{
    // Maps null to "(none)" so a rejected parse compares as text and prints readably.
    return text ? text : "(none)";
}

// A day set as text: the chosen days by initial, and "!" when negated.
std::string Days(const char* days)
{
    // A null day set is a rejected parse.
    if (!days)
        return "(none)";
    std::string text;
    // Slots 0 to 6 run Sunday to Saturday, and a non-zero byte marks a chosen day; slot 7 holds
    // '!' for a negated set. For example, "!weekends" prints as "S-----S!".
    for (int day = 0; day < 7; ++day)
        text += days[day] ? "SMTWTFS"[day] : '-';
    return text + (days[7] == '!' ? "!" : "");
}

} // namespace

TEST_F(RuleConditionsTest, TimeRanges)
{
    // A parsed range is '!' or '.' followed by the start and end as HH:MM. "22:00 - 06:00" crosses
    // midnight, so it is stored as the negation of 06:00 to 22:00. "10 pm-6 am" gives the same
    // result. Ranges with 12pm, 24:00, one-digit minutes, a trailing space, no dash or empty text
    // are rejected.
    const struct {
        const char* text;
        const char* range;
    } cases[] = {
        {"22:00 - 06:00", "!06:0022:00"},
        {"10 pm-6 am", "!06:0022:00"},
        {"9am - 5:30pm", ".09:0017:30"},
        {"! 9:15 - 17", "!09:1517:00"},
        {"!22:00-06:00", "!06:0022:00"},
        {"0-23:59", ".00:0023:59"},
        {"12pm - 1pm", nullptr},
        {"24:00 - 1:00", nullptr},
        {"9:5 - 10", nullptr},
        {"1:", nullptr},
        {"9 - 10 ", nullptr},
        {"9 10", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(ParseTimeRange(c.text)), Text(c.range)) << c.text;

    const struct {
        const char* range;
        const char* hour;
        bool on;
    } checks[] = {
        {"!06:0022:00", "23:30:00", true},  {"!06:0022:00", "05:00:00", true},  {"!06:0022:00", "12:00:00", false},
        {".09:0017:30", "17:30:59", true},  {".09:0017:30", "17:31:00", false}, {"!09:1517:00", "08:00:00", true},
        {"!09:1517:00", "09:15:00", false},
    };
    // The end minute counts through its last second: 17:30:59 is inside 09:00-17:30 and 17:31:00
    // is not. A negated range excludes its own start, 09:15:00.
    for (const auto& c : checks)
        EXPECT_EQ(IsOnTime(c.hour, c.range), c.on) << c.range << " at " << c.hour;
}

TEST_F(RuleConditionsTest, Weekdays)
{
    // Names may be separated by commas or spaces and are case-insensitive. A semicolon, a plural
    // such as "tuesdays", empty text and a bare "!" are rejected, while "weekends" and "weekdays"
    // are accepted.
    const struct {
        const char* text;
        const char* days;
    } cases[] = {
        {"!weekends", "S-----S!"},
        {" ! weekends", "S-----S!"},
        {"weekdays", "-MTWTF-"},
        {"Mon, wednesday,FRI", "-M-W-F-"},
        {"sunday sat", "S-----S"},
        {"tue", "--T----"},
        {"tuesdays", nullptr},
        {"mon;tue", nullptr},
        {"", nullptr},
        {"!", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Days(ParseWeekdays(c.text)), Text(c.days)) << c.text;

    char* workdays = ParseWeekdays("!weekends");
    const bool expected[] = {false, true, true, true, true, true, false};
    // IsOnDay indexes the same Sunday-first slots, so day 0 is Sunday.
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(IsOnDay(day, workdays), expected[day]) << day;
}

TEST_F(RuleConditionsTest, AddressesAndLists)
{
    const struct {
        const char* text;
        int kind;
        const char* network;
        const char* mask;
    } cases[] = {
        {"192.0.2.7", 1, "192.0.2.7", "255.255.255.255"},
        {"!192.0.2.7", 1, "192.0.2.7", "255.255.255.255"},
        {"192.0.2.77/24", 2, "192.0.2.0", "255.255.255.0"},
        {"10.1.2.3/8", 2, "10.0.0.0", "255.0.0.0"},
        {"10.1.2.3/255.255.0.0", 2, "10.1.0.0", "255.255.0.0"},
        {"10.1.2.3/255.255.255.255", 2, "10.1.2.3", "255.255.255.255"},
        {"0.0.0.0/0", 2, "0.0.0.0", "0.0.0.0"},
        {"any", 2, "0.0.0.0", "0.0.0.0"},
        {"0.0.0.0", 0, nullptr, nullptr},
        {"0.0.0/8", 0, nullptr, nullptr},
        {"192.0.2.7/33", 0, nullptr, nullptr},
        {"192.0.2.7/123", 0, nullptr, nullptr},
        {"192.0.2.7/0.0.0.0", 0, nullptr, nullptr},
        {"192.0.2", 0, nullptr, nullptr},
        {"192.0.2.x", 0, nullptr, nullptr},
        {"1.2.3.4.5.6.7.8", 0, nullptr, nullptr},
        {"300.0.2.1", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        IpEntry entry{};
        ASSERT_EQ(ParseIp(c.text, &entry), c.kind) << c.text;
        if (c.kind == 0)
            continue;
        EXPECT_STREQ(entry.text, c.text);
        // Sixteen bytes holds the longest dotted quad plus its terminator.
        char address[16];
        EXPECT_STREQ(inet_ntop(AF_INET, &entry.network, address, sizeof address), c.network) << c.text;
        EXPECT_STREQ(inet_ntop(AF_INET, &entry.mask, address, sizeof address), c.mask) << c.text;
    }

    const struct {
        std::vector<const char*> entries;
        const char* address;
        int result;
    } lists[] = {
        {{"192.0.2.0/24"}, "192.0.2.9", 1},
        {{"192.0.2.0/24"}, "198.51.100.1", 0},
        {{"!192.0.2.7"}, "192.0.2.7", 0},
        {{"!192.0.2.7"}, "192.0.2.8", 1},
        {{"198.51.100.1", "!192.0.2.7"}, "198.51.100.1", 1},
        {{"!192.0.2.7", "192.0.2.0/24"}, "192.0.2.8", 0},
        {{"any"}, "203.0.113.5", 1},
        {{"any"}, "not an address", 0},
        {{"0.0.0.0/0"}, "0.0.0.0", 0},
    };
    for (const auto& list : lists) {
        // Sized up front, so the pointers taken below stay valid while the vector is in use.
        std::vector<IpEntry> entries(list.entries.size());
        std::vector<IpEntry*> pointers;
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_NE(ParseIp(list.entries[i], &entries[i]), 0);
            pointers.push_back(&entries[i]);
        }
        // IpInList expects a null-terminated array of entries.
        pointers.push_back(nullptr);
        EXPECT_EQ(IpInList(list.address, pointers.data()), list.result) << list.address;
    }
}
