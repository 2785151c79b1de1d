// File version resources, as GetFileVersionInfo and VerQueryValue give them:
// the RT_VERSION resource of a PE image (32- or 64-bit), found through the
// image's resource directory by our own reader, so that Windows programs kept
// on the host answer as they do on Windows; and the version record of our own
// ELF modules, kept in their version section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ModuleResources.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

class CFileVersionInfo {
public:
    // The largest version resource read.
    static constexpr std::size_t MAX_RESOURCE = MAX_RESOURCE_SECTION;

    // GetFileVersionInfo on a regular file (a link is followed; nothing else is
    // opened). ERROR_SUCCESS; ERROR_BAD_EXE_FORMAT for a file that is no PE
    // image or ELF file; ERROR_RESOURCE_TYPE_NOT_FOUND or
    // ERROR_RESOURCE_DATA_NOT_FOUND for one without a readable version
    // resource; or the code of the failure to open it.
    DWORD Load(const std::string& path);
    // The same over any image (the entry point for fuzzing the reader).
    DWORD Load(const ImageReader& read);

    // VerQueryValue: the value of the block at the path ("\" the root block,
    // "\VarFileInfo\Translation", "\StringFileInfo\040904b0\FileVersion"),
    // block names compared without regard to case; false when there is none.
    bool QueryValue(const std::u16string& subBlock, std::string& value, bool& isText) const;
    // The root block's fixed information.
    bool QueryFixedInfo(VS_FIXEDFILEINFO& info) const;
    // "\VarFileInfo\Translation": each language in the low word and its code
    // page in the high word, in array order.
    bool QueryTranslations(std::vector<DWORD>& translations) const;
    // A text value up to its terminating zero.
    bool QueryString(const std::u16string& subBlock, std::u16string& text) const;

private:
    std::string m_Resource;
};

} // namespace ZorPlatform
