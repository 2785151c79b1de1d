// The client deployment agent's texts from outside, as UTF-16LE: the
// package's CustomActionData, whose fields must come out of the text as its
// pieces and within their lengths, and the server address and client
// identity, which pass only when they hold nothing that could change the
// control utility's URL or arguments.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/WideText.h"
#include "zelk/ZelkClientAgent/ActivationData.h"

namespace {

bool OnlyOf(const std::u16string& text, const std::u16string& allowed)
{
    for (char16_t c : text) {
        const bool alphanumeric = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alphanumeric && allowed.find(c) == std::u16string::npos)
            return false;
    }
    return true;
}

void CheckRegistrationData(const std::u16string& text)
{
    CRegistrationData data;
    if (ParseRegistrationData(text, data) != ERegistrationDataFormat::Valid)
        return;
    if (data.pluginVersion.size() > 63 || data.agentVersion.size() > 63 || data.clientFolder.size() > 259 ||
        data.pluginVersion.find(u';') != std::u16string::npos || data.agentVersion.find(u';') != std::u16string::npos ||
        text.compare(0, data.pluginVersion.size(), data.pluginVersion) != 0)
        __builtin_trap();
}

void CheckServerAndGuid(const std::u16string& text)
{
    if (IsServerAddress(text) && (text.size() > 253 || !OnlyOf(text, u".-") || text.front() == u'.' ||
                                  text.back() == u'.' || text.find(u"..") != std::u16string::npos))
        __builtin_trap();
    if (IsClientGuid(text) && (text.empty() || text.size() > 64 || !OnlyOf(text, u"-{}")))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::u16string text =
        ZorPlatform::FromUtf16LeBytes(std::string(reinterpret_cast<const char*>(data), size));
    CheckRegistrationData(text);
    CheckServerAndGuid(text);
    return 0;
}
