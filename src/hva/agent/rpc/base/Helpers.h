// Helpers that every program of the system calls: text forms of numbers, GUIDs
// and byte strings, Base64 and hexadecimal, URLs, bounded 8-bit strings, clocks,
// wiping of secrets, OpenSSL error texts and the protection of files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/buffer.h>
#include <wx/stream.h>
#include <wx/string.h>

#include "platform/WinTypes.h"
#include "rpc/base/Export.h"
#include "rpc/base/HashMap.h"

namespace ZorPlatform {
// Byte-wise comparison in memory order, as memcmp.
ZORRPC_API bool operator<(const GUID& a, const GUID& b);
ZORRPC_API bool operator>(const GUID& a, const GUID& b);
} // namespace ZorPlatform

namespace ZorRpc {

using ZorPlatform::GUID;

// Numbers and GUIDs
ZORRPC_API wxString toString(int value);
ZORRPC_API wxString toString(long long value);
ZORRPC_API wxString toString(unsigned long long value);
ZORRPC_API wxString toString(bool value);
inline wxString toString(long value) { return toString(static_cast<long long>(value)); }
inline wxString toString(unsigned long value) { return toString(static_cast<unsigned long long>(value)); }
// Lower case, no braces: 8-4-4-4-12 hexadecimal digits.
ZORRPC_API wxString toString(const GUID* guid);
// Exactly 36 characters in the form above; the GUID is untouched on failure.
ZORRPC_API bool Parse(const wxString& text, GUID& guid);
ZORRPC_API bool Equals(const GUID& a, const GUID& b);
ZORRPC_API void Copy(GUID& target, const GUID& source);
ZORRPC_API void Clear(GUID& guid);

// Byte strings. Pairs of upper-case digits, joined by ':' unless compact.
ZORRPC_API wxString toHexString(const std::string& bytes, bool compact = false);
ZORRPC_API wxString toHexString(const wxMemoryBuffer& bytes, bool compact = false);
// Pieces separated by ':' or '-'; each piece is a hexadecimal number whose digit
// pairs are bytes, most significant first ("01:ab" and "01AB" both give 01 AB).
ZORRPC_API std::string fromHexString(const wxString& text);
// fromHexString into a fixed target; count is always set, true only when it fits.
ZORRPC_API bool ParseHex(const wxString& text, unsigned char* target, size_t targetSize, size_t& count);

// Standard Base64; with lineBreaks, lines of 64 characters each ending in '\n'.
ZORRPC_API std::string toBase64StringASCII(const std::string& bytes, bool lineBreaks = false);
ZORRPC_API wxString toBase64String(const std::string& bytes, bool lineBreaks = false);
// One line of standard Base64; undecodable input gives what was decoded before it.
ZORRPC_API std::string fromBase64String(const wxString& text);
// Decodes one line of standard Base64; false when the text is not Base64.
ZORRPC_API bool DecodeBase64(const char* text, size_t length, std::string& bytes);

// Text and URLs
ZORRPC_API wxString UTF8ToNative(const wxString& text, bool doubleAmpersands = false);
// The text in 16-bit code units, as the system's wide-character calls give it.
ZORRPC_API std::u16string ToUtf16(const wxString& text);
// 16-bit code units as text; an unpaired surrogate becomes U+FFFD.
ZORRPC_API wxString FromUtf16(const std::u16string& units);
// UTF-8 bytes as text; each malformed byte becomes U+FFFD, where
// wxString::FromUTF8 would give no text at all (file names, environments).
ZORRPC_API wxString FromUtf8Lossy(const std::string& bytes);
ZORRPC_API wxString Replace(const wxString& text, const wxString& oldText, const wxString& newText, bool all = true);
// Every '|' becomes the broken bar U+00A6 (bars separate event arguments).
ZORRPC_API wxString ReplaceBars(const wxString& text);
// Text from a peer made safe for a log line, an event or an answer: each
// control character (C0, DEL, C1) becomes a backslash escape (r, n and t for
// CR, LF and tab, else x and two hexadecimal digits), so that the text cannot
// break a line into forged ones.
ZORRPC_API wxString EscapeControlCharacters(const wxString& text);
ZORRPC_API wxString URLEncode(const wxString& text);
ZORRPC_API bool URLDecode(wxString& text);
// scheme://host[:port]/path; false (and a warning) when "://" or the path is missing.
ZORRPC_API bool SplitURL(const wxString& url, wxString& scheme, wxString& host, int& port, wxString& path);
// Comma-separated, lower-cased, empty pieces skipped.
ZORRPC_API void AddStringsToSet(const wxString& text, WxStringSet& set);
ZORRPC_API wxString toString(const WxStringSet& set, wxChar separator);
ZORRPC_API void AddToMapSet(MapStringToInt64Set& map, const wxString& key, long long value);
ZORRPC_API wxString ErrnoToString(int error);
// The decimal digits at the start of the text (0 when none), at most INT_MAX.
ZORRPC_API int LeadingNumber(const wxString& text);

// Time and streams
// Milliseconds since 1970-01-01 00:00 UTC.
ZORRPC_API long long TimeNowMillis();
// Milliseconds since the system started (GetTickCount, which tests can move);
// wraps after about 49.7 days.
ZORRPC_API std::uint32_t SystemTickCount();

// Randomness for spreading and shuffling, never for secrets: OpenSSL's
// generator, and when it fails a logged warning and the system's generator.
ZORRPC_API std::uint64_t RandomUInt64();
// Bytes from the stream's position to its end; 0 when it cannot seek.
ZORRPC_API std::uint64_t StreamSize(wxInputStream& stream);

// Bounded 8-bit strings (the undecorated ones are below, outside the namespace).
ZORRPC_API int vsnprintfcat(char* target, size_t count, const char* format, va_list args);
ZORRPC_API int snprintfcat(char* target, size_t count, const char* format, ...);
ZORRPC_API int vsnprintf_safe(char* target, size_t count, const char* format, va_list args);

// OpenSSL error texts
ZORRPC_API wxString OpenSSLError(unsigned long code, const char* data);
// Takes the oldest error of this thread's OpenSSL error queue off the queue.
ZORRPC_API wxString OpenSSLError();
// Logs each error of this thread's OpenSSL error queue as an error, emptying the
// queue; the format takes the error text as its one argument.
ZORRPC_API void LogQueuedOpenSSLErrors(const wchar_t* format);

// Secrets and files
// Wipes the text's characters, then empties it.
ZORRPC_API void Scrub(wxString& text);
ZORRPC_API void Scrub(std::string& text);
// Owner-only access (files 0600, directories 0700) for the running user.
ZORRPC_API bool SecureFileOrDirectory(const wxString& path);

} // namespace ZorRpc

// Exported under their undecorated names. (The C library's localtime_r already
// has the contract the system expects of it.)
extern "C" {
ZORRPC_API size_t strlen_safe(const char* text, size_t maximum);
ZORRPC_API char* strcpy_safe(char* target, size_t count, const char* source);
ZORRPC_API char* strcat_safe(char* target, size_t count, const char* source);
ZORRPC_API int snprintf_safe(char* target, size_t count, const char* format, ...);
}
