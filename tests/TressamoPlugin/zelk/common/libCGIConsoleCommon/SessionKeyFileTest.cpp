// The SDK's check of a session by identifier and key against its key file
// in a host installation, and the session files a program outside any
// server folder leaves alone.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "KeyFiles.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;

namespace {

constexpr DWORD TICK = 0x40000000u;
constexpr DWORD MINUTE = 60000;
// A 30-character key; KeyFileBytes pads it with two NULs to the file's 32-byte field.
const std::string KEY = "123456789012345678901234567890";

// Each test runs at a frozen tick of TICK, so a key file's age is TICK minus its stamp. The
// temporary platform root is declared first, so it is built before the host installation that
// lives inside it.
class ConsoleSessionCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTickCount(TICK);
        FreezeTickCount(true);
    }
    void TearDown() override { FreezeTickCount(false); }

    std::string KeyFile(const std::string& id) const
    {
        // The key file for an identifier is "<server folder>TEMP\.key_<id>", mapped to its path on
        // this system.
        return CHostInstallation::LinuxPath(std::u16string(CHostInstallation::SERVER_FOLDER) + u"TEMP\\.key_" +
                                            Utf8ToUtf16(id));
    }
    std::int32_t Check(const std::string& id, const std::string& key, char16_t* header, std::uint32_t size,
                       std::int32_t period = 30)
    {
        // Passing a header buffer asks for the refresh header as well. Without one, size is
        // ignored and, as the first test shows, the stamp is left as it was.
        return HasLoginSessionExpired(period, CHostInstallation::SERVER_FOLDER, Utf8ToUtf16(id).c_str(),
                                      Utf8ToUtf16(key).c_str(), header != nullptr, header, size);
    }

    HvaTest::CTempPlatformRoot m_root;
    CHostInstallation m_host;
};

// The Set-Cookie lines of a refresh with no cookies of the request.
std::string RefreshHeader()
{
    CookieMap cookies;
    std::string header;
    ShowSetCookieInHeader(false, header, nullptr, cookies, false, nullptr, nullptr);
    return header;
}

} // namespace

// Rules of the check, case by case: the key must match exactly; 42 at 29 minutes is live for a
// period of 30, while 43 at 31 minutes needs a period of 32; a period of 0 expires everything; a
// symlink (45), a missing file (44), an identifier that climbs out of TEMP ("../x", although a
// file exists there), an identifier of 11 characters and an empty one all count as expired (1).
TEST_F(ConsoleSessionCheck, ASessionIsLiveOnlyWithItsKeyWithinThePeriod)
{
    HvaTest::WriteFileBytes(KeyFile("42"), ConsoleTest::KeyFileBytes(KEY, TICK - 29 * MINUTE));
    HvaTest::WriteFileBytes(KeyFile("43"), ConsoleTest::KeyFileBytes(KEY, TICK - 31 * MINUTE));
    // Creates a folder named ".key_.." holding a live key file x, so that the only thing rejecting
    // "../x" is the identifier itself.
    std::filesystem::create_directories(KeyFile(".."));
    HvaTest::WriteFileBytes(KeyFile("..") + "/x", ConsoleTest::KeyFileBytes(KEY, TICK));
    std::filesystem::create_symlink(KeyFile("42"), KeyFile("45"));
    struct SCase {
        const char* id;
        std::string key;
        std::int32_t period;
        std::int32_t expected;
    };
    const SCase cases[] = {
        {"42", KEY, 30, 0},
        {"42", KEY + "1", 30, 1},
        {"42", "", 30, 1},
        {"43", KEY, 30, 1},
        {"43", KEY, 32, 0},
        {"42", KEY, 0, 1},
        {"45", KEY, 30, 1},
        {"44", KEY, 30, 1},
        {"../x", KEY, 30, 1},
        {"12345678901", KEY, 30, 1},
        {"", KEY, 30, 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(Check(c.id, c.key, nullptr, 0, c.period), c.expected) << c.id << " " << c.key << " " << c.period;
    // Without the header nothing is renewed.
    EXPECT_EQ(ConsoleTest::KeyFileStamp(KeyFile("42")), TICK - 29 * MINUTE);
}

// The buffer must also hold the terminator. At exactly the header's length the check answers 122
// and the stamp stays at TICK - MINUTE; with one more character it answers 0, fills the header and
// renews the stamp to the frozen TICK.
TEST_F(ConsoleSessionCheck, ALiveSessionGivesTheHeaderAndRenewsItsStampWhenTheBufferHoldsIt)
{
    HvaTest::WriteFileBytes(KeyFile("42"), ConsoleTest::KeyFileBytes(KEY, TICK - MINUTE));
    const std::string expected = RefreshHeader();
    // The refresh header written at the frozen tick carries "stamp=<TICK>" on the /tressamo path,
    // which makes it the header a live check is expected to produce.
    ASSERT_NE(expected.find("Set-Cookie: stamp=" + std::to_string(TICK) + ";path=/tressamo\r\n"), std::string::npos)
        << expected;

    char16_t header[512];
    const auto length = static_cast<std::uint32_t>(expected.size());
    EXPECT_EQ(Check("42", KEY, header, length), 122);
    EXPECT_EQ(ConsoleTest::KeyFileStamp(KeyFile("42")), TICK - MINUTE);

    EXPECT_EQ(Check("42", KEY, header, length + 1), 0);
    EXPECT_EQ(Utf16ToUtf8(header), expected);
    EXPECT_EQ(ConsoleTest::KeyFileStamp(KeyFile("42")), TICK);
}

// Files 2000 minutes old in C:\TEMP would be expired for both purges, so their surviving shows
// that nothing was purged. The login still yields a session cookie, and reading the key file of
// session 7 returns 0.
TEST_F(ConsoleSessionCheck, AProgramOutsideAnyServerFolderCreatesReadsAndPurgesNoKeyFile)
{
    // Where a missing server folder would lead: the drive's root.
    const std::string rootTemp = CHostInstallation::LinuxPath(u"C:\\TEMP");
    std::filesystem::create_directories(rootTemp);
    HvaTest::WriteFileBytes(rootTemp + "/.key_7", ConsoleTest::KeyFileBytes(KEY, TICK - 2000 * MINUTE));
    HvaTest::WriteFileBytes(rootTemp + "/a.lci", std::to_string(TICK - 2000 * MINUTE));

    CookieMap cookies;
    std::string header;
    ShowSetCookieInHeader(true, header, nullptr, cookies, false, nullptr, nullptr);
    EXPECT_NE(header.find("Set-Cookie: session="), std::string::npos) << header;
    PurgeExpiredSessionKeyFiles(1440);
    PurgeExpiredLoginInfoFiles(30);
    LoginCookieInfo record{};
    ParseCookieValue(u"session=7", record, false);
    char16_t key[64];
    char digest[33];
    EXPECT_EQ(ReadSessionKeyFile(record, key, 64, digest, 33, false), 0);

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CHostInstallation::LinuxPath(u"C:\\")))
        if (entry.path().filename().string().rfind(".key_", 0) == 0 || entry.path().extension() == ".lci")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{rootTemp + "/.key_7", rootTemp + "/a.lci"}));
}
