/*
 * Reads a request's cookie header text in two ways, each cutting the text at ";".
 * ForEachLoginCookie truncates each segment to maxSegment units and passes it to
 * SplitLoginSegment, which finds a name bounded by "=" or blanks and a value after it up to CR or
 * LF, then calls back with each pair it finds. SplitCookieText splits each segment at its first
 * "=" and adds the pair to a map. The two functions share no state.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_CookieText.h"

#include <algorithm>

namespace {

bool IsNameDelimiter(char16_t c)
{
    return c == u'=' || c == u' ' || c == u'\t';
}

// Skips leading "=" and blanks and takes the next run of other characters as the name. The value
// starts one past the character that ended the name, so " id=abc\r\n" gives "id" and "abc".
bool SplitLoginSegment(const std::u16string& segment, std::u16string& name, std::u16string& value)
{
    size_t start = 0;
    while (start < segment.size() && IsNameDelimiter(segment[start]))
        ++start;
    size_t end = start;
    while (end < segment.size() && !IsNameDelimiter(segment[end]))
        ++end;
    // end >= size means the name runs to the segment's end, leaving no delimiter and no value.
    if (end == start || end >= segment.size())
        return false;
    name = segment.substr(start, end - start);
    const size_t valueStart = end + 1;
    // Without CR or LF, find gives npos, and substr clips the count to the rest of the segment.
    value = segment.substr(valueStart, segment.find_first_of(u"\r\n", valueStart) - valueStart);
    return !value.empty();
}

} // namespace

void ForEachLoginCookie(const std::u16string& text, size_t maxSegment,
                        const std::function<void(const std::u16string& name, const std::u16string& value)>& callback)
{
    // Uses <= so that the segment after a final ";" is still read; end + 1 then passes size and
    // ends the loop.
    for (size_t start = 0; start <= text.size();) {
        // min turns the npos of a missing ";" into the text's end.
        const size_t end = std::min(text.find(u';', start), text.size());
        std::u16string name, value;
        if (SplitLoginSegment(text.substr(start, std::min(end - start, maxSegment)), name, value))
            callback(name, value);
        start = end + 1;
    }
}

void SplitCookieText(const std::u16string& text, std::map<std::u16string, std::u16string>& cookies)
{
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(u';', start), text.size());
        // An empty segment, as in "a=1;;b=2", stops the whole scan, so b is never added.
        if (end == start)
            return;
        const std::u16string segment = text.substr(start, end - start);
        const size_t equals = segment.find(u'=');
        if (equals != std::u16string::npos) {
            // For " =x", the first non-blank is the "=" itself, which gives an empty name; min
            // also covers a segment of blanks before "=".
            const size_t nameStart = std::min(segment.find_first_not_of(u" \t"), equals);
            const std::u16string name = segment.substr(nameStart, equals - nameStart);
            const std::u16string value = segment.substr(equals + 1);
            if (!name.empty() && !value.empty())
                cookies.emplace(name, value);
        }
        start = end + 1;
    }
}
