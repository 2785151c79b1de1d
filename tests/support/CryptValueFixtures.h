// Enciphered settings as the antivirus server writes them ("!CRYPT!" and
// segments), made for fixtures: the DES blocks come from the openssl program
// (legacy provider) on bit-reversed bytes, the key and check word from the
// decoder's own definitions. For the tests of programs that link zelk_common.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "zelk/common/CryptValue.h"

namespace HvaTest {

inline std::string ReverseBitsOfBytes(const std::string& bytes)
{
    std::string reversed = bytes;
    for (char& byte : reversed) {
        unsigned char value = static_cast<unsigned char>(byte);
        unsigned char mirrored = 0;
        for (int bit = 0; bit < 8; ++bit)
            mirrored = static_cast<unsigned char>(mirrored | (((value >> bit) & 1) << (7 - bit)));
        byte = static_cast<char>(mirrored);
    }
    return reversed;
}

inline std::string HexText(const std::string& bytes, bool upper = true)
{
    std::string text;
    char pair[3];
    for (char byte : bytes) {
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", static_cast<unsigned char>(byte));
        text += pair;
    }
    return text;
}

// openssl enc -des-ecb -nopad (decrypting or encrypting) with the key, on bytes
// given and returned in the standard's bit order.
inline std::string OpensslDes(bool decrypt, const std::string& key, const std::string& bytes)
{
    std::vector<std::string> arguments = {"openssl", "enc", decrypt ? "-d" : "-e", "-des-ecb", "-nopad",
                                          "-provider", "legacy", "-provider", "default", "-K", HexText(key)};
    std::string output;
    EXPECT_EQ(RunProgram(arguments, output, bytes), 0) << output;
    return output;
}

// One segment of up to 64 plain bytes; lowerCheck writes the check digits in
// lower case, as the server never does.
inline std::string CryptSegment(const std::string& plain, bool lowerCheck = false)
{
    std::uint8_t key[8];
    CryptValueKey(key);
    const size_t blocks = (plain.size() + 7) / 8;
    std::string padded = plain;
    padded.resize(blocks * 8, '\0');
    const std::string cipher = ReverseBitsOfBytes(OpensslDes(
        false, ReverseBitsOfBytes(std::string(reinterpret_cast<char*>(key), 8)), ReverseBitsOfBytes(padded)));
    const std::string header = std::to_string(blocks) + HexText(std::string(1, static_cast<char>(plain.size())));
    const std::uint32_t word =
        CryptValueCheckWord(reinterpret_cast<const std::uint8_t*>(padded.data()), plain.size());
    char checkText[9];
    std::snprintf(checkText, sizeof checkText, lowerCheck ? "%08x" : "%08X", static_cast<unsigned>(word));
    return header + HexText(cipher) + checkText;
}

// The stored form of the plain texts, one segment each.
inline std::string CryptValueOf(const std::vector<std::string>& plains)
{
    std::string value = "!CRYPT!";
    for (size_t i = 0; i < plains.size(); ++i)
        value += (i ? "!" : "") + CryptSegment(plains[i]);
    return value;
}

} // namespace HvaTest
