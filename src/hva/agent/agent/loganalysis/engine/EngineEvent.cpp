/*
 * Turns raw queue messages into engine events and keeps a bounded history of recent ones. NewEvent
 * allocates a zeroed event with the default decoder and a local-time stamp. CleanEventMessage then
 * splits the message into location and text, and reads any recognised time-stamp header to set the
 * hostname, program name and log body. FreeEvent releases the owned strings and takes the event
 * out of its matched rule's lists. OS_CreateEventList must run before AddLastEvent stores
 * anything, and the history is trimmed using g_LargestFrequency.
 */
#include "loganalysis/engine/EngineEvent.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

// FreeEvent frees every member listed here, so an event string that owns heap text must appear in
// this table to be released.
const EventField EVENT_FIELDS[] = {
    {"srcip", &EngineEvent::srcIp},       {"dstip", &EngineEvent::dstIp},
    {"srcport", &EngineEvent::srcPort},   {"dstport", &EngineEvent::dstPort},
    {"protocol", &EngineEvent::protocol}, {"action", &EngineEvent::action},
    {"srcuser", &EngineEvent::srcUser},   {"dstuser", &EngineEvent::dstUser},
    {"id", &EngineEvent::id},             {"status", &EngineEvent::status},
    {"url", &EngineEvent::url},           {"data", &EngineEvent::extraData},
    {"system_name", &EngineEvent::systemName},
};
const size_t EVENT_FIELD_COUNT = sizeof EVENT_FIELDS / sizeof EVENT_FIELDS[0];

// A function pointer, so the source of the current time can be replaced; the default reads the
// system clock.
time_t (*g_EngineClock)() = [] { return time(nullptr); };
char g_EngineHostname[512];
int g_EngineWeekday = 0;
int g_EngineHourOfDay = 0;
int32_t g_LargestFrequency = 0;

namespace {

// Created by OS_CreateEventList; while it is null, AddLastEvent stores nothing.
EngineList* g_lastEvents = nullptr;
int32_t g_lastEventsMaximum = 0;

// Trimming past the maximum always removes this many events first.
constexpr int UNCONDITIONAL_TRIMS = 10;

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ASCII-only tests that do not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsLower(c) || (c >= 'A' && c <= 'Z'); }

bool IsHostChar(char c)
{
    return IsAlnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == '@' || c == '(' || c == ')';
}

// The text holds each character at its offset (all offsets lie inside it).
bool At(const char* text, std::initializer_list<std::pair<int, char>> marks)
{
    // Offsets are not bounds-checked here; each caller's size test keeps them inside the text.
    for (const auto& [offset, c] : marks) {
        if (text[offset] != c)
            return false;
    }
    return true;
}

enum class Header {
    None,
    Syslog,          // a host and a program name may follow
    Bracketed,       // bracketed Sender, Message and Host fields follow
    Plain,
};

// Recognises a time stamp at the start of the text (length + 1 = size) and
// gives the count of characters it takes.
Header ReadTimeStamp(const char* t, size_t size, size_t& skip)
{
    // Size counts the terminator, so size > 17 means at least 17 characters. Blanks at 3, 6 and 15
    // and colons at 9 and 12 give a 16-character stamp, and skip lands on the character after the
    // blank at 15.
    if (size > 17 && At(t, {{3, ' '}, {6, ' '}, {9, ':'}, {12, ':'}, {15, ' '}})) {
        skip = 16;
        return Header::Syslog;
    }
    // Two ISO-like forms: a zone colon at 22 with a blank at 25 (skip 26), or a fraction dot at 19
    // with a zone colon at 29 (skip 32, which leaves the following blank for ReadSyslogHeader to
    // skip).
    if (size > 33 && At(t, {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}})) {
        if (At(t, {{22, ':'}, {25, ' '}})) {
            skip = 26;
            return Header::Syslog;
        }
        if (At(t, {{19, '.'}, {29, ':'}})) {
            skip = 32;
            return Header::Syslog;
        }
    }
    if (size > 28 && At(t, {{3, ' '}, {7, ' '}, {10, ' '}, {13, ':'}, {16, ':'}, {19, ' '}, {24, ' '}, {26, ' '}})) {
        skip = 24;
        return Header::Plain;
    }
    if (size > 24 && At(t, {{2, '/'}, {5, '-'}, {8, ':'}, {11, ':'}, {14, '.'}, {21, ' '}})) {
        skip = 23;
        return Header::Plain;
    }
    if (size > 27 && At(t, {{0, '['}, {4, ' '}, {8, ' '}, {11, ' '}, {14, ':'}, {17, ':'}, {20, ' '}, {25, ']'}})) {
        skip = 27;
        return Header::Plain;
    }
    if (size > 26 && At(t, {{0, '['}, {1, 'T'}, {5, ' '}, {10, '.'}, {13, '.'}, {16, ' '}, {19, ':'}})) {
        skip = 25;
        return Header::Bracketed;
    }
    // Digits starting with '1', a dot at 10 and a blank at 14; skip then moves past every
    // following blank.
    if (size > 32 && t[0] == '1' && t[10] == '.' && t[14] == ' ' && IsDigit(t[1]) && IsDigit(t[13]) &&
        (t[21] == ' ' || t[22] == ' ')) {
        skip = 14;
        while (t[skip] == ' ')
            ++skip;
        return Header::Plain;
    }
    return Header::None;
}

