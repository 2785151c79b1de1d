// String, conversion, encoding and digest helpers: the encoders and the digest
// against the system's iconv, base64 and md5sum on random input, the tables
// of the version parser, the URL encoder and the VARIANT wrapper, and the
// login digest.
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddonTestSupport.h"
#include "platform/CodePages.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/TressamoServer.h"
#include "zelk/common/Base64Coder.h"
#include "zelk/common/CVar.h"
#include "zelk/common/brix_MessageDigest5.h"
#include "zelk/common/mbwc_MBWC.h"
#include "zelk/common/os_String.h"
#include "zelk/common/os_Version.h"

using namespace ZorPlatform;
using HvaTest::CTressamoServer;
using HvaTest::FromHex;
using HvaTest::RunProgram;
using HvaTest::ToHex;

namespace {

// Output of a system program fed with input; the test fails when it fails.
std::string ToolOutput(const std::vector<std::string>& arguments, const std::string& input)
{
    std::string output;
    // The failure message names the program and shows its output.
    EXPECT_EQ(RunProgram(arguments, output, input), 0) << arguments[0] << ": " << output;
    return output;
}

std::string RandomBytes(std::mt19937& random, size_t length)
{
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Text of every plane: ASCII, two- and three-byte characters and pairs.
std::u16string RandomText(std::mt19937& random, size_t characters)
{
    std::u16string text;
    for (size_t i = 0; i < characters; ++i) {
        std::uint32_t codePoint;
        // Four ranges, equally likely: ASCII, two-byte and three-byte UTF-8 ranges, and
        // supplementary code points, which are stored as surrogate pairs.
        switch (random() % 4) {
        // Starts at 1 so the text holds no NUL, which would end c_str() early for the encoders.
        case 0: codePoint = 1 + random() % 0x7F; break;
        case 1: codePoint = 0x80 + random() % (0x800 - 0x80); break;
        // Redraws values in the surrogate range, so every generated text is valid UTF-16.
        case 2: do codePoint = 0x800 + random() % (0x10000 - 0x800); while (IsSurrogate(codePoint)); break;
        default: codePoint = 0x10000 + random() % (0x110000 - 0x10000); break;
        }
        AppendUtf16(text, codePoint);
    }
    return text;
}

} // namespace

TEST(Utf8Encoding, MatchesIconvOnRandomTextAndReadsBack)
{
    std::mt19937 random(53);
    // Includes 0 to check that empty text gives empty output.
    for (size_t characters : {0, 1, 7, 100, 2000}) {
        const std::u16string text = RandomText(random, characters);
        // iconv's UTF-8 from the text's UTF-16LE bytes is the reference.
        const std::string expected =
            ToolOutput({"iconv", "-f", "UTF-16LE", "-t", "UTF-8"}, Utf16LeBytes(text));
        std::unique_ptr<char[]> encoded = EncodeUtf8Alloc(text.c_str());
        ASSERT_TRUE(encoded);
        EXPECT_EQ(ToHex(encoded.get()), ToHex(expected)) << characters;
        std::unique_ptr<char16_t[]> decoded = DecodeUtf8Alloc(encoded.get());
        ASSERT_TRUE(decoded) << characters;
        EXPECT_EQ(std::u16string(decoded.get()), text);
        // CUtf8String must produce the same bytes as the allocating encoder.
        EXPECT_EQ(CUtf8String(text).c_str(), expected);
    }
}

TEST(Utf8Encoding, EdgeCases)
{
    struct Case {
        const char16_t* text;
        const char* hex;
    };
    const Case encodings[] = {
        {u"\u00e9", "c3a9"},
        {u"\u20ac", "e282ac"},
        {u"\U0001F600", "f09f9880"},
        // A lone surrogate, either half.
        {u"a\xD83D" u"b", "61efbfbd62"},
        {u"\xDE00", "efbfbd"},
    };
    // Each lone surrogate, high or low, encodes as the three-byte replacement sequence from the
    // table, not as a failure.
    for (const Case& c : encodings)
        EXPECT_EQ(ToHex(EncodeUtf8Alloc(c.text).get()), ToHex(FromHex(c.hex)));
    // Null input gives a null pointer.
    EXPECT_FALSE(EncodeUtf8Alloc(nullptr));

    const char* refused[] = {
        "\x80\x41",          // a continuation byte first
        "\xc3",              // cut short
        "\xe2\x82",          // cut short
        "\xc0\xaf",          // overlong
        "\xe0\x80\xaf",      // overlong
        "\xed\xa0\x80",      // an encoded surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xff",
    };
    // Every malformed sequence makes decoding fail as a whole, with no partial text.
    for (const char* bytes : refused)
        EXPECT_FALSE(DecodeUtf8Alloc(bytes)) << ToHex(bytes);
    EXPECT_FALSE(DecodeUtf8Alloc(nullptr));
    // Empty input gives an empty string, not null.
    EXPECT_EQ(std::u16string(DecodeUtf8Alloc("").get()), u"");
}

TEST(UrlEncoding, EncodesFormText)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {"a b/c_1", "a+b%2Fc_1"},
        {"AZaz09", "AZaz09"},
        {"-.~*%+", "%2D%2E%7E%2A%25%2B"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(UrlEncodeA(c.text).get(), c.encoded);
    // Null input gives null.
    EXPECT_FALSE(UrlEncodeA(nullptr));
}

TEST(Base64, MatchesTheBase64ProgramBothWays)
{
    std::mt19937 random(64);
    // Lengths 0 to 5 cover each remainder of a three-byte group. 57 bytes fill one 76-character
    // wrapped line (57 / 3 * 4). 4095 and 4096 sit at the buffer step.
    for (size_t length : {0, 1, 2, 3, 4, 5, 57, 4095, 4096, 10000}) {
        const std::string bytes = RandomBytes(random, length);
        Base64Coder coder;
        coder.Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(length));
        // "-w 0" turns off wrapping for the single-line reference.
        std::string expected = ToolOutput({"base64", "-w", "0"}, bytes);
        EXPECT_EQ(coder.GetEncoded(), expected) << length;
        // Decoding the coder's text with the base64 program must give back the original bytes.
        EXPECT_EQ(ToolOutput({"base64", "-d"}, coder.GetEncoded()), bytes) << length;

        // The program's wrapped text, its line ends skipped.
        const std::string wrapped = ToolOutput({"base64"}, bytes);
        Base64Coder decoder;
        ASSERT_TRUE(decoder.DecodeText(wrapped.c_str())) << length;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.GetDecoded()), decoder.GetDecodedLength()), bytes);
        // The decode buffer grows in whole steps of 4096 bytes.
        EXPECT_EQ(decoder.GetDecodedCapacity() % 4096, 0u);
    }
}

