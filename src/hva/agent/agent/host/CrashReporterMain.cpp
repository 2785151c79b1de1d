// hva_crashreport <pid> <dump file> <gcore> <event source>
//
// The half of the agent's crash filter that cannot run in a signal handler
// (host/CrashDumps.h): started by the crashing agent, which waits for it, it
// writes a core of the agent with gcore under the dump file's name and
// reports the crash to the event log as the agent's event 0xC00013EC (error,
// category 5 "Agent", the dump's path as its string). Exit status 0 when the
// dump was written and reported.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "platform/CrashDumps.h"
#include "platform/EventLog.h"

namespace {

constexpr ZorPlatform::DWORD CRASH_DUMP_EVENT = 0xC00013EC;
constexpr ZorPlatform::WORD AGENT_CATEGORY = 5;
// The longest message the crash filter formats.
constexpr int MESSAGE_LIMIT = 323;

// The dump file's full path: the agent may have named it relative to its
// current directory, which the reporter shares.
std::string FullPath(const char* file)
{
    char resolved[PATH_MAX];
    return realpath(file, resolved) ? std::string(resolved) : std::string(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <pid> <dump file> <gcore> <event source>\n", argv[0]);
        return 2;
    }
    // The core holds the agent's memory, its keys among it: nobody else may
    // read it at any moment.
    umask(077);
    const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
    if (pid <= 0)
        return 2;
    if (int error = ZorPlatform::WriteProcessCore(argv[3], pid, argv[2])) {
        std::fprintf(stderr, "%s: no crash dump written to %s: %s\n", argv[0], argv[2], std::strerror(error));
        return 1;
    }
    const std::string path = FullPath(argv[2]);
    std::fprintf(stderr, "%.*s", MESSAGE_LIMIT, ("Application crash dump written to " + path + "\n").c_str());
    const ZorPlatform::DWORD reported = ZorPlatform::ReportEvent(argv[4], ZorPlatform::EVENTLOG_ERROR_TYPE,
                                                                 AGENT_CATEGORY, CRASH_DUMP_EVENT, std::string(),
                                                                 {path}, std::string());
    return reported == ZorPlatform::ERROR_SUCCESS ? 0 : 1;
}
