// Profile (INI) files as Windows reads and writes them: "[section]" lines and
// "key=value" lines, section and key names compared without case, blanks
// (spaces and tabs) trimmed around names and values, and one pair of matching
// quotes ('...' or "...") stripped from a value. The first section of a name
// and the first key of a name in it count. Files are in the ANSI code page
// (UTF-8 here), lines end in CR LF or LF. File names are Windows path texts,
// mapped onto the sandbox root (WindowsPaths.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// GetPrivateProfileString for one key: the value, or the default (its
// trailing blanks removed; "" for null) when the file, the section or the key
// is missing, copied into out (size units with the NUL). The number of units
// copied without the NUL; a value that does not fit is cut to size - 1.
DWORD GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                              char16_t* out, DWORD size, const char16_t* fileName);
// GetPrivateProfileInt: a sign and the leading decimal digits of the value (0
// without digits, in 32-bit arithmetic); the default when the file, section
// or key is missing or the value is empty.
UINT GetPrivateProfileInt(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* fileName);
// WritePrivateProfileString for one key: replaces the key's line, or adds it
// at the end of its section, or adds the section at the end of the file
// (creating the file). Every other line stays as it was, byte for byte; the
// file is replaced atomically. FALSE with the error in GetLastError.
BOOL WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* fileName);

// The text forms of the two, for callers that hold a file's text.
// True with the value when the section holds the key.
bool FindProfileValue(std::string_view text, std::u16string_view section, std::u16string_view key,
                      std::u16string& value);
// The text with the key set to the value.
std::string SetProfileValue(std::string_view text, std::u16string_view section, std::u16string_view key,
                            std::u16string_view value);

} // namespace ZorPlatform
