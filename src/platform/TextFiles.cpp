#include "platform/TextFiles.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace ZorPlatform {

int ReadTextFile(const std::string& path, std::string& text)
{
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return errno ? errno : ENOENT;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return errno ? errno : EIO;
    text = content.str();
    return 0;
}

std::string ReadFirstLine(const std::string& path)
{
    std::string text;
    if (ReadTextFile(path, text) != 0)
        return std::string();
    return text.substr(0, text.find('\n'));
}

} // namespace ZorPlatform
