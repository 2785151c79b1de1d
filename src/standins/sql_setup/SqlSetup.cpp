// The antivirus server's database setup program ("sql.exe"): installs or
// removes a database instance, which here is only the instance's service
// record ("MSSQL$<instance>") of the platform's service manager. It takes
// both command-line forms (the older "/qn INSTANCENAME=... ADDLOCAL=..." or
// "REMOVE=..." and the newer "/Q /INSTANCENAME=... /ACTION=Install" or
// "/ACTION=Uninstall"), and writes each run's arguments as one line of
// $HVA_PLATFORM_ROOT/standins/sql_setup/runs (tab-separated), an
// administrator password ("SAPWD=" or "/SAPWD=") as the SHA-256 of its UTF-8
// bytes in hexadecimal. Knobs, lines of .../sql_setup/knobs:
//   exit=<code>  the 32-bit exit code (decimal or 0x hexadecimal); the
//                instance is installed or removed only with 0
//   hang=1       never ends (after recording the run)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/ServiceRecord.h"
#include "platform/Services.h"
#include "platform/TextFiles.h"

using namespace ZorPlatform;

namespace {

const char* const PASSWORD_OPTIONS[] = {"/SAPWD=", "SAPWD="};
const char* const INSTANCE_OPTIONS[] = {"/INSTANCENAME=", "INSTANCENAME="};
const char* const INSTALL_OPTIONS[] = {"/ACTION=Install", "ADDLOCAL=SQL_Engine"};
const char* const REMOVE_OPTIONS[] = {"/ACTION=Uninstall", "REMOVE=SQL_Engine"};
// Not a form this program knows.
constexpr DWORD ERROR_BAD_COMMAND_LINE = 87;

std::string StateFile(const char* name)
{
    return PlatformPath(std::string("standins/sql_setup/") + name);
}

CRecordLines ReadKnobs()
{
    std::string text;
    return ReadTextFile(StateFile("knobs"), text) == 0 ? ParseRecordLines(text) : CRecordLines();
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The argument as recorded: a password as its digest.
std::string Recorded(const std::string& argument)
{
    for (const char* option : PASSWORD_OPTIONS) {
        if (StartsWith(argument, option))
            return option + Sha256Hex(argument.substr(std::char_traits<char>::length(option)));
    }
    return argument;
}

void RecordRun(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : "\t") + Recorded(argument);
    ::mkdir(PlatformPath("standins").c_str(), 0755);
    ::mkdir(PlatformPath("standins/sql_setup").c_str(), 0755);
    if (FILE* runs = std::fopen(StateFile("runs").c_str(), "a")) {
        std::fprintf(runs, "%s\n", line.c_str());
        std::fclose(runs);
    }
}

bool HasAny(const std::vector<std::string>& arguments, const char* const (&options)[2])
{
    for (const std::string& argument : arguments) {
        for (const char* option : options) {
            if (argument == option)
                return true;
        }
    }
    return false;
}

std::string InstanceName(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        for (const char* option : INSTANCE_OPTIONS) {
            if (StartsWith(argument, option))
                return argument.substr(std::char_traits<char>::length(option));
        }
    }
    return std::string();
}

DWORD InstallOrRemove(const std::vector<std::string>& arguments)
{
    const std::string instance = InstanceName(arguments);
    const bool install = HasAny(arguments, INSTALL_OPTIONS);
    const bool remove = HasAny(arguments, REMOVE_OPTIONS);
    if (instance.empty() || install == remove)
        return ERROR_BAD_COMMAND_LINE;
    const std::string service = "MSSQL$" + instance;
    if (install)
        return CreateService(service, SERVICE_AUTO_START);
    const DWORD removed = DeleteService(service);
    return removed == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : removed;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    RecordRun(arguments);
    const CRecordLines knobs = ReadKnobs();
    const auto hang = knobs.find("hang");
    if (hang != knobs.end() && hang->second == "1") {
        for (;;)
            ::pause();
    }
    const auto exit = knobs.find("exit");
    const DWORD code = exit != knobs.end() ? static_cast<DWORD>(std::strtoul(exit->second.c_str(), nullptr, 0)) : 0;
    ExitProcess(code != 0 ? code : InstallOrRemove(arguments));
}
