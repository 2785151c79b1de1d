/*
 * Tests ZorRpc helper functions. These cover number, GUID, hex and base64 text, escaping and URL
 * encoding, decoding and splitting, string sets and map sets, errno and OpenSSL error texts,
 * clocks and stream sizes, random numbers, bounded C-string writers with Windows-runtime return
 * values, scrubbing of secrets, and tightening of file permissions. Where an input is expected to
 * be reported, a CLogCapture scoped to the case counts the logged lines.
 */
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <wx/mstream.h>

#include "rpc/base/Helpers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using namespace ZorRpc;

TEST(Helpers, NumbersAsText)
{
    EXPECT_EQ(toString(-12), "-12");
    EXPECT_EQ(toString(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(toString(ULLONG_MAX), "18446744073709551615");
    EXPECT_EQ(toString(true), "true");
    EXPECT_EQ(toString(false), "false");
}

TEST(Helpers, GuidTextRoundTrip)
{
    // The text form is lower-case hex in groups of 8-4-4-4-12. The eight trailing bytes are split
    // 2 then 6.
    GUID guid{0x01ABCDEF, 0x0203, 0xA0B0, {0xC1, 0xC2, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6}};
    wxString text = toString(&guid);
    EXPECT_EQ(text, "01abcdef-0203-a0b0-c1c2-d1d2d3d4d5d6");

    GUID parsed{};
    // Parse accepts upper-case hex.
    ASSERT_TRUE(Parse(wxString("01ABCDEF-0203-A0B0-C1C2-D1D2D3D4D5D6"), parsed));
    EXPECT_TRUE(Equals(parsed, guid));

    GUID untouched;
    // untouched starts equal to guid, so every rejected text must leave its target unchanged.
    Copy(untouched, guid);
    // Rejected: braces, a short last group, a wrong separator, a non-hex digit, and empty text.
    for (const char* bad : {"{01abcdef-0203-a0b0-c1c2-d1d2d3d4d5d6}", "01abcdef-0203-a0b0-c1c2-d1d2d3d4d5d", "01abcdef+0203-a0b0-c1c2-d1d2d3d4d5d6",
                            "01abcdeg-0203-a0b0-c1c2-d1d2d3d4d5d6", ""}) {
        EXPECT_FALSE(Parse(wxString(bad), untouched)) << bad;
        EXPECT_TRUE(Equals(untouched, guid)) << bad;
    }
    Clear(untouched);
    // After Clear, untouched orders before guid under both < and >.
    EXPECT_TRUE(untouched < guid);
    EXPECT_TRUE(guid > untouched);
}

TEST(Helpers, HexStrings)
{
    const std::string bytes("\x01\xAB", 2);
    // By default the bytes are upper-case and joined by ':'; true drops the separators.
    EXPECT_EQ(toHexString(bytes), "01:AB");
    EXPECT_EQ(toHexString(bytes, true), "01AB");
    EXPECT_EQ(toHexString(wxMemoryBuffer()), "");

    struct Case {
        const char* text;
        std::string bytes;
        size_t badPieces;
    };
    // "01::02" has one empty piece, which is logged once and skipped. "abc" has odd length and
    // reads as 0A BC. Single digits such as "1" are accepted, and "zz" is logged and skipped.
    const Case cases[] = {
        {"01-ab", std::string("\x01\xAB", 2), 0},
        {"01:ab", std::string("\x01\xAB", 2), 0},
        {"01::02", std::string("\x01\x02", 2), 1},
        {"ABCD", std::string("\xAB\xCD", 2), 0},
        {"abc", std::string("\x0A\xBC", 2), 0},
        {"1:zz:2", std::string("\x01\x02", 2), 1},
        {"", std::string(), 0},
    };
    for (const Case& c : cases) {
        HvaTest::CLogCapture log;
        // The log is captured per case, so the count belongs to that input alone.
        EXPECT_EQ(fromHexString(c.text), c.bytes) << c.text;
        EXPECT_EQ(log.Count("fromHexString() - bad hex format: "), c.badPieces) << c.text;
    }

    unsigned char target[2];
    size_t count = 0;
    // The target holds 2 bytes. With three pieces ParseHex returns false, and count still reports
    // the 3 pieces found.
    EXPECT_TRUE(ParseHex("0A:0B", target, sizeof target, count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(target[1], 0x0B);
    EXPECT_FALSE(ParseHex("0A:0B:0C", target, sizeof target, count));
    EXPECT_EQ(count, 3u);
}

TEST(Helpers, Base64)
{
    EXPECT_EQ(toBase64StringASCII("abc"), "YWJj");
    EXPECT_EQ(toBase64String(std::string("ab")), "YWI=");
    EXPECT_EQ(toBase64StringASCII(""), "");
    std::string long_(100, 'x');
    // 100 bytes give 34 groups of 4, which is 136 characters. Wrapping at 64 puts newlines after
    // 64, 128 and the end: 139 in all.
    std::string wrapped = toBase64StringASCII(long_, true);
    EXPECT_EQ(wrapped.find('\n'), 64u);
    EXPECT_EQ(wrapped.back(), '\n');
    EXPECT_EQ(wrapped.size(), 136u + 3u);
    EXPECT_EQ(toBase64StringASCII(long_).find('\n'), std::string::npos);

    EXPECT_EQ(fromBase64String("YWJj"), "abc");
    EXPECT_EQ(fromBase64String(toBase64String(long_)), long_);
    // Undecodable input gives what was decoded before it.
    EXPECT_EQ(fromBase64String("YWJj!!!!"), "abc");
    struct Case {
        const char* text;
        bool valid;
        std::string bytes;
    };
    // DecodeBase64 is strict. A newline between groups is allowed, but a length that is not a
    // multiple of four, padding before the end or misplaced, and text after padding all fail.
    // Bytes are compared only for valid input.
    const Case cases[] = {
        {"", true, ""},          {"YQ==", true, "a"},     {"YWI=", true, "ab"},   {"YWJj\nZA==", true, "abcd"},
        {"YW*j", false, ""},     {"YWJjZ", false, "abc"}, {"Y===", false, ""},    {"YQ==YQ==", false, "a"},
        {"YWI", false, ""},      {"=YWJ", false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        EXPECT_EQ(DecodeBase64(c.text, strlen(c.text), bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(Helpers, TextAndUrls)
{
    // true doubles each '&'; false leaves the text alone.
    EXPECT_EQ(UTF8ToNative("a&b", true), "a&&b");
    EXPECT_EQ(UTF8ToNative("a&b", false), "a&b");
    // false replaces only the first match; true replaces all of them.
    EXPECT_EQ(Replace("aXbXc", "X", "-", false), "a-bXc");
    EXPECT_EQ(Replace("aXbXc", "X", "-", true), "a-b-c");
    // '|' becomes U+00A6.
    EXPECT_EQ(ReplaceBars("a|b"), wxString(L"a\u00a6b"));

    // -_.~ stay as they are. Space and '/' are percent-encoded, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(URLEncode(wxString(L"a b/\u00e9-_.~")), "a%20b%2F%C3%A9-_.~");
    wxString decoded = "%C3%A9+%zz%4";
    // Each %XX becomes one character of that value, so %C3%A9 gives two characters, not é. '+'
    // stays, a malformed %zz or a trailing %4 is kept as it is, and the call still returns true.
    EXPECT_TRUE(URLDecode(decoded));
    EXPECT_EQ(decoded, wxString(L"\u00c3\u00a9+%zz%4"));
}

TEST(Helpers, ControlCharactersOfPeerTextBecomeEscapes)
{
    const struct {
        const wchar_t* text;
        const wchar_t* escaped;
    } cases[] = {
        {L"evil.example\r\n5001|forged", L"evil.example\\r\\n5001|forged"},
        {L"tab\there", L"tab\\there"},
        {L"bell\a nul\x01 esc\x1b del\x7f", L"bell\\x07 nul\\x01 esc\\x1B del\\x7F"},
        {L"next line\x85 csi\x9b", L"next line\\x85 csi\\x9B"},
        {L"C:\\path \u00e9\u00a0 plain", L"C:\\path \u00e9\u00a0 plain"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControlCharacters(c.text), wxString(c.escaped)) << wxString(c.text);
}

TEST(Helpers, SplitURL)
{
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    // Default ports are http 80, https 443 and ftp 21, and other schemes get 0. The scheme is
    // lower-cased and the host percent-decoded. An empty port after ':' gives 0. A URL with no
    // path or no scheme fails.
    const Case cases[] = {
        {"https://manager.example:4118/cmd?a=1", true, "https", "manager.example", 4118, "/cmd?a=1"},
        {"HTTP://host/", true, "http", "host", 80, "/"},
        {"https://host/x", true, "https", "host", 443, "/x"},
        {"ftp://host/f", true, "ftp", "host", 21, "/f"},
        {"gopher://host/f", true, "gopher", "host", 0, "/f"},
        {"https://ho%73t:/p", true, "https", "host", 0, "/p"},
        {"https://host:4118", false, "", "", 0, ""},
        {"host:4118/cmd", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        HvaTest::CLogCapture log;
        // The outputs start as "x" and 9, so a failed split must reset them to empty text and 0.
        wxString scheme = "x", host = "x", path = "x";
        int port = 9;
        EXPECT_EQ(SplitURL(c.url, scheme, host, port, path), c.ok) << c.url;
        EXPECT_EQ(scheme, c.scheme) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(log.Contains(wxString("SplitURL() - badly-formed URL supplied: <") + c.url + ">"), !c.ok);
    }
}

TEST(Helpers, StringSetsAndMapSets)
{
    WxStringSet set;
    AddStringsToSet("", set);
    EXPECT_TRUE(set.empty());
    // Pieces are split on commas, empty ones skipped, lower-cased but not trimmed, and duplicates
    // merged. That leaves alpha, beta and " gamma".
    AddStringsToSet("Alpha,,beta, Gamma,alpha", set);
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains("alpha"));
    EXPECT_TRUE(set.contains(" gamma"));
    wxString joined = toString(set, ';');
    // Three entries need two separators; their order is not checked because it follows the hash
    // order.
    EXPECT_EQ(joined.Freq(';'), 2);

    MapStringToInt64Set map;
    AddToMapSet(map, "k", 5);
    // Values are kept per key as a set, so the repeated 5 counts once.
    AddToMapSet(map, "k", 5);
    AddToMapSet(map, "k", 6);
    EXPECT_EQ(map["k"].size(), 2u);
}

TEST(Helpers, ErrnoTexts)
{
    EXPECT_EQ(ErrnoToString(ENOENT), "No such file or directory");
    // An errno with no system text gives "Error " and the number.
    EXPECT_EQ(ErrnoToString(99999), "Error 99999");
}

TEST(Helpers, ClocksAndStreams)
{
    long long now = TimeNowMillis();
    // The milliseconds, as whole seconds, must be within 2 of time().
    EXPECT_NEAR(static_cast<double>(now / 1000), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_GT(SystemTickCount(), 0u);

    char data[10] = {};
    wxMemoryInputStream stream(data, sizeof data);
    EXPECT_EQ(StreamSize(stream), 10u);
    char two[2];
    stream.Read(two, 2);
    // StreamSize reports the bytes left after the current position and leaves that position at 2.
    EXPECT_EQ(StreamSize(stream), 8u);
    EXPECT_EQ(stream.TellI(), 2);
}

TEST(Helpers, RandomUInt64Varies)
{
    // A generator stuck on one value would keep every heartbeat in step.
    const std::uint64_t first = RandomUInt64();
    bool varied = false;
    // Up to eight more draws; one different value is enough.
    for (int draw = 0; draw < 8 && !varied; ++draw)
        varied = RandomUInt64() != first;
    EXPECT_TRUE(varied);
}

TEST(Helpers, TimeNowMillisIsUtcWhateverTheTimeZone)
{
    // TZ is saved so that it can be restored and later tests see the same zone.
    const char* saved = getenv("TZ");
    std::string previous = saved ? saved : "";
    setenv("TZ", "XST-5:30", 1);  // five and a half hours east of UTC
    tzset();
    long long now = TimeNowMillis();
    time_t utc = time(nullptr);
    // TZ is restored before the expectation, so a failure cannot leave the changed zone behind.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_NEAR(static_cast<double>(now / 1000), static_cast<double>(utc), 2.0);
}

TEST(Helpers, BoundedStrings)
{
    char buffer[8];
    // At most size - 1 characters are copied, plus a terminator; the target pointer is returned.
    EXPECT_EQ(strcpy_safe(buffer, sizeof buffer, "0123456789"), buffer);
    EXPECT_STREQ(buffer, "0123456");
    // strlen_safe stops counting at its limit and gives 0 for null.
    EXPECT_EQ(strlen_safe(buffer, 3), 3u);
    EXPECT_EQ(strlen_safe(nullptr, 3), 0u);

    strcpy_safe(buffer, sizeof buffer, "ab");
    // strcat_safe appends only what fits: "ab" plus five more characters fills 7.
    strcat_safe(buffer, sizeof buffer, "cdefghij");
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(strcpy_safe(nullptr, 8, "x"), nullptr);

    // A full buffer refuses more text and stays as it is.
    strcpy_safe(buffer, sizeof buffer, "1234567");
    // Seven characters plus the terminator fill the buffer, so nothing more fits and the result is
    // -1.
    EXPECT_EQ(snprintfcat(buffer, sizeof buffer, "%d", 8), -1);
    EXPECT_STREQ(buffer, "1234567");

    strcpy_safe(buffer, sizeof buffer, "ab");
    // The result is the count appended: "c" and "12" make 3.
    EXPECT_EQ(snprintfcat(buffer, sizeof buffer, "%s%I64d", "c", 12LL), 3);
    EXPECT_STREQ(buffer, "abc12");
    // Filling the rest exactly: the length, and the last byte becomes the terminator.
    EXPECT_EQ(snprintfcat(buffer, sizeof buffer, "%s", "xyz"), 3);
    EXPECT_STREQ(buffer, "abc12xy");
    // Cut: -1, and the buffer stays terminated.
    strcpy_safe(buffer, sizeof buffer, "ab");
    EXPECT_EQ(snprintfcat(buffer, sizeof buffer, "%s", "cdefghij"), -1);
    EXPECT_STREQ(buffer, "abcdefg");

    // %hs reads narrow text in a narrow format too; "n=42" is 4 characters.
    EXPECT_EQ(snprintf_safe(buffer, sizeof buffer, "%hs=%d", "n", 42), 4);
    EXPECT_STREQ(buffer, "n=42");
    // A zero size or a null target gives -1.
    EXPECT_EQ(snprintf_safe(buffer, 0, "x"), -1);
    EXPECT_EQ(snprintf_safe(nullptr, 8, "x"), -1);
}

TEST(Helpers, OpenSSLErrorTexts)
{
    // Clearing first keeps errors left by other tests out of the queue.
    ERR_clear_error();
    wxString empty = OpenSSLError();
    EXPECT_EQ(empty, OpenSSLError(0, nullptr));
    EXPECT_FALSE(empty.Contains("["));

    ERR_raise_data(ERR_LIB_SSL, 1, "first");
    ERR_raise(ERR_LIB_EVP, 2);
    // Each call takes the oldest queued error and shows its data in brackets, or empty brackets
    // when there is none. Once the queue is empty, the text equals the starting one.
    wxString first = OpenSSLError();
    wxString second = OpenSSLError();
    EXPECT_TRUE(first.EndsWith(" [first]")) << first;
    EXPECT_TRUE(second.EndsWith(" []")) << second;
    EXPECT_EQ(OpenSSLError(), empty);
    // Code 0 with data "d" appends " [d]" to the empty-queue text.
    EXPECT_EQ(OpenSSLError(0, "d"), empty + " [d]");
}

TEST(Helpers, LogQueuedOpenSSLErrorsLogsEachAndEmptiesTheQueue)
{
    ERR_clear_error();
    ERR_raise_data(ERR_LIB_SSL, 1, "first");
    ERR_raise_data(ERR_LIB_EVP, 2, "second");
    HvaTest::CLogCapture log;
    // The format is applied once for each queued error, and the queue ends empty.
    LogQueuedOpenSSLErrors(L"queued: %.128s");
    EXPECT_EQ(log.Count("queued: "), 2u);
    EXPECT_TRUE(log.Contains("[first]"));
    EXPECT_TRUE(log.Contains("[second]"));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Helpers, Scrub)
{
    wxString secret = "pass phrase";
    wxString copy = secret;
    Scrub(secret);
    EXPECT_TRUE(secret.empty());
    // Scrub empties the string it is given, but not the separate copy.
    EXPECT_EQ(copy, "pass phrase");  // copies own their characters

    std::string narrow = "secret";
    Scrub(narrow);
    EXPECT_TRUE(narrow.empty());
}

TEST(Helpers, SecureFileOrDirectory)
{
    HvaTest::CTempDir dir;
    std::string file = dir.File("credentials");
    std::ofstream(file) << "x";
    // Loose starting modes make the tightening visible.
    chmod(file.c_str(), 0666);
    std::string sub = dir.File("sub");
    mkdir(sub.c_str(), 0777);

    EXPECT_TRUE(SecureFileOrDirectory(file));
    EXPECT_TRUE(SecureFileOrDirectory(sub));
    struct stat info{};
    stat(file.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The file must also belong to the effective user.
    EXPECT_EQ(info.st_uid, geteuid());
    stat(sub.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    HvaTest::CLogCapture log;
    // A missing path returns false and is logged.
    EXPECT_FALSE(SecureFileOrDirectory(dir.File("missing")));
    EXPECT_TRUE(log.Contains("SecureFileOrDirectory() - "));
}
