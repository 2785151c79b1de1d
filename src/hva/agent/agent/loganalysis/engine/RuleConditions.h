// The parsers and tests of a rule's time of day, weekdays and addresses.
#pragma once

#include <cstdint>

namespace ZorAgent {

struct IpEntry;

// Size of a parsed time range: a mark ("!" outside, "." inside), the start
// and the end as "hh:mm", and the terminator.
constexpr int TIME_RANGE_SIZE = 12;
// Size of a parsed day set: one flag per day from Sunday, "!" when negated,
// and the terminator.
constexpr int WEEKDAY_SET_SIZE = 9;

// "[!] hh[:mm][am|pm] - hh[:mm][am|pm]" as a new TIME_RANGE_SIZE text, or
// null. A range whose end comes before its start runs across midnight.
char* ParseTimeRange(const char* text);
// "[!] day[, day...]" as a new WEEKDAY_SET_SIZE set, or null.
char* ParseWeekdays(const char* text);
// Parses an address, a network or "any" (optionally negated by "!") into the
// entry: 0 invalid, 1 one address, 2 a network.
int ParseIp(const char* text, IpEntry* entry);

// The event's "hh:mm:ss" inside (or, for a negated range, outside) the range.
bool IsOnTime(const char* hour, const char* range);
// The weekday (0 Sunday) in the set.
bool IsOnDay(int weekday, const char* days);
// 1 when the dotted address matches the entries (null-terminated).
int IpInList(const char* address, IpEntry** entries);

} // namespace ZorAgent