TEST(Base64, KnownTextsAndRefusedInput)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    // Two bytes give one '=' and one byte gives two.
    for (const Case& c : {Case{"abc", "YWJj"}, Case{"ab", "YWI="}, Case{"a", "YQ=="}, Case{"", ""}}) {
        Base64Coder coder;
        coder.EncodeText(c.text);
        EXPECT_STREQ(coder.GetEncoded(), c.encoded);
    }
    Base64Coder unpadded;
    // Spaces and tabs are skipped and the missing padding is accepted: "YWI" decodes to "ab".
    ASSERT_TRUE(unpadded.DecodeText(" YW\tI "));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpadded.GetDecoded()), unpadded.GetDecodedLength()), "ab");
    // A text side past 32-bit sizes is refused before the bytes are read.
    Base64Coder huge;
    // Only one byte is behind the pointer, so bad_alloc must come from the size check before any
    // byte is read.
    EXPECT_THROW(huge.Encode(reinterpret_cast<const BYTE*>("a"), 0x80000000u), std::bad_alloc);
    // Each case fails: a character outside the alphabet, a single character, data after padding,
    // padding inside a group. Each leaves no decoded bytes.
    for (const char* bad : {"YW!j", "Y", "YQ==YQ==", "Y=Q="}) {
        Base64Coder coder;
        EXPECT_FALSE(coder.DecodeText(bad)) << bad;
        EXPECT_EQ(coder.GetDecodedLength(), 0u) << bad;
    }
}

