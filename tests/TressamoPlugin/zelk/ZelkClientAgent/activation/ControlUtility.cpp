// A control utility whose outcome the test chooses, installed as
// "hva_control.exe" in the agent's folder where the real one cannot show it
// (an activation that ends well or without a manager certificate, a run that
// does not end). Beside its own file it writes "utility-arguments" (its
// arguments, one a line) and "utility-stdout" (where its standard output
// leads and that file's mode in octal), and reads "utility-knobs", lines of:
//   print=<text>     the text on standard output, "error:<text>" on standard error
//   certificate=1    writes "hv_agent_hvm.crt" beside itself, as an activated agent has it
//   hang=1           starts a child that records its process id in "utility-child",
//                    then both wait until they are ended
//   exit=<status>    the exit status (default 0)
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string OwnFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    path[length] = '\0';
    const std::string file(path);
    return file.substr(0, file.rfind('/'));
}

[[noreturn]] void WaitForever()
{
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = OwnFolder();
    {
        std::ofstream arguments(folder + "/utility-arguments");
        for (int i = 1; i < argc; ++i)
            arguments << argv[i] << '\n';
    }
    {
        char target[PATH_MAX] = {};
        struct stat output {};
        const ssize_t length = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
        ::fstat(1, &output);
        std::ofstream(folder + "/utility-stdout")
            << std::string(target, length > 0 ? static_cast<size_t>(length) : 0) << ' ' << std::oct
            << (output.st_mode & 07777) << '\n';
    }
    int status = 0;
    bool hang = false;
    std::ifstream knobs(folder + "/utility-knobs");
    for (std::string line; std::getline(knobs, line);) {
        const std::string name = line.substr(0, line.find('='));
        const std::string value = line.substr(line.find('=') + 1);
        if (name == "print") {
            std::printf("%s\n", value.c_str());
            std::fprintf(stderr, "error:%s\n", value.c_str());
        } else if (name == "certificate") {
            std::ofstream(folder + "/hv_agent_hvm.crt") << "manager certificate\n";
        } else if (name == "hang") {
            hang = true;
        } else if (name == "exit") {
            status = std::atoi(value.c_str());
        }
    }
    std::fflush(nullptr);
    if (hang) {
        const pid_t child = ::fork();
        if (child == 0)
            WaitForever();
        std::ofstream(folder + "/utility-child") << child << '\n';
        WaitForever();
    }
    return status;
}
