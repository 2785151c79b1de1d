/*
 * Formats printf-style text under the Windows conventions for narrow, wchar_t and UTF-16 formats.
 * Tokenise splits a format once into literal runs and parsed conversions. For a C argument list,
 * CaptureList walks those tokens to learn each argument's type by position and reads them all into
 * CFormatArg values. FormatCaptured then walks the same tokens again, consuming the captured
 * values in the same order, and renders text, characters and numbers. Numbers are always rendered
 * as narrow ASCII and widened afterwards. The bounded entry points copy the result into a caller's
 * buffer.
 */
#include "platform/WinPrintf.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// Int64 comes from "I64", and SizeT covers "I", "z", "t" and "j". "I32" and a missing modifier
// both stay Default.
enum class SizeModifier { Default, Char, Short, Long, LongLong, Int64, SizeT };

enum class ArgType { Int, Int64, UInt, UInt64, Double, NarrowText, WideText, NarrowChar, WideChar, Pointer };

// One conversion of a format text.
struct Conversion {
    // The flag characters in the order written, repeats kept. FormatCaptured appends '-' when a
    // width taken from an argument is negative.
    std::string flags;
    int width = -1;          // -1: none
    bool widthFromArg = false;
    int precision = -1;      // -1: none
    bool precisionFromArg = false;
    SizeModifier size = SizeModifier::Default;
    // The conversion character, below 128 whenever ParseConversion succeeded; 0 until then.
    char conversion = 0;
    int position = 0;        // 1-based "%n$" position, 0 when sequential
};

// A format text split into literal runs and conversions.
template <typename C>
struct Token {
    // For a literal token, its text with "%%" collapsed to one '%' and any rejected '%' kept as it
    // is; empty in a conversion token.
    std::basic_string<C> literal;
    bool isConversion = false;
    Conversion conversion;
};

// Compares against the ASCII digit values, so it works for char, wchar_t and char16_t alike.
template <typename C>
bool IsDigit(C c) { return c >= '0' && c <= '9'; }

// Advances p past every digit but stops accumulating once value reaches 100000, so the run 1234567
// yields 123456 and int never overflows.
template <typename C>
int ReadNumber(const C*& p)
{
    int value = 0;
    while (IsDigit(*p)) {
        if (value < 100000)
            value = value * 10 + (*p - '0');
        ++p;
    }
    return value;
}

// Reads one conversion after its '%'; p is left after the conversion character.
template <typename C>
bool ParseConversion(const C*& p, Conversion& out)
{
    // Kept so that a rejected conversion puts p back just after its '%'.
    const C* start = p;
    // A digit run is a position only when a '$' follows and the number is nonzero. Otherwise q is
    // dropped and the digits are read again below as a width, so "%5d" gives width 5 and "%2$d"
    // gives position 2.
    if (IsDigit(*p)) {
        const C* q = p;
        int n = ReadNumber(q);
        if (*q == '$' && n > 0) {
            out.position = n;
            p = q + 1;
        }
    }
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
        out.flags += static_cast<char>(*p++);
    if (*p == '*') {
        out.widthFromArg = true;
        ++p;
    } else if (IsDigit(*p)) {
        out.width = ReadNumber(p);
    }
    // A '.' without digits gives precision 0, because ReadNumber then returns 0.
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            out.precisionFromArg = true;
            ++p;
        } else {
            out.precision = ReadNumber(p);
        }
    }
    // "I64" and "I32" are tested before the bare 'I'. Because && short-circuits, p[1] and p[2] are
    // read only when the units before them matched, so nothing past the terminating zero is read.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        out.size = SizeModifier::Int64;
        p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
    } else if (*p == 'I' || *p == 'z' || *p == 't' || *p == 'j') {
        out.size = SizeModifier::SizeT;
        ++p;
    } else if (p[0] == 'h' && p[1] == 'h') {
        out.size = SizeModifier::Char;
        p += 2;
    } else if (*p == 'h') {
        out.size = SizeModifier::Short;
        ++p;
    } else if (p[0] == 'l' && p[1] == 'l') {
        out.size = SizeModifier::LongLong;
        p += 2;
    } else if (*p == 'l' || *p == 'w') {
        out.size = SizeModifier::Long;
        ++p;
    } else if (*p == 'L' || *p == 'q') {
        out.size = SizeModifier::LongLong;
        ++p;
    }
    // The end of the text or a non-ASCII unit rejects the conversion. Any other ASCII character is
    // accepted as the conversion.
    if (*p == 0 || static_cast<unsigned>(*p) > 127) {
        p = start;
        return false;
    }
    out.conversion = static_cast<char>(*p++);
    return true;
}

