// Who keeps a connection slot at the limit: shares by source, authentication
// failures and the age of a session, and when a newcomer may wait; what a
// source is; how long failures are remembered.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ConnectionAdmission.h"

using ZorAgent::CConnectionAdmission;
using ZorAgent::CEviction;
using ZorAgent::CSlotHolder;

namespace {

// A tenth and ten times the young-session span, so each holder is clearly on one side of it
// whatever its exact value.
constexpr std::uint32_t YOUNG = CConnectionAdmission::YOUNG_SESSION_MS / 10;
constexpr std::uint32_t OLD = CConnectionAdmission::YOUNG_SESSION_MS * 10;
// Negative, so they cannot be mistaken for holder indexes, which are 0 or more; the test maps them
// to the Wait and Refuse verdicts.
constexpr int WAIT = -1;
constexpr int REFUSE = -2;

// One slot holder of a case: its source, how many ticks before now it was admitted, and whether it
// may be evicted at all.
struct CHolderSpec {
    const char* source;
    std::uint32_t age;
    bool evictable;
};

struct CEvictionCase {
    const char* name;
    std::vector<CHolderSpec> holders;
    const char* newcomer;
    // Sources that failed to authenticate, once each.
    std::vector<std::string> failing;
    // The holder that gives way, or WAIT or REFUSE.
    int expected;
    // The tick at which the case runs. Holders are admitted at now minus their age, and the last
    // case lowers now below OLD so that this subtraction wraps past zero.
    std::uint32_t now = 1000000;
};

class AdmissionEviction : public ::testing::TestWithParam<CEvictionCase> {};

// Failures are recorded at now, before the holders are built, so each failing source has exactly
// one recent failure when the choice is made.
TEST_P(AdmissionEviction, ChoosesTheHolderThatGivesWay)
{
    const CEvictionCase& c = GetParam();
    CConnectionAdmission admission;
    for (const std::string& source : c.failing)
        admission.RecordAuthenticationFailure(source, c.now);
    std::vector<CSlotHolder> holders;
    for (const CHolderSpec& spec : c.holders)
        holders.push_back(CSlotHolder{spec.source, c.now - spec.age, spec.evictable});
    const CEviction chosen = admission.ChooseEviction(holders, c.newcomer, c.now);
    // A non-negative expectation is the index, in holder order, of the holder that must give way.
    if (c.expected >= 0) {
        EXPECT_EQ(chosen.verdict, CEviction::EVerdict::Evict);
        EXPECT_EQ(chosen.holder, static_cast<size_t>(c.expected));
    } else {
        EXPECT_EQ(chosen.verdict, c.expected == WAIT ? CEviction::EVerdict::Wait : CEviction::EVerdict::Refuse);
    }
}

// Each case names the rule it checks. In the first, one source holds all three slots and another
// source arrives, so that source's oldest, index 1 at YOUNG + 5, gives way at once although every
// session is young. In the tenth, the source with three young sessions outnumbers the failing
// source with two old ones, so its oldest, index 4 at YOUNG + 1, goes first. The last case runs at
// OLD - 200, so the OLD holder's admission tick wraps.
const CEvictionCase EVICTION_CASES[] = {
    {"OneSourceWithEverySlotGivesTheOldestToAnotherAtOnce",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG + 5, true}, {"10.0.0.2", YOUNG + 2, true}},
     "10.0.0.3", {}, 1},
    {"YoungSessionsKeepTheirSlotsAgainstTheirOwnSourceWhichWaits",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true}},
     "10.0.0.2", {}, WAIT},
    {"AnOldSessionGivesWayToANewOneOfItsSource",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.2", OLD, true}, {"10.0.0.2", YOUNG, true}},
     "10.0.0.2", {}, 1},
    {"TheCrowdRotatesItsOwnOldSlotsNotTheGoodClients",
     {{"10.0.0.3", OLD + 50, true}, {"10.0.0.2", OLD, true}, {"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true}},
     "10.0.0.2", {}, 1},
    {"ASessionOfASmallerSourceNeverGivesWayToALargerOne",
     {{"10.0.0.3", OLD, true}, {"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true}},
     "10.0.0.2", {"10.0.0.3"}, WAIT},
    {"EqualSourcesKeepYoungSessions",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.4", YOUNG, true}, {"10.0.0.5", YOUNG, true}},
     "10.0.0.3", {}, WAIT},
    {"EqualSourcesRotateTheOldestOldSession",
     {{"10.0.0.2", OLD, true}, {"10.0.0.4", YOUNG, true}, {"10.0.0.5", OLD + 1, true}},
     "10.0.0.3", {}, 2},
    {"AFailingSourceGivesWayFirstEvenWhenYoung",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.4", YOUNG, true}, {"10.0.0.5", OLD, true}},
     "10.0.0.3", {"10.0.0.4"}, 1},
    {"ANewcomerThatFailsMoreTakesNoYoungSlot",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.4", YOUNG, true}},
     "10.0.0.3", {"10.0.0.3"}, WAIT},
    {"TheLargerShareGivesWayBeforeTheFailingOne",
     {{"10.0.0.4", OLD, true}, {"10.0.0.4", OLD, true}, {"10.0.0.2", YOUNG, true}, {"10.0.0.2", YOUNG, true},
      {"10.0.0.2", YOUNG + 1, true}},
     "10.0.0.3", {"10.0.0.4"}, 4},
    {"SessionsThatMayNotBeEvictedKeepTheirSlots",
     {{"10.0.0.2", OLD, false}, {"10.0.0.2", OLD, false}, {"10.0.0.2", OLD, false}},
     "10.0.0.3", {}, REFUSE},
    {"NoWaitForSessionsThatNeverGiveWay",
     {{"10.0.0.3", YOUNG, true}, {"10.0.0.2", OLD, false}, {"10.0.0.2", OLD, false}},
     "10.0.0.2", {}, REFUSE},
    {"TheAgeOfASessionAdmittedBeforeTheTickWrapped",
     {{"10.0.0.2", YOUNG, true}, {"10.0.0.2", OLD, true}},
     "10.0.0.2", {}, 1, OLD - 200},
};

// The name generator turns each case's name into its test name, so every name must be unique and
// made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AdmissionEviction, ::testing::ValuesIn(EVICTION_CASES),
                         [](const ::testing::TestParamInfo<CEvictionCase>& info) { return info.param.name; });

TEST(AdmissionSource, IsTheAddressForIPv4AndItsPrefixForIPv6)
{
    const struct {
        const char* peer;
        const char* source;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"192.0.2.10", "192.0.2.10"},
        {"::ffff:192.0.2.10", "192.0.2.10"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        // A scoped address is not parsed: each stays a source of its own.
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"", ""},
        {"not an address", "not an address"},
    };
    // An IPv4-mapped IPv6 peer counts as its IPv4 address, and any other IPv6 peer falls into its
    // /64 prefix. Text that does not parse as an address, a scoped one included, is kept as it
    // stands.
    for (const auto& c : cases)
        EXPECT_EQ(CConnectionAdmission::SourceOf(c.peer), c.source) << c.peer;
}

TEST(AdmissionFailures, CountUntilAQuietMinuteAndStartAgainAfterIt)
{
    CConnectionAdmission admission;
    // Starts 1000 ticks before the 32-bit tick wraps, so the 60000-tick window below crosses zero
    // and has to be measured with wrapping subtraction.
    const std::uint32_t start = 0xFFFFFFFFu - 1000;
    admission.RecordAuthenticationFailure("10.0.0.2", start);
    admission.RecordAuthenticationFailure("10.0.0.2", start + 500);
    EXPECT_EQ(admission.RecentFailures("10.0.0.2", start + 500), 2u);
    EXPECT_EQ(admission.RecentFailures("10.0.0.3", start + 500), 0u);
    // The window is counted from the latest failure, not the first. At 59999 ticks after start +
    // 500 both failures still count, although the first is older than 60000. At 60000 they are
    // forgotten, and a failure then starts a new count of one.
    EXPECT_EQ(admission.RecentFailures("10.0.0.2", start + 500 + 59999), 2u);
    EXPECT_EQ(admission.RecentFailures("10.0.0.2", start + 500 + 60000), 0u);
    admission.RecordAuthenticationFailure("10.0.0.2", start + 500 + 60000);
    EXPECT_EQ(admission.RecentFailures("10.0.0.2", start + 500 + 60000), 1u);
}

TEST(AdmissionFailures, AFloodOfNewSourcesForgetsTheQuietestFirst)
{
    CConnectionAdmission admission;
    constexpr int SOURCES = 1024;
    // The source recorded at tick 0 is the quietest. 1024 more sources follow at ticks 1 to 1024,
    // and the last, i = 1024, gets 4 and 0 as its last two parts. They push the first one out
    // while both the earliest and the latest newcomer stay, so the table cannot hold all 1025.
    admission.RecordAuthenticationFailure("10.1.0.0", 0);
    for (int i = 1; i <= SOURCES; ++i)
        admission.RecordAuthenticationFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                                              static_cast<std::uint32_t>(i));
    EXPECT_EQ(admission.RecentFailures("10.1.0.0", SOURCES), 0u);
    EXPECT_EQ(admission.RecentFailures("10.1.0.1", SOURCES), 1u);
    EXPECT_EQ(admission.RecentFailures("10.1.4.0", SOURCES), 1u);
}

} // namespace
