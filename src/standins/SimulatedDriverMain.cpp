// zorimhva_sim: the stand-in of the kernel network filter driver. It serves
// the driver's control device and its log and SSL channels under the platform
// root (HVA_PLATFORM_ROOT), and the simulator port through which tests drive
// it, until SIGTERM or SIGINT. It prints "ready" once its devices exist.
//
//   zorimhva_sim [--version A.B.C.D | --installed]
//
// --installed: the driver is the image that the network configuration
// installed, present while it is loaded (SimulatedDriver.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/signalfd.h>

#include "standins/DeviceServer.h"
#include "standins/SimulatedDriver.h"

namespace {

constexpr const char* DEFAULT_VERSION = "1.0.0.0";

bool ParseArguments(int argc, char** argv, std::string& version, bool& installed)
{
    version = DEFAULT_VERSION;
    installed = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc)
            version = argv[++i];
        else if (std::strcmp(argv[i], "--installed") == 0)
            installed = true;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string version;
    bool installed = false;
    if (!ParseArguments(argc, argv, version, installed)) {
        std::fprintf(stderr, "usage: %s [--version A.B.C.D | --installed]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // A stop signal that the driver was started ignoring stays ignored: a
    // blocked signal is delivered even so, and the terminal's interrupt to a
    // script must reach the agent first, which still clears its rules here.
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        if (sigaction(stop, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&stops, stop);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("signalfd");
        return 1;
    }
    ZorPlatform::CSimulatedDriver driver(version);
    if (installed) {
        driver.FollowInstalledImage();
        // The driver's start: a loaded image loads its configuration now.
        driver.Present();
    }
    ZorPlatform::CDeviceServer server(driver);
    if (int error = server.Listen()) {
        std::fprintf(stderr, "zorimhva_sim: cannot serve the devices: %s\n", std::strerror(error));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    server.Run(signals);
    return 0;
}
