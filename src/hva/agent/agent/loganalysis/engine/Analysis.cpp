/*
 * Starts the log-analysis engine and runs each collected message through it. AnalysisInit must run
 * first: it zeroes the counters, reads the global configuration and the hostname, loads the
 * decoders and rule files, takes the firewall-log option and creates the event list and the
 * first-time-seen store. ProcessEvent then cleans a message into an event, decodes it and matches
 * it against the rule tree; a match passes through Alert's level, ignore-window and ignore checks
 * before it is logged and kept in the rule's lists for correlation. An event outlives ProcessEvent
 * only when Alert leaves it in matchedRule; otherwise it is freed. g_CurrentRule and
 * g_EngineCounters are shared state that each message updates.
 */
#include "loganalysis/engine/Analysis.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineList.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/EventStores.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

// Zeroed by each AnalysisInit and ResetAnalysis. ProcessEvent counts every message that cleans
// successfully, host-information ones included, and every event decoded as firewall.
EngineCounters g_EngineCounters;

namespace {

// Written into the hostname buffer only when gethostname fails.
constexpr const char* FALLBACK_HOSTNAME = "vordak-server";

// The machine's name up to its first dot. It is UTF-8 already here, so the
// conversion from the system code page has nothing to do.
void ReadHostname()
{
    // One byte less than the buffer is passed because gethostname need not terminate a name it
    // truncates; the next line puts the terminator in that last byte in every case.
    if (gethostname(g_EngineHostname, sizeof g_EngineHostname - 1) != 0)
        snprintf(g_EngineHostname, sizeof g_EngineHostname, "%s", FALLBACK_HOSTNAME);
    g_EngineHostname[sizeof g_EngineHostname - 1] = '\0';
    // strcspn gives the whole length when there is no dot, so a plain name stays whole;
    // "web01.corp.lan" becomes "web01".
    g_EngineHostname[strcspn(g_EngineHostname, ".")] = '\0';
}

void AnalysisConfigInit(const char* configPath)
{
    // The counters start from zero before anything is read, so a second initialisation does not
    // add to the old totals.
    g_EngineCounters = EngineCounters{};
    // A negative result from ReadGlobalConfig ends start-up through EngineFatal.
    if (ReadGlobalConfig(configPath) < 0)
        EngineFatal("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, configPath);
    EngineVerbose("%s: Read configuration ...", ENGINE_TAG);
    ReadHostname();
}

// A relative include names a file beside the configuration file, wherever the
// process's current directory is.
std::string BesideConfiguration(const char* configPath, const char* include)
{
    // Example: configuration "/etc/agent/main.conf" with include "rules/a.xml" gives
    // "/etc/agent/rules/a.xml"; the string copied from configPath runs up to and including the
    // last slash. An absolute include, or a configuration path with no slash, comes back
    // unchanged.
    const char* slash = strrchr(configPath, '/');
    if (include[0] == '/' || !slash)
        return include;
    return std::string(configPath, slash + 1) + include;
}

void AnalysisRulesInit(const char* configPath)
{
    // A missing decoder path is read as the empty name; any result but 1 from ReadDecoderFile is
    // fatal.
    const char* decoderPath = g_EngineDecoderPath ? g_EngineDecoderPath : "";
    if (ReadDecoderFile(decoderPath) != 1)
        EngineFatal("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, decoderPath);
    // The local decoder file has no name: it is never there.
    if (ReadDecoderFile("") == -2)
        EngineVerbose("%s: INFO: Reading local decoder file.", ENGINE_TAG);
    else
        EngineFatal("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, "");
    // Ids are assigned only after every decoder file is read, because a child takes its parent's
    // id and the built-in names are registered first.
    if (!DecoderNamesInit())
        EngineFatal("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, decoderPath);

    // The include list is null-terminated and may be absent; each file is resolved beside the
    // configuration and loaded in the order the rules section listed it.
    for (char** include = g_EngineConfig.includes; include && *include; ++include) {
        EngineVerbose("%s: INFO: Reading rules file: '%s'", ENGINE_TAG, *include);
        if (ReadRulesFile(BesideConfiguration(configPath, *include).c_str()) < 0)
            EngineFatal("%s(1220): Error loading the rules: '%s'.", ENGINE_TAG, *include);
    }
    // The list is released once all rule files are loaded, and the pointer cleared so nothing
    // later reads the freed list.
    FreeTextList(g_EngineConfig.includes);
    g_EngineConfig.includes = nullptr;

    // The count logged as enabled rules is PrintRuleTree's return for the whole tree.
    EngineVerbose("%s: INFO: Total rules enabled: '%d'", ENGINE_TAG, PrintRuleTree(g_RuleTree, 0));
    // A failure to index the rule tree is reported as lack of memory.
    if (!IndexRules(g_RuleTree))
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    // The file-check ignore entries are only logged here.
    for (char** ignored = g_EngineConfig.fileCheckIgnore; ignored && *ignored; ++ignored)
        EngineVerbose("%s: INFO: Ignoring file: '%s'", ENGINE_TAG, *ignored);
}

void ProcessEventInit()
{
    g_CurrentRule = nullptr;
    // The list is sized by memorySize, which ReadGlobalConfig has already raised to at least 64.
    OS_CreateEventList(g_EngineConfig.memorySize);
    if (!FTSInit())
        EngineFatal("%s(1260): Error initiating FTS list", ENGINE_TAG);
}

// The rule the event matched: the one an alert of another engine names, or the
// first top-level rule of the decoder's type whose subtree matches.
EngineRule* MatchRules(EngineEvent* event)
{
    // A relayed alert arrives with its rule in matchedRule. It is cleared here so that only Alert
    // can set it again; an alert that Alert then drops leaves the field null and ProcessEvent
    // frees the event.
    if (event->decoder->type == DECODER_ALERT) {
        EngineRule* rule = event->matchedRule;
        event->matchedRule = nullptr;
        return rule;
    }
    // Top-level rules are tried in tree order and only against the decoder's type; the first one
    // whose CheckRule gives a rule wins.
    for (RuleNode* node = g_RuleTree; node; node = node->next) {
        if (node->rule->category != event->decoder->type)
            continue;
        if (EngineRule* rule = CheckRule(event, node))
            return rule;
    }
    return nullptr;
}

// Within the rule's ignore time after an alert, later ones are dropped; the
// first one after it closes the window.
bool InIgnoreWindow(EngineRule* rule, const EngineEvent* event)
{
    // An ignore time of zero disables the window. Example with ignoreTime 60: an alert at 100
    // opens a window, one at 130 is dropped (30 < 60), one at 170 passes and closes it (70 >= 60),
    // and one at 175 passes again and opens a new window.
    if (!rule->ignoreTime)
        return false;
    if (!rule->ignoreStart) {
        rule->ignoreStart = event->time;
        return false;
    }
    if (event->time - rule->ignoreStart < rule->ignoreTime)
        return true;
    rule->ignoreStart = 0;
    return false;
}

// Keeps the event where correlation rules will look for it.
void RecordAlert(EngineRule* rule, EngineEvent* event)
{
    // A rule with its own matched-events list keeps the event there and the event remembers its
    // node; otherwise the event goes into each of the rule's group lists. A failed add is only
    // reported.
    if (rule->matchedEvents) {
        if (AddToEngineList(rule->matchedEvents, event))
            event->ruleNode = rule->matchedEvents->last;
        else
            EngineError("%s: Unable to add data to sig list.", ENGINE_TAG);
    } else {
        for (int32_t i = 0; i < rule->groupListCount; ++i) {
            if (!AddToEngineList(rule->groupLists[i], event))
                EngineError("%s: Unable to add data to grp list.", ENGINE_TAG);
        }
    }
    // The event is added as the last event even when adding it to a list failed.
    AddLastEvent(event);
}

void Alert(EngineRule* rule, EngineEvent* event)
{
    // The current rule is set even when the alert is then dropped for level 0 or the ignore
    // window.
    g_CurrentRule = rule;
    if (rule->level == 0 || InIgnoreWindow(rule, event))
        return;
    // matchedRule is set before IgnoreCheck and IgnoreAdd see the event, and cleared again when
    // the check drops it, so ProcessEvent frees a dropped event.
    event->matchedRule = rule;
    if (rule->checkOptions && IgnoreCheck(event)) {
        event->matchedRule = nullptr;
        return;
    }
    if (rule->ignoreOptions)
        IgnoreAdd(event);
    // The alert is logged only with the ALERT_LOG bit, but the event is recorded for correlation
    // either way.
    if (rule->alertOptions & ALERT_LOG)
        CallAlert(event);
    RecordAlert(rule, event);
}

} // namespace

// The order matters: the configuration supplies the rule includes, the active-response setting and
// the memory size that the later steps read.
void AnalysisInit(const char* configPath)
{
    EngineVerbose("%s: AnalysisConfigInit..", ENGINE_TAG);
    AnalysisConfigInit(configPath);
    EngineVerbose("%s: AnalysisRulesInit..", ENGINE_TAG);
    AnalysisRulesInit(configPath);
    EngineVerbose("%s: WhiteListInit..", ENGINE_TAG);
    WhiteListInit();
    EngineVerbose("%s: ProcessEventInit..", ENGINE_TAG);
    ProcessEventInit();
    EngineVerbose("%s: AnalysisInitDone..", ENGINE_TAG);
}

void ProcessEvent(const char* message)
{
    // The event is stamped with the engine clock at creation, before the message is validated.
    EngineEvent* event = NewEvent(g_EngineClock());
    // A message that fails cleaning is reported, freed and not counted.
    if (CleanEventMessage(event, message) < 0) {
        EngineError("%s(1222): Invalid msg: %s", ENGINE_TAG, message);
        FreeEvent(event);
        return;
    }
    g_CurrentRule = nullptr;
    ++g_EngineCounters.messages;
    // Host-information messages are recognised by the first character of the raw message; they
    // count as messages but never reach the decoders or rules.
    if (message[0] == HOST_INFO_QUEUE) {
        DecodeHostInformation(event);
        FreeEvent(event);
        return;
    }
    // The length is taken from the cleaned log, which is what the decoders match against.
    event->logLength = static_cast<int32_t>(strlen(event->log));
    DecodeEvent(event);
    if (event->decoder->type == DECODER_FIREWALL) {
        ++g_EngineCounters.firewallEvents;
        if (g_EngineConfig.firewallLog)
            CallFWLog(event);
    }
    // Decoding may run without rules, but matching needs the tree; an empty tree is fatal.
    if (!g_RuleTree)
        EngineFatal("%s: Rules in an inconsistent state. Exiting.", ENGINE_TAG);
    // Whether the event is a relayed alert is noted before matching, which clears matchedRule.
    const bool relayed = event->decoder->type == DECODER_ALERT;
    EngineRule* rule = MatchRules(event);
    // A relayed alert that names no rule is freed without being stored, even with logAll.
    if (relayed && !rule) {
        FreeEvent(event);
        return;
    }
    if (rule)
        Alert(rule, event);
    // With logAll every event reaching this point is stored, whether or not it alerted.
    if (g_EngineConfig.logAll)
        CallStore(event);
    // An event Alert kept is now owned by the rule's lists; any other is freed here.
    if (!event->matchedRule)
        FreeEvent(event);
}

bool IsVistaOrLater()
{
    EngineVerbose("%s: INFO: System is Vista or Windows Server 2008.", "__FILE__");
    return true;
}

void ResetAnalysis()
{
    // Only the counters; configuration and decoders have their own reset functions.
    g_EngineCounters = EngineCounters{};
}

} // namespace ZorAgent
