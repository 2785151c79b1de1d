// Testing the rule tree against an event, and the correlation searches over
// earlier events.
#include <cstring>

#include "loganalysis/engine/Analysis.h"
#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/EventStores.h"
#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/RuleConditions.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

// Earlier logs a search records for the alert, at most.
constexpr int32_t RECORDED_SEARCH_COUNT = 10;

// A rule whose tests passed and the next of its children to try.
struct CheckFrame {
    // The rule node whose tests passed.
    RuleNode* node;
    // The child to try next, or null once every child has been tried.
    RuleNode* nextChild;
};

// Kept between events, so that checking allocates only when the tree is
// deeper than ever before.
CheckFrame* g_checkFrames = nullptr;
// How many frames g_checkFrames can hold; PushFrame doubles it, starting from 32.
size_t g_checkCapacity = 0;

bool FieldMatches(MatchPattern* pattern, const char* field)
{
    // A missing event field fails the test.
    return field && MatchExecute(field, strlen(field), pattern);
}

bool AddressTestsPass(const EngineRule* rule, const EngineEvent* event)
{
    // Each test applies only when the rule has it, and an address test fails when the event has no
    // address.
    return (!rule->srcIps || (event->srcIp && IpInList(event->srcIp, rule->srcIps))) &&
           (!rule->dstIps || (event->dstIp && IpInList(event->dstIp, rule->dstIps))) &&
           (!rule->srcPort || FieldMatches(rule->srcPort, event->srcPort)) &&
           (!rule->dstPort || FieldMatches(rule->dstPort, event->dstPort));
}

bool FieldTestsPass(const EngineRule* rule, const EngineEvent* event)
{
    // The user test reads the destination user, falling back to the source user when there is
    // none.
    if (rule->user && !FieldMatches(rule->user, event->dstUser ? event->dstUser : event->srcUser))
        return false;
    // maxsize rejects logs shorter than itself: with maxsize 100, a 99-byte log fails.
    if (rule->maxSize && event->logLength < rule->maxSize)
        return false;
    if (rule->time && !IsOnTime(event->hour, rule->time))
        return false;
    // The weekday comes from g_EngineWeekday, not from the event.
    if (rule->weekday && !IsOnDay(g_EngineWeekday, rule->weekday))
        return false;
    if (rule->extraData && !FieldMatches(rule->extraData, event->extraData))
        return false;
    // The hostname test passes if it matches either the event's location or its hostname.
    if (rule->hostname && !FieldMatches(rule->hostname, event->location) &&
        !FieldMatches(rule->hostname, event->hostname))
        return false;
    return !rule->status || FieldMatches(rule->status, event->status);
}

// Every test the rule has, in order; the correlation search comes last.
bool RulePasses(EngineRule* rule, EngineEvent* event)
{
    // A rule limited to one decoder skips events from any other decoder.
    if (rule->decodedAs && rule->decodedAs != event->decoder->id)
        return false;
    if (rule->programName &&
        !(event->programName && MatchExecute(event->programName, event->programNameLength, rule->programName)))
        return false;
    if (rule->eventId && !FieldMatches(rule->eventId, event->id))
        return false;
    if (rule->match && !MatchExecute(event->log, static_cast<size_t>(event->logLength), rule->match))
        return false;
    if (rule->regex && !RegexExecute(event->log, rule->regex))
        return false;
    if (rule->action && !(event->action && strcmp(rule->action, event->action) == 0))
        return false;
    if (rule->url && !FieldMatches(rule->url, event->url))
        return false;
    if ((rule->alertOptions & ALERT_HAS_ADDRESS_TESTS) && !AddressTestsPass(rule, event))
        return false;
    if ((rule->alertOptions & ALERT_HAS_FIELD_TESTS) && !FieldTestsPass(rule, event))
        return false;
    // if_fts needs a decoder with FTS fields and FtsCheck accepting the event.
    if ((rule->alertOptions & ALERT_IF_FTS) && !(event->decoder->ftsFields && FtsCheck(event)))
        return false;
    // Because the search runs last, its side effects happen only for events that passed every
    // other test. Those side effects are marking stored events and filling lastEvents. A
    // correlated rule with no search function fails.
    return !rule->hasCorrelation || (rule->search && rule->search(rule, event));
}

bool NodePasses(RuleNode* node, EngineEvent* event)
{
    if (!node->rule) {
        // A node without a rule is reported and counts as a failed test.
        EngineError("%s: Inconsistent state. currently rule NULL", ENGINE_TAG);
        return false;
    }
    return RulePasses(node->rule, event);
}

void PushFrame(size_t& count, RuleNode* node)
{
    if (count == g_checkCapacity) {
        const size_t capacity = g_checkCapacity ? g_checkCapacity * 2 : 32;
        // Growing may move g_checkFrames, so references into the array are invalid after this
        // call.
        auto* grown = static_cast<CheckFrame*>(zor_realloc(g_checkFrames, capacity * sizeof(CheckFrame)));
        if (!grown)
            EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
        g_checkFrames = grown;
        g_checkCapacity = capacity;
    }
    // The new frame starts at the node's first child.
    g_checkFrames[count++] = {node, node->child};
}

bool SameText(const char* a, const char* b)
{
    // Both texts must exist, so a context option on a field that is missing from either event
    // fails.
    return a && b && strcmp(a, b) == 0;
}

