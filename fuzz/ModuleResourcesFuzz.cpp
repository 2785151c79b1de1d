// Module files as the version and resource calls read them: the input is the
// file, PE image or ELF module; what reads as a version record is queried, and
// what reads as a string table is searched.
#include <string>

#include "FuzzSupport.h"
#include "platform/ModuleResources.h"
#include "platform/VersionInfo.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ImageReader read = [&bytes](std::uint64_t offset, std::size_t length, std::string& out) {
        if (offset > bytes.size() || length > bytes.size() - offset)
            return false;
        out.assign(bytes, offset, length);
        return true;
    };
    CFileVersionInfo info;
    if (info.Load(read) == ERROR_SUCCESS) {
        VS_FIXEDFILEINFO fixed{};
        std::vector<DWORD> translations;
        std::u16string text;
        (void)info.QueryFixedInfo(fixed);
        (void)info.QueryTranslations(translations);
        (void)info.QueryString(u"\\StringFileInfo\\040904b0\\FileDescription", text);
    }
    std::string table;
    std::u16string text;
    if (ReadElfSection(read, STRING_TABLE_SECTION, table) == ERROR_SUCCESS)
        (void)FindTableString(table, 100, text);
    (void)FindTableString(bytes, 100, text);
    return 0;
}
