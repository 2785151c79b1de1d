// The server's INI files through the INI helpers and the cache, in a host
// installation: the cache on the moved tick count, its file opens counted
// with inotify on the real folder, writes compared with diff; and the text
// helpers of the console's CGI library.
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "zelk/common/ConsoleText.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/IniCache.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;

namespace {

// The Windows-form path of plovscan.ini in the installation's server folder.
const std::u16string SERVER_INI = std::u16string(CHostInstallation::SERVER_FOLDER) + u"plovscan.ini";

std::string Utf8(const char16_t* text)
{
    return Utf16ToUtf8(text);
}

class IniFiles : public ::testing::Test {
protected:
    // The cache's stamps are then exactly the ticks the test sets.
    IniFiles() { FreezeTickCount(true); }
    // Frees the tick count again so that later tests see it move.
    ~IniFiles() override { FreezeTickCount(false); }

    // The default "none" tells a missing key apart from an empty one.
    std::string ReadText(CIniCache& cache, const char16_t* section, const char16_t* key, int mode = 0)
    {
        char16_t out[64];
        cache.GetString(out, section, key, u"none", 64, mode);
        return Utf8(out);
    }

    HvaTest::CTempPlatformRoot m_root;
    // Declared after m_root, so it is built within that root and destroyed before it.
    CHostInstallation m_host;
};

// The opens of one file in a folder, as inotify reports them.
class COpenCounter {
public:
    COpenCounter(const std::string& folder, const std::string& name) : m_name(name)
    {
        // With IN_NONBLOCK, read reports EAGAIN on an empty queue instead of blocking Take.
        // Watching the folder gives the name of each opened file in it.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_OPEN), 0);
    }
    ~COpenCounter() { close(m_fd); }

    // The opens queued since the last call; opens are queued as they happen.
    int Take()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            if (length <= 0) {
                // Only an empty queue ends the loop quietly; end of file or any other error fails
                // the test.
                EXPECT_TRUE(length < 0 && errno == EAGAIN);
                return opens;
            }
            // Each event is its header plus len name bytes. Events with len 0 concern the folder
            // itself and are skipped.
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    std::string m_name;
    int m_fd;
};

} // namespace

TEST_F(IniFiles, ACachedValueLivesThirtySecondsOnTheTickCount)
{
    // Starting at 0xFFFFF000 and adding 30000 wraps to 25904, so the expiry check must use the
    // unsigned difference of ticks.
    const DWORD starts[] = {1000000u, 0xFFFFF000u};  // the second wraps meanwhile
    for (DWORD start : starts) {
        SCOPED_TRACE(start);
        m_host.WriteServerFile(u"plovscan.ini", "[Common]\r\nServerName=first\r\nPort=1\r\n");
        CIniCache cache;
        ASSERT_TRUE(cache.Open(SERVER_INI.c_str(), 0));
        SetTickCount(start);
        EXPECT_EQ(ReadText(cache, u"Common", u"ServerName"), "first");
        EXPECT_EQ(cache.GetInt(u"Common", u"Port", -1, 0), 1);

        m_host.WriteServerFile(u"plovscan.ini", "[Common]\r\nServerName=second\r\nPort=2\r\n");
        SetTickCount(start + 30000);
        // At exactly 30000 ticks the cached value is still served; at 30001 it is read again.
        EXPECT_EQ(ReadText(cache, u"Common", u"ServerName"), "first");
        EXPECT_EQ(cache.GetInt(u"Common", u"Port", -1, 0), 1);
        // The direct mode and another spelling of the key read the file.
        EXPECT_EQ(ReadText(cache, u"Common", u"ServerName", CIniCache::READ_DIRECT), "second");
        EXPECT_EQ(cache.GetInt(u"Common", u"Port", -1, CIniCache::READ_DIRECT), 2);
        // Another spelling of the section is a separate cache entry, so it reads the file anew.
        EXPECT_EQ(ReadText(cache, u"COMMON", u"ServerName"), "second");

        SetTickCount(start + 30001);
        EXPECT_EQ(ReadText(cache, u"Common", u"ServerName"), "second");
        EXPECT_EQ(cache.GetInt(u"Common", u"Port", -1, 0), 2);
    }
}

