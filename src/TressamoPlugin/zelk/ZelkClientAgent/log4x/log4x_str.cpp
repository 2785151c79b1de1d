/*
 * Growable narrow and wide strings on calloc'd blocks. Every append goes through Grow, which
 * allocates a fresh zero-filled block of exactly the old length plus the added length plus one. It
 * then copies the old text, frees the old block and returns where the new text goes, and the zero
 * fill supplies the terminator. Text maps a string without a block to an empty literal, and Free
 * returns a string to that state.
 */
#include "zelk/ZelkClientAgent/log4x/log4x_str.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Log4x {

namespace {

// Grows the block to hold length more characters and the terminator: a new
// zero-filled block of exactly that size, the old characters copied.
template <typename String, typename C>
log4x_rc Grow(String& string, size_t length, C*& tail)
{
    const size_t needed = static_cast<size_t>(string.length) + length + 1;
    // Capacity and length are unsigned int, so a total beyond UINT_MAX is refused as out of
    // memory.
    if (needed > UINT_MAX)
        return LOG4X_NO_MEMORY;
    C* block = static_cast<C*>(std::calloc(needed, sizeof(C)));
    if (!block)
        return LOG4X_NO_MEMORY;
    if (string.data)
        std::memcpy(block, string.data, string.length * sizeof(C));
    std::free(string.data);
    string.data = block;
    string.capacity = static_cast<unsigned int>(needed);
    // The length is raised before the caller copies its text in at tail. On failure the string is
    // left unchanged.
    tail = block + string.length;
    string.length += static_cast<unsigned int>(length);
    return LOG4X_OK;
}

template <typename String, typename C>
log4x_rc AppendUnits(String& string, const C* text, size_t length)
{
    if (!text)
        return LOG4X_BAD_ARGUMENT;
    C* tail = nullptr;
    // A length of 0 still gives the string a block holding only the terminator.
    if (log4x_rc rc = Grow(string, length, tail))
        return rc;
    std::memcpy(tail, text, length * sizeof(C));
    return LOG4X_OK;
}

template <typename String>
void FreeUnits(String& string)
{
    std::free(string.data);
    string = String();
}

size_t Length(const char16_t* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

} // namespace

log4x_rc Append(log4x_str& string, const char* text, size_t length)
{
    return AppendUnits(string, text, length);
}

log4x_rc Append(log4x_str& string, const char* text)
{
    if (!text)
        return LOG4X_BAD_ARGUMENT;
    return Append(string, text, std::strlen(text));
}

log4x_rc Append(log4x_wstr& string, const char16_t* text, size_t length)
{
    return AppendUnits(string, text, length);
}

log4x_rc Append(log4x_wstr& string, const char16_t* text)
{
    if (!text)
        return LOG4X_BAD_ARGUMENT;
    return Append(string, text, Length(text));
}

log4x_rc AppendWidened(log4x_wstr& string, const char* text, size_t length)
{
    if (!text)
        return LOG4X_BAD_ARGUMENT;
    char16_t* tail = nullptr;
    if (log4x_rc rc = Grow(string, length, tail))
        return rc;
    for (size_t i = 0; i < length; ++i)
        tail[i] = static_cast<unsigned char>(text[i]);
    return LOG4X_OK;
}

log4x_rc AppendNumber(log4x_wstr& string, long value)
{
    // Twenty-four characters hold any 64-bit long with its sign and terminator. Example: -42
    // appends "-42" with length 3.
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%ld", value);
    return AppendWidened(string, digits, static_cast<size_t>(length));
}

const char* Text(const log4x_str& string)
{
    return string.data ? string.data : "";
}

const char16_t* Text(const log4x_wstr& string)
{
    return string.data ? string.data : u"";
}

void Free(log4x_str& string)
{
    FreeUnits(string);
}

void Free(log4x_wstr& string)
{
    FreeUnits(string);
}

} // namespace Log4x
