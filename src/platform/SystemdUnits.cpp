/*
 * Reads systemd service units beneath an optional root folder. ListServiceUnitFiles finds every
 * service name across the search path, follows its links to a fragment file, and works out its
 * state from masking, links and the [Install] section. Load then takes one listed unit and parses
 * its fragment, followed by its drop-in .conf files, into CServiceUnitSettings. Every absolute
 * systemd path goes through Under to prefix the root. WithoutRoot strips the root again before
 * comparing against fixed paths such as /dev/null. ParseUnitFile and ParseTimeSpanMillis work on
 * text alone.
 */
#include "platform/SystemdUnits.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Folders are searched in this order, and the first folder holding a name wins, both for unit
// files and for drop-in files of the same name.
const char* const SEARCH_PATH[] = {
    "/etc/systemd/system.control", "/run/systemd/system.control", "/run/systemd/transient",
    "/run/systemd/generator.early", "/etc/systemd/system",          "/etc/systemd/system.attached",
    "/run/systemd/system",         "/run/systemd/system.attached",  "/run/systemd/generator",
    "/usr/local/lib/systemd/system", "/usr/lib/systemd/system",     "/lib/systemd/system",
    "/run/systemd/generator.late",
};

// The folders whose links enable units, in search order.
const char* const CONFIG_PATH[] = {
    "/etc/systemd/system.control", "/run/systemd/system.control", "/etc/systemd/system",
    "/etc/systemd/system.attached", "/run/systemd/system",         "/run/systemd/system.attached",
};

const char PERSISTENT_CONFIG[] = "/etc/systemd/system";
const char RUNTIME_CONFIG[] = "/run/systemd/system";
const char SERVICE_SUFFIX[] = ".service";
// Bounds how many links Resolve follows, so a loop of links ends instead of spinning.
constexpr int MAX_LINK_HOPS = 32;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// rfind gives npos for a path without '/', and npos + 1 wraps to 0, so the whole path is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    // " \tfoo \r" gives "foo"; the length runs from the first to the last kept character
    // inclusive.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// An empty value empties the list; any other adds its words.
void AssignWords(std::vector<std::string>& list, const std::string& value)
{
    // "Requires=" resets the list built so far, so a later drop-in can replace what the fragment
    // listed, while "Requires=a b" appends a and b.
    if (value.empty()) {
        list.clear();
        return;
    }
    for (const std::string& word : Words(value))
        list.push_back(word);
}

bool IsServiceUnitName(const std::string& name)
{
    // sizeof SERVICE_SUFFIX counts the terminating NUL, so subtracting 1 gives 8. A bare
    // ".service" with no name is rejected, as are names over 255 characters.
    if (!EndsWith(name, SERVICE_SUFFIX) || name.size() == sizeof SERVICE_SUFFIX - 1 || name.size() > 255)
        return false;
    // Any character outside letters, digits and ":-_.\@" rejects the name, so both templates and
    // instances pass.
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_.\\@") ==
           std::string::npos;
}

// "foo@.service" of "foo@bar.service"; empty for a name that is no instance.
std::string TemplateOf(const std::string& name)
{
    const size_t at = name.find('@');
    const size_t dot = name.rfind('.');
    if (at == std::string::npos || dot == std::string::npos || dot <= at + 1)
        return std::string();
    return name.substr(0, at + 1) + name.substr(dot);
}

bool IsTemplate(const std::string& name)
{
    const size_t at = name.find('@');
    // True only when '@' sits directly before the last dot, as in "foo@.service" (at 3, dot 4).
    return at != std::string::npos && at + 1 == name.rfind('.');
}

bool IsRuntime(const std::string& folder) { return StartsWith(folder, "/run/"); }

