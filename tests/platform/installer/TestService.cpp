// The service of the installer's tests, "hva_installer_test_service": runs
// from its start until the service stop (SIGTERM).
#include <csignal>

#include "platform/Services.h"

using namespace ZorPlatform;

int main()
{
    const char* const name = "hva_installer_test_service";
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    SERVICE_STATUS status;
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    if (SetServiceStatus(name, status) != ERROR_SUCCESS)
        return 1;
    int received = 0;
    sigwait(&stop, &received);
    status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(name, status);
    return 0;
}
