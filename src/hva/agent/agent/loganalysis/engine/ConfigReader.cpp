/*
 * Reads the engine's XML configuration into EngineGlobalConfig or another target. ReadConfig
 * parses the file; ReadConfigDocument checks each root's name against the flags and dispatches
 * each section by exact name through CONFIG_SECTIONS, running a reader only when the section's
 * flags share a bit with the caller's, skipping other known sections and failing on unknown ones.
 * The section readers run each child through CheckSectionChild and then table entries that parse
 * yes/no or digits and store the value into one field. ReadGlobalConfig restores the defaults
 * first, reads, then raises memorySize to its floor; WhiteListInit runs afterwards.
 */
#include "loganalysis/engine/ConfigReader.h"

#include <climits>
#include <cstring>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/EngineXml.h"
#include "loganalysis/engine/LogCollector.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

// Filled by ReadGlobalConfig and read by the analysis start-up and pipeline.
EngineGlobalConfig g_EngineConfig;

namespace {

// Applied after reading, so a smaller value, zero included, becomes 64.
constexpr int32_t MEMORY_SIZE_MINIMUM = 64;

// A section runs its reader only when its flags share a bit with the caller's flags.
struct ConfigSection {
    const char* name;
    int flags;                    // the flags that read it; 0: always skipped
    ConfigSectionReader reader;   // null: accepted and skipped
};

int ReadGlobalSection(EngineXmlElement** children, void* target);
int ReadRulesSection(EngineXmlElement** children, void* target);
int ReadFilecheckSection(EngineXmlElement** children, void* target);

// "global" also carries CONFIG_GLOBAL_ONLY, so a caller passing only that flag reads the global
// section while skipping filecheck. Sections are found by exact name, so the order of entries does
// not matter.
const ConfigSection CONFIG_SECTIONS[] = {
    {"global", CONFIG_GLOBAL | CONFIG_GLOBAL_ONLY, ReadGlobalSection},
    {"rules", CONFIG_RULES, ReadRulesSection},
    {"filecheck", CONFIG_GLOBAL, ReadFilecheckSection},
    {"alerts", CONFIG_ALERTS, ReadAlertLevels},
    {"localfile", CONFIG_LOCALFILE, ReadLocalfile},
    {"email_alerts", 0, nullptr},
    {"database_output", 0, nullptr},
    {"syslog_output", 0, nullptr},
    {"hostcheck", 0, nullptr},
    {"remote", 0, nullptr},
    {"client", 0, nullptr},
    {"command", 0, nullptr},
    {"active-response", 0, nullptr},
};

// Unknown names give null, which ReadConfigSections reports as an invalid element.
const ConfigSection* FindSection(const char* name)
{
    for (const ConfigSection& section : CONFIG_SECTIONS) {
        if (strcmp(section.name, name) == 0)
            return &section;
    }
    return nullptr;
}

// A null name and an empty name are treated alike.
bool HasName(const EngineXmlElement* element)
{
    return element->name && *element->name;
}

} // namespace

// Always -1, so readers can return the call directly as their failure.
int ReportInvalidElement(const char* name)
{
    EngineError("%s(1230): Invalid element in the configuration: '%s'.", ENGINE_TAG, name);
    return -1;
}

int ReportInvalidValue(const EngineXmlElement* element)
{
    EngineError("%s(1235): Invalid value for element '%s': %s.", ENGINE_TAG, element->name, element->content);
    return -1;
}

bool CheckSectionChild(const EngineXmlElement* element)
{
    if (!HasName(element)) {
        EngineError("%s(1231): Invalid NULL element in the configuration.", ENGINE_TAG);
        return false;
    }
    // Empty content passes; only null content is rejected.
    if (!element->content) {
        EngineError("%s(1234): Invalid NULL content for element: %s.", ENGINE_TAG, element->name);
        return false;
    }
    return true;
}

