// The engine's main configuration file, read by sections chosen by flags: the
// log collector reads only its "localfile" sections, the analysis side the
// global, filecheck, rules and alerts sections into the global configuration.
#pragma once

#include <cstdint>

namespace ZorAgent {

struct EngineXmlDocument;
struct EngineXmlElement;

// Section flags of ReadConfig.
enum : int {
    CONFIG_GLOBAL = 0x1,          // global and filecheck
    CONFIG_RULES = 0x2,
    CONFIG_ALERTS = 0x10,
    CONFIG_LOCALFILE = 0x20,
    CONFIG_GLOBAL_ONLY = 0x100,   // global without filecheck
    CONFIG_AGENT = 0x1000,        // the root is "agent_config", not "vordak_config"
};

struct EngineGlobalConfig {
    uint8_t logAll;
    uint8_t statisticsLevel;
    uint8_t integrityCheckingLevel;
    uint8_t fileCheckAutoIgnore;
    uint8_t fileCheckAlertNewFiles;
    uint8_t rootkitDetectionLevel;
    uint8_t hostInformationLevel;
    uint8_t mailAlertLevel;
    uint8_t logAlertLevel;
    uint8_t firewallLog;
    uint8_t preludeOutput;
    uint8_t preludeLogLevel;
    char* preludeProfile;
    int16_t mailNotification;
    int32_t activeResponse;
    int32_t memorySize;
    char** fileCheckIgnore;       // null-terminated lists
    char** whiteListAddresses;
    char** whiteListHosts;
    char** includes;              // rule files
};

extern EngineGlobalConfig g_EngineConfig;

// A reader of one section: the section's child elements and the target given
// to ReadConfig. 0 or -1.
using ConfigSectionReader = int (*)(EngineXmlElement** children, void* target);

// The checks of a section's child element (a name and content): false after
// reporting 1231 or 1234.
bool CheckSectionChild(const EngineXmlElement* element);
// Report 1230 (an element the section does not know) or 1235 (a bad value):
// always -1.
int ReportInvalidElement(const char* name);
int ReportInvalidValue(const EngineXmlElement* element);

// Reads the sections that the flags choose into the target (the global
// configuration, or the collector's configuration for "localfile"): 0 or -1,
// the reason reported through EngineError.
int ReadConfig(int flags, const char* path, void* target);
// The same over a document already parsed from the named file.
int ReadConfigDocument(int flags, const char* path, const EngineXmlDocument* document, void* target);

// The defaults, then the global, filecheck, rules and alerts sections.
int ReadGlobalConfig(const char* path);
// The "alerts" section: the e-mail and log alert levels, digits only.
int ReadAlertLevels(EngineXmlElement** elements, void* target);
// Takes the firewall-log option into the global configuration.
void WhiteListInit();
// The global configuration back to its defaults.
void ResetGlobalConfig();

} // namespace ZorAgent
