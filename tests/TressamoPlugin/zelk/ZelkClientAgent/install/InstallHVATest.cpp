// InstallHVA's own unit compiled into the test: the platform of the machine's
// architecture, the add-on key's language and last version, and the results
// it fills when it cannot install.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/WideText.h"
#include "support/PlatformRoot.h"
#include "zelk/ZelkClientAgent/ClientFolder.h"
#include "zelk/ZelkClientAgent/InstallHVA.h"

using namespace ZorPlatform;

namespace {

// Writes the machine name, with a newline, to windows/machine under the platform root, where the
// architecture lookup reads it.
void SimulateMachine(const std::string& machine)
{
    std::filesystem::create_directories(PlatformPath("windows"));
    ASSERT_EQ(WriteFileFlushed(PlatformPath("windows/machine"), machine + "\n"), 0);
}

void SetClientValue(const std::u16string& name, DWORD type, const std::string& data)
{
    CRegistryKey key;
    // The 32-bit view of ZELK_CLIENT_KEY, where the reads below expect their values.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, ZELK_CLIENT_KEY, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(name, type, data), ERROR_SUCCESS);
}

TEST(InstallHVA, ThePlatformOfTheArchitecture)
{
    // i686 and i386 both give i386; aarch64 is known as ARM64 yet unsupported, so the result is 0
    // and the platform empty; riscv64 is unknown.
    struct {
        const char* machine;
        int result;
        WORD architecture;
        const char16_t* platform;
    } const cases[] = {
        {"x86_64", 1, PROCESSOR_ARCHITECTURE_AMD64, u"x86_64"},
        {"i686", 1, PROCESSOR_ARCHITECTURE_INTEL, u"i386"},
        {"i386", 1, PROCESSOR_ARCHITECTURE_INTEL, u"i386"},
        {"aarch64", 0, PROCESSOR_ARCHITECTURE_ARM64, u""},
        {"riscv64", 0, PROCESSOR_ARCHITECTURE_UNKNOWN, u""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.machine);
        // A fresh root for each row, so one row's machine file never reaches the next.
        HvaTest::CTempPlatformRoot root;
        SimulateMachine(row.machine);
        WORD architecture = 0;
        std::u16string platform;
        EXPECT_EQ(GetPlatformString(architecture, platform), row.result);
        EXPECT_EQ(architecture, row.architecture);
        EXPECT_EQ(platform, row.platform);
    }
}

TEST(InstallHVA, TheLanguageAndLastVersionOfTheAddonKey)
{
    HvaTest::CTempPlatformRoot root;
    std::u16string version;
    // With no key at all there is no version, and the language falls back to 1033.
    EXPECT_EQ(GetLastVersionFrom(version), 0);
    EXPECT_EQ(zelk_client::GetRegDWORD(), 1033u);

    SetClientValue(u"ZelkLangId", REG_DWORD, RegDwordData(1041));
    EXPECT_EQ(zelk_client::GetRegDWORD(), 1041u);
    // A value of another type counts as missing.
    SetClientValue(u"ZelkLangId", REG_SZ, RegStringData(u"1041"));
    EXPECT_EQ(zelk_client::GetRegDWORD(), 1033u);

    // A version is kept to 63 characters.
    const std::u16string longVersion = u"1.5." + std::u16string(70, u'9');
    SetClientValue(u"LastVersionFrom", REG_SZ, RegStringData(longVersion));
    ASSERT_EQ(GetLastVersionFrom(version), 1);
    EXPECT_EQ(version, longVersion.substr(0, 63));
}

TEST(InstallHVA, FillsTheResultWhenItCannotInstall)
{
    HvaTest::CTempPlatformRoot root;
    InstallResult result;
    // No "LastVersionFrom": a failed installation, the value missing.
    EXPECT_EQ(InstallHVA(u"zelk-client-ignorefw.mst;", result), 0);
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.error, 2);
    EXPECT_EQ(result.text, u"Zelk Client MSI installation failed");

    SimulateMachine("aarch64");
    // Status 9 with the architecture value as error, reported although LastVersionFrom is still
    // missing.
    EXPECT_EQ(InstallHVA(u"", result), 0);
    EXPECT_EQ(result.status, 9);
    EXPECT_EQ(result.error, PROCESSOR_ARCHITECTURE_ARM64);
    EXPECT_EQ(result.text, UNSUPPORTED_PLATFORM_TEXT);

    // The package cannot be opened: no product code.
    SimulateMachine("x86_64");
    // With platform and version present the call gets as far as the package, which does not exist,
    // so no product code can be read.
    SetClientValue(u"LastVersionFrom", REG_SZ, RegStringData(u"1.5.2372"));
    EXPECT_EQ(InstallHVA(u"", result), 0);
    EXPECT_EQ(result.status, 5);
    EXPECT_NE(result.error, 0);
    EXPECT_EQ(result.text, u"Unable to retrieve ProductCode - Zelk Client installation not continuing");
}

} // namespace
