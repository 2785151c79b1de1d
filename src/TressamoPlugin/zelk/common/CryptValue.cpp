/*
 * Decodes the antivirus server's "!CRYPT!" settings. CryptValueKey derives the DES key from fixed
 * values, and DecipheredText splits the text after the prefix at each "!". DecryptSegment parses
 * each segment's header, hex-decodes and deciphers its blocks, and compares the check word.
 * DecryptCryptValue drops the leading characters and writes the result back in place, never past
 * the stored length. The wide form converts to UTF-8 and back around the narrow one.
 */
#include "zelk/common/CryptValue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "zelk/common/DesDecryptor.h"

using ZorPlatform::HexDigitValue;

namespace {

// The cipher's fixed values: the antivirus server enciphers with them, so they
// are the same wherever its values are read.
const char* const FIRST_KEY_STRING = "Mango4918305Pluto";
const char* const SECOND_KEY_STRING = "Harbors5093847QX";
const std::uint8_t INITIAL_KEY[8] = {0x3A, 0x91, 0x5C, 0xE7, 0x08, 0xB4, 0x6D, 0xF2};
const std::uint16_t KEY_SEED = 0x5A3C;
const std::uint16_t KEY_MIXING = 0xC96B;
const std::uint32_t CHECK_SEED = 0x7E41D2A9u;

const char PREFIX[] = "!CRYPT!";
// sizeof counts the array's NUL, so one is taken off.
constexpr size_t PREFIX_LENGTH = sizeof PREFIX - 1;
// The longest enciphered text and segment taken.
constexpr size_t MAX_VALUE_TEXT = 40959;
constexpr size_t MAX_SEGMENT_TEXT = 511;
constexpr int MAX_BLOCKS = 8;
constexpr int MAX_PLAIN_BYTES = 64;
// The key word that each of the four key characters changes.
const int KEY_WORD_ORDER[4] = {0, 2, 1, 3};
// The plain text's leading characters that precede the value.
constexpr size_t HIDDEN_LEAD = 3;

// The character at i of the segment; NUL past its end.
char At(std::string_view segment, size_t i)
{
    // Returning NUL past the end lets short segments be parsed without reading out of range.
    return i < segment.size() ? segment[i] : '\0';
}

void ReadBlock(std::string_view digits, std::uint8_t block[8])
{
    for (size_t i = 0; i < 8; ++i) {
        const int high = HexDigitValue(At(digits, 2 * i));
        const int low = HexDigitValue(At(digits, 2 * i + 1));
        // A digit that is not hex counts as 0 rather than failing the block.
        block[i] = static_cast<std::uint8_t>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
    }
}

std::string DecryptSegment(std::string_view segment, const CDesDecryptor& cipher)
{
    segment = segment.substr(0, MAX_SEGMENT_TEXT);
    // A leading character that is not a digit gives a value out of range, which the next check
    // catches.
    const int blocks = At(segment, 0) - '0';
    const int high = HexDigitValue(At(segment, 1));
    const int low = HexDigitValue(At(segment, 2));
    const int length = high < 0 || low < 0 ? -1 : high * 16 + low;
    // For example, the header "215" means 2 blocks and 0x15 = 21 bytes, but (21+7)/8 = 3, so the
    // segment is returned as it stands; "315" would pass.
    if (blocks < 0 || blocks > MAX_BLOCKS || length < 0 || length > MAX_PLAIN_BYTES || blocks != (length + 7) / 8)
        return std::string(segment);
    std::uint8_t plain[MAX_BLOCKS * 8] = {};
    for (int i = 0; i < blocks; ++i) {
        std::uint8_t block[8];
        // Block i starts after the 3-character header at 3 + 16*i; min keeps the start within a
        // short segment.
        ReadBlock(segment.substr(std::min(segment.size(), static_cast<size_t>(3 + 16 * i))), block);
        cipher.DecryptBlock(block, plain + 8 * i);
    }
    char check[9];
    // The expected check is formatted as 8 upper-case hex digits and compared as text.
    std::snprintf(check, sizeof check, "%08lX", static_cast<unsigned long>(CryptValueCheckWord(plain, length)));
    const size_t checkAt = 3 + 16 * static_cast<size_t>(blocks);
    // A missing or mismatched check returns the segment's own first length characters instead of
    // the deciphered bytes.
    if (checkAt > segment.size() || segment.substr(checkAt, 8) != check)
        return std::string(segment.substr(0, length));
    // Only length bytes are kept, so the padding in the last block is dropped.
    return std::string(reinterpret_cast<const char*>(plain), length);
}

std::string DecipheredText(std::string_view text)
{
    std::uint8_t key[8];
    CryptValueKey(key);
    const CDesDecryptor cipher(key);
    std::string deciphered;
    text = text.substr(0, MAX_VALUE_TEXT);
    size_t start = 0;
    // The <= also handles a segment after the last "!", and empty segments between two "!" are
    // skipped.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('!', start), text.size());
        if (end > start)
            deciphered += DecryptSegment(text.substr(start, end - start), cipher);
        start = end + 1;
    }
    return deciphered;
}

} // namespace