TEST_F(IniFiles, OpenSetsTheTimeToLiveOfAnExistingFile)
{
    CIniCache cache;
    // The default lifetime is 30000 ms; Open with 0 keeps it, and 5 sets 5000 ms.
    EXPECT_EQ(cache.TimeToLive(), 30000u);
    EXPECT_TRUE(cache.Open(SERVER_INI.c_str(), 0));
    EXPECT_EQ(cache.TimeToLive(), 30000u);
    EXPECT_TRUE(cache.Open(SERVER_INI.c_str(), 5));
    EXPECT_EQ(cache.TimeToLive(), 5000u);

    const std::u16string missing = std::u16string(CHostInstallation::SERVER_FOLDER) + u"missing.ini";
    // Opening a missing file fails but leaves the lifetime unchanged.
    EXPECT_FALSE(cache.Open(missing.c_str(), 9));
    EXPECT_EQ(cache.TimeToLive(), 5000u);
    // The missing file is kept: reads give their defaults.
    EXPECT_EQ(ReadText(cache, u"Common", u"ServerName"), "none");
    EXPECT_EQ(cache.GetInt(u"Common", u"MaxCGIPostSizeInK", 77, 0), 77);

    // 3 + 257 = 260 units, which is too long for the path, so Open refuses it.
    const std::u16string tooLong = u"C:\\" + std::u16string(257, u'x');
    EXPECT_FALSE(cache.Open(tooLong.c_str(), 1));
    EXPECT_EQ(ReadText(cache, u"Common", u"ServerName"), "none");
}

TEST_F(IniFiles, ThreadsAskingOneKeyOpenTheFileOncePerExpiry)
{
    CIniCache cache;
    ASSERT_TRUE(cache.Open(SERVER_INI.c_str(), 0));
    // The counter starts after Open, so only the reads' opens are counted.
    COpenCounter opens(CHostInstallation::LinuxPath(CHostInstallation::SERVER_FOLDER), "plovscan.ini");
    SetTickCount(500000);
    for (DWORD expiry = 0; expiry < 3; ++expiry) {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        // Eight threads of 50 reads each must cause just one open per expiry, and every read must
        // see the file's value.
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    char16_t out[32];
                    cache.GetString(out, u"Common", u"ServerName", u"", 32, 0);
                    if (Utf8(out) != "gantsrv")
                        ++wrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(opens.Take(), 1) << "expiry " << expiry;
        // 30001 passes the lifetime, so the next round has to load the file again.
        AdvanceTickCount(30001);
    }
}

TEST_F(IniFiles, GetIniIntTakesASignAndTheLeadingDigits)
{
    // Leading spaces and a sign are accepted and the leading digits are read; a blank or a word
    // gives 0, an absent key the default.
    m_host.WriteServerFile(u"numbers.ini",
                           "[N]\r\nnegative=-7\r\nmixed=12abc\r\nblank=\r\nspaced=  42  \r\nplus=+5\r\nword=abc\r\n");
    const std::u16string file = std::u16string(CHostInstallation::SERVER_FOLDER) + u"numbers.ini";
    const struct {
        const char16_t* key;
        int value;
    } CASES[] = {{u"negative", -7}, {u"mixed", 12}, {u"blank", 0},  {u"spaced", 42},
                 {u"plus", 5},      {u"word", 0},   {u"absent", 99}};
    for (const auto& c : CASES) {
        SCOPED_TRACE(Utf8(c.key));
        EXPECT_EQ(GetIniInt(u"N", c.key, 99, file.c_str()), c.value);
    }
}

TEST_F(IniFiles, WithoutAServerFolderReadsGiveDefaultsAndWritesFail)
{
    // This program runs outside every drive, so it has no server folder.
    char16_t out[32];
    // The result is the length copied: 8 for "fallback", 7 for "gantsrv".
    EXPECT_EQ(GetIniString(out, u"Common", u"ServerName", u"fallback", 32, nullptr), 8u);
    EXPECT_EQ(Utf8(out), "fallback");
    EXPECT_EQ(GetIniInt(u"Common", u"MaxCGIPostSizeInK", -3, nullptr), -3);
    EXPECT_FALSE(WriteIniString(u"Common", u"ServerName", u"x", nullptr));
    EXPECT_FALSE(WriteIniStringA("Common", "ServerName", "x", nullptr));

    EXPECT_EQ(GetIniString(out, u"Common", u"ServerName", u"fallback", 32, SERVER_INI.c_str()), 7u);
    EXPECT_EQ(Utf8(out), "gantsrv");
}

