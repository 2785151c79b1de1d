// Rules decide whether a decoded event is an alert and at which level. They are
// read from the rules files into a tree (children below the rules they refine,
// each list ordered by level), tested against every event by CheckRule, and can
// correlate with earlier events (frequency within a time frame, same source,
// same user and so on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "loganalysis/engine/EngineEvent.h"

namespace ZorAgent {

struct EngineList;
struct MatchPattern;
struct RegexPattern;

// Alert options.
enum : uint16_t {
    ALERT_IF_FTS = 0x01,
    ALERT_BY_MAIL = 0x02,
    ALERT_LOG = 0x04,
    ALERT_NONE = 0x10,
    ALERT_OVERWRITE = 0x20,
    ALERT_HAS_ADDRESS_TESTS = 0x40,     // addresses or ports
    ALERT_HAS_FIELD_TESTS = 0x100,      // user, size, time, day, extra data, host, status
    ALERT_HAS_SAME_OPTIONS = 0x200,
};

// Context options of correlation.
enum : uint16_t {
    SAME_USER = 0x01,
    SAME_SOURCE_IP = 0x02,
    SAME_ID = 0x04,
    SAME_LOCATION = 0x08,
    DIFFERENT_URL = 0x10,
    SAME_SRC_PORT = 0x20,
    SAME_DST_PORT = 0x40,
};

// Entries of a rule's list of earlier logs, the end mark included.
constexpr int RULE_LAST_EVENTS = 12;
// Longest concatenated text of a rule element.
constexpr size_t RULE_TEXT_MAX = 2048;

struct IpEntry {
    char* text;                  // as written, "!" included
    uint32_t network;            // network order
    uint32_t mask;               // network order
};

struct EngineRule;
// A correlation search: the earlier event that completed the match, or null.
using RuleSearch = EngineEvent* (*)(EngineRule* rule, EngineEvent* event);

struct EngineRule {
    uint32_t id;
    int32_t level;               // scaled while the files are read
    int32_t maxSize;             // minimum log length
    int32_t frequency;
    int32_t timeframe;
    uint8_t hasCorrelation;
    int32_t fired;
    int32_t ignoreStart;         // engine time of the first alert of the window; 0 none
    int32_t ignoreTime;
    uint32_t ignoreOptions;      // FIELD_* bits recorded into the ignore store
    uint32_t checkOptions;       // FIELD_* bits checked against it
    int32_t groupListCount;
    int32_t searchCount;
    char** lastEvents;           // full logs of the last search, null-terminated
    uint16_t alertOptions;
    uint16_t contextOptions;
    uint8_t category;
    uint16_t decodedAs;
    EngineList* matchedEvents;   // kept when another rule names this one in if_matched_sid
    EngineList* sidSearch;
    EngineList** groupLists;     // group searches this rule's alerts go to
    EngineList* groupSearch;
    RuleSearch search;
    char* group;
    MatchPattern* match;
    RegexPattern* regex;
    char* time;                  // from ParseTimeRange
    char* weekday;               // from ParseWeekdays
    IpEntry** srcIps;            // null-terminated
    IpEntry** dstIps;
    MatchPattern* srcPort;
    MatchPattern* dstPort;
    MatchPattern* user;
    MatchPattern* url;
    MatchPattern* eventId;
    MatchPattern* status;
    MatchPattern* hostname;
    MatchPattern* programName;
    MatchPattern* extraData;
    char* action;
    char* description;
    char* info;
    char* cve;
    char* ifSid;
    char* ifLevel;
    char* ifGroup;
    RegexPattern* ifMatchedRegex;
    MatchPattern* ifMatchedGroup;
    uint32_t ifMatchedSid;
    // Set once PrintRuleTree has brought the level back, so that a rule in
    // several places is scaled back once.
    uint8_t levelRestored;
};

struct RuleNode {
    EngineRule* rule;
    RuleNode* child;
    RuleNode* next;
};

// The top-level rules.
extern RuleNode* g_RuleTree;
// The rule that matched the latest event.
extern EngineRule* g_CurrentRule;

// The attributes of one "rule" element.
struct RuleAttributes {
    uint32_t id;
    int32_t level;
    int32_t maxSize;
    int32_t timeframe;
    int32_t frequency;
    int32_t accuracy;
    int32_t ignoreTime;
    bool hasId;
    bool hasLevel;
    bool noAlert;
    bool overwrite;
};

// Parses the attributes (null-terminated parallel lists) into values that the
// caller set to their defaults: 0, or -1 after reporting.
int rules_op(char** names, char** values, RuleAttributes& attributes);
// Reads one rules file and links its rules: 0, or -1 after reporting.
int ReadRulesFile(const char* path);
// The same over the bytes of a rules file, named in messages by the name.
int ReadRulesText(const char* name, const char* data, size_t size);
// Hangs a rule into the tree by its if_sid, if_level, if_group or category.
void rules_list(EngineRule* rule);
// The deepest rule of the node's subtree that matches the event, or null.
EngineRule* CheckRule(EngineEvent* event, RuleNode* node);
// The correlation searches.
EngineEvent* SearchLastSids(EngineRule* rule, EngineEvent* event);
EngineEvent* SearchLastGroups(EngineRule* rule, EngineEvent* event);
EngineEvent* SearchLastEvents(EngineRule* rule, EngineEvent* event);
// Brings the levels back, prints every node through the verbose channel and
// returns the count of nodes (a rule in several places counts in each).
int PrintRuleTree(RuleNode* root, int depth);
// Enters every rule into the rule index under its decimal id: 1, or 0 when
// memory is short.
int IndexRules(RuleNode* root);
// The indexed rule with the decimal id, or null.
EngineRule* FindIndexedRule(const char* id);
// Forgets the tree, the index and the matcher's scratch space.
void ResetRules();
void ResetRuleMatching();

} // namespace ZorAgent
