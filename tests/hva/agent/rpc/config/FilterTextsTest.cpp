// Display texts of filter actions and event codes, with and without translations.
#include <gtest/gtest.h>

#include "rpc/config/PacketFilter.h"
#include "rpc/config/PayloadFilter.h"
#include "support/Translations.h"

using namespace ZorRpc;

namespace {

// A code and the UTF-8 text it must be shown as.
struct CodeText {
    int code;
    const char* text;
};

// Calls the given conversion on each code and compares the result with the expected text decoded
// from UTF-8, which the non-ASCII translations below need.
template <size_t N>
void ExpectTexts(wxString (*function)(int), const CodeText (&cases)[N])
{
    for (const CodeText& c : cases)
        EXPECT_EQ(function(c.code), wxString::FromUTF8(c.text)) << c.code;
}

// Adapts FilterActionToString to the int signature that ExpectTexts takes. The cast lets codes
// with no named action, such as 5 and -1, reach it.
wxString PacketAction(int action)
{
    return CPacketFilter::FilterActionToString(static_cast<CPacketFilter::_FilterAction>(action));
}

const CodeText s_packetActions[] = {
    {0, "Log"}, {1, "Allow"}, {2, "Deny"}, {3, "Force Allow"}, {4, "Bypass"},
    // Actions without a text are numbers.
    {5, "5"}, {6, "6"}, {-1, "-1"},
};

// Known statuses have fixed texts. Any other code is written as unsigned hexadecimal with 0x, so
// -1 becomes 0xffffffff and 129 becomes 0x81, while 0 is written as plain 0.
const CodeText s_packetStatuses[] = {
    {100, "Out Of Connection"},
    {109, "Invalid Frament Offsets"},
    {116, "Max Half Open Connections"},
    {130, "Same Source and Destination IP"},
    {141, "Out Of Allowed Policy (Open Port)"},
    {143, "Invalid Checksum"},
    // Codes without a text: unsigned hexadecimal with 0x, except 0.
    {117, "0x75"}, {129, "0x81"}, {140, "0x8c"}, {142, "0x8e"}, {144, "0x90"}, {99, "0x63"},
    {0, "0"}, {-1, "0xffffffff"},
};

// Payload statuses are mostly negative codes, and 10000 and 10001 share one text. Any other code
// becomes "Error: " followed by the signed decimal, so -299 gives "Error: -299".
const CodeText s_payloadStatuses[] = {
    {-806, "Infinite Data Loop Error"},
    {-714, "Unsupported GZIP Header Format/Method"},
    {-700, "Invalid Base64 Content"},
    {-500, "URI Path Depth Exceeded"},
    {-300, "Unsupported Cipher"},
    {-200, "Region Too Big"},
    {-101, "Debug Trace"},
    {-1, "Payload filter action"},
    {10000, "Connection Close Notification"},
    {10001, "Connection Close Notification"},
    // Codes without a text, signed decimal.
    {-299, "Error: -299"}, {-2, "Error: -2"}, {0, "Error: 0"}, {-709, "Error: -709"}, {10002, "Error: 10002"},
};

// Bit 7 (value 128) adds the "Detect Only: " prefix and is then cleared before the rest is named.
// 129 = 128 + 1 gives "Detect Only: Block", and 385 = 256 + 128 + 1 leaves 257, which has no text.
// -1 has every bit set, so clearing bit 7 leaves -1 - 128 = -129.
const CodeText s_payloadActions[] = {
    {1, "Block"}, {2, "Reset"}, {3, "Insert"}, {4, "Delete"}, {5, "Replace"}, {6, "Log"},
    {7, "7"}, {0, "0"},
    // Bit 7 marks detect-only rules; only that bit is cleared.
    {129, "Detect Only: Block"}, {134, "Detect Only: Log"}, {128, "Detect Only: 0"}, {257, "257"}, {385, "Detect Only: 257"},
    {-1, "Detect Only: -129"},
};

} // namespace

TEST(FilterTexts, PacketFilterActions) { ExpectTexts(PacketAction, s_packetActions); }
TEST(FilterTexts, PacketFilterLogStatuses) { ExpectTexts(CPacketFilter::LogStatusToString, s_packetStatuses); }
TEST(FilterTexts, PayloadFilterLogStatuses) { ExpectTexts(CPayloadFilter::LogStatusToString, s_payloadStatuses); }
TEST(FilterTexts, PayloadFilterLogActions) { ExpectTexts(CPayloadFilter::LogActionToString, s_payloadActions); }

TEST(FilterTexts, TextsFollowTheCurrentTranslationsAndNumbersDoNot)
{
    // This catalog supplies the translations for the calls below. Texts and the two prefixes are
    // looked up; the numbers written after them are not.
    HvaTest::CTranslationCatalog german({
        {"Allow", "Zulassen"},
        {"Out Of Connection", "Außerhalb der Verbindung"},
        {"Connection Close Notification", "Verbindung geschlossen"},
        {"Error: ", "Fehler: "},
        {"Block", "Blockieren"},
        {"Detect Only: ", "Nur erkennen: "},
        // Numbers are never looked up.
        {"5", "fünf"},
        {"0x81", "null-x-81"},
        {"7", "sieben"},
    });
    const CodeText packetActions[] = {{1, "Zulassen"}, {2, "Deny"}, {5, "5"}};
    ExpectTexts(PacketAction, packetActions);
    // 101 has a text but no translation, so the English text stays. 129 is written as hexadecimal
    // and is never looked up.
    const CodeText packetStatuses[] = {{100, "Außerhalb der Verbindung"}, {101, "Invalid Flags"}, {129, "0x81"}};
    ExpectTexts(CPacketFilter::LogStatusToString, packetStatuses);
    const CodeText payloadStatuses[] = {{10000, "Verbindung geschlossen"}, {-2, "Fehler: -2"}, {-101, "Debug Trace"}};
    ExpectTexts(CPayloadFilter::LogStatusToString, payloadStatuses);
    // 135 = 128 + 7: the prefix is translated, and the 7 after it is kept as a number.
    const CodeText payloadActions[] = {{129, "Nur erkennen: Blockieren"}, {7, "7"}, {135, "Nur erkennen: 7"}};
    ExpectTexts(CPayloadFilter::LogActionToString, payloadActions);
}
