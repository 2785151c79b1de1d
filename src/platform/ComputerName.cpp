#include "platform/ComputerName.h"

#include <unistd.h>

namespace ZorPlatform {

std::string GetComputerName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return std::string();
    std::string name(host);
    return name.substr(0, name.find('.'));
}

} // namespace ZorPlatform
