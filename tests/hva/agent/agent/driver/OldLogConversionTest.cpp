// The event writer converts the packet and payload logs of older agents into
// its own log at start, on real files in test mode: oldest first, good files
// deleted, files with bad lines set aside under another name; log queries
// then find the converted lines.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "DriverRecords.h"
#include "driver/LogMpnpThread.h"
#include "support/LogCapture.h"

namespace {

using HvaTest::LinePrefix;
using HvaTest::Lines;

// An old packet line whose field after comma 13 is negative, with its last
// time in milliseconds and its first time in seconds.
const std::string OLD_PACKET = "2023/11/14, 22:13:20, 0, 1, 02 00 00 00 00 02, IP, 02 00 00 00 00 02, "
                               "02 00 00 00 00 01, TCP, SYN , 10.0.0.1, 1025, 10.0.0.2, 80, -5, 54, 7, 3, "
                               "1200000000000, 1200000000";
// The expected text for OLD_PACKET up to its count; the test appends ", 3, " and both times in
// microseconds: 1200000000000 ms × 1000 and 1200000000 s × 1000000 both give 1200000000000000.
const std::string NEW_PACKET = "f, 0, , 1, 02 00 00 00 00 02, IP, 02 00 00 00 00 02, 02 00 00 00 00 01, TCP, "
                               "SYN , 10.0.0.1, 1025, 10.0.0.2, 80, 54, 5, 0, , , 0, 0, 0, 0, , ";
// An old payload line of 16 commas.
const std::string OLD_PAYLOAD = "2023/11/14, 22:13:21, 1, 0, 02 00 00 00 00 02, TCP, ACK , 10.0.0.2, 80, 10.0.0.1, "
                                "1025, 57, -1, 9, 1, 1700000001, 1700000000";
// ConvertOldLogLine turns OLD_PAYLOAD into exactly this text with a count of 1; in the log the
// line then gets ", 1" and its two times in microseconds.
const std::string NEW_PAYLOAD = "d, , 1, 0, IP, 02 00 00 00 00 02, TCP, ACK , 10.0.0.2, 80, 10.0.0.1, 1025, 57, 0, -1, 9";

// An old packet line of the first time (seconds) with a positive field after comma 13.
std::string OldPacket(const std::string& x, std::int64_t seconds)
{
    // LinePrefix supplies the leading columns for the seconds, and both trailing times are those
    // same seconds. The converted line moves x past "28, 0": OldPacket("12", 1700000100) becomes
    // "..., 1024, 28, 0, 12, ...".
    return LinePrefix(seconds) + "0, 1, , , , , UDP, , 1.2.3.4, 53, 5.6.7.8, 1024, " + x + ", 28, 0, 1, " +
           std::to_string(seconds) + ", " + std::to_string(seconds);
}

// GetLogData callback: context is the vector passed with it, and every line's text is appended to
// it, returning true each time.
bool Collect(void* context, std::int64_t, int, const std::string& text)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
    return true;
}

class OldLogConversion : public HvaTest::CAgentAppFixture {
protected:
    void SetUp() override
    {
        HvaTest::CAgentAppFixture::SetUp();
        // Set in SetUp, before any writer exists, so that every RunWriter start does its
        // conversion in test mode.
        App().SetTestMode(true);
        // LogFile("") is the log directory itself; it must exist before the old files are written
        // into it.
        std::filesystem::create_directories(LogFile(""));
    }

    // The old files, the set-aside files and the new hva_mpnp log all live in this one directory.
    std::string LogFile(const std::string& name) const { return Work().File("log/" + name); }

    // The writer's start converts; its end writes what it cached.
    void RunWriter()
    {
        // A local writer: each RunWriter call is a separate start, and so a separate conversion
        // pass.
        ZorAgent::CLogMpnpThread writer;
        ASSERT_TRUE(writer.start());
        // The empty record ends the writer's thread; join then waits until its cache is written,
        // so the files are final before the test reads them.
        writer.QueueRecord(nullptr, 0);
        writer.join();
    }
};

