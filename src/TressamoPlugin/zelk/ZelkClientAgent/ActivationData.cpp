/*
 * Splits and checks texts from outside before they are used. The registration data is cut at its
 * first two semicolons into three fields, each limited in length. The server address and client
 * identifier are accepted only when their lengths fit and every unit comes from a small ASCII set.
 */
#include "zelk/ZelkClientAgent/ActivationData.h"

#include <algorithm>

namespace {

constexpr size_t VERSION_UNITS = 63;
constexpr size_t FOLDER_UNITS = 259;
constexpr size_t HOST_NAME_UNITS = 253;
constexpr size_t HOST_LABEL_UNITS = 63;
constexpr size_t CLIENT_GUID_UNITS = 64;

bool IsAsciiAlphanumeric(char16_t c)
{
    // Only ASCII ranges count, so letters outside ASCII are refused.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool IsHostLabel(const std::u16string& label)
{
    // Empty labels fail, which is how IsServerAddress rejects leading, trailing and doubled dots.
    if (label.empty() || label.size() > HOST_LABEL_UNITS || label.front() == u'-' || label.back() == u'-')
        return false;
    for (char16_t c : label) {
        if (!IsAsciiAlphanumeric(c) && c != u'-')
            return false;
    }
    return true;
}

} // namespace

ERegistrationDataFormat ParseRegistrationData(const std::u16string& text, CRegistrationData& data)
{
    // Example: "1.2;3.4;C:\a;b" gives plug-in "1.2", agent "3.4" and folder "C:\a;b". On a missing
    // separator, data is left untouched.
    const size_t first = text.find(u';');
    if (first == std::u16string::npos)
        return ERegistrationDataFormat::NoSeparator;
    const size_t second = text.find(u';', first + 1);
    if (second == std::u16string::npos)
        return ERegistrationDataFormat::NoSecondSeparator;
    // A version of 70 units before the first ';' keeps only its first 63 units.
    data.pluginVersion = text.substr(0, std::min(first, VERSION_UNITS));
    data.agentVersion = text.substr(first + 1, std::min(second - first - 1, VERSION_UNITS));
    // An empty rest after the second ';' gives an empty folder, and the result is still Valid.
    data.clientFolder = text.substr(second + 1, FOLDER_UNITS);
    return ERegistrationDataFormat::Valid;
}

bool IsServerAddress(const std::u16string& server)
{
    if (server.empty() || server.size() > HOST_NAME_UNITS)
        return false;
    size_t start = 0;
    // Each label runs from start up to the next dot. For "a.b-c", "a" is checked here and "b-c"
    // after the loop; "a..b" fails on its empty middle label.
    for (size_t dot; (dot = server.find(u'.', start)) != std::u16string::npos; start = dot + 1) {
        if (!IsHostLabel(server.substr(start, dot - start)))
            return false;
    }
    return IsHostLabel(server.substr(start));
}

bool IsClientGuid(const std::u16string& guid)
{
    if (guid.empty() || guid.size() > CLIENT_GUID_UNITS)
        return false;
    for (char16_t c : guid) {
        // Only the set of units is checked, not where '{', '}' or '-' stand.
        if (!IsAsciiAlphanumeric(c) && c != u'-' && c != u'{' && c != u'}')
            return false;
    }
    return true;
}
