/*
 * Turns the driver's raw little-endian records into text on a CDriverPrintSink. Each printer reads
 * fields at the offsets given by the FilterDriver layout constants and writes its lines with
 * Print. DrvPrintStats prints the four thresholds and hands each of the three connection tables to
 * DrvPrintConnTable, which calls DrvFormatDuration for the entry times. The count and blacklist
 * printers bound their loops by the byte length passed in. The variable, memory and stats printers
 * take the record's fixed size on trust.
 */
#include "driver/DriverDump.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/FilterDriver.h"

namespace ZorAgent {

using namespace ZorPlatform;
using namespace ZorPlatform::FilterDriver;

namespace {

// State names indexed by entry position. The TCP table uses all of these, while UDP and ICMP use
// DATAGRAM_STATES; since DrvPrintConnTable stops at the number of names, at most two rows of those
// tables are shown.
const char* const TCP_STATES[] = {"UNKNOWN",  "CLOSED",   "LISTEN",    "SYN_SENT",   "SYN_RCVD",
                                  "ESTAB",    "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT", "CLOSING",
                                  "LAST_ACK", "TIME_WAIT", "DELETE_TCB", "DISCONNECT", "ERROR"};
const char* const DATAGRAM_STATES[] = {"ESTABLISHED", "ERROR"};

// The words of the count buffer's state groupings.
const char* const COUNT_STATES[] = {"Unknown",    "Closed",     "Listen",  "Syn Sent",  "Syn Rcvd",
                                    "Established", "Fin Wait 1", "Fin Wait 2", "Close Wait", "Closing",
                                    "Last Ack",   "Time Wait",  "Expired"};

// Row names in the order of the per-class triples of the statistics record.
const char* const MEMORY_CLASSES[STATS_MEMORY_CLASSES] = {"generic",  "log_field", "packet",    "reassembly",
                                                          "tcp_conn", "udp_conn",  "icmp_conn", "trace"};
// The rule and row formats share column widths with the header line. The NO_SIZE row puts a string
// ("-") where bytes per buffer would go.
constexpr const char* MEMORY_RULE = "  -------------------- --------------- ---------- ---------- ---------------\n";
constexpr const char* MEMORY_LINE = "  %-20s %15lld %10ld %10ld %15lld\n";
constexpr const char* MEMORY_LINE_NO_SIZE = "  %-20s %15lld %10s %10ld %15lld\n";

// The 64-bit little-endian value taken as signed.
LONGLONG ReadSigned64(const BYTE* bytes) { return static_cast<LONGLONG>(ReadLE64(bytes)); }

// The fixed point 16.16 value as a number.
double FixedPoint(DWORD value) { return value / 65536.0; }

// The count buffer's kind decides what the key means. IP keys print most significant byte first,
// so key 0xC0A80001 prints "192 . 168 . 0 . 1". Kinds 5 and 6 both index COUNT_STATES. A state key
// of 13 or more, or a kind above 6, prints nothing.
void PrintCountItem(CDriverPrintSink& sink, DWORD kind, DWORD key, int count)
{
    const int b3 = key >> 24, b2 = (key >> 16) & 0xFF, b1 = (key >> 8) & 0xFF, b0 = key & 0xFF;
    switch (kind) {
    case 0:
        sink.Print(" Local IP: %d . %d . %d . %d \r\n Count: %d\n", b3, b2, b1, b0, count);
        break;
    case 1:
        sink.Print(" Local Port: %d \r\n Count: %d\n", key, count);
        break;
    case 2:
        sink.Print(" Remote IP: %d . %d . %d . %d \r\n Count: %d\n", b3, b2, b1, b0, count);
        break;
    case 3:
        sink.Print(" Remote Port: %d \r\n Count: %d\n", key, count);
        break;
    case 4:
        // Key 0 is Unknown, 1 is Outgoing, and any other value is Incoming.
        sink.Print(" Direction: %s \r\n Count: %d\n", key == 0 ? "Unknown" : key == 1 ? "Outgoing" : "Incoming",
                   count);
        break;
    case 5:
    case 6:
        if (key < sizeof COUNT_STATES / sizeof COUNT_STATES[0])
            sink.Print(" State: %s \r\n Count: %d\n", COUNT_STATES[key], count);
        break;
    default:
        break;
    }
}

} // namespace

// The id is at offset 0 and the value at offset 4, printed as signed. Ids above
// MAX_DRIVER_VARIABLE_ID are not looked up at all.
void DrvPrintVariable(CDriverPrintSink& sink, const BYTE* record)
{
    if (!record)
        return;
    const DWORD id = ReadLE32(record);
    const CDriverVariable* variable = id <= MAX_DRIVER_VARIABLE_ID ? FindDriverVariable(id) : nullptr;
    if (variable)
        sink.Print("%-30s ( %-30s) = %d\n", variable->constantName, variable->configurationName,
                   static_cast<LONG>(ReadLE32(record + 4)));
}

// The first 4 bytes hold the kind and the next 4 the item count the driver claims. That count is
// clipped to the items that fit after COUNT_ITEMS_OFFSET: if it says 10 but only 3 items fit, 3
// are printed. A buffer shorter than the header prints nothing.
void DrvPrintTcpConnCounts(CDriverPrintSink& sink, const BYTE* buffer, size_t length)
{
    if (length < COUNT_ITEMS_OFFSET)
        return;
    const DWORD kind = ReadLE32(buffer);
    const size_t items = std::min<size_t>(ReadLE32(buffer + 4), (length - COUNT_ITEMS_OFFSET) / COUNT_ITEM_SIZE);
    for (size_t i = 0; i < items; ++i) {
        const BYTE* item = buffer + COUNT_ITEMS_OFFSET + i * COUNT_ITEM_SIZE;
        PrintCountItem(sink, kind, ReadLE32(item), static_cast<LONG>(ReadLE32(item + 4)));
    }
}

// After STATS_HEADER_SIZE come STATS_COUNTERS 64-bit counters, then three 64-bit values per class:
// total buffers, total bytes and current buffers. Bytes per buffer come from a separate array at
// STATS_BYTES_PER_BUFFER_OFFSET. A zero there prints "-".
void DrvPrintMemoryStats(CDriverPrintSink& sink, const BYTE* record)
{
    sink.Print("memory stats:\n");
    sink.Print("  %-20s %15s %10s %10s %15s\n", "name", "total bytes", "bytes/buf", "buffers", "total buffers");
    sink.Print(MEMORY_RULE);
    const BYTE* values = record + STATS_HEADER_SIZE;
    LONGLONG totalBytes = 0;
    DWORD buffers = 0;
    LONGLONG totalBuffers = 0;
    for (size_t i = 0; i < STATS_MEMORY_CLASSES; ++i) {
        const BYTE* triple = values + 8 * (STATS_COUNTERS + 3 * i);
        const LONGLONG classBuffers = ReadSigned64(triple);
        const LONGLONG classBytes = ReadSigned64(triple + 8);
        const LONGLONG classCurrent = ReadSigned64(triple + 16);
        const LONGLONG bytesPerBuffer = ReadSigned64(record + STATS_BYTES_PER_BUFFER_OFFSET + 8 * i);
        if (bytesPerBuffer != 0)
            sink.Print(MEMORY_LINE, MEMORY_CLASSES[i], classBytes, bytesPerBuffer, classCurrent, classBuffers);
        else
            sink.Print(MEMORY_LINE_NO_SIZE, MEMORY_CLASSES[i], classBytes, "-", classCurrent, classBuffers);
        totalBytes += classBytes;
        // Current buffers are summed as 32-bit values, each class narrowed first.
        buffers += static_cast<DWORD>(classCurrent);
        totalBuffers += classBuffers;
    }
    sink.Print(MEMORY_RULE);
    sink.Print(MEMORY_LINE_NO_SIZE, "TOTAL", totalBytes, "-", buffers, totalBuffers);
}

// Four 16.16 thresholds sit at offsets 0, 4, 8 and 12. For example, 0x00018000 prints as 1.500.
void DrvPrintStats(CDriverPrintSink& sink, const BYTE* record)
{
    sink.Print("TCP  threshold: %.3f\n", FixedPoint(ReadLE32(record)));
    sink.Print("UDP  threshold: %.3f\n", FixedPoint(ReadLE32(record + 4)));
    sink.Print("ICMP threshold: %.3f\n", FixedPoint(ReadLE32(record + 8)));
    sink.Print("MEM  threshold: %.3f\n\n", FixedPoint(ReadLE32(record + 12)));
    const char* const names[] = {"TCP", "UDP", "ICMP"};
    for (size_t table = 0; table < 3; ++table) {
        // Each table starts with its 32-bit entry count, and its entries follow at
        // CONN_ENTRY_OFFSET.
        const BYTE* start = record + CONN_TABLE_OFFSETS[table];
        const bool tcp = table == 0;
        DrvPrintConnTable(sink, names[table], ReadLE32(start), start + CONN_ENTRY_OFFSET, tcp ? TCP_STATES : DATAGRAM_STATES,
                          tcp ? sizeof TCP_STATES / sizeof TCP_STATES[0] : sizeof DATAGRAM_STATES / sizeof DATAGRAM_STATES[0]);
    }
}

// Each entry holds the connection count at 0, two 64-bit times at 8 and 16, and a 16.16 fraction
// at 24. The times and the fraction are printed only for a nonzero count.
void DrvPrintConnTable(CDriverPrintSink& sink, const char* name, DWORD count, const BYTE* entries,
                       const char* const* stateNames, size_t stateCount)
{
    sink.Print("-------------- %s ---\n", name);
    const size_t shown = std::min<size_t>(count, std::min(stateCount, CONN_TABLE_ENTRIES));
    for (size_t i = 0; i < shown; ++i) {
        const BYTE* entry = entries + i * CONN_ENTRY_SIZE;
        const LONG connections = static_cast<LONG>(ReadLE32(entry));
        // Pads each name and count to 16 characters. "ESTAB" has 5 characters, so its count gets a
        // width of 11.
        const int width = 16 - static_cast<int>(std::strlen(stateNames[i]));
        sink.Print("%s: %*d    ", stateNames[i], width, connections);
        if (connections != 0) {
            const LONGLONG first = ReadSigned64(entry + 8);
            const LONGLONG second = ReadSigned64(entry + 16);
            // A 16.16 fraction of 0x8000 prints as 050.00%.
            sink.Print(" - %06.2f%% - ", ReadLE32(entry + 24) * 100.0 / 65536.0);
            sink.Print("%s", DrvFormatDuration(first));
            // The second time is printed only when it differs from the first.
            if (second != first)
                sink.Print(" - %s", DrvFormatDuration(second));
        }
        sink.Print("\n");
    }
    sink.Print("\n");
}

// The microseconds are broken down in UTC as a time since 1970, with years counted from 1970 and
// days taken from the day of the year. For example, 93,603,250,000 µs is 93603 s, which is 1 day
// plus 7203 s, or 2 h and 3 s. The zero minutes are skipped, giving "1d2h3.250s".
std::string DrvFormatDuration(LONGLONG microseconds)
{
    if (microseconds < 0)
        return "now";
    const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts))
        return "ERR";
    constexpr int EPOCH_YEAR = 1970;
    const int year = parts.tm_year + 1900;
    std::string text;
    if (year > EPOCH_YEAR)
        text += ZorRpc::FormatNarrow("%dy", year - EPOCH_YEAR);
    if (parts.tm_yday != 0)
        text += ZorRpc::FormatNarrow("%dd", parts.tm_yday);
    if (parts.tm_hour != 0)
        text += ZorRpc::FormatNarrow("%dh", parts.tm_hour);
    if (parts.tm_min != 0)
        text += ZorRpc::FormatNarrow("%dm", parts.tm_min);
    // Seconds and milliseconds are always printed, even when zero.
    text += ZorRpc::FormatNarrow("%d.%03ds", parts.tm_sec, static_cast<int>(microseconds % 1000000 / 1000));
    return text;
}

void DrvPrintBlacklist(CDriverPrintSink& sink, const BYTE* blacklist, size_t length)
{
    if (length < BLACKLIST_HEADER_SIZE)
        return;
    const DWORD start = ReadLE32(blacklist + BlacklistStartOffset(0));
    const DWORD count = ReadLE32(blacklist + BlacklistCountOffset(0));
    const DWORD entrySize = ReadLE32(blacklist + BlacklistEntrySizeOffset(0));
    if (count == 0)
        sink.Print("Empty blacklist\n");
    // Entries the returned bytes do not hold are not printed.
    const size_t first = BLACKLIST_DATA_OFFSET + size_t(start);
    if (entrySize == 0 || first > length)
        return;
    const size_t shown = std::min<size_t>(count, (length - first) / entrySize);
    for (size_t i = 0; i < shown; ++i) {
        const BYTE* entry = blacklist + first + i * entrySize;
        sink.Print("[%d] ", static_cast<int>(i));
        for (size_t j = 0; j < entrySize; ++j)
            sink.Print("%d%c", entry[j], j + 1 == entrySize ? '\n' : '.');
    }
}

} // namespace ZorAgent
