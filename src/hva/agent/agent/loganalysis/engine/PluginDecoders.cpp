/*
 * Decodes four log formats by hand and writes what it finds into an EngineEvent's fields through
 * SetEventField, leaving other fields untouched. InitPluginDecoder maps a plug-in name to its
 * function. For the firewall appliance it also compiles three file-level patterns, so that decoder
 * must be initialised first; while a pattern is null, its matches simply fail. The appliance
 * decoder runs the header pattern on the log, the address pattern on the text after that match,
 * and then the web-request pattern for id 97, releasing captures between steps. The alert decoder
 * rewrites the event's location and log in place and attaches the rule the alert names.
 */
#include "loganalysis/engine/PluginDecoders.h"

#include <cstdio>
#include <cstring>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

namespace {

// Caps of the gateway's fields.
constexpr size_t GATEWAY_FIELD_MAX = 128;
constexpr size_t GATEWAY_URL_MAX = 1024;
// Counted from the field's start with the tag included, so "3=" leaves seven bytes for the value,
// and the cut is not made at a comma.
constexpr size_t GATEWAY_ID_LENGTH = 9;
// Caps of the appliance's category and protocol.
constexpr size_t APPLIANCE_CATEGORY_MAX = 7;
constexpr size_t APPLIANCE_PROTOCOL_MAX = 6;
// The relayed alert's new location.
constexpr size_t ALERT_LOCATION_SIZE = 256;

// Groups 0 to 3 are source address, source port, destination address and destination port. An
// unescaped dot is a literal dot in this engine; only an escaped dot matches any byte.
constexpr const char* APPLIANCE_ADDRESSES = "src=(\\d+.\\d+.\\d+.\\d+):(\\d+):\\S+ dst=(\\d+.\\d+.\\d+.\\d+):(\\d+):";
// Group 0 becomes the status, group 1 the category and group 2 the id.
constexpr const char* APPLIANCE_HEADER = "pri=(\\d) c=(\\d+) m=(\\d+) ";
// Anchored at the end of the text; group 0 replaces the id, and groups 1 and 2 form the url.
constexpr const char* APPLIANCE_WEB_REQUEST = "result=(\\d+) dstname=(\\S+) arg=(\\S+)$";

// Compiled by InitPluginDecoder; null before that, after a failed compile and after
// ResetPluginDecoders.
RegexPattern* g_applianceAddresses = nullptr;
RegexPattern* g_applianceHeader = nullptr;
RegexPattern* g_applianceWebRequest = nullptr;

char* CopyText(const char* text, size_t length)
{
    // Copies exactly length bytes and terminates them, so text may be a slice of a longer string;
    // allocation failure goes to EngineFatal.
    auto* copy = static_cast<char*>(zor_malloc(length + 1));
    if (!copy)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void SetField(char*& field, const char* text, size_t length)
{
    SetEventField(field, CopyText(text, length));
}

void SetField(char*& field, const char* text)
{
    SetField(field, text, strlen(text));
}

// RegexExecute reports the last matched character, so the text after a match starts one byte
// later; at the terminating NUL the pointer stays put and never passes the string.
const char* After(const char* end)
{
    return *end ? end + 1 : end;
}

// ------------------------------------------------------------------ packet filter

// "a.b.c.d.port": the address and, after a fourth dot, the port.
void SetAddressAndPort(const char* begin, const char* end, char*& address, char*& port)
{
    const char* dot = begin;
    for (int dots = 0; dots < 4 && dot; ++dots) {
        dot = static_cast<const char*>(memchr(dot, '.', static_cast<size_t>(end - dot)));
        if (dot && dots < 3)
            ++dot;
    }
    if (dot) {
        SetField(address, begin, static_cast<size_t>(dot - begin));
        SetField(port, dot + 1, static_cast<size_t>(end - dot - 1));
    } else {
        SetField(address, begin, static_cast<size_t>(end - begin));
    }
}

// ------------------------------------------------------------------ web-security gateway

bool StartsWithText(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The field's value up to the next comma, at most the cap.
void SetGatewayField(char*& field, const char* value, size_t cap)
{
    // E.g. value "x,11=y" gives length 1 and the field "x"; a longer value is cut to cap bytes.
    size_t length = strcspn(value, ",");
    SetField(field, value, length < cap ? length : cap);
}

// ------------------------------------------------------------------ firewall appliance

RegexPattern* CompileAppliancePattern(RegexPattern* previous, const char* text)
{
    // Frees the pattern from an earlier initialisation before compiling anew. Returns null, after
    // logging, when the text fails to compile or has no groups.
    if (previous) {
        RegexFree(previous);
        zor_free(previous);
    }
    auto* pattern = static_cast<RegexPattern*>(zor_calloc(1, sizeof(RegexPattern)));
    if (!pattern)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    if (!RegexCompile(text, pattern, REGEX_SUBSTRINGS)) {
        EngineError("%s(1450): Syntax error on regex: '%s': %d.", ENGINE_TAG, text, static_cast<int>(pattern->error));
        // A failed RegexCompile has already released the pattern's arrays, so only the block
        // itself is freed.
        zor_free(pattern);
        return nullptr;
    }
    // Without groups RegexCompile leaves substrings null, and the decoders index it.
    if (!pattern->substrings) {
        EngineError("%s(1451): Missing sub_strings on regex: '%s'.", ENGINE_TAG, text);
        RegexFree(pattern);
        zor_free(pattern);
        return nullptr;
    }
    return pattern;
}

// Runs the pattern; true when it matched with all of its first count groups.
bool MatchGroups(RegexPattern* pattern, const char* text, int count, const char*& end)
{
    // A null pattern counts as no match. end receives the match end so callers can continue after
    // it, and an empty slot among the first count groups also fails.
    end = pattern ? RegexExecute(text, pattern) : nullptr;
    if (!end)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!pattern->substrings[i])
            return false;
    }
    return true;
}

// Takes over a captured text.
char* TakeSubstring(RegexPattern* pattern, int index)
{
    // Clearing the slot hands the text to the caller, so a later RegexFreeSubstrings does not free
    // what an event field now holds.
    char* text = pattern->substrings[index];
    pattern->substrings[index] = nullptr;
    return text;
}

struct ApplianceAction {
    const char* id;
    const char* action;
};

// An id listed here gives the event this action and the firewall type; any other id falls through.
const ApplianceAction APPLIANCE_ACTIONS[] = {
    {"98", "pass"}, {"597", "pass"}, {"598", "drop"}, {"38", "drop"},  {"36", "drop"},
    {"173", "drop"}, {"174", "drop"}, {"37", "drop"}, {"537", "close"},
};

// A web request: its result replaces the id, host and argument make the url.
void DecodeApplianceWebRequest(EngineEvent* event, const char* text)
{
    const char* end = nullptr;
    if (!MatchGroups(g_applianceWebRequest, text, 3, end)) {
        EngineError("%s: Error getting regex - SonicWall.", ENGINE_TAG);
        return;
    }
    char** substrings = g_applianceWebRequest->substrings;
    // Host and argument are joined with no separator: host "h" and argument "/a" give "h/a".
    // Copying argumentLength + 1 bytes brings the NUL along.
    const size_t hostLength = strlen(substrings[1]);
    const size_t argumentLength = strlen(substrings[2]);
    auto* url = static_cast<char*>(zor_malloc(hostLength + argumentLength + 1));
    if (!url)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    memcpy(url, substrings[1], hostLength);
    memcpy(url + hostLength, substrings[2], argumentLength + 1);
    // Groups 1 and 2 stay in the pattern for the caller's RegexFreeSubstrings.
    SetEventField(event->id, TakeSubstring(g_applianceWebRequest, 0));
    SetEventField(event->url, url);
}

// ------------------------------------------------------------------ alerts of another engine

// "name: value;" fields after the location; the position after the last one.
const char* ReadAlertFields(EngineEvent* event, const char* text)
{
    while (text[0] == ' ' && text[1] && text[1] != ' ') {
        const char* name = text + 1;
        const size_t nameLength = strcspn(name, ": ;");
        if (name[nameLength] != ':' || name[nameLength + 1] != ' ')
            break;
        const char* value = name + nameLength + 2;
        const char* end = strchr(value, ';');
        // A value without its ";" ends the fields here, leaving the text from this field's blank
        // to the caller.
        if (!end)
            break;
        if (nameLength == 5 && strncmp(name, "srcip", 5) == 0)
            SetField(event->srcIp, value, static_cast<size_t>(end - value));
        else if (nameLength == 4 && strncmp(name, "user", 4) == 0)
            SetField(event->dstUser, value, static_cast<size_t>(end - value));
        text = end + 1;
    }
    return text;
}

void RelocateAlert(EngineEvent* event, const char* given, size_t givenLength)
{
    // Builds "location|given", or "hostname->location|given" when a hostname is set and differs
    // from the location; snprintf cuts the result to 255 bytes. The one copy then serves as both
    // location and hostname.
    char location[ALERT_LOCATION_SIZE];
    // The %.* precision takes an int, hence the conversion of the slice length.
    const int length = static_cast<int>(givenLength);
    if (!event->hostname || strcmp(event->hostname, event->location) == 0)
        snprintf(location, sizeof location, "%s|%.*s", event->location, length, given);
    else
        snprintf(location, sizeof location, "%s->%s|%.*s", event->hostname, event->location, length, given);
    char* copy = CopyText(location, strlen(location));
    zor_free(event->location);
    event->location = copy;
    event->hostname = copy;
}

} // namespace