TEST_F(IniFiles, WriteIniStringChangesOneLine)
{
    const std::string before = m_host.ReadServerFile(u"plovscan.ini");
    const HvaTest::CTempDir scratch;
    const std::string original = scratch.Path() + "/original.ini";
    std::ofstream(original, std::ios::binary) << before;

    ASSERT_TRUE(WriteIniString(u"common", u"servername", u"renamed", SERVER_INI.c_str()));
    std::string output;
    // diff exits with 1 when the files differ. Only the second line changes, and the key takes the
    // caller's spelling.
    EXPECT_EQ(HvaTest::RunProgram({"diff", original, CHostInstallation::LinuxPath(SERVER_INI)}, output), 1);
    EXPECT_EQ(output, "2c2\n< ServerName=gantsrv\r\n---\n> servername=renamed\r\n");

    // The narrow form, with the value in ANSI, adds a key at the end of its section.
    ASSERT_TRUE(WriteIniStringA("Zelk", "Name", "Gr\xC3\xBC\xC3\x9F" "e", Utf16ToUtf8(SERVER_INI).c_str()));
    char16_t out[32];
    GetIniString(out, u"Zelk", u"Name", u"", 32, SERVER_INI.c_str());
    EXPECT_EQ(Utf8(out), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(ConsoleText, VersionTextToNumber)
{
    const struct {
        const char16_t* text;
        int digits;
        DWORD number;
    } CASES[] = {
        {u"10.5.1234", 1, 10512},
        {u"10.5", 1, 0},
        {u"10.55.1", 1, 0},
        {u"10.55.1", 2, 105510},
        {u"3.0.5", 1, 3050},
        {u"10", 1, 0},
        {u"", 1, 0},
        {nullptr, 1, 0},
        {u"000000000000012.5.12", 1, 12512},
        {u"0000000000000012.5.12", 1, 0},
        {u"1.2.", 1, 1200},
        {u"a.b.c", 1, 0},
    };
    // The expected number is the first part, then the second padded to the digit count, then two
    // digits of the third, cut or padded with zeros: "10.5.1234" with 1 gives 10 5 12, that is
    // 10512. Too few parts, a second part longer than the digit count, or a 16-character part
    // gives 0.
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.text ? Utf8(c.text) : "null");
        EXPECT_EQ(VersionTextToNumber(c.text, c.digits), c.number);
    }
}

TEST(ConsoleText, LanguageCodesAndConversions)
{
    const struct {
        const char16_t* code;
        DWORD flag;
    } CASES[] = {{u"en", 1},  {u"zh_TW", 2}, {u"ja", 4},   {u"zh_CN", 8},   {u"ko", 16},  {u"de", 32},
                 {u"fr", 64}, {u"es", 128},  {u"pt", 256}, {u"it", 512},    {u"EN", 1},   {u"zh_tw", 1},
                 {u"xx", 1},  {nullptr, 1}};
    // The known codes map to powers of two in table order. Lower-case "zh_tw", unknown codes and
    // null all give 1.
    for (const auto& c : CASES)
        EXPECT_EQ(LanguageCodeToFlag(c.code), c.flag);

    // A count of -1 converts up to the NUL, a positive count converts that many units, and null
    // input gives a null result.
    EXPECT_STREQ(WideToAnsiAlloc(u"Gr\u00FC\u00DFe", -1).get(), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_STREQ(WideToAnsiAlloc(u"abcdef", 3).get(), "abc");
    EXPECT_EQ(WideToAnsiAlloc(nullptr, -1), nullptr);
    EXPECT_EQ(std::u16string(AnsiToWideAlloc("Gr\xC3\xBC\xC3\x9F" "e", -1).get()), u"Gr\u00FC\u00DFe");
    EXPECT_EQ(std::u16string(AnsiToWideAlloc("abcdef", 2).get()), u"ab");
    EXPECT_EQ(AnsiToWideAlloc(nullptr, -1), nullptr);
}
