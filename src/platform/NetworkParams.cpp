/*
 * Turns the kernel's routing table text and the resolver configuration into lists of IPv4
 * addresses in network byte order. The two Parse functions work on text alone, and the two Get
 * functions read a file with ReadTextFile and pass its text to them. Each function empties its
 * output first, so a failed call leaves an empty list.
 */
#include "platform/NetworkParams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Route flags of the kernel.
constexpr unsigned long ROUTE_UP = 0x0001;
constexpr unsigned long ROUTE_GATEWAY = 0x0002;

// A column of the table: eight hexadecimal digits, as the kernel prints an
// address (its bytes in memory order read as a host number).
bool ParseHexWord(const std::string& text, unsigned long& value)
{
    // At most eight digits keeps the value within 32 bits. The end check rejects any trailing
    // character that is not hexadecimal, and the empty test stops strtoul from accepting text with
    // no digits.
    if (text.empty() || text.size() > 8)
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 16);
    return *end == '\0';
}

// The kernel prints an address's four bytes as the little-endian number they
// make; the bytes in that order are the address in network order.
DWORD NetworkOrderOfPrinted(unsigned long printed)
{
    // Taking the low byte first undoes the little-endian print on any host byte order. For
    // example, printed 0x0101A8C0 gives the bytes C0 A8 01 01, which is 192.168.1.1.
    const BYTE bytes[4] = {static_cast<BYTE>(printed), static_cast<BYTE>(printed >> 8),
                           static_cast<BYTE>(printed >> 16), static_cast<BYTE>(printed >> 24)};
    DWORD address;
    static_assert(sizeof address == sizeof bytes, "an IPv4 address is four bytes");
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

} // namespace

bool ParseDefaultGateways(const std::string& routeTable, std::vector<DWORD>& gateways)
{
    gateways.clear();
    std::istringstream lines(routeTable);
    std::string line;
    // The heading must come first and start with "Iface"; without it the whole text is rejected.
    if (!std::getline(lines, line) || line.compare(0, 5, "Iface") != 0)
        return false;
    while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string name, destination, gateway, flags, referenceCount, use, metric, mask;
        // A row with fewer than eight columns, or with a column that is not hexadecimal, is
        // skipped without failing the table.
        if (!(columns >> name >> destination >> gateway >> flags >> referenceCount >> use >> metric >> mask))
            continue;
        unsigned long destinationValue, gatewayValue, flagsValue, maskValue;
        if (!ParseHexWord(destination, destinationValue) || !ParseHexWord(gateway, gatewayValue) ||
            !ParseHexWord(flags, flagsValue) || !ParseHexWord(mask, maskValue))
            continue;
        // A default route has a zero destination and a zero mask. It counts only when flagged both
        // up and via a gateway, and a zero gateway is left out.
        const bool usableDefault = destinationValue == 0 && maskValue == 0 &&
                                   (flagsValue & (ROUTE_UP | ROUTE_GATEWAY)) == (ROUTE_UP | ROUTE_GATEWAY);
        if (usableDefault && gatewayValue != 0)
            gateways.push_back(NetworkOrderOfPrinted(gatewayValue));
    }
    return true;
}

void ParseNameServers(const std::string& resolverConfiguration, std::vector<DWORD>& servers)
{
    servers.clear();
    std::istringstream lines(resolverConfiguration);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        // Only the first two words are read, so a trailing comment after the address is ignored.
        // An IPv6 address fails inet_pton for AF_INET and is dropped.
        if (!(words >> keyword >> address) || keyword != "nameserver")
            continue;
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            servers.push_back(parsed.s_addr);
    }
}

int GetDefaultGateways(std::vector<DWORD>& gateways, const std::string& path)
{
    gateways.clear();
    std::string text;
    if (const int error = ReadTextFile(path, text))
        return error;
    return ParseDefaultGateways(text, gateways) ? 0 : EINVAL;
}

int GetNameServers(std::vector<DWORD>& servers, const std::string& path)
{
    servers.clear();
    std::string text;
    const int error = ReadTextFile(path, text);
    if (error == ENOENT)
        return 0;
    if (error)
        return error;
    ParseNameServers(text, servers);
    return 0;
}

} // namespace ZorPlatform
