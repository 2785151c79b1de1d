/*
 * Implements the shared helpers declared in the header, each a free function that keeps no state
 * between calls. The decoders check their input character by character before building bytes: hex
 * through HexDigitValue and AppendHexPiece, Base64 through Base64Value. The bounded C string
 * functions at the end feed each other: snprintf_safe calls vsnprintf_safe, which empties the
 * target and then appends through vsnprintfcat. OpenSSL error texts are taken off the calling
 * thread's error queue one at a time, so logging them empties the queue.
 */
#include "rpc/base/Helpers.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "rpc/base/Log.h"

namespace ZorPlatform {

bool operator<(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) < 0; }
bool operator>(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) > 0; }

} // namespace ZorPlatform

namespace ZorRpc {

namespace {

// Gives the digit's value 0 to 15 in either case, or -1 for any other character; callers treat a
// negative result as a format error.
int HexDigitValue(wxUniChar c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c.GetValue() - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c.GetValue() - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c.GetValue() - 'A' + 10);
    return -1;
}

// Reads a run of hexadecimal digits as a big-endian number of digit pairs.
bool AppendHexPiece(const wxString& piece, std::string& bytes)
{
    // Works on a trimmed copy, so spaces around a piece such as " ab " are allowed. Every
    // character is checked before any byte is appended, so a rejected piece adds nothing. An odd
    // count gets a leading zero: "abc" becomes "0abc" and gives 0A BC.
    wxString digits = piece;
    digits.Trim(true).Trim(false);
    if (digits.empty())
        return false;
    for (wxUniChar c : digits) {
        if (HexDigitValue(c) < 0)
            return false;
    }
    if (digits.length() % 2 != 0)
        digits.Prepend(wxS('0'));
    for (size_t i = 0; i < digits.length(); i += 2)
        bytes += static_cast<char>(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1]));
    return true;
}

// Each byte becomes two upper-case digits, with a ':' between bytes unless compact: 0A FF gives
// "0A:FF", or "0AFF" when compact. The reserve covers the longest form, three characters a byte.
wxString HexOf(const unsigned char* data, size_t length, bool compact)
{
    static const char digits[] = "0123456789ABCDEF";
    wxString out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i > 0 && !compact)
            out += wxS(':');
        out += static_cast<wxChar>(digits[data[i] >> 4]);
        out += static_cast<wxChar>(digits[data[i] & 0x0F]);
    }
    return out;
}

// Maps the standard alphabet A-Z, a-z, 0-9, '+', '/' to 0..63; -1 marks any other character,
// including '=' and whitespace, which DecodeBase64 handles before calling here.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The unreserved set of RFC 3986, which URLEncode copies unchanged.
bool IsUnreserved(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

} // namespace

wxString toString(int value) { return Format(L"%d", value); }
wxString toString(long long value) { return Format(L"%I64d", value); }
wxString toString(unsigned long long value) { return Format(L"%I64u", value); }
wxString toString(bool value) { return value ? wxString(wxS("true")) : wxString(wxS("false")); }

// A null pointer gives an empty string rather than a formatted one.
wxString toString(const GUID* guid)
{
    if (!guid)
        return wxString();
    return Format(L"%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid->Data1, guid->Data2, guid->Data3,
                  guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5],
                  guid->Data4[6], guid->Data4[7]);
}

bool Parse(const wxString& text, GUID& guid)
{
    // The length test and the loop together require dashes at 8, 13, 18 and 23 and hex digits
    // everywhere else. Nothing is written to the GUID until this whole check has passed.
    if (text.length() != 36)
        return false;
    for (size_t i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : HexDigitValue(text[i]) < 0)
            return false;
    }
    auto field = [&text](size_t start, size_t digits) {
        unsigned long value = 0;
        for (size_t i = start; i < start + digits; ++i)
            value = value * 16 + static_cast<unsigned long>(HexDigitValue(text[i]));
        return value;
    };
    // With "00112233-4455-6677-8899-aabbccddeeff", Data1 is 0x00112233 and Data4[0] comes from
    // offset 19, giving 0x88. byteStarts steps over the dash at 23 between Data4[1] and Data4[2].
    guid.Data1 = static_cast<std::uint32_t>(field(0, 8));
    guid.Data2 = static_cast<std::uint16_t>(field(9, 4));
    guid.Data3 = static_cast<std::uint16_t>(field(14, 4));
    static const size_t byteStarts[] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<std::uint8_t>(field(byteStarts[i], 2));
    return true;
}

