// A debugger output viewer: binds the debug-output socket of the platform
// root and prints each line that arrives, as it arrives, on standard output.
// It runs until it is ended.
#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/LocalSockets.h"

using namespace ZorPlatform;

int main()
{
    const std::string folder = DebugOutputFolder();
    const std::string path = DebugOutputSocketPath();
    sockaddr_un address{};
    if (MakeOwnerDirectories(folder) != 0 || !IsPrivateDirectory(folder) || !LocalSocketAddress(path, address)) {
        std::fprintf(stderr, "hva_debug_viewer: no private folder %s\n", folder.c_str());
        return 1;
    }
    const int viewer = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A viewer that ended before leaves its socket behind.
    ::unlink(path.c_str());
    if (viewer < 0 || ::bind(viewer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("hva_debug_viewer: bind");
        return 1;
    }
    std::string line(65536, '\0');
    for (;;) {
        const ssize_t received = ::recv(viewer, line.data(), line.size(), 0);
        if (received < 0)
            continue;
        std::fwrite(line.data(), 1, static_cast<size_t>(received), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}
