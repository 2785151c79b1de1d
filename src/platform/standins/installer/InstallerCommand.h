// The installer's command line, as the agent's update gives it:
//   msiexec /I <package> /q /l*v! <log> ALLUSERS=1 REBOOT=ReallySuppress TARGETDIR=<folder>
// Options are read without regard to case; properties are NAME=value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ZorPlatform {

struct CInstallerCommand {
    std::string package;
    std::string logPath;
    // Verbose logging, each line flushed ("/l*v!").
    bool verboseLog = false;
    bool quiet = false;
    std::vector<std::pair<std::string, std::string>> properties;

    // The value of a property; empty when it is not given.
    std::string Property(const std::string& name) const;
};

// False for an unknown option, an option without its value, or a command
// without a package or a target folder.
bool ParseInstallerCommand(const std::vector<std::string>& arguments, CInstallerCommand& command);

} // namespace ZorPlatform
