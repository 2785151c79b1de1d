/*
 * Provides the string hash and the bucket-count sequence used by the 2.8-order containers. The
 * hash is a one-at-a-time hash over UTF-16 code units, and the bucket counts come from a fixed
 * table of primes, each roughly double the one before.
 */
#include "rpc/base/HashMap.h"

#include <iterator>

namespace ZorRpc {

namespace {

// The first prime matches the 7 buckets of a new table; the last, 4294967291, is returned again
// once no larger one is left.
const std::size_t s_primes[] = {
    7u,         13u,        29u,        53u,        97u,        193u,       389u,        769u,
    1543u,      3079u,      6151u,      12289u,     24593u,     49157u,     98317u,      196613u,
    393241u,    786433u,    1572869u,   3145739u,   6291469u,   12582917u,  25165843u,   50331653u,
    100663319u, 201326611u, 402653189u, 805306457u, 1610612741u, 3221225473u, 4294967291u,
};

inline void HashUnit(std::uint32_t& hash, std::uint32_t unit)
{
    hash += unit;
    hash += hash << 10;
    hash ^= hash >> 6;
}

template <typename Iterator>
std::uint32_t HashCharacters(Iterator begin, Iterator end)
{
    std::uint32_t hash = 0;
    for (Iterator it = begin; it != end; ++it) {
        std::uint32_t cp = static_cast<std::uint32_t>(*it);
        // Example: U+1F600 becomes 0xF600 after the subtraction, so 0xD83D and 0xDE00 are hashed.
        if (cp >= 0x10000) {
            // Characters beyond the BMP were two UTF-16 units on Windows.
            cp -= 0x10000;
            HashUnit(hash, 0xD800 + (cp >> 10));
            HashUnit(hash, 0xDC00 + (cp & 0x3FF));
        } else {
            HashUnit(hash, cp);
        }
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    return hash + (hash << 15);
}

} // namespace

std::uint32_t Wx28StringHash(const wxString& text)
{
    const wchar_t* chars = text.wc_str();
    return HashCharacters(chars, chars + text.length());
}

// The text must be non-null and null-terminated, because its length is taken with wcslen.
std::uint32_t Wx28StringHash(const wchar_t* text)
{
    return HashCharacters(text, text + wcslen(text));
}

// Returns the first prime strictly above the given count, e.g. 7 gives 13 and 13 gives 29.
std::size_t Wx28NextPrime(std::size_t buckets)
{
    for (std::size_t prime : s_primes) {
        if (prime > buckets)
            return prime;
    }
    return s_primes[std::size(s_primes) - 1];
}

} // namespace ZorRpc
