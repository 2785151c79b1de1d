// printf-style formatting with the Windows conventions the system's messages are
// written in: in a wide format "%s" is a wide string and "%hs"/"%S" a narrow one,
// "%ld" is 32 bits, "%I64d" is 64 bits and "%Iu" is pointer-sized. glibc reads all
// of these differently, so every message of the system is formatted here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <wx/string.h>

#include "rpc/base/Export.h"

class wxSecureString;

namespace ZorRpc {

// One captured argument. Integers keep their full value; the conversion's size
// modifier decides how many bits are printed, as Windows' va_arg would.
struct ZORRPC_API CFormatArg {
    enum class Kind { Signed, Unsigned, Double, NarrowText, WideText, Pointer };
    Kind kind = Kind::Signed;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* narrow;
        const wchar_t* wide;
        const void* pointer;
    };
    CFormatArg() : i(0) {}
};

// Formats with captured arguments (positional "%n$" references allowed).
ZORRPC_API std::wstring FormatArgs(const wchar_t* format, const std::vector<CFormatArg>& args);
ZORRPC_API std::string FormatArgs(const char* format, const std::vector<CFormatArg>& args);

// Formats from a C argument list, reading each argument with the type its
// conversion has under the Windows conventions.
ZORRPC_API std::wstring FormatList(const wchar_t* format, va_list args);
ZORRPC_API std::string FormatList(const char* format, va_list args);

// The C runtime's _vsnprintf: at most count characters are written; the result
// is the length when it fits (terminated only when there was room), -1 when cut.
ZORRPC_API int FormatBounded(char* target, size_t count, const char* format, va_list args);

namespace FormatDetail {

inline CFormatArg Narrow(const char* text) { CFormatArg a; a.kind = CFormatArg::Kind::NarrowText; a.narrow = text; return a; }
inline CFormatArg Wide(const wchar_t* text) { CFormatArg a; a.kind = CFormatArg::Kind::WideText; a.wide = text; return a; }

inline CFormatArg Capture(const char* text) { return Narrow(text); }
inline CFormatArg Capture(const std::string& text) { return Narrow(text.c_str()); }
inline CFormatArg Capture(const wchar_t* text) { return Wide(text); }
inline CFormatArg Capture(const std::wstring& text) { return Wide(text.c_str()); }
inline CFormatArg Capture(const wxString& text) { return Wide(text.wc_str()); }
inline CFormatArg Capture(const wxCStrData& text) { return Wide(text.AsWChar()); }
inline CFormatArg Capture(const wxScopedCharBuffer& text) { return Narrow(text.data()); }
inline CFormatArg Capture(const wxScopedWCharBuffer& text) { return Wide(text.data()); }
// Secrets are never formatted into a message.
CFormatArg Capture(const wxSecureString&) = delete;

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

// Format(L"%.64s - %d", text, n): the type-safe front door for the system's code.
template <typename... Args>
wxString Format(const wchar_t* format, const Args&... args)
{
    return wxString(FormatArgs(format, std::vector<CFormatArg>{FormatDetail::Capture(args)...}));
}

template <typename... Args>
std::string FormatNarrow(const char* format, const Args&... args)
{
    return FormatArgs(format, std::vector<CFormatArg>{FormatDetail::Capture(args)...});
}

// UTF-8 to wide text; a byte that is not part of a valid sequence stands for itself.
ZORRPC_API std::wstring WidenText(const char* text, size_t length);
// The same into an existing string, whose storage is reused.
ZORRPC_API void WidenTextInto(const char* text, size_t length, std::wstring& out);
// The same straight into a wxString's own storage, without a second copy.
ZORRPC_API void WidenTextInto(const char* text, size_t length, wxString& out);
// Wide text to UTF-8.
ZORRPC_API std::string NarrowText(const wchar_t* text, size_t length);
// The same into an existing string, whose storage is reused.
ZORRPC_API void NarrowTextInto(const wchar_t* text, size_t length, std::string& out);

} // namespace ZorRpc