namespace {

bool IsNamed(const EngineXmlElement* element, const char* name)
{
    // The name must be non-null; ReadChildren's CheckSectionChild guarantees it before any table
    // lookup.
    return strcmp(element->name, name) == 0;
}

// "yes" or "no", exactly.
bool ReadYesNo(const EngineXmlElement* element, int32_t& value)
{
    // Case matters: "Yes" or "YES" is a bad value.
    if (strcmp(element->content, "yes") == 0)
        value = 1;
    else if (strcmp(element->content, "no") == 0)
        value = 0;
    else
        return false;
    return true;
}

// Decimal digits only; a value past the 32-bit range stays at its largest value.
bool ReadDigits(const EngineXmlElement* element, int32_t& value)
{
    // Empty content reads as 0 and succeeds. The number is clamped after every digit, so the long
    // long never overflows: "99999999999" gives INT_MAX.
    long long number = 0;
    for (const char* c = element->content; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        number = number * 10 + (*c - '0');
        if (number > INT_MAX)
            number = INT_MAX;
    }
    value = static_cast<int32_t>(number);
    return true;
}

// Appends a copy of the text to a null-terminated list; no memory is fatal.
void AppendToList(char**& list, const char* text)
{
    // The existing entries are counted, then the list grows to count + 2 slots, one for the copy
    // and one for the terminator; a null list starts empty.
    size_t count = 0;
    while (list && list[count])
        ++count;
    auto* grown = static_cast<char**>(zor_realloc(list, sizeof(char*) * (count + 2)));
    // The copy is made only after the list has grown; if either step fails the start-up ends as
    // out of memory.
    char* copy = grown ? zor_strdup(text) : nullptr;
    if (!copy)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    grown[count] = copy;
    grown[count + 1] = nullptr;
    // The caller's pointer moves to the grown block only once it holds the new entry.
    list = grown;
}

// An element whose value goes into one field of the global configuration.
struct ValueOption {
    const char* name;
    // read parses the element's content into an int32_t; store writes it into one field.
    bool (*read)(const EngineXmlElement* element, int32_t& value);
    void (*store)(EngineGlobalConfig& config, int32_t value);
};

// mailNotification keeps 16 bits and memorySize all 32; every other store keeps only the low 8
// bits of the parsed number.
const ValueOption GLOBAL_OPTIONS[] = {
    {"email_notification", ReadYesNo, [](EngineGlobalConfig& c, int32_t v) { c.mailNotification = static_cast<int16_t>(v); }},
    {"prelude_output", ReadYesNo, [](EngineGlobalConfig& c, int32_t v) { c.preludeOutput = static_cast<uint8_t>(v); }},
    {"logall", ReadYesNo, [](EngineGlobalConfig& c, int32_t v) { c.logAll = static_cast<uint8_t>(v); }},
    {"prelude_log_level", ReadDigits, [](EngineGlobalConfig& c, int32_t v) { c.preludeLogLevel = static_cast<uint8_t>(v); }},
    {"integrity_checking", ReadDigits,
     [](EngineGlobalConfig& c, int32_t v) { c.integrityCheckingLevel = static_cast<uint8_t>(v); }},
    {"rootkit_detection", ReadDigits,
     [](EngineGlobalConfig& c, int32_t v) { c.rootkitDetectionLevel = static_cast<uint8_t>(v); }},
    {"host_information", ReadDigits,
     [](EngineGlobalConfig& c, int32_t v) { c.hostInformationLevel = static_cast<uint8_t>(v); }},
    {"stats", ReadDigits, [](EngineGlobalConfig& c, int32_t v) { c.statisticsLevel = static_cast<uint8_t>(v); }},
    {"memory_size", ReadDigits, [](EngineGlobalConfig& c, int32_t v) { c.memorySize = v; }},
};

const ValueOption ALERT_OPTIONS[] = {
    {"email_alert_level", ReadDigits, [](EngineGlobalConfig& c, int32_t v) { c.mailAlertLevel = static_cast<uint8_t>(v); }},
    {"log_alert_level", ReadDigits, [](EngineGlobalConfig& c, int32_t v) { c.logAlertLevel = static_cast<uint8_t>(v); }},
};

// Accepted in the global section and passed over without reading their content.
const char* const GLOBAL_IGNORED[] = {
    "compress_alerts", "white_list", "email_to", "email_from", "smtp_server", "email_maxperhour",
};

// The filecheck section's "ignore" entries are handled by its reader, not by this table.
const ValueOption FILECHECK_OPTIONS[] = {
    {"auto_ignore", ReadYesNo, [](EngineGlobalConfig& c, int32_t v) { c.fileCheckAutoIgnore = static_cast<uint8_t>(v); }},
    {"alert_new_files", ReadYesNo,
     [](EngineGlobalConfig& c, int32_t v) { c.fileCheckAlertNewFiles = static_cast<uint8_t>(v); }},
};

// Reads the element when one of the options names it: 1 read, 0 not named,
// -1 bad value.
template <size_t N>
int ReadOption(const ValueOption (&options)[N], const EngineXmlElement* element, EngineGlobalConfig& config)
{
    // The first option with the exact name wins; on a bad value 1235 is reported and nothing is
    // stored.
    for (const ValueOption& option : options) {
        if (!IsNamed(element, option.name))
            continue;
        int32_t value = 0;
        if (!option.read(element, value))
            return ReportInvalidValue(element);
        option.store(config, value);
        return 1;
    }
    return 0;
}

bool IsIgnoredGlobal(const EngineXmlElement* element)
{
    for (const char* name : GLOBAL_IGNORED) {
        if (IsNamed(element, name))
            return true;
    }
    return false;
}

// Checks each child of a section and reads it: 0, or -1 at the first failure.
template <typename ReadChild>
int ReadChildren(EngineXmlElement** children, ReadChild readChild)
{
    // The children list is null-terminated and must be non-null. Reading stops at the first
    // failure, leaving the earlier children already stored and the later ones unread.
    for (EngineXmlElement** child = children; *child; ++child) {
        if (!CheckSectionChild(*child) || readChild(**child) < 0)
            return -1;
    }
    return 0;
}

int ReadGlobalSection(EngineXmlElement** children, void* target)
{
    auto& config = *static_cast<EngineGlobalConfig*>(target);
    return ReadChildren(children, [&config](const EngineXmlElement& element) {
        // A recognised option returns 1 or -1 as read; a listed ignored name returns 0;
        // "prelude_profile" replaces any earlier copy, so the last one given wins; anything else
        // is an invalid element.
        const int read = ReadOption(GLOBAL_OPTIONS, &element, config);
        if (read != 0 || IsIgnoredGlobal(&element))
            return read;
        if (!IsNamed(&element, "prelude_profile"))
            return ReportInvalidElement(element.name);
        zor_free(config.preludeProfile);
        config.preludeProfile = zor_strdup(element.content);
        return 0;
    });
}

int ReadFilecheckSection(EngineXmlElement** children, void* target)
{
    auto& config = *static_cast<EngineGlobalConfig*>(target);
    return ReadChildren(children, [&config](const EngineXmlElement& element) {
        // Unlike the global section, an unknown name here is not reported: ReadOption gives 0 and
        // that is returned. Each "ignore" is appended in order, duplicates included.
        const int read = ReadOption(FILECHECK_OPTIONS, &element, config);
        if (read == 0 && IsNamed(&element, "ignore"))
            AppendToList(config.fileCheckIgnore, element.content);
        return read;
    });
}

int ReadRulesSection(EngineXmlElement** children, void* target)
{
    auto& config = *static_cast<EngineGlobalConfig*>(target);
    return ReadChildren(children, [&config](const EngineXmlElement& element) {
        // Only "include" is allowed; each one is appended in order, the order in which the rule
        // files are later loaded.
        if (!IsNamed(&element, "include"))
            return ReportInvalidElement(element.name);
        AppendToList(config.includes, element.content);
        return 0;
    });
}

} // namespace

