// The printers of the driver's state, byte for byte, over records built as
// the driver returns them, including records that claim more than they hold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/DriverDump.h"
#include "platform/FilterDriver.h"
#include "support/SimulatedDriver.h"

namespace {

using namespace ZorAgent;
using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;
using HvaTest::Word;

// Checks the text that the driver-state printers make from byte records laid out as the driver
// returns them. Each test builds a record from 32-bit words and 64-bit values, runs one printer
// into a text sink through Printed, and compares the whole output. The records include counts that
// claim more than their bytes hold, ids or kinds without a name, and a null record. The duration
// formatter and the sink's per-call length limit are checked directly.
const BYTE* Bytes(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

// Two words, the low half first and then the high half; values such as 5000001000 need the high
// half.
std::string Quad(ULONGLONG value) { return Word(static_cast<DWORD>(value)) + Word(static_cast<DWORD>(value >> 32)); }

// Runs one printer against a fresh text sink and returns all it wrote, so each expectation sees
// one printer's output only.
template <typename Printer>
std::string Printed(Printer print)
{
    CTextPrintSink sink;
    print(sink);
    return sink.Text();
}

TEST(DriverDump, VariablesPrintTheFirstRowOfTheirId)
{
    // Each record is an id word followed by a value word. A value of 0xFFFFFFFF prints as -1, so
    // the value is read signed. Ids 26 and 80 print nothing at all.
    const std::pair<std::string, std::string> cases[] = {
        {Word(63) + Word(5), "MSEC_TIMEOUT_ACKSTORM          ( timeoutAckStorm               ) = 5\n"},
        {Word(42) + Word(0xFFFFFFFF), "LOCKED_IFMASK                  ( lockedIfMask                  ) = -1\n"},
        {Word(26) + Word(1), ""},
        {Word(80) + Word(1), ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.second, Printed([&](CDriverPrintSink& sink) { DrvPrintVariable(sink, Bytes(test.first)); }));
    EXPECT_EQ("", Printed([](CDriverPrintSink& sink) { DrvPrintVariable(sink, nullptr); }));
}

TEST(DriverDump, ConnectionCountsPrintByTheirGrouping)
{
    struct CCase {
        DWORD kind;
        DWORD key;
        const char* text;
    };
    // IP keys print their high byte first, so 0x0A010203 gives 10 . 1 . 2 . 3. A state key without
    // a name (kind 5, key 13) and kind 7 both print nothing.
    const CCase cases[] = {
        {0, 0x0A010203, " Local IP: 10 . 1 . 2 . 3 \r\n Count: 9\n"},
        {1, 443, " Local Port: 443 \r\n Count: 9\n"},
        {2, 0xC0000207, " Remote IP: 192 . 0 . 2 . 7 \r\n Count: 9\n"},
        {3, 8080, " Remote Port: 8080 \r\n Count: 9\n"},
        {4, 0, " Direction: Unknown \r\n Count: 9\n"},
        {4, 1, " Direction: Outgoing \r\n Count: 9\n"},
        {4, 7, " Direction: Incoming \r\n Count: 9\n"},
        {5, 5, " State: Established \r\n Count: 9\n"},
        {6, 12, " State: Expired \r\n Count: 9\n"},
        {5, 13, ""},
        {7, 1, ""},
    };
    for (const CCase& test : cases) {
        // The kind, an item count of 1, the key with its count 9, then two zero words.
        const std::string buffer = Word(test.kind) + Word(1) + Word(test.key) + Word(9) + Word(0) + Word(0);
        EXPECT_EQ(test.text, Printed([&](CDriverPrintSink& sink) {
                      DrvPrintTcpConnCounts(sink, Bytes(buffer), buffer.size());
                  })) << test.kind << " " << test.key;
    }
    // A count beyond the bytes returned prints the items that are there.
    const std::string cut = Word(1) + Word(1000) + Word(22) + Word(1);
    EXPECT_EQ(" Local Port: 22 \r\n Count: 1\n",
              Printed([&](CDriverPrintSink& sink) { DrvPrintTcpConnCounts(sink, Bytes(cut), cut.size()); }));
}

TEST(DriverDump, MemoryClassesPrintTheirSizesWithADashForNone)
{
    std::string record(STATS_RECORD_SIZE, '\0');
    for (size_t i = 0; i < STATS_MEMORY_CLASSES; ++i) {
        // Class 0 needs more than 32 bits: 1000 + 5000000000 = 5000001000, and the TOTAL row then
        // sums to 5000036000.
        const ULONGLONG bytes = 1000 * (i + 1) + (i == 0 ? 5000000000ull : 0);
        // Bytes per buffer is 64 for classes 0 to 6 and 0 for the last class, which prints as a
        // dash and adds nothing to the TOTAL row.
        record.replace(STATS_BYTES_PER_BUFFER_OFFSET + 8 * i, 8, Quad(i < 7 ? 64 : 0));
        // Each class has three 8-byte values starting at word 166 after the header. The printout
        // shows the second as total bytes, the third as buffers and the first as total buffers.
        record.replace(STATS_HEADER_SIZE + 8 * (166 + 3 * i), 24, Quad(10 * (i + 1)) + Quad(bytes) + Quad(i + 1));
    }
    EXPECT_EQ("memory stats:\n"
              "  name                     total bytes  bytes/buf    buffers   total buffers\n"
              "  -------------------- --------------- ---------- ---------- ---------------\n"
              "  generic                   5000001000         64          1              10\n"
              "  log_field                       2000         64          2              20\n"
              "  packet                          3000         64          3              30\n"
              "  reassembly                      4000         64          4              40\n"
              "  tcp_conn                        5000         64          5              50\n"
              "  udp_conn                        6000         64          6              60\n"
              "  icmp_conn                       7000         64          7              70\n"
              "  trace                           8000          -          8              80\n"
              "  -------------------- --------------- ---------- ---------- ---------------\n"
              "  TOTAL                     5000036000          -         36             360\n",
              Printed([&](CDriverPrintSink& sink) { DrvPrintMemoryStats(sink, Bytes(record)); }));
}

TEST(DriverDump, DurationsAreTimesSince1970)
{
    // Durations are in microseconds: 90061250000 is 90061.25 s, that is 1 day, 1 hour, 1 minute
    // and 1.25 s. Zero units are left out, so 7203.25 s prints as 2h3.250s. 365 days print as 1y.
    // The fraction is cut, not rounded, so 59999999 gives 59.999s. -1 prints as now.
    const std::pair<LONGLONG, const char*> cases[] = {
        {90061250000, "1d1h1m1.250s"}, {-1, "now"}, {0, "0.000s"}, {7203250000, "2h3.250s"},
        {31536000000000, "1y0.000s"},  {59999999, "59.999s"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.second, DrvFormatDuration(test.first)) << test.first;
}

TEST(DriverDump, ConnectionStatesPrintTheirTables)
{
    std::string record(CONN_STATE_RECORD_SIZE, '\0');
    // The TCP, UDP, ICMP and memory thresholds, in units of 1/65536: 65536 prints 1.000, 32768
    // prints 0.500 and 98304 prints 1.500.
    record.replace(0, 16, Word(65536) + Word(32768) + Word(0) + Word(98304));
    // Each 32-byte entry holds a connection count, a pad word, two 64-bit times, a share in units
    // of 1/65536 and a pad word.
    auto entry = [](DWORD connections, ULONGLONG first, ULONGLONG second, DWORD share) {
        return Word(connections) + Word(0) + Quad(first) + Quad(second) + Word(share) + Word(0);
    };
    const size_t tcp = CONN_TABLE_OFFSETS[0];
    record.replace(tcp, 4, Word(3));
    // An entry with no connections prints only its count. A share of 32768 prints 050.00% and 6553
    // prints 010.00%. A time of -1 prints now. Where both times are equal, as in the CLOSED and
    // UDP rows, only one of them is printed.
    record.replace(tcp + CONN_ENTRY_OFFSET, 96,
                   entry(0, 5, 5, 0) + entry(3, ULONGLONG(-1), ULONGLONG(-1), 32768) +
                       entry(12, 90061250000, 1250000, 6553));
    // More entries than the table has states: only those with a name print.
    record.replace(CONN_TABLE_OFFSETS[1], 4, Word(9));
    record.replace(CONN_TABLE_OFFSETS[1] + CONN_ENTRY_OFFSET, 32, entry(2, 1250000, 1250000, 65536));
    EXPECT_EQ("TCP  threshold: 1.000\n"
              "UDP  threshold: 0.500\n"
              "ICMP threshold: 0.000\n"
              "MEM  threshold: 1.500\n\n"
              "-------------- TCP ---\n"
              "UNKNOWN:         0    \n"
              "CLOSED:          3     - 050.00% - now\n"
              "LISTEN:         12     - 010.00% - 1d1h1m1.250s - 1.250s\n"
              "\n"
              "-------------- UDP ---\n"
              "ESTABLISHED:     2     - 100.00% - 1.250s\n"
              "ERROR:           0    \n"
              "\n"
              "-------------- ICMP ---\n"
              "\n",
              Printed([&](CDriverPrintSink& sink) { DrvPrintStats(sink, Bytes(record)); }));
}

TEST(DriverDump, TheBlacklistPrintsItsIPv4Table)
{
    // The fields of the header, up to its data area at byte 40.
    auto header = [](DWORD start, DWORD count, DWORD size, DWORD length) {
        std::string bytes(BLACKLIST_DATA_OFFSET, '\0');
        bytes.replace(BlacklistStartOffset(0), 4, Word(start));
        bytes.replace(BlacklistCountOffset(0), 4, Word(count));
        bytes.replace(BlacklistEntrySizeOffset(0), 4, Word(size));
        bytes.replace(BLACKLIST_DATA_LENGTH_OFFSET, 4, Word(length));
        return bytes;
    };
    const std::pair<std::string, const char*> cases[] = {
        {header(0, 0, 4, 0) + std::string(4, '\0'), "Empty blacklist\n"},
        {header(0, 2, 4, 8) + std::string("\x0A\x01\x02\x03\xC0\x00\x02\x07", 8), "[0] 10.1.2.3\n[1] 192.0.2.7\n"},
        {header(4, 1, 4, 8) + std::string("\0\0\0\0\x0A\x00\x00\x09", 8), "[0] 10.0.0.9\n"},
        // The count claims more than the data area holds.
        {header(0, 50, 4, 4) + "\x0A\x01\x02\x03", "[0] 10.1.2.3\n"},
        {header(0, 3, 0, 0) + std::string(4, '\0'), ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.second, Printed([&](CDriverPrintSink& sink) {
                      DrvPrintBlacklist(sink, Bytes(test.first), test.first.size());
                  }));
}

TEST(DriverDump, AnOverlongCallIsCutTo1024Bytes)
{
    const std::string name(2000, 'n');
    const std::string text = Printed([&](CDriverPrintSink& sink) { sink.Print("%s", name); });
    EXPECT_EQ(CDriverPrintSink::MAX_CALL_TEXT, text.size());
}

} // namespace