// Adjacent literal pieces, including "%%" and rejected '%' signs, are merged into one token. As a
// result, no literal token is empty and no two literal tokens are adjacent.
template <typename C>
std::vector<Token<C>> Tokenise(const C* format)
{
    std::vector<Token<C>> tokens;
    // Most formats hold a few conversions; one allocation serves them.
    tokens.reserve(8);
    Token<C> literal;
    const C* p = format;
    while (*p) {
        if (*p != '%') {
            const C* run = p;
            while (*p && *p != '%')
                ++p;
            literal.literal.append(run, p);
            continue;
        }
        ++p;
        if (*p == '%') {
            literal.literal += *p++;
            continue;
        }
        Token<C> conversion;
        conversion.isConversion = true;
        // After a failure p points just past the '%', so only that '%' becomes literal text and
        // the characters after it are scanned again as text.
        if (!ParseConversion(p, conversion.conversion)) {
            literal.literal += C('%');
            continue;
        }
        if (!literal.literal.empty()) {
            tokens.push_back(std::move(literal));
            literal = Token<C>();
        }
        tokens.push_back(std::move(conversion));
    }
    if (!literal.literal.empty())
        tokens.push_back(std::move(literal));
    return tokens;
}

// Long counts as 32 bits, as on Windows. Only ll, L, q, I64 and the pointer-sized modifiers read
// 64-bit arguments.
bool Is64Bit(SizeModifier size)
{
    return size == SizeModifier::LongLong || size == SizeModifier::Int64 || size == SizeModifier::SizeT;
}

// The argument type a conversion reads under the Windows rules; wideFormat says
// whether the format is a wide one (it decides what "%s" and "%c" mean).
ArgType TypeOf(const Conversion& c, bool wideFormat)
{
    // 'C' and 'S' flip the default: they mean wide in a narrow format and narrow in a wide one.
    // 'h' forces narrow and 'l' or 'w' forces wide in either kind. For example, "%S" in a narrow
    // format reads WideText, and "%hs" in a wide format reads NarrowText.
    bool wideDefault = wideFormat;
    switch (c.conversion) {
    case 'd': case 'i':
        return Is64Bit(c.size) ? ArgType::Int64 : ArgType::Int;
    case 'o': case 'u': case 'x': case 'X':
        return Is64Bit(c.size) ? ArgType::UInt64 : ArgType::UInt;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        return ArgType::Double;
    case 'C':
        wideDefault = !wideFormat;
        [[fallthrough]];
    case 'c':
        if (c.size == SizeModifier::Short) return ArgType::NarrowChar;
        if (c.size == SizeModifier::Long) return ArgType::WideChar;
        return wideDefault ? ArgType::WideChar : ArgType::NarrowChar;
    case 'S':
        wideDefault = !wideFormat;
        [[fallthrough]];
    case 's':
        if (c.size == SizeModifier::Short) return ArgType::NarrowText;
        if (c.size == SizeModifier::Long) return ArgType::WideText;
        return wideDefault ? ArgType::WideText : ArgType::NarrowText;
    // 'p', 'n' and any other accepted character read one pointer argument.
    default:
        return ArgType::Pointer;
    }
}