int ReadAlertLevels(EngineXmlElement** elements, void* target)
{
    auto& config = *static_cast<EngineGlobalConfig*>(target);
    return ReadChildren(elements, [&config](const EngineXmlElement& element) {
        // The only section reader here that treats every unknown child as invalid.
        const int read = ReadOption(ALERT_OPTIONS, &element, config);
        return read != 0 ? read : ReportInvalidElement(element.name);
    });
}

namespace {

// Every child of the root is a section with children of its own.
int ReadConfigSections(int flags, const EngineXmlDocument* document, EngineXmlElement** sections, void* target)
{
    // The sections are the root's children, read in document order until one fails.
    for (EngineXmlElement** section = sections; *section; ++section) {
        const char* name = (*section)->name;
        EngineXmlElement** children = GetXmlElements(document, *section);
        // A section whose children cannot be fetched is treated like an unknown one and reported,
        // even with a known name.
        const ConfigSection* known = children ? FindSection(name) : nullptr;
        int result = 0;
        if (!known)
            result = ReportInvalidElement(name);
        else if ((flags & known->flags) && known->reader)
            result = known->reader(children, target);
        // Children are freed on every path before the result is checked.
        FreeXmlElements(children);
        if (result < 0)
            return -1;
    }
    return 0;
}

int ReadRoot(int flags, const char* path, const EngineXmlDocument* document, EngineXmlElement* root, void* target)
{
    if (!HasName(root)) {
        EngineError("%s(1231): Invalid NULL element in the configuration.", ENGINE_TAG);
        return -1;
    }
    // CONFIG_AGENT picks which root name is accepted; the other one is reported as invalid.
    const char* expected = (flags & CONFIG_AGENT) ? "agent_config" : "vordak_config";
    if (strcmp(root->name, expected) != 0)
        return ReportInvalidElement(root->name);
    EngineXmlElement** sections = GetXmlElements(document, root);
    // A root with no sections reads as success.
    const int result = sections ? ReadConfigSections(flags, document, sections, target) : 0;
    FreeXmlElements(sections);
    // Any section failure adds the 1202 report naming the file.
    if (result < 0) {
        EngineError("%s(1202): Configuration error at '%s'. Exiting.", ENGINE_TAG, path);
        return -1;
    }
    return 0;
}

int ReportUnreadable(const char* path, const EngineXmlDocument* document)
{
    // The parser's message and line number come from the document.
    EngineError("%s(1226): Error reading XML file '%s': %s (line %d).", ENGINE_TAG, path, document->error,
                document->errorLine);
    return -1;
}

} // namespace