int PF_Decoder(EngineEvent* event)
{
    const char* close = strchr(event->log, ')');
    if (!close || close[1] != ' ' || (close[2] != 'p' && close[2] != 'b'))
        return 0;
    // Fields set before a later check fails stay set; the early returns only stop further
    // decoding.
    SetField(event->action, close[2] == 'p' ? "pass" : "block");
    const char* source = strstr(close + 2, ": ");
    if (!source)
        return 0;
    source += 2;
    const char* sourceEnd = source + strcspn(source, " ");
    SetAddressAndPort(source, sourceEnd, event->srcIp, event->srcPort);
    if (strncmp(sourceEnd, " > ", 3) != 0)
        return 0;
    const char* destination = sourceEnd + 3;
    // The destination ends at the colon before the protocol, not at a blank.
    const char* colon = strchr(destination, ':');
    if (!colon)
        return 0;
    SetAddressAndPort(destination, colon, event->dstIp, event->dstPort);
    const char* protocol = colon + 1;
    while (*protocol == ' ')
        ++protocol;
    // Only the first letter decides: "u" gives UDP, "i" gives ICMP, and anything else gives TCP.
    SetField(event->protocol, *protocol == 'u' ? "UDP" : *protocol == 'i' ? "ICMP" : "TCP");
    return 0;
}