// W: the character type of a wide-text argument.
template <typename W>
CFormatArg ReadArg(ArgType type, va_list& args)
{
    // Reads exactly one argument using its promoted type. A narrow char arrives as int and is cut
    // to char, keeping its sign, and a wide char is read as wint_t. W decides whether wide text is
    // kept as a char16_t or a wchar_t pointer.
    CFormatArg a;
    switch (type) {
    case ArgType::Int: a.kind = CFormatArg::Kind::Signed; a.i = va_arg(args, int); break;
    case ArgType::Int64: a.kind = CFormatArg::Kind::Signed; a.i = va_arg(args, long long); break;
    case ArgType::UInt: a.kind = CFormatArg::Kind::Unsigned; a.u = va_arg(args, unsigned int); break;
    case ArgType::UInt64: a.kind = CFormatArg::Kind::Unsigned; a.u = va_arg(args, unsigned long long); break;
    case ArgType::Double: a.kind = CFormatArg::Kind::Double; a.d = va_arg(args, double); break;
    case ArgType::NarrowText: a.kind = CFormatArg::Kind::NarrowText; a.narrow = va_arg(args, const char*); break;
    case ArgType::WideText:
        if constexpr (std::is_same_v<W, char16_t>) {
            a.kind = CFormatArg::Kind::Utf16Text;
            a.utf16 = va_arg(args, const char16_t*);
        } else {
            a.kind = CFormatArg::Kind::WideText;
            a.wide = va_arg(args, const wchar_t*);
        }
        break;
    case ArgType::NarrowChar: a.kind = CFormatArg::Kind::Signed; a.i = static_cast<char>(va_arg(args, int)); break;
    case ArgType::WideChar: a.kind = CFormatArg::Kind::Unsigned; a.u = va_arg(args, wint_t); break;
    case ArgType::Pointer: a.kind = CFormatArg::Kind::Pointer; a.pointer = va_arg(args, const void*); break;
    }
    return a;
}

// Reads a C argument list into captured arguments, in position order.
template <typename C, typename W>
std::vector<CFormatArg> CaptureList(const std::vector<Token<C>>& tokens, va_list args)
{
    // types is indexed by argument position. A star width and a star precision each take the next
    // sequential slot before the value does, even when the value itself is positional. Gaps left
    // by positional references are filled as Int, so they are still read with va_arg and later
    // positions stay aligned.
    std::vector<ArgType> types;
    auto setType = [&types](size_t index, ArgType type) {
        if (types.size() <= index)
            types.resize(index + 1, ArgType::Int);
        types[index] = type;
    };
    size_t next = 0;
    for (const Token<C>& token : tokens) {
        if (!token.isConversion)
            continue;
        const Conversion& c = token.conversion;
        if (c.widthFromArg) setType(next++, ArgType::Int);
        if (c.precisionFromArg) setType(next++, ArgType::Int);
        // For example, "%*d" with the arguments 5 and 42 sets types[0] to Int for the width and
        // types[1] to Int for the value; "%2$s" sets types[1] only, leaving types[0] as Int.
        size_t index = c.position > 0 ? static_cast<size_t>(c.position - 1) : next++;
        // sizeof(C) > 1 treats both wchar_t and char16_t formats as wide formats.
        setType(index, TypeOf(c, sizeof(C) > 1));
    }
    std::vector<CFormatArg> captured;
    captured.reserve(types.size());
    // Reads from a copy, so the caller's list is left untouched. Each position is read once, in
    // ascending order.
    va_list copy;
    va_copy(copy, args);
    for (ArgType type : types)
        captured.push_back(ReadArg<W>(type, copy));
    va_end(copy);
    return captured;
}

// Turns any captured kind into a long long. Doubles are truncated toward zero, unsigned values are
// reinterpreted, and text and pointers give their address. Used for star widths, characters and
// integer bits.
long long AsSigned(const CFormatArg& a)
{
    switch (a.kind) {
    case CFormatArg::Kind::Signed: return a.i;
    case CFormatArg::Kind::Unsigned: return static_cast<long long>(a.u);
    case CFormatArg::Kind::Double: return static_cast<long long>(a.d);
    default: return static_cast<long long>(reinterpret_cast<uintptr_t>(a.pointer));
    }
}

