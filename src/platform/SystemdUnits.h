// systemd's service unit files, read as systemctl reads them without asking
// the manager: the unit search path, each unit's enablement, and the settings
// of its file and drop-ins that the service queries map.
//
// Search path, first found wins (under a root, "/" for this system):
//   /etc/systemd/system.control   /run/systemd/system.control
//   /run/systemd/transient        /run/systemd/generator.early
//   /etc/systemd/system           /etc/systemd/system.attached
//   /run/systemd/system           /run/systemd/system.attached
//   /run/systemd/generator        /usr/local/lib/systemd/system
//   /usr/lib/systemd/system       /lib/systemd/system
//   /run/systemd/generator.late
// Enablement, as systemctl list-unit-files names it:
//   masked    the file is empty or a link to /dev/null ("-runtime" under /run)
//   alias     a link to a unit of another name
//   generated, transient   the file lies in a generator or transient folder
//   enabled   a link in a .wants, .requires or .upholds folder of a
//             configuration folder (/etc/..., /run/... for "-runtime") under a
//             name its [Install] section makes (its own, its default instance,
//             an Alias=), or an Alias= link there
//   linked    the unit's file is a link of its own name in /etc/systemd/system
//             ("-runtime" in /run/systemd/system)
//   indirect  linked there under another name (an instance of a template),
//             or [Install] has only Also=
//   disabled  [Install] names WantedBy=, RequiredBy=, UpheldBy= or Alias=
//   static    none of these
// Drop-ins: every "*.conf" of the folders "<name>.d", "<template>.d", the
// dash prefixes ("a-.service.d" for "a-b.service") and "service.d" in every
// search folder, the first of each file name, applied in file-name order.
#pragma once

#include <string>
#include <vector>

namespace ZorPlatform {

// What the service queries read of a unit; later assignments win, and an
// empty assignment empties a list.
struct CServiceUnitSettings {
    // [Unit]
    std::string description;
    std::vector<std::string> requires;
    std::string startLimitIntervalSec;
    std::string failureAction;
    // [Service]
    std::vector<std::string> execStart;
    std::string user;
    std::string type;
    std::string restart;
    std::string restartSec;
    // [Install]
    std::vector<std::string> wantedBy;
    std::vector<std::string> requiredBy;
    std::vector<std::string> upheldBy;
    std::vector<std::string> aliases;
    std::vector<std::string> also;
    std::string defaultInstance;
};

// Applies one unit file's or drop-in's text to the settings: sections,
// "key=value" lines, comments (# ;) and lines continued by a trailing
// backslash.
void ParseUnitFile(const std::string& bytes, CServiceUnitSettings& settings);

// A time span of systemd ("90", "1min 30s", "100ms", "infinity") in
// milliseconds; a bare number counts seconds. False for anything else;
// "infinity" gives UINT64_MAX.
bool ParseTimeSpanMillis(const std::string& text, unsigned long long& milliseconds);

enum class EUnitFileState {
    Enabled,
    EnabledRuntime,
    Linked,
    LinkedRuntime,
    Alias,
    Masked,
    MaskedRuntime,
    Static,
    Disabled,
    Indirect,
    Generated,
    Transient,
    Bad,
};

// The state's name as systemctl list-unit-files writes it.
const char* UnitFileStateName(EUnitFileState state);

struct CServiceUnitFile {
    std::string name;
    // The file the unit's settings come from, links followed (under the root).
    std::string fragment;
    EUnitFileState state = EUnitFileState::Bad;
};

class CSystemdUnitFiles {
public:
    explicit CSystemdUnitFiles(std::string root = "/");

    // Every service unit file of the search path, sorted by name.
    std::vector<CServiceUnitFile> ListServiceUnitFiles() const;
    // The unit's file and drop-ins (none for a masked unit); false when its
    // file cannot be read.
    bool Load(const CServiceUnitFile& unit, CServiceUnitSettings& settings) const;

private:
    std::string Under(const std::string& path) const;
    std::string WithoutRoot(const std::string& path) const;
    std::string Resolve(const std::string& link, bool& isLink, bool& dangling) const;
    EUnitFileState EnabledState(const CServiceUnitFile& unit, const CServiceUnitSettings& install) const;

    std::string m_root;
};

} // namespace ZorPlatform
