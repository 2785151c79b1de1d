// The event record of the analysis side: one per collected message, cleaned
// from the engine message, filled by the decoders, tested by the rules and kept
// in the recent-events list while correlation rules may still search it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace ZorAgent {

struct EngineDecoder;
struct EngineRule;
struct EngineList;
struct EngineListNode;

struct EngineEvent {
    char* log;                   // into the working copy of the block, after any header
    char* fullLog;               // the block: the full text, then the working copy
    char* location;              // owned
    char* hostname;              // into the block, the location or the engine's host name
    char* programName;           // into the block, or null
    char* srcIp;                 // decoded fields, owned
    char* dstIp;
    char* srcPort;
    char* dstPort;
    char* protocol;
    char* action;
    char* srcUser;
    char* dstUser;
    char* id;
    char* status;
    char* url;
    char* extraData;
    char* systemName;
    EngineRule* matchedRule;     // the rule that alerted for this event
    EngineDecoder* decoder;      // the default decoder until one matches
    EngineListNode* ruleNode;    // this event's node in its rule's matched-events list
    int32_t logLength;
    uint32_t programNameLength;
    // Level of the last frequency rule this event counted for; 0 when none.
    int16_t correlationMark;
    int32_t time;                // engine seconds
    uint32_t day;
    int32_t year;
    char hour[9];                // "hh:mm:ss"
    char month[4];               // "Jan"
};
static_assert(sizeof(EngineEvent) <= 216, "an event fits its 216-byte block");

// Bits naming event fields in first-time-seen and ignore keys.
enum : uint32_t {
    FIELD_ID = 0x08,
    FIELD_EXTRA_DATA = 0x10,
    FIELD_SYSTEM_NAME = 0x20,
    FIELD_SRC_IP = 0x40,
    FIELD_DST_IP = 0x80,
    FIELD_LOCATION = 0x100,
    FIELD_NAME = 0x200,          // the decoder's name
    FIELD_SRC_USER = 0x400,
    FIELD_DST_USER = 0x800,
};

// The decoded fields with the names tools print them under, in record order.
struct EventField {
    const char* name;
    char* EngineEvent::*member;
};
extern const EventField EVENT_FIELDS[];
extern const size_t EVENT_FIELD_COUNT;

// The engine's clock in seconds; tests replace it.
extern time_t (*g_EngineClock)();
// Where an event's host name falls back to (UTF-8, at most 511 bytes).
extern char g_EngineHostname[512];
// Weekday (0 Sunday) and hour of the latest message, for the rules' day tests.
extern int g_EngineWeekday;
extern int g_EngineHourOfDay;

// A new event stamped at the given engine time, with the default decoder; a
// short memory is fatal.
EngineEvent* NewEvent(time_t now);
// Splits "kind:location:text" into the event's location, full log, log,
// hostname and program name: 0, or -1 for a message without a location.
int CleanEventMessage(EngineEvent* event, const char* message);
void FreeEvent(EngineEvent* event);
// Frees the field's text and stores the new one (taken over).
void SetEventField(char*& field, char* text);

// The recent alerted events, newest last, searched by if_matched_regex rules.
// Creating empties the list and sets its maximum.
void OS_CreateEventList(int32_t maximum);
// Adds an alerted event; trims the oldest while the list is too long.
void AddLastEvent(EngineEvent* event);
EngineListNode* LastEventsHead();
// The largest frequency of any rule: how long trimmed events are kept past
// the maximum.
extern int32_t g_LargestFrequency;
void ResetEventState();

} // namespace ZorAgent
