// printf with the Windows conventions, for every kind of text the system
// formats: in a wide format "%s" is a wide string and "%hs"/"%S" a narrow one,
// "%ld" is 32 bits, "%I64d" is 64 bits and "%Iu" is pointer-sized, and the
// bounded forms answer -1 when the text is cut. glibc reads all of these
// differently, so every message of the system is formatted here: the agent's
// through rpc's Format (wide text is wchar_t), the add-on's through the
// run-time calls below (wide text is UTF-16).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace ZorPlatform {

// One captured argument. Integers keep their full value; the conversion's size
// modifier decides how many bits are printed, as Windows' va_arg would.
struct CFormatArg {
    enum class Kind { Signed, Unsigned, Double, NarrowText, WideText, Utf16Text, Pointer };
    Kind kind = Kind::Signed;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* narrow;
        const wchar_t* wide;
        const char16_t* utf16;
        const void* pointer;
    };
    CFormatArg() : i(0) {}
};

// Formats with captured arguments (positional "%n$" references allowed).
std::string FormatArgs(const char* format, const std::vector<CFormatArg>& args);
std::wstring FormatArgs(const wchar_t* format, const std::vector<CFormatArg>& args);
std::u16string FormatArgs(const char16_t* format, const std::vector<CFormatArg>& args);

// What a wide-text argument of a C argument list points to.
enum class WideArgument { WChar, Utf16 };

// Formats from a C argument list, reading each argument with the type its
// conversion has under the Windows conventions. A wchar_t format takes wchar_t
// text, a UTF-16 format UTF-16 text; a narrow format takes what wide says.
std::string FormatList(const char* format, va_list args, WideArgument wide = WideArgument::WChar);
std::wstring FormatList(const wchar_t* format, va_list args);
std::u16string FormatList(const char16_t* format, va_list args);

// The run-time's bounded form: at most count characters are written; the
// result is the length when it fits (terminated only when there was room),
// -1 when cut.
int FormatBounded(char* target, size_t count, const char* format, va_list args,
                  WideArgument wide = WideArgument::WChar);

// The add-on's run-time calls, whose wide text is UTF-16.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args);
int _snwprintf(char16_t* buffer, size_t count, const char16_t* format, ...);

namespace FormatDetail {

inline CFormatArg Narrow(const char* text) { CFormatArg a; a.kind = CFormatArg::Kind::NarrowText; a.narrow = text; return a; }
inline CFormatArg Wide(const wchar_t* text) { CFormatArg a; a.kind = CFormatArg::Kind::WideText; a.wide = text; return a; }
inline CFormatArg Utf16(const char16_t* text) { CFormatArg a; a.kind = CFormatArg::Kind::Utf16Text; a.utf16 = text; return a; }

inline CFormatArg Capture(const char* text) { return Narrow(text); }
inline CFormatArg Capture(const std::string& text) { return Narrow(text.c_str()); }
inline CFormatArg Capture(const wchar_t* text) { return Wide(text); }
inline CFormatArg Capture(const std::wstring& text) { return Wide(text.c_str()); }
inline CFormatArg Capture(const char16_t* text) { return Utf16(text); }
inline CFormatArg Capture(const std::u16string& text) { return Utf16(text.c_str()); }
inline CFormatArg Capture(double value) { CFormatArg a; a.kind = CFormatArg::Kind::Double; a.d = value; return a; }
inline CFormatArg Capture(const void* pointer) { CFormatArg a; a.kind = CFormatArg::Kind::Pointer; a.pointer = pointer; return a; }

template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
CFormatArg Capture(T value)
{
    CFormatArg a;
    if constexpr (std::is_enum_v<T>) {
        a.kind = CFormatArg::Kind::Signed;
        a.i = static_cast<long long>(value);
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = CFormatArg::Kind::Signed;
        a.i = value;
    } else {
        a.kind = CFormatArg::Kind::Unsigned;
        a.u = value;
    }
    return a;
}

} // namespace FormatDetail

// FormatText(u"%s=%d", name, n): the type-safe form, for any kind of format.
template <typename C, typename... Args>
std::basic_string<C> FormatText(const C* format, const Args&... args)
{
    return ZorPlatform::FormatArgs(format, std::vector<CFormatArg>{FormatDetail::Capture(args)...});
}

} // namespace ZorPlatform
