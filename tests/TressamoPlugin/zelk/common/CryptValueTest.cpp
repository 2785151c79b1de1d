// The stored-value cipher: DES against the published example and against the
// openssl program on random blocks (with the byte bit order of the stored
// values), and the value format's cases on values that the test support
// enciphers with openssl.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WideText.h"
#include "support/CryptValueFixtures.h"
#include "support/HexBytes.h"
#include "zelk/common/CryptValue.h"
#include "zelk/common/DesDecryptor.h"

using HvaTest::CryptSegment;
using HvaTest::CryptValueOf;
using HvaTest::FromHex;
using HvaTest::ReverseBitsOfBytes;

namespace {

// Builds one decryptor from the 8 key bytes and runs it over each 8-byte block on its own, with no
// chaining between blocks, into an output of the same size; callers pass whole blocks only.
std::string Decrypt(const std::string& block, const std::string& key)
{
    const CDesDecryptor cipher(reinterpret_cast<const std::uint8_t*>(key.data()));
    std::string plain(block.size(), '\0');
    for (size_t at = 0; at < block.size(); at += 8)
        cipher.DecryptBlock(reinterpret_cast<const std::uint8_t*>(block.data() + at),
                            reinterpret_cast<std::uint8_t*>(&plain[at]));
    return plain;
}

// Deciphers a copy in place and expects the result 1 for every case, even those whose expected
// text is empty; the returned string stops at the first NUL, so bytes the call leaves past its
// terminator are ignored.
std::string Decrypted(std::string value)
{
    EXPECT_EQ(DecryptCryptValue(&value[0]), 1);
    return value.c_str();
}

} // namespace

TEST(StoredValueDes, DecryptsThePublishedExampleInReversedBitOrder)
{
    EXPECT_EQ(Decrypt(FromHex("A1 17 C8 2A F0 50 2D A0"), FromHex("C8 2C EA 9E D9 3D FB 8F")),
              FromHex("80 C4 A2 E6 91 D5 B3 F7"));
}

TEST(StoredValueDes, AgreesWithOpensslOnRandomBlocks)
{
    // A fixed seed gives the same keys and blocks on every run, so a failure can be repeated.
    std::mt19937 random(4631);
    std::uniform_int_distribution<int> byte(0, 255);
    auto randomBytes = [&](size_t count) {
        std::string bytes(count, '\0');
        for (char& b : bytes)
            b = static_cast<char>(byte(random));
        return bytes;
    };
    // Six rounds, each with a fresh key and 16 blocks of random bytes.
    for (int round = 0; round < 6; ++round) {
        const std::string key = randomBytes(8);
        const std::string blocks = randomBytes(8 * 16);
        SCOPED_TRACE(HvaTest::HexText(key));
        // The stored values keep each byte's bits in reversed order, so openssl gets the
        // bit-reversed key and blocks and its result is reversed back before the comparison.
        const std::string expected =
            ReverseBitsOfBytes(HvaTest::OpensslDes(true, ReverseBitsOfBytes(key), ReverseBitsOfBytes(blocks)));
        EXPECT_EQ(HvaTest::HexText(Decrypt(blocks, key)), HvaTest::HexText(expected));
    }
}

TEST(StoredValue, ValueCases)
{
    // The first three characters of a deciphered value are dropped, so "abcSecret" yields
    // "Secret", as the "one segment" case expects.
    const std::string secret = CryptSegment("abcSecret");
    const std::string sixtyFour(64, 'x');
    const std::string lowerCheck = CryptSegment("abcdefgh", true);
    // This header does not lead to a decipher: the case expects the segment back with only its
    // first three characters removed, as with "no block count" and the two malformed headers.
    const std::string nineBlocks = "948" + std::string(16 * 9 + 8, 'A');
    const struct {
        const char* what;
        std::string stored;
        std::string plain;
    } CASES[] = {
        {"empty", "", ""},
        {"no prefix", "Secret", ""},
        {"prefix in lower case", "!crypt!" + secret, ""},
        {"prefix alone", "!CRYPT!", ""},
        {"one segment", "!CRYPT!" + secret, "Secret"},
        {"empty segments skipped", "!CRYPT!!!" + secret + "!!", "Secret"},
        {"no block count", "!CRYPT!abcdef", "def"},
        {"nine blocks", "!CRYPT!" + nineBlocks, nineBlocks.substr(3)},
        {"count not matching the length", "!CRYPT!208" + secret.substr(3), ("208" + secret.substr(3)).substr(3)},
        {"length not hexadecimal", "!CRYPT!1G8" + secret.substr(3), secret.substr(3)},
        {"empty segment with any check", "!CRYPT!" + CryptSegment("abcX") + "!000ZZZZZZZZ", "X"},
        {"check in lower case", "!CRYPT!" + lowerCheck, lowerCheck.substr(3, 5)},
        {"two characters", CryptValueOf({"ab"}), ""},
        {"three characters", CryptValueOf({"abc"}), ""},
        {"64 and 10 bytes", CryptValueOf({sixtyFour, "0123456789"}), sixtyFour.substr(3) + "0123456789"},
        {"UTF-8 text", CryptValueOf({"abcGr\xC3\xBC\xC3\x9F" "e"}), "Gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.what);
        const std::string plain = Decrypted(c.stored);
        EXPECT_EQ(plain, c.plain);
        // Deciphering never lengthens a value, whichever case applies.
        EXPECT_LE(plain.size(), c.stored.size());
    }
    // Only the first segment loses three characters: 64 - 3 + 10 gives 71.
    EXPECT_EQ(Decrypted(CryptValueOf({sixtyFour, "0123456789"})).size(), 71u);
}

// The UTF-8 expectation holds only where the ANSI code page in use is UTF-8.
TEST(StoredValue, WideValuesDecodeThroughTheAnsiCodePage)
{
    const struct {
        std::string stored;
        std::u16string plain;
    } CASES[] = {
        {"Secret", u""},
        {"!CRYPT!abcdef", u"def"},
        {CryptValueOf({"abcGr\xC3\xBC\xC3\x9F" "e"}), u"Gr\u00FC\u00DFe"},
        {CryptValueOf({"abc", "Pass", "word"}), u"Password"},
    };
    for (const auto& c : CASES) {
        // The stored text is widened first, so the in-place decipher works on UTF-16 units.
        std::u16string value = ZorPlatform::Utf8ToUtf16(c.stored);
        EXPECT_EQ(DecryptCryptValueW(&value[0]), 1);
        EXPECT_EQ(std::u16string(value.c_str()), c.plain);
    }
}
