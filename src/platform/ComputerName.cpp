/*
 * Derives the NetBIOS, short DNS and fully qualified forms of the machine name from gethostname.
 * When the host name has no domain part, the fully qualified form falls back to the resolver's
 * canonical name.
 */
#include "platform/ComputerName.h"

#include <cctype>

#include <netdb.h>
#include <unistd.h>

namespace ZorPlatform {

namespace {

constexpr size_t NETBIOS_NAME_LENGTH = 15;

bool GetFullHostName(std::string& name)
{
    char host[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating NUL even when the name
    // is cut short.
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    name = host;
    return true;
}

// The resolver's canonical name of the host; the host name itself when it
// has none with a domain part.
std::string CanonicalName(const std::string& host)
{
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return host;
    std::string name = found->ai_canonname ? found->ai_canonname : "";
    freeaddrinfo(found);
    return name.find('.') != std::string::npos ? name : host;
}

} // namespace

std::string GetComputerName()
{
    std::string name;
    return GetComputerNameEx(ComputerNameDnsHostname, name) ? name : std::string();
}

bool GetComputerNameEx(COMPUTER_NAME_FORMAT format, std::string& name)
{
    std::string host;
    if (!GetFullHostName(host))
        return false;
    // Without a dot, find gives npos and substr keeps the whole name; for "alpha.lab" this gives
    // "alpha", whose NetBIOS form is "ALPHA".
    const std::string shortName = host.substr(0, host.find('.'));
    switch (format) {
    case ComputerNameNetBIOS:
        name = shortName.substr(0, NETBIOS_NAME_LENGTH);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return true;
    case ComputerNameDnsFullyQualified:
        name = host.find('.') != std::string::npos ? host : CanonicalName(host);
        return true;
    default:
        name = shortName;
        return true;
    }
}

} // namespace ZorPlatform