// The value an integer conversion prints: cut to the bits its size modifier names.
unsigned long long IntegerBits(const CFormatArg& a, SizeModifier size, bool isSigned)
{
    // For example, -1 printed with "%hu" becomes 65535, and 300 printed with "%hhd" becomes 44.
    // Default and Long both cut to 32 bits, so "%ld" of 4294967296 prints 0.
    long long v = AsSigned(a);
    switch (size) {
    case SizeModifier::Char:
        return isSigned ? static_cast<unsigned long long>(static_cast<signed char>(v)) : static_cast<unsigned char>(v);
    case SizeModifier::Short:
        return isSigned ? static_cast<unsigned long long>(static_cast<short>(v)) : static_cast<unsigned short>(v);
    case SizeModifier::Default:
    case SizeModifier::Long:
        return isSigned ? static_cast<unsigned long long>(static_cast<int>(v)) : static_cast<unsigned int>(v);
    default:
        return static_cast<unsigned long long>(v);
    }
}

// Each byte becomes one unit with the same value, which is enough for the ASCII digits, signs and
// letters that number formatting produces.
template <typename C>
std::basic_string<C> FromAscii(const std::string& text)
{
    return std::basic_string<C>(text.begin(), text.end());
}

// Gives a text argument in the format's character set, converting between UTF-8, wchar_t and
// UTF-16. A null pointer prints "(null)", and a non-text kind prints its decimal value. Only the
// three specialisations below exist.
template <typename C>
std::basic_string<C> TextOf(const CFormatArg& a);

template <>
std::string TextOf<char>(const CFormatArg& a)
{
    switch (a.kind) {
    case CFormatArg::Kind::NarrowText: return a.narrow ? std::string(a.narrow) : std::string("(null)");
    case CFormatArg::Kind::WideText: return a.wide ? NarrowText(a.wide, wcslen(a.wide)) : std::string("(null)");
    case CFormatArg::Kind::Utf16Text: return a.utf16 ? Utf16ToUtf8(a.utf16) : std::string("(null)");
    default: return std::to_string(AsSigned(a));
    }
}

template <>
std::wstring TextOf<wchar_t>(const CFormatArg& a)
{
    switch (a.kind) {
    case CFormatArg::Kind::WideText: return a.wide ? std::wstring(a.wide) : std::wstring(L"(null)");
    case CFormatArg::Kind::NarrowText: return a.narrow ? WidenText(a.narrow, strlen(a.narrow)) : std::wstring(L"(null)");
    case CFormatArg::Kind::Utf16Text: return a.utf16 ? Utf16ToWide(a.utf16) : std::wstring(L"(null)");
    default: return FromAscii<wchar_t>(std::to_string(AsSigned(a)));
    }
}

template <>
std::u16string TextOf<char16_t>(const CFormatArg& a)
{
    switch (a.kind) {
    case CFormatArg::Kind::Utf16Text: return a.utf16 ? std::u16string(a.utf16) : std::u16string(u"(null)");
    case CFormatArg::Kind::NarrowText: return a.narrow ? Utf8ToUtf16(a.narrow) : std::u16string(u"(null)");
    case CFormatArg::Kind::WideText: return a.wide ? WideToUtf16(a.wide) : std::u16string(u"(null)");
    default: return FromAscii<char16_t>(std::to_string(AsSigned(a)));
    }
}

template <typename C>
std::basic_string<C> CharOf(const CFormatArg& a)
{
    // In a narrow result, a Signed value from 0 to 0x7F becomes one byte as it is. Any other code
    // goes through AppendUtf8, so the wide char 0xE9 becomes two bytes.
    uint32_t code = static_cast<uint32_t>(AsSigned(a));
    if constexpr (sizeof(C) == 1) {
        std::string out;
        if (a.kind == CFormatArg::Kind::Signed && code <= 0xFF && static_cast<long long>(a.i) < 0x80)
            out += static_cast<char>(code);
        else
            AppendUtf8(out, code);
        return out;
    } else {
        // A narrow character is a byte of the ANSI code page; it stands for itself here.
        if (a.kind == CFormatArg::Kind::Signed)
            code &= 0xFF;
        // For char16_t, AppendUtf16 writes a value beyond the BMP as a surrogate pair; for
        // wchar_t, the code becomes one unit unchanged.
        if constexpr (sizeof(C) == 2) {
            std::u16string out;
            AppendUtf16(out, code);
            return out;
        } else {
            return std::wstring(1, static_cast<wchar_t>(code));
        }
    }
}