bool Equals(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
void Copy(GUID& target, const GUID& source) { memcpy(&target, &source, sizeof(GUID)); }
void Clear(GUID& guid) { memset(&guid, 0, sizeof(GUID)); }

wxString toHexString(const std::string& bytes, bool compact)
{
    return HexOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), compact);
}

wxString toHexString(const wxMemoryBuffer& bytes, bool compact)
{
    return HexOf(static_cast<const unsigned char*>(bytes.GetData()), bytes.GetDataLen(), compact);
}

std::string fromHexString(const wxString& text)
{
    std::string bytes;
    if (text.empty())
        return bytes;
    // Turning '-' into ':' lets both separators split pieces the same way. A piece that
    // AppendHexPiece rejects is logged and contributes nothing, but the pieces after it are still
    // read. Empty text returns at once and logs nothing.
    wxString separated = text;
    separated.Replace(wxS("-"), wxS(":"));
    size_t start = 0;
    while (start <= separated.length()) {
        size_t colon = separated.find(wxS(':'), start);
        size_t end = colon == wxString::npos ? separated.length() : colon;
        if (!AppendHexPiece(separated.substr(start, end - start), bytes))
            LogError(L"fromHexString() - bad hex format: %.128s", text);
        start = end + 1;
    }
    return bytes;
}

bool ParseHex(const wxString& text, unsigned char* target, size_t targetSize, size_t& count)
{
    std::string bytes = fromHexString(text);
    // count is set before the size check, so a caller whose target is too small still learns how
    // many bytes the text holds.
    count = bytes.size();
    if (!target || bytes.size() > targetSize)
        return false;
    memcpy(target, bytes.data(), bytes.size());
    return true;
}

std::string toBase64StringASCII(const std::string& bytes, bool lineBreaks)
{
    if (bytes.empty())
        return std::string();
    // Four characters for every started group of three bytes, plus one for the terminating NUL
    // that EVP_EncodeBlock writes: 5 bytes give 8 characters and a 9-byte buffer. The resize then
    // drops that NUL.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (length < 0) {
        LogError(L"toBase64StringASCII() - BIO_write() failed.");
        return std::string();
    }
    encoded.resize(static_cast<size_t>(length));
    if (!lineBreaks)
        return encoded;
    std::string lines;
    lines.reserve(encoded.size() + encoded.size() / 64 + 1);
    // Cuts the text into 64-character lines, and the last line also ends in '\n'. For example, 100
    // characters become lines of 64 and 36, each with its own newline.
    for (size_t i = 0; i < encoded.size(); i += 64) {
        lines.append(encoded, i, 64);
        lines += '\n';
    }
    return lines;
}

wxString toBase64String(const std::string& bytes, bool lineBreaks)
{
    return wxString::FromAscii(toBase64StringASCII(bytes, lineBreaks).c_str());
}

bool DecodeBase64(const char* text, size_t length, std::string& bytes)
{
    bytes.clear();
    // Characters are gathered six bits at a time, and each group of four yields three bytes.
    // Whitespace is skipped anywhere in the text. Once a '=' has been seen, any further alphabet
    // character fails the decode.
    unsigned int quad = 0;   // bits of the characters read so far
    int used = 0;            // characters of the current group of four
    int padding = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            // Padding ends the text: it stands only in the third or fourth place.
            if (used < 2 || ++padding + used > 4)
                return false;
            continue;
        }
        int value = Base64Value(c);
        if (value < 0 || padding > 0)
            return false;
        quad = (quad << 6) | static_cast<unsigned>(value);
        if (++used == 4) {
            bytes += static_cast<char>(quad >> 16);
            bytes += static_cast<char>(quad >> 8);
            bytes += static_cast<char>(quad);
            quad = 0;
            used = 0;
        }
    }
    // A trailing partial group must be completed by padding. "QQ==" leaves used 2 and padding 2,
    // and shifting quad left by 12 gives 0x410000, so one byte 0x41 is emitted. With used 3 and
    // one '=', two bytes are emitted.
    if (used == 0)
        return padding == 0;
    if (used + padding != 4)
        return false;
    quad <<= 6 * padding;
    bytes += static_cast<char>(quad >> 16);
    if (used == 3)
        bytes += static_cast<char>(quad >> 8);
    OPENSSL_cleanse(&quad, sizeof quad);
    return true;
}

