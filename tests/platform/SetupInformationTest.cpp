// The readers of outside text that the network configuration keeps:
// setup information files and the configuration's state file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NetworkConfiguration.h"
#include "platform/SetupInformation.h"
#include "platform/WideText.h"

namespace {

using namespace ZorPlatform;

// CRLF text with a full-line comment, a comment after a value, a quoted value holding ";",
// %string% keys, a model line with two ids, and a copy list that mixes a section name with an @
// file.
const char* const SERVICE_INF =
    "; comment line\r\n"
    "[Version]\r\n"
    "Class = NetService ; trailing comment\r\n"
    "CatalogFile = \"zor;im.cat\"\r\n"
    "[Manufacturer]\r\n"
    "%Mfg% = Vendor, NTamd64\r\n"
    "[Vendor.NTamd64]\r\n"
    "%Desc% = Install.ndi, Zorimhva , other_id\r\n"
    "[Install.ndi]\r\n"
    "CopyFiles = Files.List, @single.sys\r\n"
    "[Files.List]\r\n"
    "one.sys\r\n"
    "two.sys,,,2\r\n";

TEST(SetupInformation, ReadsSectionsModelsAndCopyLists)
{
    // The same text plain, with a UTF-8 byte order mark, and as little-endian UTF-16 after its
    // mark; all three must parse alike.
    for (const std::string& bytes : {std::string(SERVICE_INF), "\xEF\xBB\xBF" + std::string(SERVICE_INF),
                                     "\xFF\xFE" + Utf16LeBytes(Utf8ToUtf16(SERVICE_INF))}) {
        CSetupInformation inf;
        ASSERT_TRUE(inf.Parse(bytes));
        // Section and key names match without regard to case, and the value loses its trailing
        // comment and spaces.
        EXPECT_EQ(inf.Value("version", "CLASS"), "NetService");
        EXPECT_EQ(inf.Value("Version", "CatalogFile"), "zor;im.cat");
        std::string install;
        ASSERT_TRUE(inf.FindModel("zorimhva", install));
        EXPECT_EQ(install, "Install.ndi");
        // Only the first id on the model line counts, trimmed of its spaces, so other_id is not
        // found.
        EXPECT_FALSE(inf.FindModel("other_id", install));
        EXPECT_EQ(inf.HardwareIds(), std::vector<std::string>{"Zorimhva"});
        // The named section's lines come first in order, with "two.sys,,,2" cut to its first
        // field, and the @ entry is added after them.
        EXPECT_EQ(inf.CopyFiles("install.NDI"), (std::vector<std::string>{"one.sys", "two.sys", "single.sys"}));
        EXPECT_EQ(inf.Section("Missing"), nullptr);
    }
}

TEST(SetupInformation, RefusesWhatIsNoSetupInformation)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a line before every section", "key = value\n[Version]\n"},
        {"an unclosed section name", "[Version\n"},
        {"an unclosed quote", "[Version]\nkey = \"open\n"},
        {"a NUL byte", std::string("[Version]\nkey = a\0b\n", 18)},
        {"UTF-16 of odd length", "\xFF\xFE[\0V"},
    };
    for (const auto& bad : cases) {
        CSetupInformation inf;
        EXPECT_FALSE(inf.Parse(bad.bytes)) << bad.name;
    }
    CSetupInformation empty;
    // Empty input is valid and gives an empty set of sections.
    EXPECT_TRUE(empty.Parse(""));
}

TEST(NetConfigState, WritesWhatItReadsAndRefusesOtherText)
{
    // Tab-separated lines that must serialize back byte for byte, so field order and the hex form
    // of the fault result are kept.
    const std::string text = "component\tzorimhva\tNetService\n"
                             "device\tzorimhva\tROOT\\ZorIMHVA_MP\\0000\tHalvane miniport\n"
                             "lock\tQuellmark Halvane Agent Installer\n"
                             "fault\tInstall\t80070430\t3\n"
                             "hang\tApply\n"
                             "unload-delay\t250\n"
                             "unload-at\t1234\n"
                             "uninstall-oem-inf\n"
                             "reboot-delete\t/x/oem1.inf\n";
    CNetConfigState state;
    ASSERT_TRUE(ParseNetConfigState(text, state));
    // The fault's hex field is read as an unsigned 32-bit value and stored as an HRESULT.
    EXPECT_EQ(state.faults[0].result, static_cast<HRESULT>(0x80070430u));
    EXPECT_EQ(state.devices[0].description, "Halvane miniport");
    EXPECT_EQ(SerializeNetConfigState(state), text);
    // Each text is wrong in one field, has too few fields, or names an unknown kind of line, and
    // any one of these makes the whole parse fail.
    for (const char* bad : {"component\tx\tDisplay\n", "fault\tInstall\t1234567890\t1\n", "fault\tInstall\tzz\t1\n",
                            "lock\n", "unload-at\t-1\n", "whatever\n", "device\ta\tb\n"})
        EXPECT_FALSE(ParseNetConfigState(bad, state)) << bad;
}

} // namespace
