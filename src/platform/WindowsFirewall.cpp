/*
 * Keeps the firewall state as a tab-separated text file under the platform root's firewall folder
 * and converts it to and from CFirewallState. ChangeFirewallState is the read-change-write path:
 * it takes an exclusive lock on firewall/lock, reads the state (the default when there is no
 * file), calls the change and writes the result through a temporary file that replaces the old
 * one. A second file, firewall/fail, maps call names to HRESULTs; FirewallCallFailure looks them
 * up and SetFirewallCallFailure rewrites them.
 */
#include "platform/WindowsFirewall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LineEscapes.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// The order matches profileEnabled's slots and the order of the profile lines that
// FirewallStateText writes.
constexpr NET_FW_PROFILE_TYPE2 PROFILES[] = {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC};

std::string FirewallPath(const char* name)
{
    return PlatformPath(std::string("firewall/") + name);
}

// The leading tab is the separator; escaping keeps a tab or line break in the text from splitting
// its field or line.
std::string Field(const std::u16string& text)
{
    return "\t" + EscapeLineText(Utf16ToUtf8(text));
}

std::u16string Text(const std::string& field)
{
    return Utf8ToUtf16(field);
}

// An empty field or any trailing non-digit is rejected; value is written even when the parse
// fails.
bool Number(const std::string& field, LONG& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(field.c_str(), &end, 10);
    value = static_cast<LONG>(parsed);
    return !field.empty() && *end == '\0';
}

// Expects "rule", action, protocol, profiles, direction and enabled, then the three texts, nine
// fields in all; any nonzero enabled means on.
bool ParseRule(const std::vector<std::string>& fields, CFirewallState& state)
{
    CFirewallRule rule;
    LONG enabled = 0;
    if (fields.size() != 9 || !Number(fields[1], rule.action) || !Number(fields[2], rule.protocol) ||
        !Number(fields[3], rule.profiles) || !Number(fields[4], rule.direction) || !Number(fields[5], enabled))
        return false;
    rule.enabled = enabled != 0;
    rule.name = Text(fields[6]);
    rule.grouping = Text(fields[7]);
    rule.applicationName = Text(fields[8]);
    state.rules.push_back(rule);
    return true;
}

bool ParseApplication(const std::vector<std::string>& fields, CFirewallState& state)
{
    LONG enabled = 0;
    if (fields.size() != 4 || !Number(fields[1], enabled))
        return false;
    state.applications.push_back({Text(fields[2]), Text(fields[3]), enabled != 0});
    return true;
}

// A "current" line must carry 0 as its profile; a "profile" line only 1, 2 or 4, so
// NET_FW_PROFILE2_ALL or a combination of bits is refused.
bool ParseSwitch(const std::vector<std::string>& fields, CFirewallState& state)
{
    LONG profile = 0, enabled = 0;
    if (fields.size() != 3 || !Number(fields[1], profile) || !Number(fields[2], enabled))
        return false;
    if (fields[0] == "current") {
        state.currentProfileEnabled = enabled != 0;
        return profile == 0;
    }
    for (NET_FW_PROFILE_TYPE2 known : PROFILES)
        if (profile == known) {
            state.ProfileEnabled(known) = enabled != 0;
            return true;
        }
    return false;
}

} // namespace

bool& CFirewallState::ProfileEnabled(NET_FW_PROFILE_TYPE2 profile)
{
    // Any value other than domain or private, NET_FW_PROFILE2_ALL included, lands in the public
    // slot.
    return profileEnabled[profile == NET_FW_PROFILE2_DOMAIN ? 0 : profile == NET_FW_PROFILE2_PRIVATE ? 1 : 2];
}

std::string FirewallStateText(const CFirewallState& state)
{
    CFirewallState copy = state;
    std::string text;
    // Gives lines such as "profile\t2\t1\n", then the current line, then the rules and
    // applications in list order; the copy exists because ProfileEnabled is not const.
    for (NET_FW_PROFILE_TYPE2 profile : PROFILES)
        text += "profile\t" + std::to_string(profile) + "\t" + (copy.ProfileEnabled(profile) ? "1" : "0") + "\n";
    text += std::string("current\t0\t") + (state.currentProfileEnabled ? "1" : "0") + "\n";
    for (const CFirewallRule& rule : state.rules)
        text += "rule\t" + std::to_string(rule.action) + "\t" + std::to_string(rule.protocol) + "\t" +
                std::to_string(rule.profiles) + "\t" + std::to_string(rule.direction) + "\t" +
                (rule.enabled ? "1" : "0") + Field(rule.name) + Field(rule.grouping) + Field(rule.applicationName) +
                "\n";
    for (const CAuthorizedApplication& application : state.applications)
        text += std::string("app\t") + (application.enabled ? "1" : "0") + Field(application.name) +
                Field(application.imagePath) + "\n";
    return text;
}

