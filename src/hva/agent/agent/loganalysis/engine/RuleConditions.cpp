/*
 * Turns a rule's time, weekday and address texts into compact forms and tests an event against
 * them. ParseTimeRange and ParseWeekdays build small fixed-size texts from the element text, and
 * IsOnTime and IsOnDay read those texts back by position. ParseIp fills an IpEntry with a
 * network-order network and mask, and IpInList compares a dotted address against a null-terminated
 * list of such entries. Parse failures are reported and give null or 0, while running out of
 * memory goes to EngineFatal.
 */
#include "loganalysis/engine/RuleConditions.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

// These messages have always carried this tag.
constexpr const char* CONDITION_TAG = "__FILE__";

// Five characters and the terminator, the exact shape ParseTime writes.
constexpr int TIME_SIZE = 6;    // "hh:mm"

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* text)
{
    while (*text == ' ')
        ++text;
    return text;
}

char* NewText(size_t size)
{
    // The block is zero-filled, so a weekday set's last byte ends up as its terminator without
    // being written.
    auto* text = static_cast<char*>(zor_calloc(size, 1));
    if (!text)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    return text;
}

// "h", "hh", "hh:mm", each optionally followed by blanks and am or pm.
bool ParseTime(const char*& text, char (&time)[TIME_SIZE], const char* whole)
{
    const char* c = text;
    int hour = 0;
    int minute = 0;
    // A time must start with a digit, and one or two digits make the hour, e.g. "9" or "09".
    bool valid = IsDigit(*c);
    if (valid) {
        hour = *c++ - '0';
        if (IsDigit(*c))
            hour = hour * 10 + (*c++ - '0');
        valid = hour <= 23;
    }
    if (valid && *c == ':') {
        // Minutes take exactly two digits after the colon, so "9:5" is rejected.
        valid = IsDigit(c[1]) && IsDigit(c[2]);
        if (valid) {
            minute = (c[1] - '0') * 10 + (c[2] - '0');
            c += 3;
        }
    }
    if (valid) {
        // Blanks may come before the marker. A pm marker adds 12, so "9pm" gives 21 and "3:30 pm"
        // gives 15:30, and a sum above 23 is rejected. Without a marker the cursor stays just
        // after the digits.
        const char* marker = SkipBlanks(c);
        const bool morning = *marker == 'a' || *marker == 'A';
        const bool afternoon = *marker == 'p' || *marker == 'P';
        if ((morning || afternoon) && (marker[1] == 'm' || marker[1] == 'M')) {
            hour += afternoon ? 12 : 0;
            valid = hour <= 23;
            c = marker + 2;
        }
    }
    if (!valid) {
        EngineError("%s(1240): Invalid time format: '%s'.", CONDITION_TAG, whole);
        return false;
    }
    PutTwoDigits(time, hour);
    time[2] = ':';
    PutTwoDigits(time + 3, minute);
    time[5] = '\0';
    // The caller's cursor moves only on success, past the time and any am/pm marker.
    text = c;
    return true;
}

struct DayName {
    const char* name;
    uint8_t days;        // bit 0 Sunday
};

const DayName DAY_NAMES[] = {
    {"sunday", 0x01},   {"sun", 0x01},      {"monday", 0x02},   {"mon", 0x02},      {"tuesday", 0x04},
    {"tue", 0x04},      {"wednesday", 0x08}, {"wed", 0x08},     {"thursday", 0x10}, {"thu", 0x10},
    {"friday", 0x20},   {"fri", 0x20},      {"saturday", 0x40}, {"sat", 0x40},      {"weekdays", 0x3E},
    {"weekends", 0x41},
};

const DayName* FindDayName(const char* text)
{
    // Names match as a prefix without regard to case, and the first entry wins. Full names come
    // before their abbreviations, so "monday" is not read as "mon" followed by "day".
    for (const DayName& day : DAY_NAMES) {
        if (strncasecmp(text, day.name, strlen(day.name)) == 0)
            return &day;
    }
    return nullptr;
}

// A dotted IPv4 address in network order; 0 when it does not convert.
uint32_t ConvertAddress(const char* text, size_t length)
{
    char copy[INET_ADDRSTRLEN];
    // A text too long for a dotted address (INET_ADDRSTRLEN includes the terminator) gives 0, the
    // same as a failed conversion.
    if (length >= sizeof copy)
        return 0;
    memcpy(copy, text, length);
    copy[length] = '\0';
    in_addr address{};
    return inet_pton(AF_INET, copy, &address) == 1 ? address.s_addr : 0;
}

// The mask after "/": a prefix length or a dotted mask; false when invalid.
bool ConvertMask(const char* text, uint32_t& mask)
{
    if (!strchr(text, '.')) {
        const size_t length = strlen(text);
        if (length == 0 || length > 2)
            return false;
        // Only one or two digits are accepted. For example "24" gives the host-order 0xFFFFFF00,
        // which htonl stores in network order. "0" is handled apart because shifting a 32-bit
        // value by 32 is undefined.
        const int bits = atoi(text);
        if (bits > 32)
            return false;
        mask = bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
        return true;
    }
    if (strcmp(text, "255.255.255.255") == 0) {
        mask = 0xFFFFFFFFu;
        return true;
    }
    mask = ConvertAddress(text, strlen(text));
    return mask != 0;
}

