/*
 * Turns the installer's argument vector into a CInstallerCommand, then adds the NUL-closed
 * properties read from the pipe. ParseInstallerCommand resets the command and reads options and
 * NAME=value entries. It then checks that exactly one of a package or a product to remove is
 * given. For a piped installation, the target check waits until ParsePipedProperties has added the
 * piped entries and calls HasTarget.
 */
#include "standins/installer/InstallerCommand.h"

#include <strings.h>

namespace ZorPlatform {

namespace {

bool IsOption(const std::string& argument, const char* option)
{
    // strcasecmp makes "/I" and "/i", or "/QN" and "/qn", the same option.
    return strcasecmp(argument.c_str(), option) == 0;
}

// A property name: upper-case letters, digits and underscores, as the
// installer's public properties are named.
bool IsPropertyName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

bool AddProperty(const std::string& entry, CInstallerCommand& command)
{
    const size_t equals = entry.find('=');
    // Splits at the first '=', so a value may itself hold '=': "A=b=c" gives A and "b=c". A
    // lower-case name such as "TargetDir=x" is refused.
    if (equals == std::string::npos || !IsPropertyName(entry.substr(0, equals)))
        return false;
    command.properties.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    return true;
}

} // namespace

std::string CInstallerCommand::Property(const std::string& name) const
{
    // When a name was given twice, the first entry wins here.
    for (const auto& [key, value] : properties) {
        if (key == name)
            return value;
    }
    return std::string();
}

bool ParseInstallerCommand(const std::vector<std::string>& arguments, CInstallerCommand& command)
{
    command = CInstallerCommand();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option that needs a value but comes last is not matched. It falls through to
        // AddProperty, which refuses it because "/i" holds no '='.
        const bool hasValue = i + 1 < arguments.size();
        if (IsOption(argument, "/i") && hasValue) {
            command.package = arguments[++i];
        } else if (IsOption(argument, "/x") && hasValue) {
            command.removeProduct = arguments[++i];
        } else if ((IsOption(argument, "/l*v!") || IsOption(argument, "/l*v")) && hasValue) {
            // A later "/l*" takes over the path but leaves verboseLog set.
            command.verboseLog = true;
            command.logPath = arguments[++i];
        } else if ((IsOption(argument, "/l*!") || IsOption(argument, "/l*")) && hasValue) {
            command.logPath = arguments[++i];
        } else if (IsOption(argument, "/q") || IsOption(argument, "/qn")) {
            command.quiet = true;
        } else if (IsOption(argument, "/pipe")) {
            command.pipe = true;
        } else if (!AddProperty(argument, command)) {
            return false;
        }
    }
    // Exactly one of package and removeProduct must be given. With /pipe, the target is checked
    // only after the piped properties are in.
    return command.package.empty() != command.removeProduct.empty() && (command.pipe || HasTarget(command));
}

bool HasTarget(const CInstallerCommand& command)
{
    return !command.removeProduct.empty() || !command.Property("TARGETDIR").empty();
}

bool ParsePipedProperties(const std::string& bytes, CInstallerCommand& command)
{
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\0', start);
        // Bytes after the last NUL, or an empty entry from two NULs in a row, fail the whole
        // input. No bytes at all add nothing, and then only HasTarget decides.
        if (end == std::string::npos || !AddProperty(bytes.substr(start, end - start), command))
            return false;
        start = end + 1;
    }
    return HasTarget(command);
}

} // namespace ZorPlatform