void CryptValueKey(std::uint8_t key[8])
{
    std::copy(INITIAL_KEY, INITIAL_KEY + 8, key);
    std::uint16_t running = KEY_SEED;
    const size_t firstLength = std::strlen(FIRST_KEY_STRING);
    const size_t secondLength = std::strlen(SECOND_KEY_STRING);
    // At most four rounds run, and fewer when both strings are shorter.
    for (size_t i = 0; i < 4 && (i < firstLength || i < secondLength); ++i) {
        const std::uint8_t highByte = i < firstLength ? static_cast<std::uint8_t>(FIRST_KEY_STRING[i]) : 0;
        const std::uint8_t lowByte = i < secondLength ? static_cast<std::uint8_t>(SECOND_KEY_STRING[i]) : 0;
        // running carries into the next round, so each key word depends on every earlier character
        // pair.
        running = static_cast<std::uint16_t>(running ^ (highByte << 8 | lowByte) ^ KEY_MIXING);
        // Rounds change words 0, 2, 1 and 3 in turn: the low byte of running goes into the word's
        // first byte and the high byte into its second.
        std::uint8_t* word = key + 2 * KEY_WORD_ORDER[i];
        word[0] = static_cast<std::uint8_t>(word[0] ^ (running & 0xFF));
        word[1] = static_cast<std::uint8_t>(word[1] ^ (running >> 8));
    }
}

std::uint32_t CryptValueCheckWord(const std::uint8_t* plain, size_t length)
{
    std::uint32_t check = CHECK_SEED;
    // Only whole 4-byte words count, so 21 bytes give 5 words and the last byte does not affect
    // the check.
    for (size_t word = 0; word < length / 4; ++word) {
        const std::uint8_t* bytes = plain + 4 * word;
        check ^= static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                 static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    return check;
}

int DecryptCryptValue(char* value)
{
    // A null or empty value is left as it is.
    if (!value || !*value)
        return 1;
    if (std::strncmp(value, PREFIX, PREFIX_LENGTH) != 0) {
        *value = '\0';
        return 1;
    }
    const std::string deciphered = DecipheredText(value + PREFIX_LENGTH);
    // Text shorter than the hidden lead gives an empty value.
    const std::string plain = deciphered.size() < HIDDEN_LEAD ? std::string() : deciphered.substr(HIDDEN_LEAD);
    // Never longer than the stored form, so it fits where that was.
    const size_t length = std::min(plain.size(), std::strlen(value));
    std::memcpy(value, plain.data(), length);
    value[length] = '\0';
    return 1;
}

int DecryptCryptValueW(char16_t* value)
{
    if (!value)
        return 1;
    // The stored text is copied before value is overwritten.
    const std::u16string stored(value);
    // A value shorter than the prefix compares as different and is cleared.
    if (stored.compare(0, PREFIX_LENGTH, u"!CRYPT!") != 0) {
        *value = u'\0';
        return 1;
    }
    std::string text = ZorPlatform::Utf16ToUtf8(stored);
    // The narrow decoder works in place on the string's own NUL-terminated buffer.
    DecryptCryptValue(&text[0]);
    const std::u16string plain = ZorPlatform::Utf8ToUtf16(text.c_str());
    // The result is capped at the stored length, so it fits where that was.
    const size_t length = std::min(plain.size(), stored.size());
    std::copy_n(plain.begin(), length, value);
    value[length] = u'\0';
    return 1;
}