std::string fromBase64String(const wxString& text)
{
    // The return value of DecodeBase64 is ignored, so bytes holds whatever was decoded before the
    // decoder stopped. The ASCII copy of the text is wiped before returning.
    std::string ascii(text.ToAscii());
    std::string bytes;
    DecodeBase64(ascii.data(), ascii.size(), bytes);
    Scrub(ascii);
    return bytes;
}

std::u16string ToUtf16(const wxString& text)
{
    return ZorPlatform::WideToUtf16(std::wstring_view(text.wc_str(), text.length()));
}

wxString FromUtf16(const std::u16string& units)
{
    return wxString(ZorPlatform::Utf16ToWide(units));
}

wxString FromUtf8Lossy(const std::string& bytes)
{
    // wxString::FromUTF8 returns empty text for malformed input. The fallback, used only for
    // non-empty bytes, decodes them through UTF-16 instead.
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty() && !bytes.empty())
        text = FromUtf16(ZorPlatform::Utf8ToUtf16(bytes));
    return text;
}

wxString UTF8ToNative(const wxString& text, bool doubleAmpersands)
{
    // Doubling turns "A&B" into "A&&B"; without the flag the text is returned unchanged.
    if (!doubleAmpersands)
        return text;
    wxString out = text;
    out.Replace(wxS("&"), wxS("&&"));
    return out;
}

wxString Replace(const wxString& text, const wxString& oldText, const wxString& newText, bool all)
{
    wxString out = text;
    out.Replace(oldText, newText, all);
    return out;
}

wxString ReplaceBars(const wxString& text)
{
    return Replace(text, wxS("|"), wxString(wxUniChar(0x00A6)), true);
}

wxString EscapeControlCharacters(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const wxUint32 code = c.GetValue();
        // CR, LF and tab get their letter escapes. Other C0 codes, DEL and C1 become \x with two
        // digits, so 0x1B gives "\x1B".
        if (code == '\r')
            out += wxS("\\r");
        else if (code == '\n')
            out += wxS("\\n");
        else if (code == '\t')
            out += wxS("\\t");
        else if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            out += wxString::Format(wxS("\\x%02X"), static_cast<unsigned>(code));
        else
            out += c;
    }
    return out;
}

wxString URLEncode(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        // ASCII characters are copied if unreserved and otherwise percent-encoded: a space gives
        // "%20". Any other character is encoded as the bytes that NarrowText yields for it, each
        // as %XX.
        if (c.GetValue() < 128) {
            if (IsUnreserved(c))
                out += c;
            else
                out += Format(L"%%%02X", static_cast<unsigned>(c.GetValue()));
            continue;
        }
        wchar_t wide = static_cast<wchar_t>(c.GetValue());
        for (unsigned char byte : NarrowText(&wide, 1))
            out += Format(L"%%%02X", static_cast<unsigned>(byte));
    }
    return out;
}