// The entries of a folder with their types; none when it cannot be read.
std::vector<std::pair<std::string, unsigned char>> ListFolder(const std::string& folder)
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return entries;
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        // When d_type is unknown, lstat classifies the entry without following links. If lstat
        // fails, the type stays DT_UNKNOWN, and the callers skip the entry because they look only
        // for links, regular files and folders.
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (lstat((folder + "/" + name).c_str(), &status) == 0)
                type = S_ISLNK(status.st_mode) ? DT_LNK : S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
        }
        entries.emplace_back(name, type);
    }
    closedir(directory);
    // readdir returns entries in no set order, so sorting by name makes listing and link searches
    // repeatable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool ReadLink(const std::string& path, std::string& target)
{
    char buffer[PATH_MAX];
    // readlink fails on anything that is not a link, which is how Resolve notices that the chain
    // has ended. The target is not NUL-terminated, so only length bytes are kept.
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0)
        return false;
    target.assign(buffer, static_cast<size_t>(length));
    return true;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    const int descriptor = OpenRegularFile(path);
    if (descriptor < 0)
        return false;
    // Passes a limit of 1u << 20 bytes to ReadToEnd; the descriptor is closed whatever the read
    // returns.
    const bool read = ReadToEnd(descriptor, bytes, 1u << 20);
    close(descriptor);
    return read;
}

// A name that the unit's [Install] section would give a link.
bool IsInstallName(const std::string& unit, const CServiceUnitSettings& install, const std::string& name)
{
    if (name == unit)
        return true;
    if (IsTemplate(unit) && !install.defaultInstance.empty() &&
        name == unit.substr(0, unit.find('@') + 1) + install.defaultInstance + SERVICE_SUFFIX)
        return true;
    return std::find(install.aliases.begin(), install.aliases.end(), name) != install.aliases.end();
}

// Carries the current section from line to line. settings is written in place, so files parsed
// later into the same settings override single values and extend lists.
struct CUnitParser {
    CServiceUnitSettings& settings;
    std::string section;

    // Keys match by exact, case-sensitive name and only within their own section; unknown keys,
    // and keys in other sections, are dropped.
    void Assign(const std::string& key, const std::string& value)
    {
        if (section == "Unit") {
            if (key == "Description")
                settings.description = value;
            else if (key == "Requires")
                AssignWords(settings.requires, value);
            else if (key == "StartLimitIntervalSec")
                settings.startLimitIntervalSec = value;
            else if (key == "FailureAction")
                settings.failureAction = value;
        } else if (section == "Service") {
            if (key == "ExecStart") {
                // An empty ExecStart= clears the commands gathered so far; otherwise each line
                // adds one command.
                if (value.empty())
                    settings.execStart.clear();
                else
                    settings.execStart.push_back(value);
            } else if (key == "User") {
                settings.user = value;
            } else if (key == "Type") {
                settings.type = value;
            } else if (key == "Restart") {
                settings.restart = value;
            } else if (key == "RestartSec") {
                settings.restartSec = value;
            }
        } else if (section == "Install") {
            if (key == "WantedBy")
                AssignWords(settings.wantedBy, value);
            else if (key == "RequiredBy")
                AssignWords(settings.requiredBy, value);
            else if (key == "UpheldBy")
                AssignWords(settings.upheldBy, value);
            else if (key == "Alias")
                AssignWords(settings.aliases, value);
            else if (key == "Also")
                AssignWords(settings.also, value);
            else if (key == "DefaultInstance")
                settings.defaultInstance = value;
        }
    }

    void Line(const std::string& text)
    {
        const std::string line = Trim(text);
        // After trimming, lines starting with '#' or ';' are comments, and blank lines are
        // skipped.
        if (line.empty() || line[0] == '#' || line[0] == ';')
            return;
        if (line[0] == '[') {
            // "[Service]" gives "Service". A header without a closing ']' gives an empty section,
            // so the keys under it match nothing until the next header.
            section = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string();
            return;
        }
        // Splits at the first '=', so a value may itself contain '='; a line with no '=' is
        // ignored.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            Assign(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
    }
};

struct CTimeUnit {
    const char* name;
    double millis;
};