// Returns the first non-host character, or the text itself when there is none.
char* SkipWord(char* text)
{
    while (IsHostChar(*text))
        ++text;
    return text;
}

// A "|facility:level " field before the program name: the position after it.
char* SkipBarField(char* text)
{
    // For "|auth:info sshd: x" it returns the position of "sshd". Null means the caller keeps the
    // text unchanged.
    if (text[0] != '|' || !IsLower(text[1]))
        return nullptr;
    char* c = text + 2;
    while (IsAlnum(*c))
        ++c;
    if (*c != ':')
        return nullptr;
    ++c;
    while (IsAlnum(*c))
        ++c;
    return *c == ' ' ? c + 1 : nullptr;
}

// A program name at the text, followed by ": ", or by "[pid]" and ": " or a
// blank: the position of the message after it, or null.
char* ReadProgramName(EngineEvent* event, char* text)
{
    if (char* after = SkipBarField(text))
        text = after;
    char* end = SkipWord(text);
    if (end == text)
        return nullptr;
    char* rest = nullptr;
    // For "sshd[42]: text" the message starts after ": ", and for "sshd[42] text" it starts after
    // the blank. Any other delimiter gives null.
    if (end[0] == ':' && end[1] == ' ') {
        rest = end + 2;
    } else if (end[0] == '[' && IsDigit(end[1])) {
        char* c = end + 1;
        while (IsDigit(*c))
            ++c;
        if (c[0] == ']' && c[1] == ':' && c[2] == ' ')
            rest = c + 3;
        else if (c[0] == ']' && c[1] == ' ')
            rest = c + 2;
    }
    // Nothing is changed unless a delimiter was recognised.
    if (!rest)
        return nullptr;
    *end = '\0';
    // Points into the work copy, ended by the NUL written over the delimiter.
    event->programName = text;
    return rest;
}

// The host and program name after a syslog time stamp.
void ReadSyslogHeader(EngineEvent* event, char* text)
{
    // Covers the blank left by the 32-character ISO stamp.
    if (*text == ' ')
        ++text;
    event->log = text;
    char* end = SkipWord(text);
    // "prog: text" with no host sets only the program name; CleanEventMessage later fills in the
    // hostname.
    if (end != text && end[0] == ':' && end[1] == ' ') {
        *end = '\0';
        event->programName = text;
        event->log = end + 2;
    } else if (end != text && end[0] == ' ') {
        *end = '\0';
        event->hostname = text;
        event->log = end + 1;
        if (char* rest = ReadProgramName(event, event->log))
            event->log = rest;
    } else {
        // The log stays at the text after the stamp, and the caller still returns 0.
        EngineError("%s(1275): Invalid hostname in syslog message: '%s'.", ENGINE_TAG, event->fullLog);
        return;
    }
    // "[ID 123456 facility.level] text"
    if (strncmp(event->log, "[ID ", 4) == 0) {
        // Moves past the bracket and the character after it, if there is one.
        if (char* close = strchr(event->log, ']'))
            event->log = close[1] ? close + 2 : close + 1;
    }
}