int ReadConfigDocument(int flags, const char* path, const EngineXmlDocument* document, void* target)
{
    // A document whose roots cannot be fetched counts as unreadable; otherwise the roots are read
    // until one fails.
    EngineXmlElement** roots = GetXmlElements(document, nullptr);
    if (!roots)
        return ReportUnreadable(path, document);
    int result = 0;
    for (EngineXmlElement** root = roots; *root && result == 0; ++root)
        result = ReadRoot(flags, path, document, *root, target);
    FreeXmlElements(roots);
    return result;
}

int ReadConfig(int flags, const char* path, void* target)
{
    EngineXmlDocument document;
    // The document is freed whether reading or parsing failed or succeeded.
    int result = ReadXmlFile(path, &document) < 0 ? ReportUnreadable(path, &document)
                                                   : ReadConfigDocument(flags, path, &document, target);
    FreeXmlDocument(&document);
    return result;
}

void ResetGlobalConfig()
{
    // Value-initialisation zeroes every field and nulls every list before the defaults are set.
    g_EngineConfig = EngineGlobalConfig{};
    g_EngineConfig.statisticsLevel = 8;
    g_EngineConfig.integrityCheckingLevel = 8;
    g_EngineConfig.fileCheckAutoIgnore = 1;
    g_EngineConfig.rootkitDetectionLevel = 8;
    g_EngineConfig.hostInformationLevel = 8;
    g_EngineConfig.mailAlertLevel = 7;
    g_EngineConfig.logAlertLevel = 1;
    // -1 is a value neither "yes" (1) nor "no" (0) can produce, so it shows the option was never
    // given.
    g_EngineConfig.mailNotification = -1;
    g_EngineConfig.memorySize = 1024;
}

int ReadGlobalConfig(const char* path)
{
    ResetGlobalConfig();
    // CONFIG_GLOBAL brings in both the global and filecheck sections; localfile sections are
    // skipped.
    const int result = ReadConfig(CONFIG_GLOBAL | CONFIG_RULES | CONFIG_ALERTS, path, &g_EngineConfig);
    // The floor is applied even when reading failed.
    if (g_EngineConfig.memorySize < MEMORY_SIZE_MINIMUM)
        g_EngineConfig.memorySize = MEMORY_SIZE_MINIMUM;
    return result;
}

namespace {

// Reports the entries of one white list; none are set by any reader today.
void ReportWhiteList(char** list, const char* entryFormat, const char* countFormat, const char* noneFormat)
{
    // A null list logs only the "none" message; each format takes ENGINE_TAG as its first
    // argument.
    if (!list) {
        EngineVerbose(noneFormat, ENGINE_TAG);
        return;
    }
    int count = 0;
    for (; list[count]; ++count)
        EngineVerbose(entryFormat, ENGINE_TAG, list[count]);
    EngineVerbose(countFormat, ENGINE_TAG, count);
}

} // namespace

void WhiteListInit()
{
    // The firewall-log option is taken on every call, whatever the active-response setting; the
    // white lists are reported only when active response is on.
    g_EngineConfig.firewallLog = static_cast<uint8_t>(GetInternalOption("analysis", "log_fw"));
    if (!g_EngineConfig.activeResponse)
        return;
    ReportWhiteList(g_EngineConfig.whiteListAddresses, "%s: INFO: White listing IP: '%s'",
                    "%s: INFO: %d IPs in the white list for active response.",
                    "%s: INFO: No IP in the white list for active reponse.");
    ReportWhiteList(g_EngineConfig.whiteListHosts, "%s: INFO: White listing Hostname: '%s'",
                    "%s: INFO: %d Hostname(s) in the white list for active response.",
                    "%s: INFO: No Hostname in the white list for active reponse.");
}

} // namespace ZorAgent
