#include "platform/MessageBox.h"

#include <cstdio>
#include <string>

#include "platform/WideText.h"

namespace ZorPlatform {

int MessageBoxW(void*, const char16_t* text, const char16_t* caption, UINT)
{
    const std::string line = Utf16ToUtf8(caption ? caption : u"Error") + ": " + Utf16ToUtf8(text ? text : u"") + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return IDOK;
}

} // namespace ZorPlatform