// Unit names compare exactly and case-sensitively, so "M" is months and "m" is minutes; the names
// are distinct, so table order does not change a lookup.
const CTimeUnit TIME_UNITS[] = {
    {"usec", 0.001},     {"us", 0.001},            {"msec", 1},        {"ms", 1},
    {"seconds", 1000},   {"second", 1000},   {"sec", 1000},       {"s", 1000},        {"minutes", 60000},
    {"minute", 60000},   {"min", 60000},     {"months", 2629800000.0}, {"month", 2629800000.0},
    {"M", 2629800000.0}, {"m", 60000},       {"hours", 3600000},  {"hour", 3600000},  {"hr", 3600000},
    {"h", 3600000},      {"days", 86400000}, {"day", 86400000},   {"d", 86400000},    {"weeks", 604800000},
    {"week", 604800000}, {"w", 604800000},   {"years", 31557600000.0}, {"year", 31557600000.0},
    {"y", 31557600000.0},
};

} // namespace

void ParseUnitFile(const std::string& bytes, CServiceUnitSettings& settings)
{
    // The parser starts with no section, so keys before the first header are ignored.
    CUnitParser parser{settings, std::string()};
    std::istringstream lines(bytes);
    std::string logical;
    bool continued = false;
    for (std::string line; std::getline(lines, line);) {
        if (continued) {
            const std::string trimmed = Trim(line);
            // Comments inside a continued line are left out of it.
            if (!trimmed.empty() && (trimmed[0] == '#' || trimmed[0] == ';'))
                continue;
        }
        // The carriage return comes off before the backslash test, so files with CRLF line ends
        // continue lines too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.back() == '\\') {
            // The backslash is replaced by a space: "ExecStart=/bin/a\" followed by "-x" gives
            // "ExecStart=/bin/a -x".
            logical += line.substr(0, line.size() - 1) + " ";
            continued = true;
            continue;
        }
        parser.Line(logical + line);
        logical.clear();
        continued = false;
    }
    // A file that ends in a continued line still has its gathered text parsed.
    if (!logical.empty())
        parser.Line(logical);
}

bool ParseTimeSpanMillis(const std::string& text, unsigned long long& milliseconds)
{
    const std::string span = Trim(text);
    // "infinity" maps to the largest 64-bit value, with no number parsing.
    if (span == "infinity") {
        milliseconds = UINT64_MAX;
        return true;
    }
    double total = 0;
    size_t at = 0;
    bool any = false;
    while (at < span.size()) {
        at = span.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        // A token must start with a digit or '.', so a sign or a letter in first place fails the
        // whole span.
        const size_t numberEnd = span.find_first_not_of("0123456789.", at);
        if (numberEnd == at)
            return false;
        char* end = nullptr;
        const std::string number = span.substr(at, numberEnd - at);
        const double value = std::strtod(number.c_str(), &end);
        // strtod must consume all of the number text, so "1.2.3" fails.
        if (end != number.c_str() + number.size())
            return false;
        at = span.find_first_not_of(' ', numberEnd);
        // The unit runs until the next digit, dot or space, so units may run straight into the
        // next number: "2h30m" gives 2 × 3600000 + 30 × 60000 = 9000000.
        const size_t unitEnd = at == std::string::npos ? std::string::npos : span.find_first_of("0123456789. ", at);
        const std::string unit = at == std::string::npos ? std::string() : span.substr(at, unitEnd - at);
        // A number without a unit counts as seconds, so "90" gives 90000.
        double scale = 1000;
        if (!unit.empty()) {
            const CTimeUnit* found = nullptr;
            for (const CTimeUnit& candidate : TIME_UNITS) {
                if (unit == candidate.name)
                    found = &candidate;
            }
            if (!found)
                return false;
            scale = found->millis;
        }
        total += value * scale;
        any = true;
        at = unitEnd;
    }
    // An empty or all-space span fails, as does a total of 1.8e19 ms or more.
    if (!any || total >= 1.8e19)
        return false;
    // Rounds to the nearest millisecond: "500us" is 0.5 ms, and llround rounds halves away from
    // zero to give 1.
    milliseconds = static_cast<unsigned long long>(std::llround(total));
    return true;
}

