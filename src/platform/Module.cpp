/*
 * Names the running executable through /proc/self/exe, and finds the loaded image that holds an
 * address through dladdr.
 */
#include "platform/Module.h"

#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace ZorPlatform {

std::string GetModuleFileName()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        // A result as long as the buffer may have been cut off, so the buffer is doubled and the
        // read is tried again.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

void* GetModuleHandleOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

std::string GetModuleFileNameOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return std::string();
    // The main program's image is named by the empty text.
    return *info.dli_fname ? std::string(info.dli_fname) : GetModuleFileName();
}

} // namespace ZorPlatform
