// The passwords of the add-on's database: the add-on's own account
// ("ZELKPASS") and the instance's administrator ("SQLSAPASS"), generated from
// the cryptographic random generator once and kept protected in the password
// store (ProtectedValue.h), so every later run uses the same ones. They live
// in wiping strings and reach no log. The add-on's plain settings are read
// with GetRegStrSetting.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"
#include "platform/WipingString.h"

// The password alphabet: 26 punctuation characters (ASCII order, without the
// blank, quotes and backslash), the capitals, the small letters, the digits.
constexpr char PASSWORD_ALPHABET[] = "!#$%&()*+,-./:;<=>?@[]^_`{"
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t PASSWORD_ALPHABET_SIZE = sizeof(PASSWORD_ALPHABET) - 1;
// Random bytes drawn per password.
constexpr ZorPlatform::DWORD PASSWORD_RANDOM_BYTES = 24;

// Where random bytes come from (CryptGenRandom's shape); tests put their own.
using PasswordRandomSource = bool (*)(ZorPlatform::DWORD length, ZorPlatform::BYTE* buffer);
// Null restores the system's generator.
void SetPasswordRandomSource(PasswordRandomSource source);

// A new password of 16 to 23 characters, a capital, a punctuation character,
// a small letter and a digit in front; false (logged, password unchanged)
// when no random bytes can be had.
bool GenerateRandomPassword(ZorPlatform::CWipingU16String& password);
// Both in this order; each flag says whether that one was generated.
void GenerateRandomPasswords(ZorPlatform::CWipingU16String& addonPassword, bool& addonGenerated,
                             ZorPlatform::CWipingU16String& adminPassword, bool& adminGenerated);

// The text value (any type) of the HKLM subkey into out (size characters,
// NUL included; a longer value is cut), out first set to the default or
// emptied: 1 read, else 0 (logged when logFailures).
std::int32_t GetRegStrSetting(const char16_t* defaultValue, char16_t* out, const char16_t* subKey,
                              const char16_t* valueName, ZorPlatform::DWORD size, bool logFailures);
// Stores the password, protected, in the password store: 1 written, else 0 (logged).
std::int32_t SetRegStrSetting(const ZorPlatform::CWipingU16String& value, const char16_t* valueName);

// EndItem's passwords step: the stored passwords, else new ones stored. False
// when a stored one does not unprotect or a new one cannot be stored
// (reported: 0xC0000008 with code 2, the value left as it is), or when a
// password is not stored and none could be generated (logged only).
bool SetUpDatabasePasswords(ZorPlatform::CWipingU16String& addonPassword, ZorPlatform::CWipingU16String& adminPassword);