const char* UnitFileStateName(EUnitFileState state)
{
    switch (state) {
    case EUnitFileState::Enabled: return "enabled";
    case EUnitFileState::EnabledRuntime: return "enabled-runtime";
    case EUnitFileState::Linked: return "linked";
    case EUnitFileState::LinkedRuntime: return "linked-runtime";
    case EUnitFileState::Alias: return "alias";
    case EUnitFileState::Masked: return "masked";
    case EUnitFileState::MaskedRuntime: return "masked-runtime";
    case EUnitFileState::Static: return "static";
    case EUnitFileState::Disabled: return "disabled";
    case EUnitFileState::Indirect: return "indirect";
    case EUnitFileState::Generated: return "generated";
    case EUnitFileState::Transient: return "transient";
    case EUnitFileState::Bad: return "bad";
    }
    // Reached only for a value outside the enumerators.
    return "bad";
}

CSystemdUnitFiles::CSystemdUnitFiles(std::string root) : m_root(std::move(root))
{
    // "/tmp/root//" becomes "/tmp/root", and "/" becomes empty. Under("/etc/x") then gives
    // "/tmp/root/etc/x", or "/etc/x" unchanged when there is no root.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    if (m_root == "/")
        m_root.clear();
}

std::string CSystemdUnitFiles::Under(const std::string& path) const { return m_root + path; }

std::string CSystemdUnitFiles::WithoutRoot(const std::string& path) const
{
    // With an empty root every path starts with it, so every path comes back whole.
    return StartsWith(path, m_root) ? path.substr(m_root.size()) : path;
}

// Follows the links from a path under the root; the last path reached.
std::string CSystemdUnitFiles::Resolve(const std::string& path, bool& isLink, bool& dangling) const
{
    std::string current = path;
    isLink = false;
    dangling = false;
    std::string target;
    // The loop ends at the first path that is no link, or after MAX_LINK_HOPS hops; isLink records
    // that at least one hop was taken.
    for (int hop = 0; hop < MAX_LINK_HOPS && ReadLink(current, target); ++hop) {
        isLink = true;
        // Absolute targets are re-rooted under m_root. Relative targets are joined to the link's
        // own folder, so "../x.service" from "/r/etc/systemd/system/a.service" becomes
        // "/r/etc/systemd/system/../x.service".
        current = target[0] == '/' ? Under(target) : current.substr(0, current.rfind('/') + 1) + target;
    }
    struct stat status;
    // A mask link's /dev/null target counts as reached even when the root has no such file; any
    // other final path that stat cannot reach is dangling.
    if (WithoutRoot(current) != "/dev/null" && stat(current.c_str(), &status) != 0)
        dangling = true;
    return current;
}

