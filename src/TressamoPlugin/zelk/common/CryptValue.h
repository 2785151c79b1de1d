// The antivirus server's enciphered settings: "!CRYPT!" and segments
// separated by "!", each "<n><LL><n blocks of 16 hex digits><8 hex digits>"
// with n blocks of DES (DesDecryptor.h) holding LL (hexadecimal) plain bytes
// and a check word. The deciphered text less its first three characters is
// the setting's value. Only the server enciphers: this side decodes, and a
// deciphered value is never logged.
#pragma once

#include <cstddef>
#include <cstdint>

// Replaces the value in place with its plain text: "" for a value without the
// prefix; a segment that is not well formed gives its own text, one whose
// check word does not match its first LL characters. Returns 1 in every case.
int DecryptCryptValue(char* value);
// The same for a wide value, through the ANSI code page.
int DecryptCryptValueW(char16_t* value);

// The cipher's fixed key, as the server builds it from its two key strings.
void CryptValueKey(std::uint8_t key[8]);
// The check word of length plain bytes (its first length / 4 words).
std::uint32_t CryptValueCheckWord(const std::uint8_t* plain, size_t length);