// Bracketed fields "[Sender x]", "[Message x]" (the first only) and
// "[Host x]", which ends the scan; each text ends at its closing bracket or at
// the end of the text.
void ReadBracketedFields(EngineEvent* event, char* text)
{
    struct BracketField {
        const char* prefix;
        char* EngineEvent::*target;
    };
    static const BracketField FIELDS[] = {
        {"[Sender ", &EngineEvent::programName},
        {"[Message ", &EngineEvent::log},
        {"[Host ", &EngineEvent::hostname},
    };
    bool messageTaken = false;
    for (char* c = text; *c; ++c) {
        const BracketField* field = nullptr;
        for (const BracketField& candidate : FIELDS) {
            if (strncmp(c, candidate.prefix, strlen(candidate.prefix)) == 0)
                field = &candidate;
        }
        if (!field)
            continue;
        char* value = c + strlen(field->prefix);
        char* close = strchr(value, ']');
        // The bracket is overwritten so the value ends there. Without a closing bracket the value
        // runs to the end, and the scan stops.
        if (close)
            *close = '\0';
        const bool isMessage = field->target == &EngineEvent::log;
        // Only the first Message is kept. A later Sender replaces an earlier one.
        if (!(isMessage && messageTaken))
            event->*field->target = value;
        messageTaken = messageTaken || isMessage;
        if (field->target == &EngineEvent::hostname || !close)
            return;
        // The loop's ++c steps past the NUL written over the bracket.
        c = close;
    }
}

void StampEvent(EngineEvent* event, time_t now)
{
    struct tm local {};
    // Reentrant conversion. The weekday and hour globals below always reflect the most recently
    // stamped event.
    localtime_r(&now, &local);
    event->time = static_cast<int32_t>(now);
    event->day = static_cast<uint32_t>(local.tm_mday);
    event->year = local.tm_year + 1900;
    PutTwoDigits(event->hour, local.tm_hour);
    event->hour[2] = ':';
    PutTwoDigits(event->hour + 3, local.tm_min);
    event->hour[5] = ':';
    PutTwoDigits(event->hour + 6, local.tm_sec);
    event->hour[8] = '\0';
    // The modulo keeps the index inside MONTHS.
    memcpy(event->month, MONTHS[local.tm_mon % 12], sizeof event->month);
    g_EngineWeekday = local.tm_wday;
    g_EngineHourOfDay = local.tm_hour;
}

} // namespace

EngineEvent* NewEvent(time_t now)
{
    // Zeroed memory, so every pointer starts null; CleanEventMessage relies on this for its
    // hostname test.
    auto* event = static_cast<EngineEvent*>(zor_calloc(1, sizeof(EngineEvent)));
    if (!event)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    event->decoder = DefaultDecoder();
    StampEvent(event, now);
    return event;
}

int CleanEventMessage(EngineEvent* event, const char* message)
{
    // Expected form: two leading characters, a location up to the first colon, then the text. For
    // "1:/var/log/x:text" the location is "/var/log/x" and the text is "text". Shorter input or a
    // missing colon is reported and returns -1.
    const char* location = strnlen(message, 2) == 2 ? message + 2 : nullptr;
    const char* colon = location ? strchr(location, ':') : nullptr;
    if (!colon) {
        EngineError("%s(1106): String not correctly formated.", ENGINE_TAG);
        return -1;
    }
    const char* text = colon + 1;
    const size_t size = strlen(text) + 1;
    const size_t locationLength = static_cast<size_t>(colon - location);
    event->location = static_cast<char*>(zor_malloc(locationLength + 1));
    // One buffer twice the text size. The first half keeps fullLog intact, and the second half is
    // the work copy that parsing cuts with NULs. log, programName and a parsed hostname all point
    // into the second half.
    event->fullLog = static_cast<char*>(zor_malloc(size * 2));
    if (!event->location || !event->fullLog)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    memcpy(event->location, location, locationLength);
    event->location[locationLength] = '\0';
    memcpy(event->fullLog, text, size);
    char* work = event->fullLog + size;
    memcpy(work, text, size);
    event->log = work;

    size_t skip = 0;
    switch (ReadTimeStamp(work, size, skip)) {
    case Header::Syslog:
        ReadSyslogHeader(event, work + skip);
        break;
    case Header::Bracketed:
        event->log = work + skip;
        ReadBracketedFields(event, work + skip);
        break;
    case Header::Plain:
        event->log = work + skip;
        break;
    case Header::None:
        break;
    }

    // A location starting with '(' replaces any parsed host. Otherwise the agent's hostname is the
    // fallback.
    if (event->location[0] == '(')
        event->hostname = event->location;
    else if (!event->hostname)
        event->hostname = g_EngineHostname;
    // Measured only after all header parsing has settled the program name.
    event->programNameLength = event->programName ? static_cast<uint32_t>(strlen(event->programName)) : 0;
    return 0;
}