// Pads with spaces only, on the right when '-' is among the flags and on the left otherwise. A '0'
// flag has no effect on text or characters, and text at least width long is left unchanged.
template <typename C>
std::basic_string<C> Pad(std::basic_string<C> text, const Conversion& c, int width)
{
    if (width > 0 && text.size() < static_cast<size_t>(width)) {
        size_t fill = static_cast<size_t>(width) - text.size();
        if (c.flags.find('-') != std::string::npos)
            text.append(fill, C(' '));
        else
            text.insert(0, fill, C(' '));
    }
    return text;
}

// Formats one number with the C runtime, in the narrow character set.
std::string FormatNumber(const Conversion& c, int width, int precision, const CFormatArg& a)
{
    // The plain decimal forms, which most messages use, without the C runtime.
    const bool decimal = c.conversion == 'd' || c.conversion == 'i' || c.conversion == 'u';
    // 24 bytes hold any 64-bit value with its sign, at most 20 digits plus '-'.
    if (decimal && c.flags.empty() && width < 0 && precision < 0) {
        const bool isSigned = c.conversion != 'u';
        const unsigned long long bits = IntegerBits(a, c.size, isSigned);
        char digits[24];
        const std::to_chars_result end =
            isSigned ? std::to_chars(digits, digits + sizeof digits, static_cast<long long>(bits))
                     : std::to_chars(digits, digits + sizeof digits, bits);
        return std::string(digits, end.ptr);
    }
    std::string spec = "%" + c.flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    // snprintf cuts any longer result at 511 characters.
    char buffer[512];
    switch (c.conversion) {
    case 'd': case 'i': {
        // IntegerBits has already applied the size modifier, so every size is passed as a long
        // long with "lld". "ll" is likewise used for the unsigned forms below.
        spec += "lld";
        long long v = static_cast<long long>(IntegerBits(a, c.size, true));
        snprintf(buffer, sizeof buffer, spec.c_str(), v);
        break;
    }
    case 'o': case 'u': case 'x': case 'X':
        spec += "ll";
        spec += c.conversion;
        snprintf(buffer, sizeof buffer, spec.c_str(), IntegerBits(a, c.size, false));
        break;
    // Flags, width and precision are not used here; exactly 16 digits are printed.
    case 'p':
        // Windows prints a pointer as all its hexadecimal digits, upper case.
        snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(AsSigned(a)));
        break;
    default: {
        spec += c.conversion;
        // Floating conversions take the double directly. Any other captured kind is first
        // converted to double through AsSigned.
        double v = a.kind == CFormatArg::Kind::Double ? a.d : static_cast<double>(AsSigned(a));
        snprintf(buffer, sizeof buffer, spec.c_str(), v);
        break;
    }
    }
    return buffer;
}

template <typename C>
std::basic_string<C> FormatCaptured(const std::vector<Token<C>>& tokens, const std::vector<CFormatArg>& args)
{
    std::basic_string<C> out;
    size_t next = 0;
    // A position beyond the captured values yields a default CFormatArg, which is Signed 0. A
    // short vector therefore prints 0, or "0" for a text conversion.
    auto take = [&args](size_t index) -> CFormatArg {
        return index < args.size() ? args[index] : CFormatArg();
    };
    for (const Token<C>& token : tokens) {
        if (!token.isConversion) {
            out += token.literal;
            continue;
        }
        const Conversion& c = token.conversion;
        int width = c.width;
        int precision = c.precision;
        // Values are consumed in the same order CaptureList assigned them: star width, star
        // precision, then the value. This keeps both passes on the same indices.
        if (c.widthFromArg)
            width = static_cast<int>(AsSigned(take(next++)));
        if (c.precisionFromArg)
            precision = static_cast<int>(AsSigned(take(next++)));
        Conversion adjusted = c;
        // A negative width from an argument means left-justify at its absolute size. A negative
        // precision from an argument stays negative and counts as none.
        if (width < 0 && c.widthFromArg) {
            adjusted.flags += '-';
            width = -width;
        }
        CFormatArg a = take(c.position > 0 ? static_cast<size_t>(c.position - 1) : next++);
        switch (TypeOf(c, sizeof(C) > 1)) {
        case ArgType::NarrowText:
        case ArgType::WideText: {
            std::basic_string<C> text = TextOf<C>(a);
            // Precision cuts code units of the converted text, not characters; for example, "%.3s"
            // of "abcdef" gives "abc".
            if (precision >= 0 && text.size() > static_cast<size_t>(precision))
                text.resize(static_cast<size_t>(precision));
            out += Pad(std::move(text), adjusted, width);
            break;
        }
        case ArgType::NarrowChar:
        case ArgType::WideChar:
            out += Pad(CharOf<C>(a), adjusted, width);
            break;
        default:
            // Nothing is printed for 'n', but its argument has still been consumed.
            if (c.conversion == 'n')
                break;  // never written through: a message text must not store into memory
            out += FromAscii<C>(FormatNumber(adjusted, width, precision, a));
            break;
        }
    }
    return out;
}

