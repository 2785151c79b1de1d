// The two readers of a request's cookie header. The login parser takes
// each ";"-ended segment's name (the first run of characters other than "="
// and blanks) and value (after the character that ended the name, up to CR
// or LF); the cookie-set splitter takes "name=value" pairs cut at ";", each
// value running to the end of its pair, so values with "=" or ":" stay whole.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

// Calls back with each segment's name and value; a segment is read from its
// first maxSegment units, and one without a name or a value is skipped.
void ForEachLoginCookie(const std::u16string& text, size_t maxSegment,
                        const std::function<void(const std::u16string& name, const std::u16string& value)>& callback);
// Adds the pairs to cookies, the first of a name winning over later ones and
// over what cookies holds; leading blanks of a name are dropped; an empty
// segment ends the text and a pair with an empty name or value is skipped.
void SplitCookieText(const std::u16string& text, std::map<std::u16string, std::u16string>& cookies);
