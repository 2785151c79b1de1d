// Reading the rules files into the rule tree, linking, printing and indexing it.
#include "loganalysis/engine/Rules.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineHash.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/EngineXml.h"
#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/RuleConditions.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

// Top-level rules (ids up to TOP_LEVEL_MAX_ID), highest level first. Every other rule hangs below
// one or more of them as a child.
RuleNode* g_RuleTree = nullptr;
EngineRule* g_CurrentRule = nullptr;

namespace {

// Maps a rule's decimal id text to the rule. IndexRules fills it and FindIndexedRule reads it.
EngineHash* g_ruleIndex = nullptr;
// Rules read so far, for messages about a rule without an id.
int g_ruleOrdinal = 0;

// Rules with an id up to this one are top-level rules.
constexpr uint32_t TOP_LEVEL_MAX_ID = 9;
// Levels are scaled while reading: 0 is kept as this, others multiplied by
// LEVEL_SCALE.
constexpr int32_t LEVEL_ZERO = 99;
constexpr int32_t LEVEL_SCALE = 100;

void NoMemory()
{
    EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
}

template <typename T>
T* NewZeroed(size_t count = 1)
{
    // Zero-filled, so every pointer and option of a new object starts null or clear. Running out
    // of memory is fatal.
    auto* block = static_cast<T*>(zor_calloc(count, sizeof(T)));
    if (!block)
        NoMemory();
    return block;
}

// ------------------------------------------------------------------ tree walks

struct WalkFrame {
    // A sibling still to visit once the current subtree is done.
    RuleNode* node;
    // The depth at which that sibling sits.
    int depth;
};

// Calls visit(node, depth) on every node: each node, then its children, then
// its next sibling. Iterative, so a deep tree needs no stack.
template <typename Visit>
void WalkRuleTree(RuleNode* root, int depth, Visit visit)
{
    // Grows by doubling from 16 and is freed when the walk ends.
    WalkFrame* pending = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    for (RuleNode* node = root; node;) {
        visit(node, depth);
        if (node->child) {
            if (node->next) {
                if (count == capacity) {
                    capacity = capacity ? capacity * 2 : 16;
                    auto* grown = static_cast<WalkFrame*>(zor_realloc(pending, capacity * sizeof(WalkFrame)));
                    if (!grown)
                        NoMemory();
                    pending = grown;
                }
                // The sibling is saved before descending, so the walk returns to it at its own
                // depth. For A with child B and next C, the visits are A at 0, B at 1, then C at
                // 0.
                pending[count++] = {node->next, depth};
            }
            node = node->child;
            ++depth;
        } else if (node->next) {
            node = node->next;
        } else if (count > 0) {
            // When a subtree ends, the walk resumes at the most recently saved sibling.
            --count;
            node = pending[count].node;
            depth = pending[count].depth;
        } else {
            node = nullptr;
        }
    }
    zor_free(pending);
}

RuleNode* FindRuleNode(uint32_t id)
{
    RuleNode* found = nullptr;
    // The walk covers the whole tree even after a hit. The first node in walk order wins, and null
    // means no rule has the id.
    WalkRuleTree(g_RuleTree, 0, [&](RuleNode* node, int) {
        if (!found && node->rule->id == id)
            found = node;
    });
    return found;
}

// Inserts after the rules of the same or a higher level.
void InsertByLevel(RuleNode*& list, EngineRule* rule)
{
    auto* added = NewZeroed<RuleNode>();
    added->rule = rule;
    RuleNode** link = &list;
    // The list runs highest level first, and the new node goes after every node of equal level, so
    // same-level rules keep reading order. With levels 900, 500, 500, a rule of level 700 goes
    // second and one of level 500 goes last.
    while (*link && (*link)->rule->level >= rule->level)
        link = &(*link)->next;
    added->next = *link;
    *link = added;
}

// The nodes (other than the rule's own) that pass the test, in walk order.
template <typename Test>
RuleNode** CollectNodes(const EngineRule* rule, Test test)
{
    RuleNode** nodes = nullptr;
    size_t count = 0;
    WalkRuleTree(g_RuleTree, 0, [&](RuleNode* node, int) {
        // The rule's own nodes are skipped so it is never hung below itself.
        if (node->rule == rule || !test(node->rule))
            return;
        // Room for the new node plus the null terminator. The result stays null when no node
        // passes.
        auto* grown = static_cast<RuleNode**>(zor_realloc(nodes, (count + 2) * sizeof(RuleNode*)));
        if (!grown)
            NoMemory();
        nodes = grown;
        nodes[count++] = node;
        nodes[count] = nullptr;
    });
    return nodes;
}

// Hangs the rule below each node; false when there is none.
bool AddBelow(RuleNode** parents, EngineRule* rule)
{
    // Null from CollectNodes means no node passed.
    if (!parents)
        return false;
    for (RuleNode** parent = parents; *parent; ++parent) {
        InsertByLevel((*parent)->child, rule);
        // The rule shares the lastEvents of the first parent that has one, unless it already has
        // its own.
        if (!rule->lastEvents)
            rule->lastEvents = (*parent)->rule->lastEvents;
    }
    // The array is owned here and freed after use.
    zor_free(parents);
    return true;
}

// The if_group text: alternatives split at "|"; one beginning with "^" is a
// prefix of the group text, any other occurs in it, letter case aside.
bool GroupMatches(const char* pattern, const char* group)
{
    for (const char* alternative = pattern;;) {
        const char* bar = strchr(alternative, '|');
        const size_t length = bar ? static_cast<size_t>(bar - alternative) : strlen(alternative);
        // A "^" alternative compares only its length minus one characters at the start of the
        // group, so "^auth" matches "authentication_failed".
        if (length > 0 && alternative[0] == '^') {
            if (strncasecmp(group, alternative + 1, length - 1) == 0)
                return true;
        } else {
            // The loop also tries the position of the group's terminator, where only an empty
            // alternative can match. An empty alternative, as in "a||b", matches any group.
            for (const char* c = group;; ++c) {
                if (strncasecmp(c, alternative, length) == 0)
                    return true;
                if (!*c)
                    break;
            }
        }
        if (!bar)
            return false;
        alternative = bar + 1;
    }
}

void LinkBySid(EngineRule* rule)
{
    // Ids are separated by commas or blanks, e.g. "100, 200", and the rule is hung below the node
    // of each one.
    for (const char* c = rule->ifSid; *c;) {
        if (*c == ',' || *c == ' ') {
            ++c;
            continue;
        }
        uint64_t id = 0;
        for (; *c && *c != ',' && *c != ' '; ++c) {
            // Any other character inside an id is fatal.
            if (*c < '0' || *c > '9')
                EngineFatal("rules_list: Signature ID must be an integer. Exiting...");
            // Digits keep being read, but the value stops growing once it passes UINT32_MAX, so an
            // id that is too large is reported as not found.
            if (id <= UINT32_MAX)
                id = id * 10 + static_cast<uint64_t>(*c - '0');
        }
        RuleNode* parent = id <= UINT32_MAX ? FindRuleNode(static_cast<uint32_t>(id)) : nullptr;
        if (!parent)
            EngineFatal("rules_list: Signature ID '%d' not found. Invalid 'if_sid'.", static_cast<int>(id));
        InsertByLevel(parent->child, rule);
        // Each parent overwrites the category, so with several ids the last one's category stays.
        rule->category = parent->rule->category;
        if (!rule->lastEvents)
            rule->lastEvents = parent->rule->lastEvents;
    }
}

void LinkByLevel(EngineRule* rule)
{
    // The text holds only digits. When atoi gives 0, the error is reported and the rule stays
    // unlinked.
    const int32_t level = atoi(rule->ifLevel);
    if (level == 0) {
        EngineError("Invalid level (atoi)");
        return;
    }
    // The level is scaled like rule levels. if_level 10 hangs the rule below every other rule
    // stored at 1000 or more, meaning level 10 and above for scaled rules.
    const int32_t scaled = level * LEVEL_SCALE;
    if (!AddBelow(CollectNodes(rule, [scaled](const EngineRule* other) { return other->level >= scaled; }), rule))
        EngineFatal("rules_list: Level ID '%d' not found. Invalid 'if_level'.", scaled);
}

void LinkByGroup(EngineRule* rule)
{
    const char* pattern = rule->ifGroup;
    // Every rule whose group text matches the if_group pattern becomes a parent.
    if (!AddBelow(CollectNodes(rule, [pattern](const EngineRule* other) { return GroupMatches(pattern, other->group); }),
                  rule))
        EngineFatal("rules_list: Group '%s' not found. Invalid 'if_group'.", pattern);
}

void LinkByCategory(EngineRule* rule)
{
    // Only top-level rules are searched, and the first one with the rule's category becomes its
    // only parent.
    for (RuleNode* node = g_RuleTree; node; node = node->next) {
        if (node->rule->category == rule->category) {
            InsertByLevel(node->child, rule);
            return;
        }
    }
    EngineFatal("rules_list: Category '%d' not found. Invalid 'category'.", rule->category);
}

// ------------------------------------------------------------------ attributes

struct NumericAttribute {
    const char* name;
    // The most digits the value may have, which also keeps atoi from overflowing.
    size_t digits;
    const char* message;
    // Where the number goes. For id it is null, and ReadNumber stores the number in the unsigned
    // id field instead.
    int32_t RuleAttributes::*value;
    // A flag set when the attribute is given, or null.
    bool RuleAttributes::*given;
};

const NumericAttribute NUMERIC_ATTRIBUTES[] = {
    {"id", 6, "rules_op: Invalid rule id: %s. Must be integer", nullptr, &RuleAttributes::hasId},
    {"level", 4, "rules_op: Invalid level: %s. Must be integer", &RuleAttributes::level, &RuleAttributes::hasLevel},
    {"maxsize", 4, "rules_op: Invalid maxsize: %s. Must be integer", &RuleAttributes::maxSize, nullptr},
    {"timeframe", 5, "rules_op: Invalid timeframe: %s. Must be integer", &RuleAttributes::timeframe, nullptr},
    {"frequency", 4, "rules_op: Invalid frequency: %s. Must be integer", &RuleAttributes::frequency, nullptr},
    {"accuracy", 4, "rules_op: Invalid accuracy: %s. Must be integer", &RuleAttributes::accuracy, nullptr},
    {"ignore", 4, "rules_op: Invalid ignore_time: %s. Must be integer", &RuleAttributes::ignoreTime, nullptr},
};

bool IsDigits(const char* text)
{
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Digits only and no more of them than the attribute allows; nothing is cut.
bool ReadNumber(const NumericAttribute& attribute, const char* value, RuleAttributes& attributes)
{
    // A sign or blank is rejected, and so is a level of "12345" for having five digits.
    if (!IsDigits(value) || strlen(value) > attribute.digits) {
        EngineError(attribute.message, value);
        return false;
    }
    const int32_t number = atoi(value);
    if (attribute.value)
        attributes.*attribute.value = number;
    else
        attributes.id = static_cast<uint32_t>(number);
    if (attribute.given)
        attributes.*attribute.given = true;
    return true;
}

// ------------------------------------------------------------------ elements

// The texts a rule's elements build up before they are compiled or linked.
struct RuleTexts {
    // Each field holds an element text owned here until CompileRule turns it into a pattern.
    // FreeRuleTexts releases them all.
    char* regex;
    char* match;
    char* user;
    char* status;
    char* hostname;
    char* extraData;
    char* srcPort;
    char* dstPort;
    char* eventId;
    char* programName;
    char* url;
    char* ifMatchedRegex;
    // Besides being compiled, this text is copied by DefaultParent as the if_group text of a rule
    // without a parent.
    char* ifMatchedGroup;
};

void FreeRuleTexts(RuleTexts& texts)
{
    for (char* RuleTexts::*text : {&RuleTexts::regex, &RuleTexts::match, &RuleTexts::user, &RuleTexts::status,
                                   &RuleTexts::hostname, &RuleTexts::extraData, &RuleTexts::srcPort,
                                   &RuleTexts::dstPort, &RuleTexts::eventId, &RuleTexts::programName,
                                   &RuleTexts::url, &RuleTexts::ifMatchedRegex, &RuleTexts::ifMatchedGroup})
        zor_free(texts.*text);
    // The pointers are cleared so a second call has nothing to free.
    texts = RuleTexts{};
}

// Elements whose texts repeat into one, either a pattern text or a rule text.
struct TextElement {
    const char* name;
    // Every entry sets exactly one of pattern and text. Pattern texts are compiled later, and rule
    // texts are kept as read.
    char* RuleTexts::*pattern;
    char* EngineRule::*text;
    // The groups of tests this element adds, which RulePasses checks before running those tests.
    uint16_t alertOptions;
    // Whether the element makes the rule a correlation rule.
    bool correlation;
};

const TextElement TEXT_ELEMENTS[] = {
    {"regex", &RuleTexts::regex, nullptr, 0, false},
    {"match", &RuleTexts::match, nullptr, 0, false},
    {"info", nullptr, &EngineRule::info, 0, false},
    {"description", nullptr, &EngineRule::description, 0, false},
    {"cve", nullptr, &EngineRule::cve, 0, false},
    {"group", nullptr, &EngineRule::group, 0, false},
    {"user", &RuleTexts::user, nullptr, ALERT_HAS_FIELD_TESTS, false},
    {"status", &RuleTexts::status, nullptr, ALERT_HAS_FIELD_TESTS, false},
    {"hostname", &RuleTexts::hostname, nullptr, ALERT_HAS_FIELD_TESTS, false},
    {"extra_data", &RuleTexts::extraData, nullptr, ALERT_HAS_FIELD_TESTS, false},
    {"srcport", &RuleTexts::srcPort, nullptr, ALERT_HAS_ADDRESS_TESTS, false},
    {"dstport", &RuleTexts::dstPort, nullptr, ALERT_HAS_ADDRESS_TESTS, false},
    {"id", &RuleTexts::eventId, nullptr, 0, false},
    {"program_name", &RuleTexts::programName, nullptr, 0, false},
    {"url", &RuleTexts::url, nullptr, 0, false},
    {"action", nullptr, &EngineRule::action, 0, false},
    {"if_sid", nullptr, &EngineRule::ifSid, 0, false},
    {"if_group", nullptr, &EngineRule::ifGroup, 0, false},
    {"if_matched_regex", &RuleTexts::ifMatchedRegex, nullptr, 0, true},
    {"if_matched_group", &RuleTexts::ifMatchedGroup, nullptr, 0, true},
};

// Elements that set or clear context options.
struct FlagElement {
    const char* name;
    uint16_t set;
    // The set bits are OR-ed into contextOptions before the clear bits are removed;
    // not_same_agent, for instance, clears SAME_LOCATION.
    uint16_t clear;
    // Some same_ options also set ALERT_HAS_SAME_OPTIONS.
    uint16_t alertOptions;
};

const FlagElement FLAG_ELEMENTS[] = {
    {"same_source_ip", SAME_SOURCE_IP, 0, 0},
    {"not_same_source_ip", 0, SAME_SOURCE_IP, 0},
    {"same_id", SAME_ID, 0, 0},
    {"not_same_id", 0, SAME_ID, 0},
    {"same_user", SAME_USER, 0, ALERT_HAS_SAME_OPTIONS},
    {"not_same_user", 0, SAME_USER, 0},
    {"same_location", SAME_LOCATION, 0, ALERT_HAS_SAME_OPTIONS},
    {"not_same_agent", 0, SAME_LOCATION, 0},
    {"same_src_port", SAME_SRC_PORT, 0, ALERT_HAS_SAME_OPTIONS},
    {"same_dst_port", SAME_DST_PORT, 0, ALERT_HAS_SAME_OPTIONS},
    {"different_url", DIFFERENT_URL, 0, ALERT_HAS_SAME_OPTIONS},
};

struct NamedValue {
    const char* name;
    uint32_t value;
};

// Looked up with letter case kept, unlike element names.
const NamedValue CATEGORIES[] = {
    {"firewall", DECODER_FIREWALL}, {"ids", DECODER_IDS},     {"syslog", DECODER_SYSLOG}, {"web-log", DECODER_WEB_LOG},
    {"squid", DECODER_SQUID},       {"windows", DECODER_WINDOWS}, {"vordak", DECODER_VORDAK},
};

// Words of "ignore" and "check_if_ignored".
const NamedValue IGNORE_WORDS[] = {
    {"user", FIELD_DST_USER}, {"srcip", FIELD_SRC_IP},      {"dstip", FIELD_DST_IP}, {"id", FIELD_ID},
    {"location", FIELD_LOCATION}, {"data", FIELD_EXTRA_DATA}, {"name", FIELD_NAME},
};

struct RuleOption {
    const char* name;
    uint16_t set;
    uint16_t clear;
};

// Looked up with letter case kept; each option sets or clears one alert option.
const RuleOption RULE_OPTIONS[] = {
    {"alert_by_email", ALERT_BY_MAIL, 0},
    {"no_email_alert", 0, ALERT_BY_MAIL},
    {"log_alert", ALERT_LOG, 0},
    {"no_log", 0, ALERT_LOG},
};

template <typename Entry, size_t N>
const Entry* FindNamed(const Entry (&table)[N], const char* name, bool ignoreCase)
{
    for (const Entry& entry : table) {
        // A linear search in which the first entry with the name wins.
        if ((ignoreCase ? strcasecmp(entry.name, name) : strcmp(entry.name, name)) == 0)
            return &entry;
    }
    return nullptr;
}

uint32_t IgnoreBits(const char* text)
{
    uint32_t bits = 0;
    for (const NamedValue& word : IGNORE_WORDS) {
        // A substring search, so a text such as "user,srcip" sets both bits whatever separates the
        // words.
        if (strstr(text, word.name))
            bits |= word.value;
    }
    return bits;
}

int InvalidElementValue(const char* name, const char* text)
{
    EngineError("%s(1274): Invalid configuration. Element '%s': %s.", ENGINE_TAG, name, text);
    // Returns 0 so callers can report and fail in one statement.
    return 0;
}

int InvalidOption(const char* name, const EngineRule* rule)
{
    EngineError("%s: Invalid option '%s' for rule '%d'.", ENGINE_TAG, name, static_cast<int>(rule->id));
    return 0;
}

// Appends an address entry to a null-terminated list.
int AddAddress(IpEntry**& list, const char* text)
{
    auto* entry = NewZeroed<IpEntry>();
    // On a bad address the entry is freed and the list stays as it was.
    if (ParseIp(text, entry) == 0) {
        zor_free(entry);
        EngineError("%s(1237): Invalid ip address: '%s'.", ENGINE_TAG, text);
        return 0;
    }
    size_t count = 0;
    // A null list counts as empty. The list grows by one entry plus the terminator.
    while (list && list[count])
        ++count;
    auto* grown = static_cast<IpEntry**>(zor_realloc(list, (count + 2) * sizeof(IpEntry*)));
    if (!grown)
        NoMemory();
    grown[count] = entry;
    grown[count + 1] = nullptr;
    list = grown;
    return 1;
}

// The elements that are neither texts nor flags: 1 read, 0 failed, -1 not one of them.
int ReadSpecialElement(EngineRule* rule, const char* name, const char* text, bool& matchedSid)
{
    auto is = [name](const char* candidate) { return strcasecmp(name, candidate) == 0; };
    if (is("decoded_as")) {
        // DecoderId gives 0 for a name it does not know.
        rule->decodedAs = static_cast<uint16_t>(DecoderId(text));
        if (rule->decodedAs == 0) {
            EngineError("%s: Invalid decoder name: '%s'.", ENGINE_TAG, text);
            return 0;
        }
        return 1;
    }
    if (is("time") || is("weekday")) {
        char*& target = is("time") ? rule->time : rule->weekday;
        // A repeated time or weekday element replaces the earlier one.
        zor_free(target);
        target = is("time") ? ParseTimeRange(text) : ParseWeekdays(text);
        if (!target)
            return InvalidElementValue(name, text);
        rule->alertOptions |= ALERT_HAS_FIELD_TESTS;
        return 1;
    }
    if (is("srcip") || is("dstip")) {
        rule->alertOptions |= ALERT_HAS_ADDRESS_TESTS;
        // Repeated srcip or dstip elements add to the list, and any entry may match.
        return AddAddress(is("srcip") ? rule->srcIps : rule->dstIps, text);
    }
    if (is("category")) {
        const NamedValue* category = FindNamed(CATEGORIES, text, false);
        if (!category) {
            EngineError("%s(1273): Invalid category '%s' chosen.", ENGINE_TAG, text);
            return 0;
        }
        rule->category = static_cast<uint8_t>(category->value);
        return 1;
    }
    if (is("if_level")) {
        // Only digits are accepted, and repeated elements join into one text.
        if (!IsDigits(text))
            return InvalidElementValue(name, text);
        return AppendTextField(rule->ifLevel, text, RULE_TEXT_MAX, name);
    }
    if (is("if_matched_sid")) {
        // At most ten digits are accepted.
        if (!IsDigits(text) || strlen(text) > 10)
            return InvalidElementValue(name, text);
        rule->ifMatchedSid = static_cast<uint32_t>(strtoul(text, nullptr, 10));
        rule->hasCorrelation = 1;
        // This flag lets DefaultParent place the rule below the rule it correlates with.
        matchedSid = true;
        return 1;
    }
    if (is("if_fts")) {
        rule->alertOptions |= ALERT_IF_FTS;
        return 1;
    }
    if (is("options")) {
        const RuleOption* option = FindNamed(RULE_OPTIONS, text, false);
        if (!option) {
            EngineError("%s(1235): Invalid value for element '%s': %s.", ENGINE_TAG, name, text);
            // The value is reported twice and 0 is returned.
            return InvalidOption(text, rule);
        }
        rule->alertOptions = static_cast<uint16_t>((rule->alertOptions | option->set) & ~option->clear);
        return 1;
    }
    if (is("ignore")) {
        const uint32_t bits = IgnoreBits(text);
        if (!bits) {
            EngineError("%s: Wrong ignore option: '%s'", ENGINE_TAG, text);
            return 0;
        }
        rule->ignoreOptions |= bits;
        return 1;
    }
    if (is("check_if_ignored")) {
        const uint32_t bits = IgnoreBits(text);
        // The data word goes to ignoreOptions and every other word goes to checkOptions. A text
        // naming only data, or no known word at all, fails.
        rule->ignoreOptions |= bits & FIELD_EXTRA_DATA;
        rule->checkOptions |= bits & ~FIELD_EXTRA_DATA;
        if (!(bits & ~FIELD_EXTRA_DATA)) {
            EngineError("%s: Wrong check_if_ignored option: '%s'", ENGINE_TAG, text);
            return 0;
        }
        return 1;
    }
    // Returning -1 lets ReadRuleElement report the element as an unknown option.
    return -1;
}

// One child element of a rule: 1, or 0 after reporting.
int ReadRuleElement(EngineRule* rule, RuleTexts& texts, const char* name, const char* text, bool& matchedSid)
{
    // Text elements are looked up first, then flags, then the special elements; names are compared
    // without regard to case.
    for (const TextElement& element : TEXT_ELEMENTS) {
        if (strcasecmp(name, element.name) != 0)
            continue;
        char*& target = element.pattern ? texts.*element.pattern : rule->*element.text;
        rule->alertOptions |= element.alertOptions;
        rule->hasCorrelation |= element.correlation;
        // A repeated element is appended to the earlier text by AppendTextField.
        return AppendTextField(target, text, RULE_TEXT_MAX, name);
    }
    for (const FlagElement& flag : FLAG_ELEMENTS) {
        if (strcasecmp(name, flag.name) != 0)
            continue;
        rule->contextOptions = static_cast<uint16_t>((rule->contextOptions | flag.set) & ~flag.clear);
        rule->alertOptions |= flag.alertOptions;
        return 1;
    }
    const int special = ReadSpecialElement(rule, name, text, matchedSid);
    return special >= 0 ? special : InvalidOption(name, rule);
}

int SyntaxError(const char* text, uint32_t error)
{
    EngineError("%s(1450): Syntax error on regex: '%s': %d.", ENGINE_TAG, text, static_cast<int>(error));
    return 0;
}

int CompileMatch(MatchPattern*& pattern, const char* text)
{
    // With no text the pattern stays null, and RulePasses skips any test whose pattern is null.
    if (!text)
        return 1;
    // The pattern is allocated before compiling so that its error code can be reported.
    pattern = NewZeroed<MatchPattern>();
    return MatchCompile(text, pattern) ? 1 : SyntaxError(text, pattern->error);
}

int CompileRegex(RegexPattern*& pattern, const char* text)
{
    if (!text)
        return 1;
    pattern = NewZeroed<RegexPattern>();
    return RegexCompile(text, pattern, 0) ? 1 : SyntaxError(text, pattern->error);
}

int CompileRule(EngineRule* rule, const RuleTexts& texts)
{
    // Compilation stops at the first pattern that fails.
    return CompileRegex(rule->regex, texts.regex) && CompileMatch(rule->match, texts.match) &&
           CompileMatch(rule->user, texts.user) && CompileMatch(rule->status, texts.status) &&
           CompileMatch(rule->hostname, texts.hostname) && CompileMatch(rule->extraData, texts.extraData) &&
           CompileMatch(rule->srcPort, texts.srcPort) && CompileMatch(rule->dstPort, texts.dstPort) &&
           CompileMatch(rule->eventId, texts.eventId) && CompileMatch(rule->programName, texts.programName) &&
           CompileMatch(rule->url, texts.url) && CompileRegex(rule->ifMatchedRegex, texts.ifMatchedRegex) &&
           CompileMatch(rule->ifMatchedGroup, texts.ifMatchedGroup);
}

char* CopyText(const char* text)
{
    char* copy = zor_strdup(text);
    if (!copy)
        NoMemory();
    return copy;
}

// A rule without if_sid or if_group hangs below what it correlates with.
void DefaultParent(EngineRule* rule, const RuleTexts& texts, bool matchedSid)
{
    // An explicit parent always wins.
    if (rule->ifSid || rule->ifGroup)
        return;
    // With if_matched_group, the group pattern also chooses the parents. A rule with
    // if_matched_sid 5716 gets the if_sid "5716".
    if (texts.ifMatchedGroup) {
        rule->ifGroup = CopyText(texts.ifMatchedGroup);
    } else if (matchedSid) {
        char id[16];
        snprintf(id, sizeof id, "%u", rule->ifMatchedSid);
        rule->ifSid = CopyText(id);
    }
}

void AddGroupList(EngineRule* rule, EngineList* list)
{
    // A list is added only once, however often the rule's nodes are visited.
    for (int32_t i = 0; i < rule->groupListCount; ++i) {
        if (rule->groupLists[i] == list)
            return;
    }
    auto* grown = static_cast<EngineList**>(zor_realloc(rule->groupLists, (rule->groupListCount + 1) * sizeof(EngineList*)));
    if (!grown)
        NoMemory();
    grown[rule->groupListCount++] = list;
    rule->groupLists = grown;
}

EngineList* NewList()
{
    EngineList* list = CreateEngineList();
    if (!list)
        NoMemory();
    return list;
}

void SetUpCorrelation(EngineRule* rule)
{
    // A sid search wins over a group search, which wins over a regex search.
    if (rule->ifMatchedSid) {
        rule->search = SearchLastSids;
        // Every node of the target rule shares one matchedEvents list, created the first time it
        // is seen. If no rule has the id, sidSearch stays null and SearchLastSids reports this at
        // match time.
        WalkRuleTree(g_RuleTree, 0, [rule](RuleNode* node, int) {
            EngineRule* target = node->rule;
            if (target->id != rule->ifMatchedSid)
                return;
            if (!target->matchedEvents)
                target->matchedEvents = NewList();
            rule->sidSearch = target->matchedEvents;
        });
    } else if (rule->ifMatchedGroup) {
        if (!rule->groupSearch)
            rule->groupSearch = NewList();
        WalkRuleTree(g_RuleTree, 0, [rule](RuleNode* node, int) {
            EngineRule* member = node->rule;
            // Each rule whose group text matches if_matched_group gets the search list added to
            // its groupLists.
            if (member->group && MatchExecute(member->group, strlen(member->group), rule->ifMatchedGroup))
                AddGroupList(member, rule->groupSearch);
        });
        rule->search = SearchLastGroups;
    } else if (rule->ifMatchedRegex) {
        rule->search = SearchLastEvents;
    }
    // Correlated rules need a last-events array even when no parent supplied one.
    if (rule->hasCorrelation && !rule->lastEvents)
        rule->lastEvents = NewZeroed<char*>(RULE_LAST_EVENTS);
}

// Gives the rule of the same id what this one defines; its place in the
// tree, category, ignore settings and counters stay.
int Overwrite(const EngineRule* rule)
{
    // Only a rule already read can be overwritten, so a missing target is an error.
    RuleNode* node = FindRuleNode(rule->id);
    if (!node) {
        EngineError("%s: Overwrite rule '%d' not found.", ENGINE_TAG, static_cast<int>(rule->id));
        return 0;
    }
    EngineRule* target = node->rule;
    target->level = rule->level;
    target->maxSize = rule->maxSize;
    target->frequency = rule->frequency;
    target->timeframe = rule->timeframe;
    // Pointers are shared with the new rule, not copied.
    target->group = rule->group;
    target->match = rule->match;
    target->regex = rule->regex;
    target->time = rule->time;
    target->weekday = rule->weekday;
    target->srcIps = rule->srcIps;
    target->dstIps = rule->dstIps;
    target->srcPort = rule->srcPort;
    target->dstPort = rule->dstPort;
    target->user = rule->user;
    target->url = rule->url;
    target->eventId = rule->eventId;
    target->status = rule->status;
    target->hostname = rule->hostname;
    target->programName = rule->programName;
    target->extraData = rule->extraData;
    target->action = rule->action;
    target->description = rule->description;
    target->info = rule->info;
    target->cve = rule->cve;
    target->ifMatchedRegex = rule->ifMatchedRegex;
    target->ifMatchedGroup = rule->ifMatchedGroup;
    target->ifMatchedSid = rule->ifMatchedSid;
    target->alertOptions = rule->alertOptions;
    target->contextOptions = rule->contextOptions;
    target->hasCorrelation = rule->hasCorrelation;
    target->decodedAs = rule->decodedAs;
    // An overwrite that adds correlation searches as a new rule would.
    SetUpCorrelation(target);
    return 1;
}

// A rule from its attributes, before its elements are read.
EngineRule* NewRule(const RuleAttributes& attributes, const char* groupName)
{
    auto* rule = NewZeroed<EngineRule>();
    rule->id = attributes.id;
    rule->level = attributes.level;
    rule->maxSize = attributes.maxSize;
    rule->frequency = attributes.frequency;
    rule->timeframe = attributes.timeframe;
    rule->ignoreTime = attributes.ignoreTime;
    rule->category = DECODER_SYSLOG;
    if (attributes.noAlert)
        rule->alertOptions |= ALERT_NONE;
    // The mail and log defaults compare the level as written, before scaling.
    if (attributes.level >= g_EngineConfig.mailAlertLevel)
        rule->alertOptions |= ALERT_BY_MAIL;
    if (attributes.level >= g_EngineConfig.logAlertLevel)
        rule->alertOptions |= ALERT_LOG;
    if (attributes.overwrite)
        rule->alertOptions |= ALERT_OVERWRITE;
    // Tracks the largest frequency of any rule read.
    if (attributes.frequency > g_LargestFrequency)
        g_LargestFrequency = attributes.frequency;
    // Level 0 becomes 99, and with the default accuracy of 1 it is then scaled, so 0 ends as 9900
    // and 5 as 500. PrintRuleTree undoes this.
    if (rule->level == 0)
        rule->level = LEVEL_ZERO;
    // Setting accuracy to "0" leaves the level unscaled.
    if (attributes.accuracy != 0)
        rule->level *= LEVEL_SCALE;
    // maxsize counts as one of the field tests.
    if (rule->maxSize)
        rule->alertOptions |= ALERT_HAS_FIELD_TESTS;
    rule->group = CopyText(groupName);
    return rule;
}

// Reads the elements of a rule, checks and compiles them: 1, or 0.
int ReadRuleBody(EngineRule* rule, EngineXmlElement** children)
{
    RuleTexts texts{};
    bool matchedSid = false;
    int result = 1;
    // Reading stops at the first element that fails.
    for (EngineXmlElement** child = children; *child && result; ++child) {
        // An empty element has no text: it reads as an empty one, so that
        // <same_source_ip /> counts.
        const char* text = (*child)->content ? (*child)->content : "";
        // A child without a name ends the reading without failing.
        if (!(*child)->name || !*(*child)->name)
            break;
        result = ReadRuleElement(rule, texts, (*child)->name, text, matchedSid);
    }
    // Context options or a frequency need an if_matched element.
    if (result && (rule->contextOptions || rule->frequency) && !rule->hasCorrelation) {
        EngineError("%s: Invalid use of frequency/context options. Missing if_matched on rule '%d'.", ENGINE_TAG,
                    static_cast<int>(rule->id));
        result = 0;
    }
    if (result) {
        // The default parent comes from the raw if_matched_group text, so this step runs before
        // the texts are freed.
        DefaultParent(rule, texts, matchedSid);
        result = CompileRule(rule, texts);
    }
    // The texts are freed on both outcomes.
    FreeRuleTexts(texts);
    return result;
}

int ReadRule(const EngineXmlDocument* document, const EngineXmlElement* element, const char* groupName,
             int32_t defaultTimeframe)
{
    // Every rule element is counted, so messages can name a rule before its id is known.
    const int ordinal = ++g_ruleOrdinal;
    if (!element->attributeNames[0]) {
        EngineError("%s: Invalid rule '%d'. You must specify an ID and a level at least.", ENGINE_TAG, ordinal);
        return 0;
    }
    RuleAttributes attributes{};
    attributes.timeframe = defaultTimeframe;
    // Level scaling is on unless the rule turns it off with accuracy="0".
    attributes.accuracy = 1;
    if (rules_op(element->attributeNames, element->attributeValues, attributes) < 0) {
        EngineError("%s: Invalid attribute for rule.", ENGINE_TAG);
        return 0;
    }
    if (!attributes.hasId || !attributes.hasLevel) {
        EngineError("%s: No rule id or level specified for rule '%d'.", ENGINE_TAG, ordinal);
        return 0;
    }
    EngineRule* rule = NewRule(attributes, groupName);
    EngineXmlElement** children = GetXmlElements(document, element);
    if (!children) {
        EngineError("%s: Rule '%d' without any option. It may lead to false positives and some other problems "
                    "for the system. Exiting.",
                    ENGINE_TAG, static_cast<int>(rule->id));
        return 0;
    }
    const int read = ReadRuleBody(rule, children);
    FreeXmlElements(children);
    if (!read)
        return 0;
    // The array is allocated before linking, so AddBelow and LinkBySid keep it rather than sharing
    // a parent's.
    if (rule->hasCorrelation)
        rule->lastEvents = NewZeroed<char*>(RULE_LAST_EVENTS);
    // Ids 0 to 9 start the tree. Other rules are linked below rules already read, so their parents
    // must come first.
    if (rule->id <= TOP_LEVEL_MAX_ID)
        InsertByLevel(g_RuleTree, rule);
    else if (!attributes.overwrite)
        rules_list(rule);
    else
        return Overwrite(rule);
    // Correlation is set up only after linking.
    SetUpCorrelation(rule);
    return 1;
}

int ReadGroup(const EngineXmlDocument* document, const EngineXmlElement* element, int32_t defaultTimeframe)
{
    if (!element->name || !*element->name) {
        EngineError("%s(1232): Error reading XML. Unknown cause.", ENGINE_TAG);
        return 0;
    }
    if (strcmp(element->name, "group") != 0) {
        EngineError("rules_op: Invalid root element \"%s\".Only \"group\" is allowed", element->name);
        return 0;
    }
    char** names = element->attributeNames;
    // The group element must have exactly one attribute, a non-empty name.
    if (!names[0] || names[1] || strcmp(names[0], "name") != 0 || !*element->attributeValues[0]) {
        EngineError("rules_op: Invalid root element '%s'.Only the group name is allowed", element->name);
        return 0;
    }
    const char* groupName = element->attributeValues[0];
    EngineXmlElement** rules = GetXmlElements(document, element);
    if (!rules) {
        EngineError("%s: Group '%s' without any rule.", ENGINE_TAG, groupName);
        return 0;
    }
    int result = 1;
    // Every child must be a rule, and the first failure stops the group.
    for (EngineXmlElement** rule = rules; *rule && result; ++rule) {
        if (strcmp((*rule)->name, "rule") != 0) {
            EngineError("%s: Invalid configuration. '%s' is not a valid element.", ENGINE_TAG, (*rule)->name);
            result = 0;
        } else {
            result = ReadRule(document, *rule, groupName, defaultTimeframe);
        }
    }
    FreeXmlElements(rules);
    return result;
}

int ReadRulesDocument(const char* name, EngineXmlDocument* document, int readResult)
{
    // A negative result from the reader means the XML did not parse.
    if (readResult < 0) {
        EngineError("%s(1226): Error reading XML file '%s': %s (line %d).", ENGINE_TAG, name, document->error,
                    document->errorLine);
        return -1;
    }
    EngineVerbose("%s: read xml for rule.", ENGINE_TAG);
    if (ApplyXmlVariables(document) < 0) {
        EngineError("%s(1227): Error applying XML variables '%s': %s.", ENGINE_TAG, name, document->error);
        return -1;
    }
    EngineVerbose("%s: XML Variables applied.", ENGINE_TAG);
    EngineXmlElement** groups = GetXmlElements(document, nullptr);
    if (!groups) {
        EngineError("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, name);
        return -1;
    }
    // The option is read once per document and becomes every rule's starting timeframe.
    const int32_t defaultTimeframe = GetInternalOption("analysis", "default_timeframe");
    int result = 1;
    for (EngineXmlElement** group = groups; *group && result; ++group)
        result = ReadGroup(document, *group, defaultTimeframe);
    FreeXmlElements(groups);
    // Success from the group loop maps to 0, and failure to -1.
    return result ? 0 : -1;
}

} // namespace

int rules_op(char** names, char** values, RuleAttributes& attributes)
{
    // names and values are parallel arrays ending at a null name.
    for (size_t i = 0; names[i]; ++i) {
        const char* name = names[i];
        const char* value = values[i];
        if (!value || !*value) {
            EngineError("rules_op: Attribute \"%s\" without value.", name);
            return -1;
        }
        // Attribute names are compared without regard to case. The value of overwrite must be
        // exactly yes or no.
        if (const NumericAttribute* numeric = FindNamed(NUMERIC_ATTRIBUTES, name, true)) {
            if (!ReadNumber(*numeric, value, attributes))
                return -1;
        } else if (strcasecmp(name, "noalert") == 0) {
            attributes.noAlert = true;
        } else if (strcasecmp(name, "overwrite") == 0) {
            if (strcmp(value, "yes") != 0 && strcmp(value, "no") != 0) {
                EngineError("rules_op: Invalid overwrite: %s. Can only by 'yes' or 'no'.", value);
                return -1;
            }
            attributes.overwrite = strcmp(value, "yes") == 0;
        } else {
            EngineError("rules_op: Invalid attribute \"%s\". Only id, level, maxsize, accuracy, noalert and "
                        "timeframe are allowed.",
                        name);
            return -1;
        }
    }
    // Attributes that were not given keep the values the caller set.
    return 0;
}

int ReadRulesFile(const char* path)
{
    return ReadXmlFileWith(path, ReadRulesDocument);
}

int ReadRulesText(const char* name, const char* data, size_t size)
{
    return ParseXmlTextWith(name, data, size, ReadRulesDocument);
}

void rules_list(EngineRule* rule)
{
    if (!rule) {
        EngineError("rules_list: Passing a NULL rule. Inconsistent state");
        return;
    }
    // Linking tries if_sid first, then if_level, then if_group, then the category.
    if (rule->ifSid) {
        LinkBySid(rule);
    } else if (rule->ifLevel) {
        LinkByLevel(rule);
    } else if (rule->ifGroup) {
        LinkByGroup(rule);
        // The if_group text is dropped once the rule is linked, while if_sid is kept.
        zor_free(rule->ifGroup);
        rule->ifGroup = nullptr;
    } else {
        LinkByCategory(rule);
    }
}

int PrintRuleTree(RuleNode* root, int depth)
{
    int count = 0;
    WalkRuleTree(root, depth, [&count](RuleNode* node, int nodeDepth) {
        EngineRule* rule = node->rule;
        // A rule hung below several parents is visited more than once, and the flag stops its
        // level from being divided again. 9900 becomes 0 and 500 becomes 5; levels under 100 stay
        // as they are.
        if (!rule->levelRestored) {
            if (rule->level == LEVEL_ZERO * LEVEL_SCALE)
                rule->level = 0;
            else if (rule->level >= LEVEL_SCALE)
                rule->level /= LEVEL_SCALE;
            rule->levelRestored = 1;
        }
        EngineVerbose("%d : rule:%d, level %d, timeout: %d", nodeDepth, static_cast<int>(rule->id), rule->level,
                      rule->ignoreTime);
        ++count;
    });
    // Nodes are counted, so a shared rule counts once for each place it appears.
    return count;
}

int IndexRules(RuleNode* root)
{
    // The hash is created once and kept across calls.
    if (!g_ruleIndex)
        g_ruleIndex = CreateEngineHash();
    if (!g_ruleIndex)
        return 0;
    bool indexed = true;
    WalkRuleTree(root, 0, [&indexed](RuleNode* node, int) {
        char id[16];
        snprintf(id, sizeof id, "%u", node->rule->id);
        // After the first out-of-memory result no further rules are added, and 0 is returned.
        indexed = indexed && AddToEngineHash(g_ruleIndex, id, node->rule) != HASH_NO_MEMORY;
    });
    return indexed ? 1 : 0;
}

EngineRule* FindIndexedRule(const char* id)
{
    // Null before IndexRules has run or when the id is unknown.
    return g_ruleIndex ? static_cast<EngineRule*>(GetFromEngineHash(g_ruleIndex, id)) : nullptr;
}

void ResetRules()
{
    // Sets the globals back to their starting values, so the next rules read start a new tree and
    // a new ordinal count.
    g_RuleTree = nullptr;
    g_CurrentRule = nullptr;
    g_ruleIndex = nullptr;
    g_ruleOrdinal = 0;
    ResetRuleMatching();
}

} // namespace ZorAgent