std::vector<CServiceUnitFile> CSystemdUnitFiles::ListServiceUnitFiles() const
{
    // emplace does nothing for a name already present, so the first folder in SEARCH_PATH wins;
    // the map also sorts the result by name.
    std::map<std::string, std::string> firstFound;  // name -> the folder it was found in
    for (const char* folder : SEARCH_PATH) {
        for (const auto& entry : ListFolder(Under(folder))) {
            // Only regular files and links with a valid service name count, templates included.
            if ((entry.second == DT_REG || entry.second == DT_LNK) && IsServiceUnitName(entry.first))
                firstFound.emplace(entry.first, folder);
        }
    }
    std::vector<CServiceUnitFile> units;
    for (const auto& found : firstFound) {
        CServiceUnitFile unit;
        unit.name = found.first;
        bool isLink = false, dangling = false;
        unit.fragment = Resolve(Under(found.second + "/" + found.first), isLink, dangling);
        const std::string fragmentPath = WithoutRoot(unit.fragment);
        struct stat status;
        // An empty regular fragment masks the unit just as a link to /dev/null does.
        const bool empty = stat(unit.fragment.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
        // The tests run in this order, so masking outranks a dangling link, which outranks an
        // alias. A mask found in a /run folder is masked-runtime. A link whose final file has
        // another name makes this name an alias. Only a plain fragment outside the generator and
        // transient folders has its [Install] section read.
        if (fragmentPath == "/dev/null" || empty)
            unit.state = IsRuntime(found.second) ? EUnitFileState::MaskedRuntime : EUnitFileState::Masked;
        else if (dangling)
            unit.state = EUnitFileState::Bad;
        else if (isLink && BaseName(fragmentPath) != unit.name)
            unit.state = EUnitFileState::Alias;
        else if (StartsWith(fragmentPath, "/run/systemd/generator"))
            unit.state = EUnitFileState::Generated;
        else if (StartsWith(fragmentPath, "/run/systemd/transient/"))
            unit.state = EUnitFileState::Transient;
        else {
            std::string bytes;
            CServiceUnitSettings install;
            // An unreadable fragment makes the unit bad.
            if (!ReadFile(unit.fragment, bytes)) {
                unit.state = EUnitFileState::Bad;
            } else {
                ParseUnitFile(bytes, install);
                unit.state = EnabledState(unit, install);
            }
        }
        units.push_back(unit);
    }
    return units;
}

EUnitFileState CSystemdUnitFiles::EnabledState(const CServiceUnitFile& unit,
                                               const CServiceUnitSettings& install) const
{
    // Stripped of the root so it can be compared with the CONFIG_PATH folder names.
    const std::string fragment = WithoutRoot(unit.fragment);
    // Links that name the unit; with matchName only under a name that its
    // [Install] section makes.
    auto findLinks = [&](const std::string& folder, bool matchName, bool ignoreSameName, bool& sameNameLink) {
        const std::string path = Under(folder);
        const auto entries = ListFolder(path);
        for (const auto& entry : entries) {
            if (entry.second != DT_DIR || !(EndsWith(entry.first, ".wants") || EndsWith(entry.first, ".requires") ||
                                            EndsWith(entry.first, ".upholds")))
                continue;
            for (const auto& link : ListFolder(path + "/" + entry.first)) {
                if (link.second != DT_LNK)
                    continue;
                if (link.first != unit.name && TemplateOf(link.first) != unit.name)
                    continue;
                if (!matchName || IsInstallName(unit.name, install, link.first))
                    return true;
            }
        }
        // The second pass covers links directly in the folder that are named as the unit or point
        // at a file with its name.
        for (const auto& entry : entries) {
            std::string target;
            if (entry.second != DT_LNK || !ReadLink(path + "/" + entry.first, target))
                continue;
            const bool foundDestination = BaseName(target) == unit.name;
            const bool foundPath = !ignoreSameName && entry.first == unit.name;
            // A link named as the unit that also points at a file of that name links the file in
            // rather than enabling it. It is reported through sameNameLink, and the search goes
            // on.
            if (foundPath && foundDestination)
                sameNameLink = true;
            else if ((foundPath || foundDestination) && (!matchName || IsInstallName(unit.name, install, entry.first)))
                return true;
        }
        return false;
    };
    // Walks CONFIG_PATH in order and sets state from the links found there; returns false when
    // nothing matched.
    auto inScope = [&](bool matchName, EUnitFileState& state) {
        bool enabledInRuntime = false, enabledAtAll = false, sameNameConfig = false, sameNameRuntime = false;
        bool ignoreSameName = false;
        for (const char* folder : CONFIG_PATH) {
            bool sameNameLink = false;
            if (findLinks(folder, matchName, ignoreSameName, sameNameLink)) {
                // A match in /etc/systemd/system settles the state as enabled at once, before any
                // later folder is looked at.
                if (std::string(folder) == PERSISTENT_CONFIG) {
                    state = EUnitFileState::Enabled;
                    return true;
                }
                (IsRuntime(folder) ? enabledInRuntime : enabledAtAll) = true;
            } else if (sameNameLink) {
                if (std::string(folder) == PERSISTENT_CONFIG)
                    sameNameConfig = true;
                else if (std::string(folder) == RUNTIME_CONFIG)
                    sameNameRuntime = true;
            }
            // Once the folder holding the fragment has been passed, same-name links in later
            // folders are no longer treated as linking the unit in.
            if (StartsWith(fragment, std::string(folder) + "/"))
                ignoreSameName = true;
        }
        // Runtime enablement outranks a same-name link in /etc, which outranks one in /run, which
        // outranks enablement from the other persistent folders.
        if (enabledInRuntime)
            state = EUnitFileState::EnabledRuntime;
        else if (sameNameConfig)
            state = EUnitFileState::Linked;
        else if (sameNameRuntime)
            state = EUnitFileState::LinkedRuntime;
        else if (enabledAtAll)
            state = EUnitFileState::Enabled;
        else
            return false;
        return true;
    };
    EUnitFileState state = EUnitFileState::Static;
    // The first walk accepts only links under names that the [Install] section gives; if none
    // match, the second walk accepts any link to the unit and makes it indirect.
    if (inScope(true, state))
        return state;
    if (inScope(false, state))
        return EUnitFileState::Indirect;
    // Without any links, a unit whose [Install] section names targets or aliases is disabled. A
    // unit with only Also is indirect, and one with none of these is static.
    if (!install.wantedBy.empty() || !install.requiredBy.empty() || !install.upheldBy.empty() ||
        !install.aliases.empty())
        return EUnitFileState::Disabled;
    return install.also.empty() ? EUnitFileState::Static : EUnitFileState::Indirect;
}

bool CSystemdUnitFiles::Load(const CServiceUnitFile& unit, CServiceUnitSettings& settings) const
{
    // Settings are reset first, so nothing from an earlier load survives; a masked unit returns
    // true with them empty.
    settings = CServiceUnitSettings();
    // A masked unit has no settings.
    if (unit.state == EUnitFileState::Masked || unit.state == EUnitFileState::MaskedRuntime)
        return true;
    std::string bytes;
    // Only an unreadable fragment fails the load; unreadable drop-ins are skipped.
    if (!ReadFile(unit.fragment, bytes))
        return false;
    ParseUnitFile(bytes, settings);
    // Drop-in folders come in this order: the unit's own, its template's, one per dash prefix, and
    // finally "service.d".
    std::vector<std::string> dropInFolders = {unit.name + ".d"};
    if (!TemplateOf(unit.name).empty())
        dropInFolders.push_back(TemplateOf(unit.name) + ".d");
    // Walks the dashes from the right, starting just before ".service" and stopping at a dash in
    // first place. "a-b-c.service" adds "a-b-.service.d", then "a-.service.d".
    for (size_t dash = unit.name.rfind('-', unit.name.size() - sizeof SERVICE_SUFFIX); dash != std::string::npos && dash > 0;
         dash = unit.name.rfind('-', dash - 1))
        dropInFolders.push_back(unit.name.substr(0, dash + 1) + SERVICE_SUFFIX + ".d");
    dropInFolders.push_back("service.d");
    // Keyed by file name, so a name met in an earlier search folder, or in an earlier drop-in
    // folder within the same search folder, hides later ones. The files are then applied in name
    // order across all folders.
    std::map<std::string, std::string> dropIns;  // file name -> path, sorted by name
    for (const char* folder : SEARCH_PATH) {
        for (const std::string& dropInFolder : dropInFolders) {
            const std::string path = Under(std::string(folder) + "/" + dropInFolder);
            for (const auto& entry : ListFolder(path)) {
                if (EndsWith(entry.first, ".conf"))
                    dropIns.emplace(entry.first, path + "/" + entry.first);
            }
        }
    }
    for (const auto& dropIn : dropIns) {
        std::string text;
        // Each drop-in is parsed into the same settings. Later file names replace single values
        // and add to lists, and an empty list value clears what came before.
        if (ReadFile(dropIn.second, text))
            ParseUnitFile(text, settings);
    }
    return true;
}

} // namespace ZorPlatform