int SymantecWS_Decoder(EngineEvent* event)
{
    // Everything up to the first comma is skipped, so a log without a comma sets nothing.
    const char* comma = strchr(event->log, ',');
    for (const char* field = comma ? comma + 1 : nullptr; field;) {
        // Each field is taken only while still empty, so the first occurrence of a tag wins; "3="
        // and "2=" both feed the id, tag and all.
        if (StartsWithText(field, "10=") && !event->dstUser)
            SetGatewayField(event->dstUser, field + 3, GATEWAY_FIELD_MAX);
        else if (StartsWithText(field, "11=") && !event->srcIp)
            SetGatewayField(event->srcIp, field + 3, GATEWAY_FIELD_MAX);
        else if (StartsWithText(field, "60=") && !event->url)
            SetGatewayField(event->url, field + 3, GATEWAY_URL_MAX);
        else if ((StartsWithText(field, "3=") || StartsWithText(field, "2=")) && !event->id)
            SetField(event->id, field, strnlen(field, GATEWAY_ID_LENGTH));
        comma = strchr(field, ',');
        field = comma ? comma + 1 : nullptr;
    }
    return 0;
}

int SonicWall_Decoder(EngineEvent* event)
{
    // The type starts as syslog and is narrowed below once the category or id is known.
    event->decoder->type = DECODER_SYSLOG;
    const char* end = nullptr;
    if (!MatchGroups(g_applianceHeader, event->log, 3, end)) {
        // A match that lacked a group can still hold captured text, so it is released here.
        if (g_applianceHeader)
            RegexFreeSubstrings(g_applianceHeader);
        return 0;
    }
    char category[APPLIANCE_CATEGORY_MAX + 1];
    // The category is copied before the captures are released, and the buffer cuts it to seven
    // characters.
    snprintf(category, sizeof category, "%s", g_applianceHeader->substrings[1]);
    SetEventField(event->status, TakeSubstring(g_applianceHeader, 0));
    SetEventField(event->id, TakeSubstring(g_applianceHeader, 2));
    RegexFreeSubstrings(g_applianceHeader);

    // The address part is optional: without it, the later steps work on the text right after the
    // header.
    const char* rest = After(end);
    if (MatchGroups(g_applianceAddresses, rest, 4, end)) {
        SetEventField(event->srcIp, TakeSubstring(g_applianceAddresses, 0));
        SetEventField(event->srcPort, TakeSubstring(g_applianceAddresses, 1));
        SetEventField(event->dstIp, TakeSubstring(g_applianceAddresses, 2));
        SetEventField(event->dstPort, TakeSubstring(g_applianceAddresses, 3));
        rest = After(end);
    }
    if (g_applianceAddresses)
        RegexFreeSubstrings(g_applianceAddresses);

    const char* request = rest;
    // The word up to the first blank is skipped. If the next word starts with "proto=", its value
    // up to "/" becomes the protocol (at most six bytes), and the request text starts after it:
    // "proto=tcp/x" gives protocol "tcp" and request "/x".
    if (const char* blank = strchr(rest, ' ')) {
        request = blank + 1;
        if (StartsWithText(request, "proto=")) {
            const char* protocol = request + 6;
            const size_t length = strcspn(protocol, "/");
            SetField(event->protocol, protocol, length < APPLIANCE_PROTOCOL_MAX ? length : APPLIANCE_PROTOCOL_MAX);
            request = protocol + strlen(event->protocol);
        }
    }

    // Category 32 marks the event as IDS and skips the action lookup.
    if (strcmp(category, "32") == 0) {
        event->decoder->type = DECODER_IDS;
        return 0;
    }
    for (const ApplianceAction& known : APPLIANCE_ACTIONS) {
        if (strcmp(event->id, known.id) == 0) {
            SetField(event->action, known.action);
            event->decoder->type = DECODER_FIREWALL;
            return 0;
        }
    }
    // Id 97 is decoded as a web request from the text after the protocol.
    if (strcmp(event->id, "97") == 0) {
        event->decoder->type = DECODER_SQUID;
        DecodeApplianceWebRequest(event, request);
        if (g_applianceWebRequest)
            RegexFreeSubstrings(g_applianceWebRequest);
    }
    return 0;
}

