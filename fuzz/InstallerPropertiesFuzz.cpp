// The installer's property lists and product records. The first byte (modulo
// 3) chooses what the rest is: 0 a property command line as UTF-16LE, whose
// parsed values must come back from a line written with their quotes doubled;
// 1 an installed-product record, which must read back the same after it is
// written again; 2 the properties the installer program reads from its pipe.
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/WideText.h"
#include "platform/standins/installer/InstallerCommand.h"

using namespace ZorPlatform;

namespace {

void CheckCommandLine(const std::string& bytes)
{
    std::vector<std::pair<std::string, std::string>> properties;
    if (!ParseInstallerProperties(FromUtf16LeBytes(bytes), properties))
        return;
    std::string line;
    for (const auto& [name, value] : properties) {
        line += name + "=\"";
        for (char c : value)
            line += c == '"' ? std::string("\"\"") : std::string(1, c);
        line += "\" ";
    }
    std::vector<std::pair<std::string, std::string>> again;
    if (!ParseInstallerProperties(Utf8ToUtf16(line), again) || again != properties)
        __builtin_trap();
}

void CheckProductRecord(const std::string& bytes)
{
    CInstalledProduct product;
    if (!ParseInstalledProduct(bytes, product))
        return;
    CInstalledProduct again;
    if (!ParseInstalledProduct(SerializeInstalledProduct(product), again) || again.files != product.files ||
        again.productCode != product.productCode || again.installDate != product.installDate)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 3, input))
        return 0;
    const std::string bytes = input.Bytes();
    if (input.kind == 0) {
        CheckCommandLine(bytes);
    } else if (input.kind == 1) {
        CheckProductRecord(bytes);
    } else {
        CInstallerCommand command;
        ParsePipedProperties(bytes, command);
    }
    return 0;
}
