// Writes the resource sections of a module at build time, which
// hva_module_resources then adds to the module's ELF file:
//   hva_resource_sections <directory> app|dll <file version> <product version>
//                         [value:<key>=<text> | string:<number>=<text>]...
// gives <directory>/version (the version record) and <directory>/strings (the
// string table). Versions are four dotted numbers; texts are UTF-8.
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "platform/ModuleResources.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

// Accepts decimal digits only, at most ten of them, which refuses empty and signed text; the
// converted value must not exceed max.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& number)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10)
        return false;
    number = std::stoul(text);
    return number <= max;
}

bool ParseVersion(const std::string& text, std::uint16_t (&version)[4])
{
    size_t start = 0;
    for (size_t part = 0; part < 4; ++part) {
        const size_t dot = part < 3 ? text.find('.', start) : text.size();
        unsigned long number = 0;
        if (dot == std::string::npos || !ParseNumber(text.substr(start, dot - start), 0xFFFF, number))
            return false;
        version[part] = static_cast<std::uint16_t>(number);
        start = dot + 1;
    }
    return true;
}

// A text the record's 16-bit lengths can hold, with its terminating zero.
bool ParseText(const std::string& text, std::u16string& wide)
{
    wide = Utf8ToUtf16(text);
    return wide.size() < 0xFFFF;
}

// Splits at the first ':' and the first '=', so "string:7=a:b" gives kind string, id 7 and text
// "a:b". Value names may be any non-empty text and repeated names are all kept, but a repeated
// string id fails through emplace.
bool ParseEntry(const std::string& argument, CVersionRecord& record, std::map<UINT, std::u16string>& strings)
{
    const size_t colon = argument.find(':');
    const size_t equals = argument.find('=');
    // An '=' before the first ':', as in "a=b:c", is refused.
    if (colon == std::string::npos || equals == std::string::npos || equals < colon)
        return false;
    const std::string kind = argument.substr(0, colon);
    const std::string name = argument.substr(colon + 1, equals - colon - 1);
    std::u16string text;
    if (!ParseText(argument.substr(equals + 1), text))
        return false;
    unsigned long id = 0;
    if (kind == "value" && !name.empty()) {
        record.values.emplace_back(Utf8ToUtf16(name), text);
        return true;
    }
    if (kind == "string" && ParseNumber(name, std::numeric_limits<UINT>::max(), id))
        return strings.emplace(static_cast<UINT>(id), text).second;
    return false;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    // Truncates any earlier file at the path.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    // The stream state after flushing reports both open and write failures.
    return static_cast<bool>(file.flush());
}

} // namespace

int main(int argc, char** argv)
{
    CVersionRecord record;
    std::map<UINT, std::u16string> strings;
    // Versions are checked before the file type, so a bad version prints the usage text.
    if (argc < 5 || !ParseVersion(argv[3], record.fileVersion) || !ParseVersion(argv[4], record.productVersion)) {
        std::fprintf(stderr,
            "usage: %s <directory> app|dll <file version> <product "
            "version> [entry]...\n",
            argv[0]);
        return 2;
    }
    const std::string type = argv[2];
    if (type != "app" && type != "dll") {
        std::fprintf(stderr, "%s: the file type is app or dll, not \"%s\"\n", argv[0], argv[2]);
        return 2;
    }
    record.fileType = type == "app" ? VFT_APP : VFT_DLL;
    for (int i = 5; i < argc; ++i) {
        if (!ParseEntry(argv[i], record, strings)) {
            std::fprintf(stderr, "%s: bad or repeated entry \"%s\"\n", argv[0], argv[i]);
            return 2;
        }
    }
    const std::string version = EncodeVersionRecord(record);
    // The whole record must also fit a 16-bit length.
    if (version.size() > 0xFFFF) {
        std::fprintf(stderr, "%s: the version record is larger than 64 KB\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    // The string table is written only after the version record has been written.
    if (!WriteFile(directory + "/version", version) || !WriteFile(directory + "/strings", EncodeStringTable(strings))) {
        std::fprintf(stderr, "%s: cannot write to %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
