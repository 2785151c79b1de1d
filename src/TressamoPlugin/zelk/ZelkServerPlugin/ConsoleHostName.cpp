/*
 * Decides which host name the console's redirect page gets. RedirectHostName passes the host text
 * the request came with to NamesThisMachine, which splits off the port with HostWithoutPort,
 * checks what follows the host, and matches the host against the adapters' addresses or the
 * machine's names. A refused or absent host falls back to SystemHostName. Nothing is kept between
 * calls: adapters and computer names are queried afresh each time.
 */
#include "zelk/ZelkServerPlugin/ConsoleHostName.h"

#include <algorithm>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/Adapters.h"
#include "platform/ComputerName.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "zelk/common/PluginLog.h"

using namespace ZorPlatform;

namespace {

// A port has at most five digits, so the port part, its colon included, is at most six characters:
// ":8080" passes, ":123456" does not.
constexpr size_t MAX_PORT_DIGITS = 5;

// Nothing, or ":" and a port number.
bool IsPortPart(const std::string& text)
{
    // An empty rest means the host text carried no port at all.
    if (text.empty())
        return true;
    return text[0] == ':' && text.size() >= 2 && text.size() <= MAX_PORT_DIGITS + 1 &&
           std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text is parsed and printed back in its normal form, so a written form such as "::0001"
// compares equal to "::1"; the adapters' lists are then searched for that exact string.
bool IsOwnAddress(int family, const std::string& text)
{
    // Room for the larger binary form, so either family fits.
    unsigned char binary[sizeof(in6_addr)];
    char normal[INET6_ADDRSTRLEN];
    if (inet_pton(family, text.c_str(), binary) != 1 || !inet_ntop(family, binary, normal, sizeof normal))
        return false;
    std::vector<CAdapterAddresses> adapters;
    // A failure to list the adapters counts as not this machine.
    if (GetAdaptersAddresses(adapters) != 0)
        return false;
    for (const CAdapterAddresses& adapter : adapters) {
        const std::vector<std::string>& own = family == AF_INET ? adapter.ipv4Addresses : adapter.ipv6Addresses;
        if (std::find(own.begin(), own.end(), normal) != own.end())
            return true;
    }
    return false;
}

// A name query that fails is skipped, not treated as a refusal.
bool IsOwnName(const std::u16string& name)
{
    if (EqualsIgnoringCase(name, u"localhost"))
        return true;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        std::string own;
        if (GetComputerNameEx(format, own) && EqualsIgnoringCase(name, Utf8ToUtf16(own)))
            return true;
    }
    return false;
}

} // namespace

std::u16string HostWithoutPort(const std::u16string& hostText)
{
    // Only a text starting with "[" is searched for "]". "[::1]:443" gives "[::1]"; an unclosed
    // "[::1" falls to the colon cut below and gives "[".
    const size_t end = !hostText.empty() && hostText[0] == u'[' ? hostText.find(u']') : std::u16string::npos;
    if (end != std::u16string::npos)
        return hostText.substr(0, end + 1);
    return hostText.substr(0, hostText.find(u':'));
}

bool NamesThisMachine(const std::u16string& hostText)
{
    const std::string text = Utf16ToUtf8(hostText);
    const std::string host = Utf16ToUtf8(HostWithoutPort(hostText));
    // An empty host (a text starting with ":") or anything after the host other than a port
    // refuses the text: "pc:80" passes, "pc:80/x" and "[::1]x" do not.
    if (host.empty() || !IsPortPart(text.substr(host.size())))
        return false;
    // A bracketed host must end with "]" and is checked only as an IPv6 address, never as a name.
    if (host.front() == '[')
        return host.back() == ']' && IsOwnAddress(AF_INET6, host.substr(1, host.size() - 2));
    return IsOwnAddress(AF_INET, host) || IsOwnName(HostWithoutPort(hostText));
}

std::u16string SystemHostName()
{
    std::string name;
    if (!GetComputerNameEx(ComputerNameDnsHostname, name)) {
        PluginLog(PLUGIN_LOG_FAILED, u"GetComputerNameEx() failed (%#lx) - trying NetBIOS name",
                  GetLastError());
        if (!GetComputerNameEx(ComputerNameNetBIOS, name)) {
            PluginLog(PLUGIN_LOG_FAILED, u"GetComputerName() failed (%#lx) - using 127.0.0.1",
                      GetLastError());
            return u"127.0.0.1";
        }
    }
    const std::u16string host = Utf8ToUtf16(name);
    PluginLog(PLUGIN_LOG_TRACE, u"System hostName is %s", host.c_str());
    return host;
}

std::u16string RedirectHostName(bool hostSeen, const std::u16string& hostText)
{
    // A host that came but is empty is treated like none: nothing is logged as refused, and the
    // machine's own name is used.
    if (hostSeen && !hostText.empty()) {
        if (NamesThisMachine(hostText))
            return HostWithoutPort(hostText);
        PluginLog(PLUGIN_LOG_FAILED, u"[UI_NV_Request] The host '%s' does not name this machine: refused",
                  hostText.c_str());
    }
    return SystemHostName();
}
