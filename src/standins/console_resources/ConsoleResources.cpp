// The web console's resource library ("CGIResUTF8.dll"), as the console's CGI
// pages load it: its one entry gives, for any id, a text that names the id
// and the file the library was loaded from, so tests see which copy a page
// loaded.
#include <cstdint>
#include <cstring>
#include <string>

#include <dlfcn.h>

namespace {
// An object of the library, whose address tells the library's file.
const char LIBRARY_MARK = 0;
} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t cgi_GetResourceString(std::uint32_t id, char* out,
                                                                                     std::int32_t outSize)
{
    Dl_info info{};
    if (!out || dladdr(&LIBRARY_MARK, &info) == 0 || !info.dli_fname)
        return 0;
    const std::string text = "resource " + std::to_string(id) + " of " + info.dli_fname;
    if (outSize <= 0 || text.size() >= static_cast<size_t>(outSize))
        return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<std::int32_t>(text.size());
}
