/*
 * Resolves where platform state lives, reads millisecond timeouts from the environment, and
 * expands %NAME% references against the process environment, converting names and values between
 * UTF-16 and UTF-8.
 */
#include "platform/Environment.h"

#include <cstdint>
#include <cstdlib>

#include "platform/TextFiles.h"
#include "platform/WideText.h"

namespace ZorPlatform {

std::string PlatformRoot()
{
    const char* root = std::getenv("HVA_PLATFORM_ROOT");
    return (root && *root) ? std::string(root) : std::string("/var/lib/hva/platform");
}

std::string PlatformPath(const std::string& relative)
{
    std::string root = PlatformRoot();
    // A separator is added only when missing: root /srv/hva and relative eventlog give
    // /srv/hva/eventlog, as does root /srv/hva/.
    if (!root.empty() && root.back() != '/')
        root += '/';
    return root + relative;
}

unsigned MillisecondsSetting(const char* variable, unsigned defaultMilliseconds)
{
    const char* setting = std::getenv(variable);
    std::uint64_t milliseconds = 0;
    // An unset, non-decimal or over-32-bit value gives the default rather than a truncated one.
    if (!setting || !ParseDecimal(setting, milliseconds) || milliseconds > UINT32_MAX)
        return defaultMilliseconds;
    return static_cast<unsigned>(milliseconds);
}

std::u16string ExpandEnvironmentStrings(const std::u16string& text)
{
    std::u16string expanded;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find(u'%', at);
        const size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            expanded += text.substr(at);
            break;
        }
        expanded += text.substr(at, open - at);
        const std::u16string name = text.substr(open + 1, close - open - 1);
        // An empty name, from "%%", or one containing "=" is never looked up.
        const bool valid = !name.empty() && name.find(u'=') == std::u16string::npos;
        const char* value = valid ? std::getenv(Utf16ToUtf8(name).c_str()) : nullptr;
        if (value) {
            expanded += Utf8ToUtf16(value);
            at = close + 1;
        } else {
            // The closing "%" may open the next name.
            expanded += text.substr(open, close - open);
            // With only B set, "%A%%B%" gives "%A%" and B's value: "%A" is copied, then the second
            // "%" starts the next scan.
            at = close;
        }
    }
    return expanded;
}

} // namespace ZorPlatform