// Frees the previous value and takes over the text, which must be heap memory because FreeEvent
// frees these fields.
void SetEventField(char*& field, char* text)
{
    zor_free(field);
    field = text;
}

void FreeEvent(EngineEvent* event)
{
    if (!event) {
        EngineError("%s: Trying to free NULL event. Inconsistent..", ENGINE_TAG);
        return;
    }
    // log, programName and hostname are not freed separately: they point into fullLog, into
    // location, or at the global hostname.
    zor_free(event->fullLog);
    zor_free(event->location);
    for (const EventField& field : EVENT_FIELDS)
        zor_free(event->*field.member);
    // When the event holds its own node in the rule's matched list, that node is removed.
    // Otherwise the oldest entry of each of the rule's group lists is removed.
    if (EngineRule* rule = event->matchedRule) {
        if (event->ruleNode && rule->matchedEvents) {
            DeleteFromEngineList(rule->matchedEvents, event->ruleNode);
        } else {
            for (int32_t i = 0; i < rule->groupListCount; ++i)
                DeleteOldestFromEngineList(rule->groupLists[i]);
        }
    }
    zor_free(event);
}

void OS_CreateEventList(int32_t maximum)
{
    // Later calls empty and free the stored events but keep the list itself. Only the first call
    // creates it.
    if (g_lastEvents) {
        while (g_lastEvents->first) {
            auto* event = static_cast<EngineEvent*>(g_lastEvents->first->data);
            DeleteOldestFromEngineList(g_lastEvents);
            FreeEvent(event);
        }
    } else {
        g_lastEvents = CreateEngineList();
        if (!g_lastEvents)
            EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    }
    g_lastEventsMaximum = maximum;
    EngineVerbose("%s: OS_CreateEventList completed.", ENGINE_TAG);
}

void AddLastEvent(EngineEvent* event)
{
    // When no list exists or the add fails, the event is not stored.
    if (!g_lastEvents || !AddToEngineList(g_lastEvents, event))
        return;
    // Trimming stops once the count is within the maximum, or when the oldest entry is the new
    // event. After 10 removals it also stops at an event no older than g_LargestFrequency seconds.
    // With a frequency of 60, events beyond the first ten are dropped only while they are more
    // than 60 seconds older than the new one.
    for (int removed = 0; g_lastEvents->count > g_lastEventsMaximum; ++removed) {
        auto* oldest = static_cast<EngineEvent*>(g_lastEvents->first->data);
        if (oldest == event)
            break;
        if (removed >= UNCONDITIONAL_TRIMS && event->time - oldest->time <= g_LargestFrequency)
            break;
        DeleteOldestFromEngineList(g_lastEvents);
        FreeEvent(oldest);
    }
}

EngineListNode* LastEventsHead()
{
    // The newest node, or null before OS_CreateEventList.
    return g_lastEvents ? g_lastEvents->last : nullptr;
}

void ResetEventState()
{
    // Drops the list pointer without freeing its events, so the next OS_CreateEventList creates a
    // new list.
    g_lastEvents = nullptr;
    g_lastEventsMaximum = 0;
    g_LargestFrequency = 0;
    g_EngineHostname[0] = '\0';
    g_EngineWeekday = 0;
    g_EngineHourOfDay = 0;
}

} // namespace ZorAgent