TEST_F(OldLogConversion, OldFilesAreConvertedOldestFirstAndDeleted)
{
    // hva_mpf.1 holds the older lines, so it is converted before hva_mpf. The payload file ends
    // its line with "\n" alone, while the others use "\r\n".
    HvaTest::WriteFileBytes(LogFile("hva_mpf.1"), OLD_PACKET + "\r\n" + OldPacket("12", 1700000100) + "\r\n");
    HvaTest::WriteFileBytes(LogFile("hva_mpf"), OldPacket("13", 1700000200) + "\r\n");
    HvaTest::WriteFileBytes(LogFile("hva_mpld"), OLD_PAYLOAD + "\n");
    RunWriter();

    // Packet files in age order, then the payload file; each line ends with its count and two
    // times in microseconds.
    const std::vector<std::string> expected = {
        LinePrefix(1200000000) + NEW_PACKET + ", 3, 1200000000000000, 1200000000000000",
        LinePrefix(1700000100) + "f, 0, , 1, , , , , UDP, , 1.2.3.4, 53, 5.6.7.8, 1024, 28, 0, 12, , , 0, 0, 0, 0, , " +
            ", 1, 1700000100000000, 1700000100000000",
        LinePrefix(1700000200) + "f, 0, , 1, , , , , UDP, , 1.2.3.4, 53, 5.6.7.8, 1024, 28, 0, 13, , , 0, 0, 0, 0, , " +
            ", 1, 1700000200000000, 1700000200000000",
        LinePrefix(1700000000) + NEW_PAYLOAD + ", 1, 1700000001000000, 1700000000000000",
    };
    EXPECT_EQ(Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp"))), expected);
    for (const char* name : {"hva_mpf", "hva_mpf.1", "hva_mpld"})
        EXPECT_FALSE(std::filesystem::exists(LogFile(name))) << name;

    // The queries of each kind find the converted lines.
    ZorAgent::CLogMpnpThread writer;
    std::vector<std::string> packets;
    std::vector<std::string> payloads;
    // Kind 0 with zero times returns all three packet lines; kind 1 limited to 1700000000 returns
    // the one payload line.
    ASSERT_TRUE(writer.GetLogData(0, 0, 0, wxS(""), Collect, &packets));
    ASSERT_TRUE(writer.GetLogData(1, 1700000000, 1700000000, wxS(""), Collect, &payloads));
    ASSERT_EQ(packets.size(), 3u);
    // Query texts lack the first 22 characters of the stored line.
    EXPECT_EQ(packets[0], expected[0].substr(22));
    EXPECT_EQ(payloads, std::vector<std::string>{expected[3].substr(22)});
}

TEST_F(OldLogConversion, AFileWithBadLinesIsSetAsideAndItsGoodLinesAreConverted)
{
    // Fifteen commas is one fewer than the 16 that a usable line needs (see OldLogLine).
    const std::string fifteenCommas = "2023/11/14, 22:13:20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 5, 6";
    HvaTest::WriteFileBytes(LogFile("hva_mpf.2"), fifteenCommas + "\r\n" + OldPacket("12", 1700000100) + "\r\n");
    // The "\x01" makes the first line bad. It is reported once with 6001, and the second line is
    // still converted.
    HvaTest::WriteFileBytes(LogFile("hva_mpld"), OLD_PAYLOAD + "\x01\r\n" + OLD_PAYLOAD + "\r\n");
    HvaTest::WriteFileBytes(LogFile("hva_bad_mpld"), "an earlier bad file\r\n");
    HvaTest::CLogCapture log;
    RunWriter();
    // Captured messages may be buffered until this flush.
    wxLog::FlushActive();

    // The good packet line from hva_mpf.2 and the second payload line.
    EXPECT_EQ(Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp"))).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(LogFile("hva_mpf.2")));
    // rfind(x, 0) == 0 means the file starts with x.
    EXPECT_EQ(HvaTest::ReadFileBytes(LogFile("hva_bad_mpf.2")).rfind(fifteenCommas, 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(LogFile("hva_mpld")));
    EXPECT_EQ(HvaTest::ReadFileBytes(LogFile("hva_bad_mpld")).rfind(OLD_PAYLOAD + "\x01", 0), 0u)
        << "an existing file of the name is replaced";
    EXPECT_EQ(log.Count(wxS("!6001!Non-printable data encountered in log file")), 1u);

    // Set aside, the files are not converted again.
    RunWriter();
    EXPECT_EQ(Lines(HvaTest::ReadFileBytes(LogFile("hva_mpnp"))).size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(LogFile("hva_bad_mpf.2")));
}

TEST_F(OldLogConversion, WithoutOldFilesNothingIsWritten)
{
    // hva_mpnpx is not one of the old names, so it is left in place and no hva_mpnp is created.
    HvaTest::WriteFileBytes(LogFile("hva_mpnpx"), OLD_PACKET + "\r\n");
    RunWriter();
    EXPECT_FALSE(std::filesystem::exists(LogFile("hva_mpnp")));
    EXPECT_TRUE(std::filesystem::exists(LogFile("hva_mpnpx")));
}

TEST(OldLogLine, OnlyLinesOfTheOldLayoutAreUsable)
{
    // Builds a line with exactly count commas: 1 after the date, count − 4 from the loop and 3 in
    // the tail; commas(16) gives 1 + 12 + 3.
    const auto commas = [](int count) {
        std::string line = "2023/11/14, 22:13:20";
        for (int i = 2; i < count - 2; ++i)
            line += ", f";
        return line + ", 1, 1700000000, 1700000000";
    };
    struct CCase {
        std::string line;
        bool usable;
    };
    // Usable from 16 to 40 commas. A one-digit day or second, a last time or count that is not a
    // number, or an empty line all fail.
    const CCase cases[] = {
        {commas(15), false},
        {commas(16), true},
        {commas(40), true},
        {commas(41), false},
        {commas(42), false},
        {commas(60), false},
        {"2023/11/4, 22:13:20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 1700000000, 1700000000", false},
        {"2023/11/14, 22:13:2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 1700000000, 1700000000", false},
        {"2023/11/14, 22:13:20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 1700000000, x", false},
        {"2023/11/14, 22:13:20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, one, 1700000000, 1700000000", false},
        {"", false},
    };
    for (const CCase& c : cases) {
        // Each line gets the same result as a packet line and as a payload line.
        for (bool packet : {true, false}) {
            ZorAgent::COldLogLine converted;
            EXPECT_EQ(ZorAgent::ConvertOldLogLine(c.line.data(), c.line.size(), packet, converted), c.usable)
                << c.line << (packet ? " (packet)" : " (payload)");
        }
    }
    ZorAgent::COldLogLine converted;
    ASSERT_TRUE(ZorAgent::ConvertOldLogLine(OLD_PAYLOAD.data(), OLD_PAYLOAD.size(), false, converted));
    EXPECT_EQ(converted.text, NEW_PAYLOAD);
    EXPECT_EQ(converted.count, 1u);
}

} // namespace
