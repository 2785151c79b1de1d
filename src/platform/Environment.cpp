#include "platform/Environment.h"

#include <cstdlib>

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

} // namespace ZorPlatform