bool URLDecode(wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (size_t i = 0; i < text.length(); ++i) {
        // Only a '%' followed by two hex digits is decoded, and each such pair becomes one
        // character of that code. A stray '%', or one with non-hex digits, is kept as it is.
        if (text[i] == '%' && i + 2 < text.length()) {
            int high = HexDigitValue(text[i + 1]);
            int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<wxChar>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    text = out;
    return true;
}

// Leading decimal digits, as _wtoi reads them.
int LeadingNumber(const wxString& text)
{
    // Reads digits until the first non-digit, so "123abc" gives 123 and "abc" gives 0. The sum is
    // held in a long long, so the check against INT_MAX comes before any overflow and saturates
    // the result.
    long long value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c.GetValue() - '0');
        if (value > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<int>(value);
}

bool SplitURL(const wxString& url, wxString& scheme, wxString& host, int& port, wxString& path)
{
    scheme.clear();
    host.clear();
    path.clear();
    port = 0;
    size_t separator = url.find(wxS("://"));
    size_t slash = separator == wxString::npos ? wxString::npos : url.find(wxS('/'), separator + 3);
    if (slash == wxString::npos) {
        LogWarning(L"SplitURL() - badly-formed URL supplied: <%.256s>", url);
        return false;
    }
    scheme = url.substr(0, separator).Lower();
    host = url.substr(separator + 3, slash - separator - 3);
    size_t colon = host.find(wxS(':'));
    if (colon != wxString::npos) {
        port = LeadingNumber(host.substr(colon + 1));
        host.Truncate(colon);
    } else if (scheme == wxS("http")) {
        port = 80;
    } else if (scheme == wxS("https")) {
        port = 443;
    } else if (scheme == wxS("ftp")) {
        port = 21;
    }
    path = url.substr(slash);
    // Only the host is percent-decoded; the path keeps its escapes.
    URLDecode(host);
    return true;
}

void AddStringsToSet(const wxString& text, WxStringSet& set)
{
    size_t start = 0;
    // "A,,b" inserts "a" and "b": the empty piece between the commas is skipped, and a trailing
    // comma adds nothing.
    while (start < text.length()) {
        size_t comma = text.find(wxS(','), start);
        size_t end = comma == wxString::npos ? text.length() : comma;
        if (end > start)
            set.insert(text.substr(start, end - start).Lower());
        start = end + 1;
    }
}

wxString toString(const WxStringSet& set, wxChar separator)
{
    wxString out;
    for (const wxString& member : set) {
        if (!out.empty())
            out += separator;
        out += member;
    }
    return out;
}

void AddToMapSet(MapStringToInt64Set& map, const wxString& key, long long value)
{
    // operator[] creates an empty set for a new key before the insert, so the first value for a
    // key needs no separate setup.
    map[key].insert(value);
}

wxString ErrnoToString(int error)
{
    char buffer[513];
    // This is the GNU form of strerror_r, so the text may be in buffer or in a static string; only
    // the returned pointer is read. Empty or "Unknown error" texts become "Error N".
    const char* text = strerror_r(error, buffer, sizeof buffer);
    if (!text || !*text || strncmp(text, "Unknown error", 13) == 0)
        return Format(L"Error %d", error);
    return wxString(text, wxConvLocal).Left(512);
}

long long TimeNowMillis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // For example, tv_sec 2 and tv_nsec 345678901 give 2345 ms; the nanoseconds are truncated, not
    // rounded.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::uint32_t SystemTickCount()
{
    return ZorPlatform::GetTickCount();
}

std::uint64_t RandomUInt64()
{
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        LogWarning(L"RandomUInt64() - OpenSSL %.128s; using the system generator", OpenSSLError());
        std::random_device device;
        // The fallback fills the high half from one draw and XORs a second draw into the low bits.
        value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return value;
}

std::uint64_t StreamSize(wxInputStream& stream)
{
    // The position is taken before Reset clears the error state, so that the seek can still work.
    // It is restored afterwards. A position of 10 with an end at 100 gives 90.
    wxFileOffset position = stream.IsOk() ? stream.TellI() : 0;
    if (position == wxInvalidOffset)
        position = 0;
    stream.Reset();
    wxFileOffset end = stream.SeekI(0, wxFromEnd);
    if (end == wxInvalidOffset) {
        LogSysError(L"StreamSize() - error from SeekI() on input stream");
        stream.Reset();
        return 0;
    }
    stream.SeekI(position, wxFromStart);
    stream.Reset();
    return end > position ? static_cast<std::uint64_t>(end - position) : 0;
}

int vsnprintfcat(char* target, size_t count, const char* format, va_list args)
{
    if (!target || count == 0)
        return -1;
    // The existing text is measured with a bound, so an unterminated buffer counts as full. With
    // count 8 and seven characters already present, nothing is appended, the last byte is set to
    // NUL and -1 is returned.
    size_t used = strlen_safe(target, count);
    if (used >= count - 1) {
        target[count - 1] = 0;
        return -1;
    }
    int result = FormatBounded(target + used, count - used, format, args);
    target[count - 1] = 0;
    return result;
}

int snprintfcat(char* target, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsnprintfcat(target, count, format, args);
    va_end(args);
    return result;
}

int vsnprintf_safe(char* target, size_t count, const char* format, va_list args)
{
    if (!target || count == 0)
        return -1;
    // Starting from an empty string makes the append write at offset 0, so this behaves as a
    // bounded vsnprintf.
    target[0] = 0;
    return vsnprintfcat(target, count, format, args);
}

wxString OpenSSLError(unsigned long code, const char* data)
{
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    wxString text = wxString::FromAscii(buffer);
    // Any extra data the error carries is appended as " [data]".
    if (data)
        text << wxS(" [") << wxString::FromUTF8(data) << wxS("]");
    return text;
}

wxString OpenSSLError()
{
    const char* data = nullptr;
    int flags = 0;
    // Takes the oldest error off the queue. An error without data is passed on with an empty
    // string, so its text ends in " []"; an empty queue formats code 0 without brackets.
    unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    if (code == 0)
        return OpenSSLError(0, nullptr);
    return OpenSSLError(code, data ? data : "");
}

void LogQueuedOpenSSLErrors(const wchar_t* format)
{
    // Each OpenSSLError() call removes one error, which is what lets this loop end.
    while (ERR_peek_error() != 0)
        LogError(format, OpenSSLError());
}

void Scrub(wxString& text)
{
    if (!text.empty()) {
        // The string owns its buffer (no copy-on-write in this string type).
        OPENSSL_cleanse(const_cast<wchar_t*>(text.wc_str()), text.length() * sizeof(wchar_t));
    }
    text.clear();
}

// Overwrites every character with spaces before clearing, so the old contents do not stay in the
// buffer.
void Scrub(std::string& text)
{
    std::fill(text.begin(), text.end(), ' ');
    text.clear();
}

bool SecureFileOrDirectory(const wxString& path)
{
    std::string name(path.fn_str());
    struct stat info{};
    if (stat(name.c_str(), &info) != 0) {
        LogSysError(L"SecureFileOrDirectory() - cannot read %s", path);
        return false;
    }
    // chown is called only when the owner or the group differs from the effective user and group.
    // Either mismatch or a chown failure ends the call before any mode is changed.
    if ((info.st_uid != geteuid() || info.st_gid != getegid()) && chown(name.c_str(), geteuid(), getegid()) != 0) {
        LogSysError(L"SecureFileOrDirectory() - cannot take ownership of %s", path);
        return false;
    }
    // The mode replaces all existing permission bits: 0700 for a directory and 0600 for anything
    // else.
    mode_t mode = S_ISDIR(info.st_mode) ? 0700 : 0600;
    if (chmod(name.c_str(), mode) != 0) {
        LogSysError(L"SecureFileOrDirectory() - cannot restrict access to %s", path);
        return false;
    }
    return true;
}

} // namespace ZorRpc

extern "C" {

size_t strlen_safe(const char* text, size_t maximum)
{
    // A null pointer counts as length 0; otherwise at most maximum bytes are examined.
    return text ? strnlen(text, maximum) : 0;
}

char* strcpy_safe(char* target, size_t count, const char* source)
{
    if (!target || !source || count == 0)
        return target;
    // Copies at most count - 1 bytes and always terminates. memmove allows source and target to
    // overlap.
    size_t length = strnlen(source, count - 1);
    memmove(target, source, length);
    target[length] = 0;
    return target;
}

char* strcat_safe(char* target, size_t count, const char* source)
{
    if (!target || !source || count == 0)
        return target;
    // With count 8, target "abc" and source "defghij", used is 3 and only 4 bytes fit, giving
    // "abcdefg" followed by NUL.
    size_t used = strnlen(target, count - 1);
    size_t length = strnlen(source, count - 1 - used);
    memmove(target + used, source, length);
    target[used + length] = 0;
    return target;
}

int snprintf_safe(char* target, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = ZorRpc::vsnprintf_safe(target, count, format, args);
    va_end(args);
    return result;
}

} // extern "C"