template <typename C, typename W>
std::basic_string<C> FormatFromList(const C* format, va_list args)
{
    // A null format gives an empty result without reading any argument.
    if (!format)
        return std::basic_string<C>();
    auto tokens = Tokenise(format);
    // One token list serves both the capture pass and the format pass, which keeps their argument
    // indices in step.
    return FormatCaptured(tokens, CaptureList<C, W>(tokens, args));
}

template <typename C>
int CopyBounded(const std::basic_string<C>& text, C* target, size_t count)
{
    // With count 5, "abc" is copied with a terminating zero and the result is 3. "abcde" returns 5
    // with no terminator, and "abcdef" fills all 5 units and returns -1. An empty text with count
    // 0 writes nothing and returns 0.
    if (text.size() > count) {
        memcpy(target, text.data(), count * sizeof(C));
        return -1;
    }
    memcpy(target, text.data(), text.size() * sizeof(C));
    if (text.size() < count)
        target[text.size()] = 0;
    return static_cast<int>(text.size());
}

} // namespace

// Arguments are taken by position from the vector. Their kinds come from the caller, so TextOf and
// AsSigned convert whatever kind is present.
std::string FormatArgs(const char* format, const std::vector<CFormatArg>& args)
{
    return format ? FormatCaptured(Tokenise(format), args) : std::string();
}

std::wstring FormatArgs(const wchar_t* format, const std::vector<CFormatArg>& args)
{
    return format ? FormatCaptured(Tokenise(format), args) : std::wstring();
}

std::u16string FormatArgs(const char16_t* format, const std::vector<CFormatArg>& args)
{
    return format ? FormatCaptured(Tokenise(format), args) : std::u16string();
}

// wide decides only how a narrow format's wide-text arguments are read: as char16_t or as wchar_t
// pointers.
std::string FormatList(const char* format, va_list args, WideArgument wide)
{
    return wide == WideArgument::Utf16 ? FormatFromList<char, char16_t>(format, args)
                                       : FormatFromList<char, wchar_t>(format, args);
}

std::wstring FormatList(const wchar_t* format, va_list args)
{
    return FormatFromList<wchar_t, wchar_t>(format, args);
}

std::u16string FormatList(const char16_t* format, va_list args)
{
    return FormatFromList<char16_t, char16_t>(format, args);
}

int FormatBounded(char* target, size_t count, const char* format, va_list args, WideArgument wide)
{
    return CopyBounded(FormatList(format, args, wide), target, count);
}

// Wide-text arguments of this narrow format are always read as UTF-16.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    return FormatBounded(buffer, count, format, args, WideArgument::Utf16);
}

// The char16_t FormatList reads wide-text arguments as UTF-16, so the same holds for the buffer,
// the format and the arguments.
int _vsnwprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args)
{
    return CopyBounded(FormatList(format, args), buffer, count);
}

int _snwprintf(char16_t* buffer, size_t count, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return result;
}

} // namespace ZorPlatform