// The context options the stored event must share with the event.
bool ContextHolds(uint16_t options, const EngineEvent* event, const EngineEvent* stored)
{
    // SAME_USER compares destination users and SAME_LOCATION compares the hostname field.
    // DIFFERENT_URL needs both URLs present and different.
    return (!(options & SAME_ID) || SameText(event->id, stored->id)) &&
           (!(options & SAME_SOURCE_IP) || SameText(event->srcIp, stored->srcIp)) &&
           (!(options & SAME_SRC_PORT) || SameText(event->srcPort, stored->srcPort)) &&
           (!(options & SAME_DST_PORT) || SameText(event->dstPort, stored->dstPort)) &&
           (!(options & SAME_USER) || SameText(event->dstUser, stored->dstUser)) &&
           (!(options & SAME_LOCATION) || SameText(event->hostname, stored->hostname)) &&
           (!(options & DIFFERENT_URL) || (event->url && stored->url && strcmp(event->url, stored->url) != 0));
}

// Walks the stored events from the newest while they lie in the rule's time
// frame and no rule of this level or above counted them, counting those the
// test accepts; the one that brings the count to the frequency is returned.
// The full logs of the others counted go to the rule's last events.
template <typename Accept>
EngineEvent* SearchStored(EngineRule* rule, EngineEvent* event, EngineListNode* newest, Accept accept)
{
    // The count starts at 1 for the current event, so with frequency 4 the search needs three
    // accepted stored events. The recorded logs are cleared first.
    rule->searchCount = 1;
    if (rule->lastEvents)
        rule->lastEvents[0] = nullptr;
    for (EngineListNode* node = newest; node; node = node->previous) {
        auto* stored = static_cast<EngineEvent*>(node->data);
        // Stored events are walked toward older ones. The first event that is too old ends the
        // search rather than being skipped, e.g. with timeframe 120 an event at 870 ends a search
        // for an event at 1000. An event already claimed by a rule of this level or above ends it
        // too.
        if (event->time - stored->time > rule->timeframe || stored->correlationMark >= rule->level)
            break;
        if (!accept(stored))
            continue;
        if (++rule->searchCount >= rule->frequency) {
            // Levels have at most four digits.
            stored->correlationMark = static_cast<int16_t>(rule->level);
            // Both events are claimed, so later searches by rules of this level or lower stop at
            // them.
            event->correlationMark = static_cast<int16_t>(rule->level);
            return stored;
        }
        if (rule->searchCount <= RECORDED_SEARCH_COUNT && rule->lastEvents) {
            // The first accepted stored event (count 2) goes to slot 0 and the next to slot 1,
            // with a null kept after the last one. At most nine logs are recorded.
            rule->lastEvents[rule->searchCount - 2] = stored->fullLog;
            rule->lastEvents[rule->searchCount - 1] = nullptr;
        }
    }
    return nullptr;
}

EngineEvent* SearchList(EngineRule* rule, EngineEvent* event, EngineList* list, const char* missing)
{
    // The message is a format that takes the engine tag.
    if (!list) {
        EngineError(missing, ENGINE_TAG);
        return nullptr;
    }
    const uint16_t options = rule->contextOptions;
    // The list is searched from its newest event, using all of the rule's context options.
    return SearchStored(rule, event, list->last,
                        [options, event](const EngineEvent* stored) { return ContextHolds(options, event, stored); });
}

} // namespace

EngineRule* CheckRule(EngineEvent* event, RuleNode* node)
{
    if (!NodePasses(node, event))
        return nullptr;
    size_t count = 0;
    PushFrame(count, node);
    while (count > 0) {
        // This is a reference into g_checkFrames and is not used after PushFrame, which may move
        // the array.
        CheckFrame& top = g_checkFrames[count - 1];
        // Children are tried in list order, which InsertByLevel keeps highest level first. The
        // first child that passes is explored before its later siblings.
        if (RuleNode* child = top.nextChild) {
            top.nextChild = child->next;
            if (NodePasses(child, event))
                PushFrame(count, child);
            continue;
        }
        // No child matched: the rule itself, unless it never alerts.
        EngineRule* rule = top.node->rule;
        --count;
        // The deepest passing rule that alerts wins. A passing rule marked ALERT_NONE is dropped,
        // and its parent goes on with its remaining children before falling back to itself.
        if (!(rule->alertOptions & ALERT_NONE)) {
            ++g_EngineCounters.alerts;
            ++rule->fired;
            return rule;
        }
    }
    // The root passed, but no rule on any explored path alerts.
    return nullptr;
}

EngineEvent* SearchLastSids(EngineRule* rule, EngineEvent* event)
{
    // Searches the events stored for the if_matched_sid rule, using the list set up by
    // SetUpCorrelation.
    return SearchList(rule, event, rule->sidSearch, "%s: No sid search!! XXX");
}

EngineEvent* SearchLastGroups(EngineRule* rule, EngineEvent* event)
{
    // Searches the list shared by every rule whose group matched if_matched_group, as set up by
    // SetUpCorrelation.
    return SearchList(rule, event, rule->groupSearch, "%s: No group search!! XXX");
}

EngineEvent* SearchLastEvents(EngineRule* rule, EngineEvent* event)
{
    // Only the user, id, source IP and URL options apply to this search; port and location options
    // are ignored.
    const uint16_t options = rule->contextOptions & (SAME_USER | SAME_ID | SAME_SOURCE_IP | DIFFERENT_URL);
    return SearchStored(rule, event, LastEventsHead(), [rule, event, options](const EngineEvent* stored) {
        // A stored event must come from a decoder of the same type and match if_matched_regex.
        return stored->decoder->type == event->decoder->type && RegexExecute(stored->log, rule->ifMatchedRegex) &&
               ContextHolds(options, event, stored);
    });
}

void ResetRuleMatching()
{
    // Forgets the frame array and its capacity, so the next check allocates again starting from
    // 32.
    g_checkFrames = nullptr;
    g_checkCapacity = 0;
}

} // namespace ZorAgent