int VordakAlert_Decoder(EngineEvent* event)
{
    event->decoder->type = DECODER_ALERT;
    // Expected layout: "Alert Level: ...; <label>: <rule id> ...; Location: <location>; fields;
    // original line". Every early return leaves only the type set.
    if (strncmp(event->log, "Alert Level:", 12) != 0)
        return 0;
    const char* semicolon = strchr(event->log, ';');
    const char* colon = semicolon ? strchr(semicolon, ':') : nullptr;
    if (!colon || colon[1] != ' ')
        return 0;
    const char* id = colon + 2;
    const size_t idLength = strcspn(id, " ");
    char idText[64];
    // The id is cut to 63 bytes to fit its buffer before the lookup.
    snprintf(idText, sizeof idText, "%.*s", static_cast<int>(idLength < sizeof idText ? idLength : sizeof idText - 1), id);
    EngineRule* rule = FindIndexedRule(idText);
    if (!rule) {
        EngineError("%s: Rule id '%s' not found internally.", ENGINE_TAG, idText);
        return 0;
    }
    semicolon = strchr(id + idLength, ';');
    if (!semicolon || strncmp(semicolon + 1, " Location: ", 11) != 0)
        return 0;
    // Adding 12 skips the ";" and the 11 bytes of " Location: ".
    const char* location = semicolon + 12;
    semicolon = strchr(location, ';');
    if (!semicolon)
        return 0;
    RelocateAlert(event, location, static_cast<size_t>(semicolon - location));

    const char* rest = ReadAlertFields(event, semicolon + 1);
    while (*rest == ' ')
        ++rest;
    // The rest lies in the working copy, behind the full log in the same block.
    memmove(event->fullLog, rest, strlen(rest) + 1);
    // log and fullLog now begin at the same byte, and the length is recomputed from the moved
    // text.
    event->log = event->fullLog;
    event->logLength = static_cast<int32_t>(strlen(event->log));
    event->matchedRule = rule;
    return 0;
}

PluginDecoder InitPluginDecoder(const char* name)
{
    // Only the appliance needs setup; calling this again recompiles its patterns and frees the
    // previous ones.
    if (strcmp(name, "PF_Decoder") == 0) {
        EngineVerbose("%s: Initializing PF decoder..", ENGINE_TAG);
        return PF_Decoder;
    }
    if (strcmp(name, "SymantecWS_Decoder") == 0) {
        EngineVerbose("%s: Initializing SymantecWS decoder..", ENGINE_TAG);
        return SymantecWS_Decoder;
    }
    if (strcmp(name, "SonicWall_Decoder") == 0) {
        EngineVerbose("%s: Initializing SonicWall decoder..", ENGINE_TAG);
        g_applianceAddresses = CompileAppliancePattern(g_applianceAddresses, APPLIANCE_ADDRESSES);
        g_applianceHeader = CompileAppliancePattern(g_applianceHeader, APPLIANCE_HEADER);
        g_applianceWebRequest = CompileAppliancePattern(g_applianceWebRequest, APPLIANCE_WEB_REQUEST);
        return SonicWall_Decoder;
    }
    if (strcmp(name, "VordakAlert_Decoder") == 0) {
        EngineVerbose("%s: Initializing VordakAlert decoder.", ENGINE_TAG);
        return VordakAlert_Decoder;
    }
    return nullptr;
}

void ResetPluginDecoders()
{
    // Drops the pointers without freeing them, so the next initialisation finds no previous
    // pattern to free.
    g_applianceAddresses = nullptr;
    g_applianceHeader = nullptr;
    g_applianceWebRequest = nullptr;
}

} // namespace ZorAgent
