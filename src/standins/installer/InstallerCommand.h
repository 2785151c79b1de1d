// The installer's command line, as the agent's update gives it:
//   msiexec /I <package> /q /l*v! <log> ALLUSERS=1 REBOOT=ReallySuppress TARGETDIR=<folder>
// or as the installer calls give it (InstallerCalls.h), with the properties
// on standard input, so that no secret among them shows in the argument
// vector, and the result written to standard output:
//   msiexec /I <package> /q [/l*v! <log>] /pipe
//   msiexec /X <product code> /q [/l*! <log>] /pipe
// Options are read without regard to case; properties are NAME=value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ZorPlatform {

struct CInstallerCommand {
    std::string package;
    // The product that "/X" removes; no package then.
    std::string removeProduct;
    std::string logPath;
    // Verbose logging, each line flushed ("/l*v!").
    bool verboseLog = false;
    bool quiet = false;
    bool pipe = false;
    std::vector<std::pair<std::string, std::string>> properties;

    // The value of a property; empty when it is not given.
    std::string Property(const std::string& name) const;
};

// False for an unknown option, an option without its value, or a command
// without a package or a product to remove; an installation's target folder
// is checked once the properties are complete (HasTarget).
bool ParseInstallerCommand(const std::vector<std::string>& arguments, CInstallerCommand& command);
bool HasTarget(const CInstallerCommand& command);

// The properties that come through the pipe: "NAME=value" entries, each
// closed by a NUL; false for an entry that is no property or one not closed.
bool ParsePipedProperties(const std::string& bytes, CInstallerCommand& command);

} // namespace ZorPlatform
