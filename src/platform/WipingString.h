// Strings for secrets: every block they release, and their own storage when
// they go, is overwritten first, so a password does not linger in freed
// memory (OPENSSL_cleanse, which the compiler may not drop).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ZorPlatform {

void WipeMemory(void* data, std::size_t size);

template <typename T>
struct CWipingAllocator {
    using value_type = T;
    CWipingAllocator() = default;
    template <typename U>
    CWipingAllocator(const CWipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept
    {
        WipeMemory(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }
    template <typename U>
    bool operator==(const CWipingAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const CWipingAllocator<U>&) const noexcept { return false; }
};

// A short text lives inside the string object itself: that room is wiped
// when the string goes, the heap block by the allocator.
template <typename Char>
class CWipingString : public std::basic_string<Char, std::char_traits<Char>, CWipingAllocator<Char>> {
    using Base = std::basic_string<Char, std::char_traits<Char>, CWipingAllocator<Char>>;

public:
    using Base::Base;
    CWipingString() = default;
    CWipingString(const CWipingString&) = default;
    CWipingString(CWipingString&&) = default;
    CWipingString& operator=(const CWipingString&) = default;
    CWipingString& operator=(CWipingString&&) = default;
    ~CWipingString() { Wipe(); }

    // Overwrites the text and empties the string.
    void Wipe()
    {
        WipeMemory(Base::data(), (Base::capacity() + 1) * sizeof(Char));
        Base::clear();
    }
};

using CWipingNarrowString = CWipingString<char>;
using CWipingU16String = CWipingString<char16_t>;

} // namespace ZorPlatform
