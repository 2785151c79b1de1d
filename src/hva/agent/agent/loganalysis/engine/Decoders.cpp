/*
 * Loads decoders from XML and applies them to events. Each top-level decoder element is read into
 * an EngineDecoder, checked for legal combinations of elements and offsets, compiled, and linked
 * by AddDecoder: decoders without a parent go to the program-name or the other list, children into
 * the children list of their parent, where a repeated name is chained to the earlier entry through
 * getNext. After all files, DecoderNamesInit gives every decoder an id. DecodeEvent picks the
 * first top-level decoder whose program name and prematch match, then the first matching child,
 * then runs either its plugin or its regex chain, whose substrings reach event fields through the
 * order setters.
 */
#include "loganalysis/engine/Decoders.h"

#include <cstring>
#include <initializer_list>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/EngineXml.h"
#include "loganalysis/engine/PatternMatchers.h"
#include "loganalysis/engine/PluginDecoders.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

// Heads of singly linked lists; decoders are appended at the tail, so file order is match order.
DecoderNode* g_ProgramDecoders = nullptr;
DecoderNode* g_OtherDecoders = nullptr;

namespace {

EngineDecoder MakeDefaultDecoder()
{
    EngineDecoder decoder{};
    decoder.type = DECODER_SYSLOG;
    return decoder;
}

// Syslog type with every other field zero; its value is rebuilt in place by each decoder document
// and by ResetDecoders.
EngineDecoder g_defaultDecoder = MakeDefaultDecoder();

// Host-information messages reported one by one before the reports stop
// repeating the first text.
constexpr int HOST_INFO_REPORTS = 31;
// Counts every call since the last ResetDecoders.
int g_hostInfoErrors = 0;

// Names rules may give to decoded_as without a decoder of that name.
const char* const BUILTIN_NAMES[] = {
    "hostcheck",         "filecheck_integrity_changed", "filecheck_integrity_changed_2nd",
    "filecheck_integrity_changed_3rd", "filecheck_new_entry", "filecheck_deleted",
    "hostinfo_new",      "hostinfo_modified",
};

// One instantiation per EngineEvent field yields a plain function matching DecoderFieldSetter, so
// the table can hold setters for different fields.
template <char* EngineEvent::*Field>
void SetDecodedField(EngineEvent* event, char* text)
{
    SetEventField(event->*Field, text);
}

// Order names select a field by the first word they contain.
struct OrderWord {
    const char* word;
    DecoderFieldSetter setter;
};

// Lookup is by substring in table order, so order matters: "srcuser" comes before "user",
// otherwise a name "srcuser" would be sent to dstUser. A name like "userid" contains "user" first
// and sets dstUser.
const OrderWord ORDER_WORDS[] = {
    {"dstuser", SetDecodedField<&EngineEvent::dstUser>},   {"srcuser", SetDecodedField<&EngineEvent::srcUser>},
    {"user", SetDecodedField<&EngineEvent::dstUser>},      {"srcip", SetDecodedField<&EngineEvent::srcIp>},
    {"dstip", SetDecodedField<&EngineEvent::dstIp>},       {"srcport", SetDecodedField<&EngineEvent::srcPort>},
    {"dstport", SetDecodedField<&EngineEvent::dstPort>},   {"protocol", SetDecodedField<&EngineEvent::protocol>},
    {"action", SetDecodedField<&EngineEvent::action>},     {"id", SetDecodedField<&EngineEvent::id>},
    {"url", SetDecodedField<&EngineEvent::url>},           {"data", SetDecodedField<&EngineEvent::extraData>},
    {"extra_data", SetDecodedField<&EngineEvent::extraData>}, {"status", SetDecodedField<&EngineEvent::status>},
    {"system_name", SetDecodedField<&EngineEvent::systemName>},
};

// field is a bit that the fts element ORs into the decoder's ftsFields.
struct FtsWord {
    const char* word;
    uint32_t field;
};

// The same table-order rule holds: "system_name" precedes "name", so it selects FIELD_SYSTEM_NAME.
const FtsWord FTS_WORDS[] = {
    {"dstuser", FIELD_DST_USER}, {"srcuser", FIELD_SRC_USER},   {"user", FIELD_DST_USER},
    {"srcip", FIELD_SRC_IP},     {"dstip", FIELD_DST_IP},       {"id", FIELD_ID},
    {"location", FIELD_LOCATION}, {"data", FIELD_EXTRA_DATA},   {"extra_data", FIELD_EXTRA_DATA},
    {"system_name", FIELD_SYSTEM_NAME}, {"name", FIELD_NAME},
};

struct NamedValue {
    const char* name;
    uint16_t value;
};

const NamedValue DECODER_TYPES[] = {
    {"firewall", DECODER_FIREWALL}, {"ids", DECODER_IDS},       {"web-log", DECODER_WEB_LOG},
    {"syslog", DECODER_SYSLOG},     {"squid", DECODER_SQUID},   {"windows", DECODER_WINDOWS},
    {"host-information", DECODER_HOST_INFO}, {"vordak", DECODER_VORDAK},
};

// The values are bit flags, tested with & wherever offsets are checked.
const NamedValue OFFSETS[] = {
    {"after_parent", OFFSET_AFTER_PARENT},
    {"after_prematch", OFFSET_AFTER_PREMATCH},
    {"after_regex", OFFSET_AFTER_REGEX},
};

template <typename Entry, size_t N>
const Entry* FindByName(const Entry (&table)[N], const char* name)
{
    // Exact, linear match; null for an unknown name.
    for (const Entry& entry : table) {
        if (strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

// The first entry whose word the text contains.
template <typename Entry, size_t N>
const Entry* FindContainedWord(const Entry (&table)[N], const char* text)
{
    // strstr match, so "my_srcip" selects the "srcip" entry.
    for (const Entry& entry : table) {
        if (strstr(text, entry.word))
            return &entry;
    }
    return nullptr;
}

// The pattern texts of one decoder, built up from its elements.
struct DecoderTexts {
    // Owned copies held only until the decoder is compiled, then freed by FreeDecoderTexts.
    char* regex;
    char* prematch;
    char* programName;
};

void FreeDecoderTexts(DecoderTexts& texts)
{
    zor_free(texts.regex);
    zor_free(texts.prematch);
    zor_free(texts.programName);
    // The pointers are nulled, so a second call frees nothing.
    texts = DecoderTexts{};
}

int ConfigurationError(const EngineDecoder* decoder)
{
    EngineError("%s(2107): Decoder configuration error: '%s'.", ENGINE_TAG, decoder->name);
    // Returns 0 so a check can return the call directly as its failure.
    return 0;
}

int InvalidOffset(const EngineDecoder* decoder, const char* offset)
{
    EngineError("%s(2120): Invalid offset value: '%s'", ENGINE_TAG, offset);
    return ConfigurationError(decoder);
}

// The offset attribute of a regex or prematch element: 1, or 0 when given twice.
// Another attribute or value is fatal.
int ReadOffset(const EngineXmlElement* element, const EngineDecoder* decoder, uint16_t& offset)
{
    // Attribute names and values are parallel null-terminated arrays; an element without
    // attributes returns 1 and leaves the offset as it was.
    for (size_t i = 0; element->attributeNames[i]; ++i) {
        const char* value = element->attributeValues[i];
        if (strcmp(element->attributeNames[i], "offset") != 0) {
            EngineError("%s(2121): Invalid decoder attribute: '%s'", ENGINE_TAG, element->attributeNames[i]);
            EngineFatal("%s(2107): Decoder configuration error: '%s'.", ENGINE_TAG, decoder->name);
        }
        const NamedValue* known = FindByName(OFFSETS, value);
        if (!known) {
            EngineError("%s(2120): Invalid offset value: '%s'", ENGINE_TAG, value);
            EngineFatal("%s(2107): Decoder configuration error: '%s'.", ENGINE_TAG, decoder->name);
        }
        // A nonzero offset means an earlier regex or prematch element of this decoder already set
        // one, since the field lives on the decoder.
        if (offset) {
            EngineError("%s(2109): Duplicated offsets for same regex: '%s'.", ENGINE_TAG, decoder->name);
            return 0;
        }
        offset = known->value;
    }
    return 1;
}

// Splits the list at commas and hands each name's position and the first
// entry whose word it contains to take; a name without one is fatal.
template <typename Entry, size_t N, typename Take>
void ReadNameList(const EngineDecoder* decoder, const char* text, const Entry (&words)[N], const char* list, Take take)
{
    // Each name's position i is passed on; for order it is the position of the regex's substring
    // that the setter will receive.
    char** names = SplitText(text);
    if (!names)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    for (int i = 0; names[i]; ++i) {
        const Entry* word = FindContainedWord(words, names[i]);
        if (!word)
            EngineFatal("decode-xml: Wrong field '%s' in the %s '%s'", names[i], list, decoder->name);
        take(i, *word);
    }
    FreeTextList(names);
}

// One child element of a decoder: 1, or 0 after reporting.
int ReadDecoderElement(EngineDecoder* decoder, DecoderTexts& texts, const EngineXmlElement* element)
{
    const char* name = element->name;
    const char* text = element->content;
    if (!name || !*name) {
        EngineError("%s(1231): Invalid NULL element in the configuration.", ENGINE_TAG);
        return 0;
    }
    if (!text) {
        EngineError("%s(1234): Invalid NULL content for element: %s.", ENGINE_TAG, name);
        return 0;
    }
    // Parent, regex, prematch and program_name go through AppendTextField with the
    // DECODER_TEXT_MAX limit, whose result decides success.
    if (strcmp(name, "parent") == 0)
        return AppendTextField(decoder->parent, text, DECODER_TEXT_MAX, name);
    if (strcmp(name, "regex") == 0)
        return AppendTextField(texts.regex, text, DECODER_TEXT_MAX, name) &&
               ReadOffset(element, decoder, decoder->regexOffset);
    if (strcmp(name, "prematch") == 0)
        return AppendTextField(texts.prematch, text, DECODER_TEXT_MAX, name) &&
               ReadOffset(element, decoder, decoder->prematchOffset);
    if (strcmp(name, "program_name") == 0)
        return AppendTextField(texts.programName, text, DECODER_TEXT_MAX, name);
    // Accepted and ignored.
    if (strcmp(name, "ftscomment") == 0)
        return 1;
    if (strcmp(name, "use_own_name") == 0) {
        // Any text but "true" leaves useOwnName unchanged without an error.
        if (strcmp(text, "true") == 0)
            decoder->useOwnName = 1;
        return 1;
    }
    if (strcmp(name, "plugin_decoder") == 0) {
        decoder->plugin = InitPluginDecoder(text);
        if (!decoder->plugin) {
            EngineError("%s(2110): Invalid decoder argument for %s: '%s'.", ENGINE_TAG, name, text);
            return 0;
        }
        return 1;
    }
    if (strcmp(name, "type") == 0) {
        const NamedValue* type = FindByName(DECODER_TYPES, text);
        if (!type) {
            EngineError("%s: Invalid decoder type '%s'.", ENGINE_TAG, text);
            return 0;
        }
        decoder->type = static_cast<uint8_t>(type->value);
        return 1;
    }
    if (strcmp(name, "order") == 0) {
        // Example: order "srcip, dstuser" sends substring 0 to srcIp and substring 1 to dstUser.
        ReadNameList(decoder, text, ORDER_WORDS, "order of decoder",
                     [decoder](int i, const OrderWord& word) { decoder->order[i] = word.setter; });
        return 1;
    }
    if (strcmp(name, "fts") == 0) {
        // Only the bits matter here, so positions are ignored.
        ReadNameList(decoder, text, FTS_WORDS, "fts decoder",
                     [decoder](int, const FtsWord& word) { decoder->ftsFields |= word.field; });
        return 1;
    }
    EngineError("%s: Invalid element '%s' for decoder '%s'", ENGINE_TAG, name, decoder->name);
    return 0;
}

// The combinations of elements a decoder may have: 1, or 0 after reporting.
int CheckDecoder(EngineDecoder* decoder, const DecoderTexts& texts)
{
    const bool hasOrder = decoder->order[0] != nullptr;
    // A decoder needs a prematch, a parent or a program name; a regex and an order need each
    // other, and fts fields need a regex.
    if (!texts.prematch && !decoder->parent && !texts.programName) {
        EngineError("%s(2108): No 'prematch' found in decoder: '%s'.", ENGINE_TAG, decoder->name);
        return ConfigurationError(decoder);
    }
    if ((texts.regex && !hasOrder) || ((hasOrder || decoder->ftsFields) && !texts.regex))
        return ConfigurationError(decoder);
    if ((decoder->regexOffset & OFFSET_AFTER_PARENT) && !decoder->parent)
        return InvalidOffset(decoder, "after_parent");
    // For a decoder without a parent, after_prematch is turned into after_parent. DecodeEvent's
    // parent position for a top-level decoder is the end of its own prematch, so the subject is
    // the same; the rewrite comes after the after_parent check, so it raises no error.
    if (decoder->regexOffset & OFFSET_AFTER_PREMATCH) {
        if (!decoder->parent)
            decoder->regexOffset = OFFSET_AFTER_PARENT;
        else if (!texts.prematch)
            return InvalidOffset(decoder, "after_prematch");
    }
    // after_regex also needs an earlier child of the same name, which AppendDecoder checks.
    if ((decoder->regexOffset & OFFSET_AFTER_REGEX) && (!decoder->parent || !texts.regex))
        return InvalidOffset(decoder, "after_regex");
    // A prematch may only use after_parent, and only in a child; any other prematch offset is
    // reported by its own name.
    if (decoder->prematchOffset && (decoder->prematchOffset != OFFSET_AFTER_PARENT || !decoder->parent))
        return InvalidOffset(decoder, decoder->prematchOffset == OFFSET_AFTER_PARENT ? "after_parent"
                                      : decoder->prematchOffset == OFFSET_AFTER_PREMATCH ? "after_prematch"
                                                                                          : "after_regex");
    return 1;
}

int SyntaxError(const char* text, uint32_t error)
{
    // The error code comes from the pattern's compile; 0 is returned as failure.
    EngineError("%s(1450): Syntax error on regex: '%s': %d.", ENGINE_TAG, text, static_cast<int>(error));
    return 0;
}

template <typename Pattern>
Pattern* NewPattern()
{
    // Zeroed, so fields the compiler does not set stay null; no memory is fatal.
    auto* pattern = static_cast<Pattern*>(zor_calloc(1, sizeof(Pattern)));
    if (!pattern)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    return pattern;
}

int CompileDecoder(EngineDecoder* decoder, const DecoderTexts& texts)
{
    if (texts.prematch) {
        decoder->prematch = NewPattern<RegexPattern>();
        // The prematch is compiled as a plain regex; the program name as a MatchPattern, not a
        // regex.
        if (!RegexCompile(texts.prematch, decoder->prematch, 0))
            return SyntaxError(texts.prematch, decoder->prematch->error);
    }
    if (texts.programName) {
        decoder->programName = NewPattern<MatchPattern>();
        if (!MatchCompile(texts.programName, decoder->programName))
            return SyntaxError(texts.programName, decoder->programName->error);
    }
    if (texts.regex) {
        decoder->regex = NewPattern<RegexPattern>();
        // The regex must yield a substrings array, since TakeSubstrings reads it after each match.
        if (!RegexCompile(texts.regex, decoder->regex, REGEX_SUBSTRINGS))
            return SyntaxError(texts.regex, decoder->regex->error);
        if (!decoder->regex->substrings) {
            EngineError("%s(1451): Missing sub_strings on regex: '%s'.", ENGINE_TAG, texts.regex);
            return 0;
        }
    }
    return 1;
}

// The decoder element at the top of the file: "decoder" with "name" first and
// an optional "status" after it.
bool IsDecoderElement(const EngineXmlElement* element)
{
    // The attributes must be exactly "name", or "name" then "status"; the status value is not read
    // here.
    char** names = element->attributeNames;
    if (strcmp(element->name, "decoder") != 0 || !names[0] || strcmp(names[0], "name") != 0)
        return false;
    return !names[1] || (strcmp(names[1], "status") == 0 && !names[2]);
}

int ReadDecoder(const EngineXmlDocument* document, const EngineXmlElement* element)
{
    if (!element->name || !*element->name) {
        EngineError("%s(1231): Invalid NULL element in the configuration.", ENGINE_TAG);
        return 0;
    }
    if (!IsDecoderElement(element)) {
        EngineError("%s(1230): Invalid element in the configuration: '%s'.", ENGINE_TAG, element->name);
        return 0;
    }
    auto* decoder = static_cast<EngineDecoder*>(zor_calloc(1, sizeof(EngineDecoder)));
    char* name = decoder ? zor_strdup(element->attributeValues[0]) : nullptr;
    if (!name || !AddName(name))
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    decoder->name = name;
    // Syslog is the type unless a "type" element sets another.
    decoder->type = DECODER_SYSLOG;

    DecoderTexts texts{};
    EngineXmlElement** children = GetXmlElements(document, element);
    int result = 1;
    // The children may be absent; reading stops at the first child that fails.
    for (EngineXmlElement** child = children; child && *child && result; ++child)
        result = ReadDecoderElement(decoder, texts, *child);
    FreeXmlElements(children);
    // The combination check and compilation run only after every child has been read.
    result = result && CheckDecoder(decoder, texts) && CompileDecoder(decoder, texts);
    // A plugin decoder does all its own extraction, so it may have neither a regex nor an order.
    if (result && decoder->plugin && (texts.regex || decoder->order[0])) {
        EngineError("%s(2111): Additional data to plugin decoder: '%s'.", ENGINE_TAG, decoder->name);
        result = 0;
    }
    // The pattern texts are freed on every path once compiled.
    FreeDecoderTexts(texts);
    if (result && !AddDecoder(decoder)) {
        EngineError("%s(2106): Error adding decoder plugin.", ENGINE_TAG);
        result = 0;
    }
    return result;
}

int ReadDecoderDocument(const char* name, EngineXmlDocument* document, int readResult)
{
    // -2 passes through only for the empty name, which AnalysisRulesInit expects; any other read
    // failure gives 0.
    if (readResult == -2 && !*name)
        return -2;
    if (readResult < 0) {
        EngineError("%s(1226): Error reading XML file '%s': %s (line %d).", ENGINE_TAG, name, document->error,
                    document->errorLine);
        return 0;
    }
    if (ApplyXmlVariables(document) < 0) {
        EngineError("%s(1227): Error applying XML variables '%s': %s.", ENGINE_TAG, name, document->error);
        return 0;
    }
    // The default decoder is restored at the start of each decoder document.
    g_defaultDecoder = MakeDefaultDecoder();
    EngineXmlElement** elements = GetXmlElements(document, nullptr);
    int result = 1;
    // Stops at the first decoder that fails; a document with no decoders gives 1.
    for (EngineXmlElement** element = elements; element && *element && result; ++element)
        result = ReadDecoder(document, *element);
    FreeXmlElements(elements);
    return result;
}

// Appends a node to a list. Among children, a decoder of a name already in the
// list extends that one: both need a regular expression, and the new one may
// have neither a prematch nor first-time-seen fields.
int AppendDecoder(DecoderNode*& list, EngineDecoder* decoder, bool isChild)
{
    DecoderNode** tail = &list;
    bool followsPattern = false;
    // The whole list is walked to find the tail and every entry of the same name; each earlier one
    // gets getNext, so three children of one name form one chain. Top-level names are never
    // compared.
    for (DecoderNode* node = list; node; node = node->next) {
        tail = &node->next;
        EngineDecoder* existing = node->decoder;
        if (!isChild || strcmp(existing->name, decoder->name) != 0)
            continue;
        if (decoder->prematch) {
            EngineError("%s(2102): Duplicated decoder with prematch: '%s'.", ENGINE_TAG, decoder->name);
            return 0;
        }
        if (decoder->ftsFields) {
            EngineError("%s(2103): Duplicated decoder with fts set: '%s'.", ENGINE_TAG, decoder->name);
            return 0;
        }
        if (!existing->regex || !decoder->regex) {
            EngineError("%s(2104): Invalid duplicated decoder: '%s'.", ENGINE_TAG, decoder->name);
            return 0;
        }
        existing->getNext = 1;
        followsPattern = true;
    }
    // after_regex starts where the previous regex of the chain ended, so it needs an earlier entry
    // of the same name.
    if ((decoder->regexOffset & OFFSET_AFTER_REGEX) && !followsPattern) {
        EngineError("%s(2120): Invalid offset value: '%s'", ENGINE_TAG, "after_regex");
        return 0;
    }
    auto* node = static_cast<DecoderNode*>(zor_calloc(1, sizeof(DecoderNode)));
    // An allocation failure returns 0 here; for a child, AddDecoder reports 2105.
    if (!node)
        return 0;
    node->decoder = decoder;
    *tail = node;
    return 1;
}

// The child inherits its parent's name and id unless it keeps its own.
int AssignDecoderId(EngineDecoder* decoder, const EngineDecoder* parent)
{
    // A child takes its parent's name, the old string freed and replaced by a copy, and its
    // parent's id, unless use_own_name was "true".
    if (parent && !decoder->useOwnName) {
        if (strcmp(decoder->name, parent->name) != 0) {
            char* name = zor_strdup(parent->name);
            if (!name)
                EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
            zor_free(decoder->name);
            decoder->name = name;
        }
        decoder->id = parent->id;
        return 1;
    }
    // Top-level and own-name decoders take their name's position from NamePosition; 0 is a
    // failure.
    decoder->id = static_cast<uint16_t>(NamePosition(decoder->name));
    return decoder->id != 0;
}

const char* After(const char* end)
{
    // Steps one character past the position RegexExecute returned unless that is the terminator,
    // so the result never leaves the string.
    return *end ? end + 1 : end;
}

void TakeSubstrings(EngineEvent* event, const EngineDecoder* decoder)
{
    // Each slot is nulled before the text is handed on, so later use of the array never reaches
    // text already given away. A setter takes the text; positions with no setter, or at or past
    // DECODER_ORDER_SIZE, are freed.
    char** substrings = decoder->regex->substrings;
    for (int i = 0; substrings[i]; ++i) {
        char* text = substrings[i];
        substrings[i] = nullptr;
        if (i < DECODER_ORDER_SIZE && decoder->order[i])
            decoder->order[i](event, text);
        else
            zor_free(text);
    }
}

// The top-level node whose decoder recognises the event, and the position
// after its prematch.
DecoderNode* ChooseDecoder(EngineEvent* event, const char*& position)
{
    // An event with a program name tries only the program-name decoders, which all have a compiled
    // program name; other events try only the other list.
    DecoderNode* node = event->programName ? g_ProgramDecoders : g_OtherDecoders;
    position = event->log;
    for (; node; node = node->next) {
        EngineDecoder* decoder = node->decoder;
        if (event->programName &&
            !MatchExecute(event->programName, event->programNameLength, decoder->programName))
            continue;
        // Without a prematch a decoder matches at once and the position stays at the start of the
        // log.
        if (!decoder->prematch)
            return node;
        if (const char* end = RegexExecute(event->log, decoder->prematch)) {
            position = After(end);
            return node;
        }
    }
    return nullptr;
}

// The child that recognises the event (null when none), and the position after
// its prematch.
DecoderNode* ChooseChild(EngineEvent* event, DecoderNode* child, const char* parentPosition,
                         const char*& position)
{
    while (child) {
        EngineDecoder* decoder = child->decoder;
        // A child without a prematch is returned at once, leaving event->decoder and position as
        // the caller set them.
        if (!decoder->prematch)
            return child;
        // With after_parent the prematch runs on the text after the parent's prematch, otherwise
        // on the whole log.
        const char* subject = decoder->prematchOffset & OFFSET_AFTER_PARENT ? parentPosition : event->log;
        if (const char* end = RegexExecute(subject, decoder->prematch)) {
            event->decoder = decoder;
            position = After(end);
            return child;
        }
        // The followers chained by getNext belong to the child that just failed, so they are
        // skipped. Example: children A, A, B: the first A fails, the walk steps to the second A
        // (getNext 0) and then tries B.
        while (child->next && child->decoder->getNext)
            child = child->next;
        child = child->next;
    }
    return nullptr;
}

} // namespace

EngineDecoder* DefaultDecoder()
{
    // Its address stays fixed because resets rebuild the value in place.
    return &g_defaultDecoder;
}

int ReadDecoderFile(const char* path)
{
    // The parsed file, or the read failure, is handed to ReadDecoderDocument, whose result comes
    // back.
    return ReadXmlFileWith(path, ReadDecoderDocument);
}

int ReadDecoderText(const char* name, const char* data, size_t size)
{
    return ParseXmlTextWith(name, data, size, ReadDecoderDocument);
}

int AddDecoder(EngineDecoder* decoder)
{
    // A decoder without a parent goes to the program-name list when it has a program name,
    // otherwise to the other list.
    if (!decoder->parent)
        return AppendDecoder(decoder->programName ? g_ProgramDecoders : g_OtherDecoders, decoder, false);
    bool found = false;
    // The child is added under every top-level decoder of the parent's name, in both lists; the
    // first failed append stops the walk.
    for (DecoderNode* list : {g_ProgramDecoders, g_OtherDecoders}) {
        for (DecoderNode* node = list; node; node = node->next) {
            if (strcmp(node->decoder->name, decoder->parent) != 0)
                continue;
            found = true;
            if (!AppendDecoder(node->children, decoder, true)) {
                EngineError("%s(2105): Error loading decoder options.", ENGINE_TAG);
                return 0;
            }
        }
    }
    // An unknown parent is reported and gives 0.
    if (!found)
        EngineError("%s(2101): Parent decoder name invalid: '%s'.", ENGINE_TAG, decoder->parent);
    return found;
}

int DecoderNamesInit()
{
    // The built-in names are registered before any decoder name.
    for (const char* name : BUILTIN_NAMES) {
        if (!AddName(name))
            return 0;
    }
    for (DecoderNode* list : {g_ProgramDecoders, g_OtherDecoders}) {
        for (DecoderNode* node = list; node; node = node->next) {
            // Top-level decoders get their own ids and children inherit from their parent; the
            // first zero id fails the whole initialisation.
            if (!AssignDecoderId(node->decoder, nullptr))
                return 0;
            for (DecoderNode* child = node->children; child; child = child->next) {
                if (!AssignDecoderId(child->decoder, node->decoder))
                    return 0;
            }
        }
    }
    return 1;
}

int DecoderId(const char* name)
{
    // The same positions the decoders' ids came from, so a rule's decoded_as name compares with
    // event decoder ids.
    return NamePosition(name);
}

void DecodeEvent(EngineEvent* event)
{
    const char* parentPosition = nullptr;
    DecoderNode* node = ChooseDecoder(event, parentPosition);
    if (!node)
        return;
    // The top-level decoder is set first; ChooseChild replaces it only for a child whose prematch
    // matched.
    event->decoder = node->decoder;
    const char* childPosition = parentPosition;
    // When a parent has children and none matches, the event keeps the parent as decoder and no
    // field is extracted.
    if (node->children) {
        node = ChooseChild(event, node->children, parentPosition, childPosition);
        if (!node)
            return;
    }
    if (node->decoder->plugin) {
        node->decoder->plugin(event);
        return;
    }
    const char* regexPosition = nullptr;
    // Walks the chain of same-name entries: each regex runs on its subject, a failed match does
    // not stop the walk, and getNext decides whether to go on.
    for (;; node = node->next) {
        const EngineDecoder* decoder = node->decoder;
        if (decoder->regex) {
            const char* subject = event->log;
            // Example: with after_regex, the first regex of a chain has no earlier match, so it
            // uses the end of the child's prematch; each later one starts after the previous
            // successful match.
            if (decoder->regexOffset & OFFSET_AFTER_PARENT)
                subject = parentPosition;
            else if (decoder->regexOffset & OFFSET_AFTER_PREMATCH)
                subject = childPosition;
            else if (decoder->regexOffset & OFFSET_AFTER_REGEX)
                subject = regexPosition ? regexPosition : childPosition;
            if (const char* end = RegexExecute(subject, decoder->regex)) {
                TakeSubstrings(event, decoder);
                regexPosition = After(end);
            }
        }
        // Top-level entries never get getNext, since AppendDecoder sets it only among children, so
        // a decoder without children runs one regex.
        if (!decoder->getNext || !node->next)
            return;
    }
}

void DecodeHostInformation(EngineEvent* event)
{
    // Every call logs an error; after the first 31 the message changes to the ignoring one. The
    // event is not read.
    if (++g_hostInfoErrors <= HOST_INFO_REPORTS)
        EngineError("%s: Error handling host information database.", ENGINE_TAG);
    else
        EngineError("%s: Too many errors handling host information db. Ignoring it.", ENGINE_TAG);
}

void ResetDecoders()
{
    // A new load then starts with empty lists, the default decoder, a zero error count and the
    // plugin decoders reset.
    g_ProgramDecoders = nullptr;
    g_OtherDecoders = nullptr;
    g_defaultDecoder = MakeDefaultDecoder();
    g_hostInfoErrors = 0;
    ResetPluginDecoders();
}

} // namespace ZorAgent