int ParseAddress(const char* text, IpEntry* entry)
{
    if (*text == '!')
        ++text;
    if (strcmp(text, "any") == 0) {
        entry->network = 0;
        entry->mask = 0;
        // A mask of 0 makes every address equal network 0, so "any" matches everything.
        return 2;
    }
    int dots = 0;
    for (const char* c = text; *c; ++c) {
        if (!IsDigit(*c) && *c != '.' && *c != '/')
            return 0;
        dots += *c == '.';
    }
    // Three dots make a plain address, and up to six are allowed when a dotted mask follows the
    // slash.
    if (dots < 3 || dots > 6)
        return 0;
    const char* slash = strchr(text, '/');
    const size_t addressLength = slash ? static_cast<size_t>(slash - text) : strlen(text);
    const uint32_t address = ConvertAddress(text, addressLength);
    if (!slash) {
        entry->network = address;
        entry->mask = 0xFFFFFFFFu;
        // A single address needs the full mask. A value of 0 from ConvertAddress means the text
        // did not convert.
        return address == 0 ? 0 : 1;
    }
    const bool writtenAsZero = addressLength == 7 && strncmp(text, "0.0.0.0", 7) == 0;
    uint32_t mask = 0;
    if ((address == 0 && !writtenAsZero) || !ConvertMask(slash + 1, mask))
        return 0;
    entry->network = address & mask;
    entry->mask = mask;
    return 2;
}

} // namespace

char* ParseTimeRange(const char* text)
{
    const char* c = text;
    // The "!" must be the very first character; blanks are skipped only after it.
    const bool negated = *c == '!';
    if (negated)
        ++c;
    c = SkipBlanks(c);
    char start[TIME_SIZE];
    char end[TIME_SIZE];
    if (!ParseTime(c, start, text))
        return nullptr;
    c = SkipBlanks(c);
    if (*c != '-')
        return nullptr;
    c = SkipBlanks(c + 1);
    // Nothing may follow the end time.
    if (!ParseTime(c, end, text) || *c)
        return nullptr;
    char* range = NewText(TIME_RANGE_SIZE);
    // A range whose end sorts before its start crosses midnight. "22:00-06:00" is stored as
    // "!06:0022:00", meaning the times outside 06:00 to 22:00. The zero-padded "hh:mm" texts
    // compare correctly with strcmp.
    if (strcmp(end, start) < 0)
        snprintf(range, TIME_RANGE_SIZE, "!%s%s", end, start);
    else
        snprintf(range, TIME_RANGE_SIZE, "%c%s%s", negated ? '!' : '.', start, end);
    return range;
}

char* ParseWeekdays(const char* text)
{
    const char* c = SkipBlanks(text);
    const bool negated = *c == '!';
    if (negated)
        c = SkipBlanks(c + 1);
    uint8_t chosen = 0;
    while (*c) {
        const DayName* day = FindDayName(c);
        // A day name must be followed by the end of the text, a blank or a comma, so "sundays" is
        // rejected.
        const char* after = day ? c + strlen(day->name) : nullptr;
        if (!after || (*after && *after != ' ' && *after != ',')) {
            // Any unknown word rejects the whole text, even when valid days came before it.
            chosen = 0;
            break;
        }
        chosen |= day->days;
        c = after;
        while (*c == ' ' || *c == ',')
            ++c;
    }
    // A text with no day at all, such as an empty or blank one, is also an error.
    if (!chosen) {
        EngineError("%s(1241): Invalid day format: '%s'.", CONDITION_TAG, text);
        return nullptr;
    }
    char* days = NewText(WEEKDAY_SET_SIZE);
    // The flags are bytes 0 or 1 for Sunday to Saturday, not characters. "mon, wed" sets days[1]
    // and days[3], and days[8] stays zero from NewText.
    for (int day = 0; day < 7; ++day)
        days[day] = static_cast<char>((chosen >> day) & 1);
    days[7] = negated ? '!' : '\0';
    return days;
}

int ParseIp(const char* text, IpEntry* entry)
{
    *entry = IpEntry{};
    const int kind = ParseAddress(text, entry);
    // The whole text, "!" included, is kept because IpInList reads the negation from its first
    // character.
    if (kind != 0) {
        entry->text = zor_strdup(text);
        if (!entry->text)
            EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    }
    return kind;
}

bool IsOnTime(const char* hour, const char* range)
{
    // Only the first five characters "hh:mm" of the event's time are compared, with both ends
    // inclusive. The start sits at range+1 and the end at range+6.
    const bool inside = strncmp(hour, range + 1, 5) >= 0 && strncmp(hour, range + 6, 5) <= 0;
    return range[0] == '!' ? !inside : inside;
}

bool IsOnDay(int weekday, const char* days)
{
    // A weekday outside 0 to 6 counts as not chosen, so a negated set accepts it.
    const bool chosen = weekday >= 0 && weekday < 7 && days[weekday];
    return days[7] == '!' ? !chosen : chosen;
}

int IpInList(const char* address, IpEntry** entries)
{
    const uint32_t value = ConvertAddress(address, strlen(address));
    if (value == 0)
        return 0;
    int result = 1;
    bool negatedSeen = false;
    for (IpEntry** entry = entries; *entry; ++entry) {
        if ((*entry)->text[0] == '!') {
            result = 0;
            negatedSeen = true;
        }
        if ((value & (*entry)->mask) == (*entry)->network)
            return result;
    }
    return negatedSeen ? 1 : 0;
}

} // namespace ZorAgent
