// The installer's property lists, product records, conditions and formatted
// texts. The first byte (modulo 5) chooses what the rest is: 0 a property
// command line as UTF-16LE, whose parsed values must come back from a line
// written with their quotes doubled; 1 an installed-product record, which
// must read back the same after it is written again; 2 the properties the
// installer program reads from its pipe; 3 a condition of the sequence, whose
// negation must evaluate to the opposite; 4 a formatted text, which without
// any bracket must stay as it is.
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "platform/InstallerCalls.h"
#include "platform/InstallerProducts.h"
#include "platform/WideText.h"
#include "standins/installer/InstallerCommand.h"
#include "standins/installer/InstallerConditions.h"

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

const InstallerProperties PROPERTIES = {{"REMOVE", "ALL"}, {"Installed", "1"}, {"TARGETDIR", "C:\\Agent\\"},
                                        {"VersionNT", "600"}};

void CheckCondition(const std::string& bytes)
{
    bool value = false;
    if (!EvaluateInstallerCondition(bytes, PROPERTIES, value) || bytes.find_first_not_of(" \t") == std::string::npos)
        return;
    bool negated = false;
    // Nesting one deeper than allowed is refused, not wrong.
    if (EvaluateInstallerCondition("NOT (" + bytes + ")", PROPERTIES, negated) && negated == value)
        __builtin_trap();
}

void CheckFormattedText(const std::string& bytes)
{
    const std::string formatted = FormatInstallerText(bytes, PROPERTIES);
    if (bytes.find('[') == std::string::npos && formatted != bytes)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 5, input))
        return 0;
    const std::string bytes = input.Bytes();
    if (input.kind == 0) {
        CheckCommandLine(bytes);
    } else if (input.kind == 1) {
        CheckProductRecord(bytes);
    } else if (input.kind == 2) {
        CInstallerCommand command;
        ParsePipedProperties(bytes, command);
    } else if (input.kind == 3) {
        CheckCondition(bytes);
    } else {
        CheckFormattedText(bytes);
    }
    return 0;
}