bool ParseFirewallState(const std::string& text, CFirewallState& state)
{
    // The state is reset first, so a text that fails still leaves the items parsed before the bad
    // line.
    state = CFirewallState();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Fields are split before they are unescaped, so an escaped tab stays inside its field.
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        // An empty line splits into no fields and makes the whole text fail.
        if (fields.empty())
            return false;
        for (size_t i = 1; i < fields.size(); ++i)
            fields[i] = UnescapeLineText(fields[i]);
        const bool parsed = fields[0] == "rule"                           ? ParseRule(fields, state)
                            : fields[0] == "app"                          ? ParseApplication(fields, state)
                            : fields[0] == "profile" || fields[0] == "current" ? ParseSwitch(fields, state)
                                                                          : false;
        if (!parsed)
            return false;
    }
    return true;
}

HRESULT ReadFirewallState(CFirewallState& state)
{
    std::string text;
    const int error = ReadTextFile(FirewallPath("state"), text);
    if (error == ENOENT) {
        state = CFirewallState();
        return S_OK;
    }
    return error == 0 && ParseFirewallState(text, state) ? S_OK : E_FAIL;
}

HRESULT WriteFirewallState(const CFirewallState& state)
{
    const std::string path = FirewallPath("state");
    const std::string temporary = path + ".new";
    // The new text goes to "state.new" and replaces "state" only after it has been written, so a
    // failed write leaves the old file in place.
    if (MakeOwnerDirectories(FirewallPath("")) != 0 || WriteFileFlushed(temporary, FirewallStateText(state)) != 0 ||
        MoveFileReplaceWriteThrough(temporary, path) != 0)
        return E_FAIL;
    return S_OK;
}

HRESULT ChangeFirewallState(const std::function<HRESULT(CFirewallState&)>& change)
{
    // The folder must exist before the lock file can be created in it.
    if (MakeOwnerDirectories(FirewallPath("")) != 0)
        return E_FAIL;
    CLockedFile lock(FirewallPath("lock"), O_RDWR | O_CREAT, LOCK_EX);
    CFirewallState state;
    HRESULT result = lock.Fd() < 0 ? E_FAIL : ReadFirewallState(state);
    // A result >= 0 lets S_FALSE through. A failing read or change returns its own HRESULT and
    // nothing is written; otherwise the caller gets the change's success value unless the write
    // fails.
    if (result >= 0)
        result = change(state);
    if (result >= 0 && WriteFirewallState(state) < 0)
        result = E_FAIL;
    return result;
}

HRESULT FirewallCallFailure(const std::string& call)
{
    std::string text;
    if (ReadTextFile(FirewallPath("fail"), text) != 0)
        return S_OK;
    std::istringstream in(text);
    // The "=" after the name keeps "Add" from matching "AddX=…" and "put_FirewallEnabled" from
    // matching "put_FirewallEnabled:1=…"; the first matching line wins and its value is read as
    // hex, so "80004005" gives E_FAIL.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, call.size() + 1, call + "=") == 0)
            return static_cast<HRESULT>(std::strtoul(line.c_str() + call.size() + 1, nullptr, 16));
    return S_OK;
}

bool SetFirewallCallFailure(const std::string& call, HRESULT result)
{
    std::string text, kept;
    // The read's result is not checked; the file is rewritten from whatever lines were read, minus
    // those of this call.
    ReadTextFile(FirewallPath("fail"), text);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, call.size() + 1, call + "=") != 0)
            kept += line + "\n";
    if (result != S_OK) {
        char hex[16];
        // "%08x" pads to eight digits, so E_FAIL for the call "Add" is stored as "Add=80004005";
        // the 16-byte buffer holds the eight digits and the terminator.
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(result));
        kept += call + "=" + hex + "\n";
    }
    return MakeOwnerDirectories(FirewallPath("")) == 0 && WriteFileFlushed(FirewallPath("fail"), kept) == 0;
}

} // namespace ZorPlatform
