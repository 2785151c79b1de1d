/*
 * Checks texts from callers before they become command tokens or URI parts. A client GUID must
 * match the 8-4-4-4-12 hex shape exactly, with or without one pair of braces. An id must be 1 to
 * 64 characters from a small ASCII set. Both checks refuse null.
 */
#include "com/quellmark/VantorSrvSDK/CallerTokens.h"

#include <string_view>

namespace {

constexpr size_t MAX_VANTOR_ID = 64;

bool IsHexDigit(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

bool IsBareGuid(std::u16string_view text)
{
    constexpr std::u16string_view SHAPE = u"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != SHAPE.size())
        return false;
    for (size_t i = 0; i < SHAPE.size(); ++i) {
        // Compares position by position with the template: a dash must meet a dash and every other
        // position a hex digit, so a brace or space anywhere fails.
        if (SHAPE[i] == u'-' ? text[i] != u'-' : !IsHexDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace

bool IsClientGuid(const char16_t* text)
{
    if (!text)
        return false;
    std::u16string_view guid(text);
    // Only a leading brace starts the braced form, and "{" alone or "{abc" without a closing brace
    // is refused.
    if (!guid.empty() && guid.front() == u'{') {
        if (guid.size() < 2 || guid.back() != u'}')
            return false;
        guid = guid.substr(1, guid.size() - 2);
    }
    return IsBareGuid(guid);
}

bool IsVantorId(const char16_t* text)
{
    if (!text)
        return false;
    std::u16string_view id(text);
    if (id.empty() || id.size() > MAX_VANTOR_ID)
        return false;
    for (char16_t unit : id) {
        bool allowed = (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       unit == u'_' || unit == u'-' || unit == u'.';
        if (!allowed)
            return false;
    }
    return true;
}
