// The loader of the console's localised text library ("CGIResUTF8.dll"): the
// console's CGI folder holds it under the Wrix, Kolt and Kestova consoles;
// under the Tressamo console the page names its folder. The library is never
// unloaded, so copies of a loader share its handle safely.
#pragma once

#include <cstdint>

#include "platform/DynamicLibraries.h"
#include "zelk/common/libCGIConsoleCommon/cgi_Export.h"

namespace brix {

// Thrown by pointer (new); the catcher deletes it.
class CGI_CONSOLE_EXPORT CResourceLoaderException {};

// The library's entry: the text of a resource id, UTF-8, in out (outSize
// bytes with the NUL); its length, or 0 when the id is unknown or out too small.
using GetResourceStringEntry = std::int32_t (*)(std::uint32_t id, char* out, std::int32_t outSize);

class CGI_CONSOLE_EXPORT CResourceLoader {
public:
    CResourceLoader() : CResourceLoader(nullptr, nullptr) {}
    // Loads resourceName (default "CGIResUTF8") with ".dll" from the console's
    // CGI folder, or, under the Tressamo console, from resourceFolder followed
    // directly by the name; only an absolute path loads. Throws a new
    // CResourceLoaderException when the library or its entry is missing.
    CResourceLoader(const char16_t* resourceFolder, const char16_t* resourceName);

    // Left to the pages.
    unsigned char reserved[64] = {};
    ZorPlatform::HMODULE module = nullptr;
    GetResourceStringEntry getResourceString = nullptr;
};

} // namespace brix
