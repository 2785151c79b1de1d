#include "platform/Environment.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace ZorPlatform {

std::string PlatformRoot()
{
    const char* root = std::getenv("HVA_PLATFORM_ROOT");
    return (root && *root) ? std::string(root) : std::string("/var/lib/hva/platform");
}

std::string PlatformPath(const std::string& relative)
{
    std::string root = PlatformRoot();
    if (!root.empty() && root.back() != '/')
        root += '/';
    return root + relative;
}

bool MakePrivateDirectory(const std::string& path)
{
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool MakePrivateDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!MakePrivateDirectory(path.substr(0, slash)))
            return false;
    }
    return MakePrivateDirectory(path);
}

} // namespace ZorPlatform
