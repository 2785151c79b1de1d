// A small service for the service manager's tests: the service of its own
// file's name. Started without arguments, as services are, it reads what to
// do from the file "<program>.mode" beside it:
//   run      reports start-pending, then running, until SIGTERM stops it;
//   pending  stays start-pending until SIGTERM;
//   exit     ends at once without a word, as a crashing service does.
#include <csignal>
#include <fstream>
#include <string>

#include "platform/Services.h"

using namespace ZorPlatform;

namespace {

void Report(const std::string& name, DWORD state)
{
    SERVICE_STATUS status;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP;
    SetServiceStatus(name, status);
}

} // namespace

int main(int, char** argv)
{
    const std::string program = argv[0];
    const std::string name = program.substr(program.rfind('/') + 1);
    std::string mode;
    std::ifstream(program + ".mode") >> mode;
    if (mode == "exit")
        return 3;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    Report(name, SERVICE_START_PENDING);
    if (mode != "pending")
        Report(name, SERVICE_RUNNING);
    int signal = 0;
    sigwait(&stop, &signal);
    Report(name, SERVICE_STOP_PENDING);
    Report(name, SERVICE_STOPPED);
    return 0;
}