TEST(MessageDigest5, MatchesMd5sum)
{
    std::mt19937 random(5);
    // MD5 pads with one byte plus an 8-byte length. So 55 bytes fit one 64-byte block and 56 need
    // two, and likewise 119 and 120 for two and three blocks.
    for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 40000}) {
        const std::string bytes = RandomBytes(random, length);
        char hex[33];
        brix::CMessageDigest5 digest;
        ASSERT_TRUE(digest.HexDigest(bytes.data(), static_cast<DWORD>(length), hex, sizeof hex));
        // md5sum prints the hex digest, then its file marker, so only the first 32 characters
        // count.
        EXPECT_EQ(std::string(hex), ToolOutput({"md5sum"}, bytes).substr(0, 32)) << length;
    }
    char hex[33];
    // Returns 1 on success. 33 bytes hold 32 hex digits and the NUL.
    ASSERT_EQ(MD5HexDigest("", 0, hex, 33), 1);
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
    // A 32-byte buffer has no room for the NUL and is refused with 0.
    EXPECT_EQ(MD5HexDigest("", 0, hex, 32), 0);
    brix::CMessageDigest5 digest;
    // Two updates must give the digest of "abc" in one piece.
    digest.Update("ab", 2);
    digest.Update("c", 1);
    BYTE raw[16];
    // A too-small buffer is refused without ending the digest: the next Final still gives the
    // right bytes.
    EXPECT_FALSE(digest.Final(raw, 15));
    ASSERT_TRUE(digest.Final(raw, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 16), FromHex("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(AuthInfoDigest, DigestsTheLoginBlock)
{
    SLoginInfoBlock block{};
    // Byte counts for UTF-16: three characters take 6 bytes, one takes 2, and five take 10. No NUL
    // is needed, since the block was zeroed.
    std::memcpy(block.disabledIds, u"1,2", 6);
    std::memcpy(block.readOnlyIds, u"3", 2);
    std::memcpy(block.logonUser, u"admin", 10);
    CAuthInfoMD5 auth(&block);
    const char* expected = "1927f8b247724c01a0c6edc639a277eb";
    char digest[33] = {};
    // 33 characters: 32 hex digits and the NUL.
    ASSERT_EQ(auth.GetDigest(digest, 33), CAuthInfoMD5::OK);
    EXPECT_STREQ(digest, expected);

    struct Case {
        const char* text;
        DWORD length;
        std::int32_t result;
    };
    // A correct digest gives OK. A 32-character buffer or a null text is BAD_ARGUMENT, and any
    // other digest is MISMATCH.
    const Case cases[] = {
        {expected, 33, CAuthInfoMD5::OK},
        {expected, 32, CAuthInfoMD5::BAD_ARGUMENT},
        {nullptr, 33, CAuthInfoMD5::BAD_ARGUMENT},
        {"00000000000000000000000000000000", 33, CAuthInfoMD5::MISMATCH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth.validateAuthInfoMD5(c.text, c.length), c.result) << c.length;
    EXPECT_EQ(auth.GetDigest(digest, 32), CAuthInfoMD5::BAD_ARGUMENT);
    EXPECT_EQ(auth.GetDigest(nullptr, 33), CAuthInfoMD5::BAD_ARGUMENT);

    // With no block, both validation and GetDigest answer NO_DIGEST.
    CAuthInfoMD5 none(nullptr);
    EXPECT_EQ(none.validateAuthInfoMD5(expected, 33), CAuthInfoMD5::NO_DIGEST);
    EXPECT_EQ(none.GetDigest(digest, 33), CAuthInfoMD5::NO_DIGEST);

    // Full fields of characters beyond ASCII still fit the ANSI (UTF-8) form.
    SLoginInfoBlock full{};
    std::fill(std::begin(full.disabledIds), std::end(full.disabledIds), u'\u20ac');
    std::fill(std::begin(full.readOnlyIds), std::end(full.readOnlyIds), u'\u20ac');
    std::fill(std::begin(full.logonUser), std::end(full.logonUser), u'\u20ac');
    CAuthInfoMD5 wide(&full);
    ASSERT_EQ(wide.GetDigest(digest, 33), CAuthInfoMD5::OK);
    std::string euros;
    // The digest equals md5 of 2308 three-byte euro sequences (6924 bytes), so the three full
    // fields give 2308 characters with nothing between them.
    for (size_t i = 0; i < 2308; ++i)
        euros += "\xe2\x82\xac";
    EXPECT_EQ(std::string(digest), ToolOutput({"md5sum"}, euros).substr(0, 32));
}

TEST(Versions, DottedTextsParseAndCompare)
{
    struct Parse {
        const char16_t* text;
        DWORD version;
        DWORD build;
    };
    // Major goes in the high 16 bits, minor in the low 16, and the third part is the build.
    // "10.6.1234.7" gives 0x000A0006 and 1234. Empty parts are skipped, as "3..4" and ".8." show,
    // while a non-numeric part counts as 0 ("x.2").
    const Parse parses[] = {
        {u"", 0, 0},
        {u"5", 0x00050000, 0},
        {u"5.2", 0x00050002, 0},
        {u"10.6.1234.7", 0x000A0006, 1234},
        {u"3..4", 0x00030004, 0},
        {u" 7 . 1 ", 0x00070001, 0},
        {u".8.", 0x00080000, 0},
        {u"x.2", 0x00000002, 0},
    };
    for (const Parse& p : parses) {
        const tag_Version version = _QKuMakeVersionBuildEx(p.text);
        EXPECT_EQ(version.version, p.version) << Utf16ToUtf8(p.text);
        EXPECT_EQ(version.build, p.build) << Utf16ToUtf8(p.text);
        // The reserved field stays 0 for every input.
        EXPECT_EQ(version.reserved, 0u);
    }
    // Null text parses as version 0.
    EXPECT_EQ(_QKuMakeVersionBuildEx(nullptr).version, 0u);

    struct Compare {
        const char16_t* a;
        const char16_t* b;
        int result;
    };
    // The sign runs opposite to strcmp: the newer first text gives -1, the older gives 1. "10.0"
    // against "9.9" is -1. The build counts, the fourth part does not, and "1.65535" is still
    // older than "2".
    const Compare compares[] = {
        {u"10.0", u"9.9", -1},
        {u"10.6.1234", u"10.6.1235", 1},
        {u"1.2.3", u"1.2.3.9", 0},
        {u"2", u"2.0", 0},
        {u"1.65535", u"2", 1},
    };
    for (const Compare& c : compares)
        EXPECT_EQ(OS::CompareVersion(c.a, c.b), c.result) << Utf16ToUtf8(c.a) << " " << Utf16ToUtf8(c.b);

    // The adapter sees each part; a part it empties is not reported.
    struct CUpper : OS::SCharAdapter {
        std::u16string Adapt(const std::u16string& word) const override { return word == u"skip" ? u"" : word + u"!"; }
    };
    struct CWords : OS::CSplitWordCallback {
        std::vector<std::u16string> words;
        void OnWord(const std::u16string& word) override { words.push_back(word); }
    } words;
    OS::SplitWords(u"a.skip..b", words, CUpper());
    // Only "a!" and "b!" come out: neither the empty part between the dots nor the emptied "skip"
    // produces a word.
    EXPECT_EQ(words.words, (std::vector<std::u16string>{u"a!", u"b!"}));
}

TEST(WideStrings, HelpersTreatNullAsEmpty)
{
    struct Replace {
        const char16_t* text;
        const char16_t* what;
        const char16_t* with;
        int result;
        const char16_t* after;
    };
    // The result is the index just past the inserted text: "bc" at 1 plus "XYZ" gives 4. A null
    // replacement removes the match and gives 0. -1 means the text was not found, or the search
    // text was empty or null.
    const Replace replaces[] = {
        {u"abcabc", u"bc", u"XYZ", 4, u"aXYZabc"},
        {u"abc", u"xyz", u"Q", -1, u"abc"},
        {u"abc", u"a", nullptr, 0, u"bc"},
        {u"abc", u"", u"Q", -1, u"abc"},
        {u"abc", nullptr, u"Q", -1, u"abc"},
    };
    for (const Replace& r : replaces) {
        std::u16string text = r.text;
        EXPECT_EQ(OS::ReplaceFirst(text, r.what, r.with), r.result) << Utf16ToUtf8(r.text);
        EXPECT_EQ(text, r.after);
    }

    std::u16string text = u" \t\u3000 both \n";
    // Tab, space and U+3000 are all stripped from the front.
    OS::TrimLeft(text);
    EXPECT_EQ(text, u"both \n");
    OS::TrimRight(text);
    EXPECT_EQ(text, u"both");

    EXPECT_EQ(OS::MakeWString(nullptr), u"");
    EXPECT_EQ(OS::ConcatWString(u"a", nullptr), u"a");
    OS::AssignWString(text, u"x");
    // Only "y" is added: the text stops at its embedded NUL despite the stored length of 3.
    OS::AppendWString(text, std::u16string(u"y\0z", 3));
    OS::AppendWString(text, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(text, u"xy");
    // Start and count: "abcdef" from index 2 for 3 gives "cde". A start past the end gives empty
    // text.
    EXPECT_EQ(OS::SubString(u"abcdef", 2, 3), u"cde");
    EXPECT_EQ(OS::SubString(u"abc", 9, 1), u"");

    std::u16string formatted;
    // %s takes wide text, %S narrow, %I64d a 64-bit value (1 << 40). 2.25 prints as "  2.2",
    // padded to width 5.
    OS::Format(formatted, u"%s|%d|%S|%I64d|%5.1f", u"w", -3, "n", 1LL << 40, 2.25);
    EXPECT_EQ(formatted, u"w|-3|n|1099511627776|  2.2");
    const std::u16string longText(10000, u'q');
    // The output is not capped: 10000 characters plus the two brackets.
    OS::Format(formatted, u"[%s]", longText.c_str());
    EXPECT_EQ(formatted.size(), 10002u);
}

TEST(VariantWrapper, AssignmentsConversionsAndDates)
{
    struct Case {
        CVar start;
        std::int32_t assigned;
        VARTYPE type;
        std::string text;
    };
    CVar error;
    error.vt = VT_ERROR;
    // Assigning an integer keeps VT_BOOL (non-zero gives True) and VT_ERROR. A string or an empty
    // value turns into VT_I4.
    const Case cases[] = {
        {CVar(true), 5, VT_BOOL, "True"},
        {CVar(true), 0, VT_BOOL, "False"},
        {CVar(7), 8, VT_I4, "8"},
        {error, 3, VT_ERROR, "3"},
        {CVar(u"text"), 5, VT_I4, "5"},
        {CVar(), -1, VT_I4, "-1"},
    };
    for (const Case& c : cases) {
        CVar value = c.start;
        value = c.assigned;
        EXPECT_EQ(value.vt, c.type) << c.text;
        EXPECT_EQ(Utf16ToUtf8(value.ToWString()), c.text);
    }
    CVar shortValue(true);
    // A short keeps a BOOL's type, but after a string it becomes VT_I2.
    shortValue = static_cast<std::int16_t>(2);
    EXPECT_EQ(shortValue.vt, VT_BOOL);
    shortValue = CVar(u"x");
    shortValue = static_cast<std::int16_t>(2);
    EXPECT_EQ(shortValue.vt, VT_I2);

    CVar text(u"hello");
    // The cast returns the stored string's own buffer, not a copy.
    EXPECT_EQ(static_cast<const char16_t*>(text), text.bstrVal.c_str());
    text = std::u16string(u"again");
    EXPECT_EQ(text.ToWString(), u"again");

    const std::vector<BYTE> bytes = {1, 0, 255};
    CVar array(bytes);
    EXPECT_EQ(array.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(array.ToBytes(), bytes);
    // A byte array has no text form: a null pointer and empty text.
    EXPECT_EQ(static_cast<const char16_t*>(array), nullptr);
    EXPECT_EQ(array.ToWString(), u"");
    CVar copy = array;
    array = std::vector<BYTE>{7};
    // The copy keeps its own bytes after the original is reassigned.
    EXPECT_EQ(copy.ToBytes(), bytes);
    // A non-array value gives no bytes.
    EXPECT_TRUE(CVar(3).ToBytes().empty());

    // Years before 1900 stay as they are; months count from 0.
    std::tm time{};
    // FromTm takes years since 1900 (-50 here). ToTm gives back the full year, 1850, and sets
    // tm_isdst to -1.
    time.tm_year = 1850 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 2;
    CVar date;
    ASSERT_TRUE(date.FromTm(time));
    std::tm back{};
    ASSERT_TRUE(date.ToTm(back));
    EXPECT_EQ(back.tm_year, 1850);
    EXPECT_EQ(back.tm_mon, 0);
    EXPECT_EQ(back.tm_mday, 2);
    EXPECT_EQ(back.tm_isdst, -1);
    EXPECT_FALSE(CVar(u"not a date").ToTm(back));
    // Year field 65536 is refused.
    time.tm_year = 65536;
    EXPECT_FALSE(date.FromTm(time));
}

TEST(CodePageConversion, ATooSmallBufferFailsWithOneLogLine)
{
    AddonTest::ResetDebugLog();
    CTressamoServer server;
    ASSERT_TRUE(server.Started()) << server.Output();
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // Ten characters need 11 bytes with the NUL. So 10 fails with 0, writes nothing (buffer[0]
    // stays 'x') and logs one record.
    EXPECT_EQ(MBWC::WCToMB(u"0123456789", buffer, 10, CP_ACP, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 1));
    // The result counts the NUL: ten characters give 11.
    EXPECT_EQ(MBWC::WCToMB(u"0123456789", buffer, 11, CP_ACP, 0), 11);
    EXPECT_STREQ(buffer, "0123456789");
    // A second failure, with flags set, gives the second log record.
    EXPECT_EQ(MBWC::WCToMB(u"\u00e9", buffer, 2, CP_ACP, WC_COMPOSITECHECK), 0);

    ASSERT_TRUE(server.WaitForRecords(CTressamoServer::LOG_SERVER, 2));
    const std::vector<std::string> records = server.Records(CTressamoServer::LOG_SERVER);
    ASSERT_EQ(records.size(), 2u);
    const std::vector<std::u16string> tokens = AddonTest::Tokens(AddonTest::Units(records[0]), 8);
    EXPECT_EQ(tokens[4], u"70");
    EXPECT_EQ(tokens[5], u"mbwc_MBWC");
    const std::u16string line = tokens[7];
    const std::u16string text = u"[MBWC::WCToMB] MBWC error. Not enough buffer or wrong function was called. "
                                u"pszWideCharStr=0123456789, nMultiByteLength=10, CodePage=0, dwFlags=0";
    // The record's line ends in a NUL, so the tail is compared with the NUL appended.
    EXPECT_EQ(line.substr(line.size() - text.size() - 1), text + u'\0') << Utf16ToUtf8(line);

    std::u16string wide;
    DWORD error = 0;
    // Three characters plus the NUL give 4.
    EXPECT_EQ(MBWC::MBToWC("\xc3\xa9t\xc3\xa9", wide, CP_ACP, 0, &error), 4);
    EXPECT_EQ(wide, u"\u00e9t\u00e9");
    // An invalid byte under MB_ERR_INVALID_CHARS fails, and the reason comes back through the
    // error pointer.
    EXPECT_EQ(MBWC::MBToWC("\xff", wide, CP_UTF8, MB_ERR_INVALID_CHARS, &error), 0);
    EXPECT_EQ(error, ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MBWC::MBToWC(nullptr, wide, CP_ACP, 0, &error), 0);
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
    std::string narrow;
    // Four UTF-8 bytes plus the NUL give 5. The error pointer may be null.
    EXPECT_EQ(MBWC::WCToMB(u"\U0001F600", narrow, CP_UTF8, 0, nullptr), 5);
    EXPECT_EQ(narrow, "\xf0\x9f\x98\x80");
}
