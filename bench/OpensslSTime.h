// openssl s_time as the reference of the handshake rate: it makes new
// connections for a number of seconds and counts them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace HvaBench {

// Runs s_time -new against 127.0.0.1:port for the seconds, with the further
// arguments; the connections it made and the seconds it took, or -1.
inline long OpensslNewConnections(int port, int seconds, const std::vector<std::string>& arguments, double& elapsed)
{
    std::vector<std::string> command = {"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new",
                                        "-time", std::to_string(seconds)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    const int status = HvaTest::RunProgram(command, output);
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t at = output.find(" connections in ");
    if (status != 0 || at == std::string::npos)
        return -1;
    const size_t begin = output.rfind('\n', at);
    return std::stol(output.substr(begin == std::string::npos ? 0 : begin + 1));
}

} // namespace HvaBench
