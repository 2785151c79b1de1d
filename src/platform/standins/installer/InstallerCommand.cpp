/*
 * Turns the installer's argument list into a CInstallerCommand. Arguments are read left to right:
 * "/i" and "/l*v!" or "/l*v" each take the next argument as their value, "/q" and "/qn" stand
 * alone, and anything else must be NAME=value. The first argument that fits none of these ends the
 * parse with false. Property keeps every pair in command-line order and answers lookups from it.
 */
#include "platform/standins/installer/InstallerCommand.h"

#include <strings.h>

namespace ZorPlatform {

namespace {

bool IsOption(const std::string& argument, const char* option)
{
    return strcasecmp(argument.c_str(), option) == 0;
}

// A property name: upper-case letters, digits and underscores, as the
// installer's public properties are named.
bool IsPropertyName(const std::string& name)
{
    // An empty name is rejected, so "=x" is not taken as a property.
    if (name.empty())
        return false;
    for (char c : name) {
        // Only upper case is accepted, so "targetdir=/opt" is rejected as an unknown argument.
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

std::string CInstallerCommand::Property(const std::string& name) const
{
    // With a name given twice, the first pair wins.
    for (const auto& [key, value] : properties) {
        if (key == name)
            return value;
    }
    return std::string();
}

bool ParseInstallerCommand(const std::vector<std::string>& arguments, CInstallerCommand& command)
{
    // The result is reset first, so a failed parse never leaves values from an earlier command.
    command = CInstallerCommand();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option in last place has no value to take; it then falls through to the property
        // check and, having no "=", fails.
        const bool hasValue = i + 1 < arguments.size();
        if (IsOption(argument, "/i") && hasValue) {
            command.package = arguments[++i];
        } else if ((IsOption(argument, "/l*v!") || IsOption(argument, "/l*v")) && hasValue) {
            command.verboseLog = true;
            command.logPath = arguments[++i];
        } else if (IsOption(argument, "/q") || IsOption(argument, "/qn")) {
            command.quiet = true;
        } else if (const size_t equals = argument.find('=');
                   equals != std::string::npos && IsPropertyName(argument.substr(0, equals))) {
            command.properties.emplace_back(argument.substr(0, equals), argument.substr(equals + 1));
        } else {
            return false;
        }
    }
    // An empty TARGETDIR counts as missing.
    return !command.package.empty() && !command.Property("TARGETDIR").empty();
}

} // namespace ZorPlatform
