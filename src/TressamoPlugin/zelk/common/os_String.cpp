/*
 * Wide-string helpers that treat a null C string as empty, through OrEmpty. They add trimming, a
 * bounded substring, a single replacement, and a formatter that hands the variadic list to the
 * platform's list formatter.
 */
#include "zelk/common/os_String.h"

#include <algorithm>

#include "platform/CRuntime.h"
#include "platform/WinPrintf.h"

namespace OS {

namespace {

const char16_t* OrEmpty(const char16_t* text)
{
    return text ? text : u"";
}

bool IsSpace(char16_t c)
{
    return ZorPlatform::iswspace(c);
}

} // namespace

std::u16string MakeWString(const char16_t* text)
{
    return OrEmpty(text);
}

void AssignWString(std::u16string& target, const char16_t* text)
{
    target = OrEmpty(text);
}

std::u16string ConcatWString(const std::u16string& head, const char16_t* tail)
{
    return head + OrEmpty(tail);
}

void AppendWString(std::u16string& target, const char16_t* text)
{
    target += OrEmpty(text);
}

void AppendWString(std::u16string& target, const std::u16string& source)
{
    // Appending through c_str stops at the first embedded NUL, so "ab\0cd" appends "ab".
    target += source.c_str();
}

std::u16string SubString(const std::u16string& text, size_t position, size_t count)
{
    // substr throws for a position past the end, so the check returns "" instead; a position equal
    // to the size also gives "".
    return position < text.size() ? text.substr(position, count) : std::u16string();
}

int ReplaceFirst(std::u16string& text, const char16_t* what, const char16_t* with)
{
    const std::u16string wanted = OrEmpty(what);
    // An empty pattern would match at index 0 on every call, so it is treated as not found.
    const size_t found = wanted.empty() ? std::u16string::npos : text.find(wanted);
    if (found == std::u16string::npos)
        return -1;
    const std::u16string replacement = OrEmpty(with);
    text.replace(found, wanted.size(), replacement);
    // For example, replacing "-" by "::" in "a-b" gives "a::b" and returns 3, the index just after
    // the inserted text.
    return static_cast<int>(found + replacement.size());
}

void TrimLeft(std::u16string& text)
{
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), IsSpace));
}

void TrimRight(std::u16string& text)
{
    // The reverse search stops at the last non-space character, and base() points just past it, so
    // only trailing spaces are erased; an all-space string becomes empty.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), IsSpace).base(), text.end());
}

void Format(std::u16string& out, const char16_t* format, ...)
{
    va_list args;
    // va_start needs format as the last named parameter, and va_end must follow FormatV before the
    // function returns.
    va_start(args, format);
    FormatV(out, format, args);
    va_end(args);
}

void FormatV(std::u16string& out, const char16_t* format, va_list args)
{
    out = ZorPlatform::FormatList(OrEmpty(format), args);
}

} // namespace OS
