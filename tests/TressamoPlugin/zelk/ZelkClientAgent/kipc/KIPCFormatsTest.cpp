// The listener section's layout and the message on the wire, as peers fix them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelk/ZelkClientAgent/kipc/KIPCFormats.h"

using namespace brix;

namespace {

using Words = std::vector<std::uint32_t>;

// Builds a zeroed section of KIPC_SECTION_SIZE bytes as 32-bit words and copies start to its
// front. Start must not be longer than the section.
Words SectionOf(const Words& start)
{
    Words section(KIPC_SECTION_SIZE / 4, 0);
    std::copy(start.begin(), start.end(), section.begin());
    return section;
}

} // namespace

TEST(KIPCFormats, PipeNamesFollowTheProcessTable)
{
    // Index 10 maps to a fixed name and ignores the id. Indexes 3 and 4 append the id in lowercase
    // hex, so 0x1a2b gives 1a2b and 255 gives ff.
    EXPECT_EQ(KIPCPipeName(10, 0x1a2b), "KIPC_CNTVANTORSDK_PIPE_2218EBAB_63F8_49E4_930C_AF69E77928AF");
    EXPECT_EQ(KIPCPipeName(3, 0x1a2b), "KIPC_GANTNT_PIPE_1a2b");
    EXPECT_EQ(KIPCPipeName(4, 255), "KIPC_GANTNTMON_PIPE_ff");
    EXPECT_EQ(KIPCReplyPipeName(0xABC123), "abc123");
    EXPECT_FALSE(IsKIPCProcessIndex(0));
    EXPECT_TRUE(IsKIPCProcessIndex(10));
    EXPECT_FALSE(IsKIPCProcessIndex(11));
}

TEST(KIPCFormats, TheSectionHoldsTheTableInOrder)
{
    struct Case {
        const char* name;
        Words start;
        CListenTable table;
        std::uint32_t header;
    };
    // Word 0 holds 0x1001 in its upper 16 bits and the entry count in its lower 16 bits. Word 1 is
    // left alone, and the entries follow as index/value pairs from word 2. Without 0x1001 the
    // table loads empty and word 0 is set to 0.
    const Case cases[] = {
        {"fresh", {0x10010000}, {}, 0x10010000},
        {"no magic: empty, header cleared", {0x00000002, 7, 3, 4, 5, 6}, {}, 0},
        {"two entries, word 1 kept", {0x10010002, 77, 3, 9, 3, 8}, {{3, 9}, {3, 8}}, 0x10010002},
    };
    for (const Case& c : cases) {
        Words section = SectionOf(c.start);
        CListenTable table = LoadKIPCSection(section.data());
        EXPECT_EQ(table, c.table) << c.name;
        EXPECT_EQ(section[0], c.header) << c.name;
    }
    // Stored sorted by index, equal indexes in insertion order; word 1 as found.
    Words section = SectionOf({0, 55});
    CListenTable table;
    // The table keeps duplicate indexes, as the two entries under index 3 show.
    table.emplace(10, 1);
    table.emplace(3, 2);
    table.emplace(3, 1);
    ASSERT_TRUE(StoreKIPCSection(section.data(), table));
    // 0x10010003 is the marker with a count of 3, and 55 is word 1 as it was found.
    EXPECT_EQ(Words(section.begin(), section.begin() + 8), (Words{0x10010003, 55, 3, 2, 3, 1, 10, 1}));
}

TEST(KIPCFormats, TheSectionTakes1023EntriesAndNeverReadsOrWritesPastIt)
{
    Words section = SectionOf({});
    CListenTable table;
    for (std::uint32_t i = 0; i < KIPC_SECTION_MAX_ENTRIES; ++i)
        table.emplace(3, i);
    ASSERT_EQ(KIPC_SECTION_MAX_ENTRIES, 1023u);
    EXPECT_TRUE(StoreKIPCSection(section.data(), table));
    // 0x3FF is the count 1023.
    EXPECT_EQ(section[0], 0x100103FFu);
    const Words full = section;
    table.emplace(3, 5000);
    // At 1024 entries store fails and leaves the section exactly as it was.
    EXPECT_FALSE(StoreKIPCSection(section.data(), table));
    EXPECT_EQ(section, full);
    // A count past the section is read as far as the section goes.
    section[0] = 0x1001FFFF;
    // A count of 0xFFFF is read only as far as the section's 1023 entries.
    EXPECT_EQ(LoadKIPCSection(section.data()).size(), 1023u);
}

TEST(KIPCFormats, AMessageIsTheHeaderWithoutItsPointerAndTheData)
{
    char data[] = "abc";
    KIPC_CMD command{};
    command.dwCmdType = KIPC_QUERY;
    command.IpcInfo.Request.dwID = 9;
    command.IpcInfo.Request.Data.dwSize = 3;
    command.IpcInfo.Request.Data.pData = data;
    const std::string message = BuildKIPCMessage(command);
    // 67 bytes are the 64-byte header plus the 3 data bytes, which follow from offset 64.
    ASSERT_EQ(message.size(), 67u);
    // The 8 bytes of the data pointer's slot are written as zeros.
    EXPECT_EQ(message.substr(48, 8), std::string(8, '\0'));
    EXPECT_EQ(message.substr(64), "abc");

    struct Case {
        const char* name;
        std::string bytes;
        KIPCParse parsed;
    };
    const Case cases[] = {
        {"whole", message, KIPCParse::Command},
        {"more data than the size", message + "zz", KIPCParse::Command},
        {"shorter than the header", message.substr(0, 63), KIPCParse::Short},
        {"size beyond the data", message.substr(0, 66), KIPCParse::SizeBeyondData},
        {"other type", std::string(1, '\x07') + message.substr(1), KIPCParse::OtherType},
    };
    for (const Case& c : cases) {
        KIPC_CMD parsed{};
        EXPECT_EQ(ParseKIPCMessage(c.bytes, parsed), c.parsed) << c.name;
        // Parsing never sets the data pointer, not even for a whole command.
        EXPECT_EQ(parsed.IpcInfo.Request.Data.pData, nullptr) << c.name;
    }
}
