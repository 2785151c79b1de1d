// The registry and installed-software gatherers over a fixture hive, and
// installed software on this machine checked against dpkg-query.
#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "GathererTestSupport.h"
#include "host/RegistryGatherers.h"
#include "platform/Registry.h"
#include "platform/Utf16.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"
#include "support/PlatformRoot.h"

using namespace ZorAgent;
using namespace HvaTest;
using namespace ZorPlatform;

namespace {

// The key path in the form the gatherers take, with the abbreviated HKLM root. SetUp creates the
// same key relative to HKEY_LOCAL_MACHINE, without the root prefix.
const wchar_t FIXTURE[] = L"HKLM\\Software\\Halvane\\Fixture";
const wchar_t UNINSTALL[] = L"HKLM\\Software\\Halvane\\Uninstall";

// One registry value to write: its name, its registry type and its raw data bytes as stored. The
// empty name u"" is the key's default value, which the gatherer reports as "@".
struct CValue {
    const char16_t* name;
    DWORD type;
    std::string data;
};

// Packs a DWORD most significant byte first, as REG_DWORD_BIG_ENDIAN stores it. For example, 1
// gives the bytes 00 00 00 01; each cast keeps only the low 8 bits of its shift.
std::string BigEndian(DWORD value)
{
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// Creates or opens the key under HKEY_LOCAL_MACHINE and writes the values in vector order, which
// is the creation order the tests expect back. An ASSERT failing in this void helper returns only
// from the helper, so the calling SetUp or test keeps running.
void CreateKey(const std::u16string& path, const std::vector<CValue>& values)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS), ERROR_SUCCESS);
    for (const CValue& value : values)
        ASSERT_EQ(key.SetValue(value.name, value.type, value.data), ERROR_SUCCESS);
}

// Each test gets a fresh m_root, constructed before SetUp runs. SetUp then writes the Fixture key
// with one value of each registry type, plus two empty subkeys.
class RegistryGatherers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needed by the REG_EXPAND_SZ value below: "%HVA_FIXTURE_HOME%\\bin" is expected to expand
        // to "/opt/fixture\\bin". TearDown removes the variable again.
        setenv("HVA_FIXTURE_HOME", "/opt/fixture", 1);
        // The order of this list fixes the valuenames order expected by
        // AKeyListsItsSubkeysAndValueNamesInCreationOrder.
        CreateKey(u"Software\\Halvane\\Fixture",
                  {
                      {u"", REG_SZ, RegStringData(u"default text")},
                      {u"String", REG_SZ, RegStringData(u"plain")},
                      {u"Expand", REG_EXPAND_SZ, RegStringData(u"%HVA_FIXTURE_HOME%\\bin")},
                      {u"Binary", REG_BINARY, std::string("\x01\xab\xff", 3)},
                      {u"TopBit", REG_DWORD, RegDwordData(0x80000000u)},
                      {u"AllOnes", REG_DWORD, RegDwordData(0xFFFFFFFFu)},
                      {u"List", REG_MULTI_SZ, RegMultiStringData({u"a", u"b"})},
                      {u"Empty", REG_SZ, RegStringData(u"")},
                      {u"Quad", REG_QWORD, std::string(8, '\x01')},
                      {u"BigEndian", REG_DWORD_BIG_ENDIAN, BigEndian(1)},
                      {u"Nothing", REG_NONE, std::string()},
                  });
        // Empty is created before Child, so the expected subkeys list "Empty","Child" shows
        // creation order rather than name order.
        CreateKey(u"Software\\Halvane\\Fixture\\Empty", {});
        CreateKey(u"Software\\Halvane\\Fixture\\Child", {});
    }
    void TearDown() override { unsetenv("HVA_FIXTURE_HOME"); }

    CTempPlatformRoot m_root;
};

// "pkg version size" of every installed package, as dpkg-query lists them.
std::vector<std::string> DpkgQueryPackages()
{
    std::string output;
    // The status field comes first so that packages which are not installed can be dropped.
    // Installed-Size is in KiB, which is why it is multiplied by 1024 below, the same factor that
    // turns EstimatedSize 2048 into size=2097152 in the uninstall test.
    EXPECT_EQ(RunProgram({"dpkg-query", "-W", "-f", "${db:Status-Status} ${Package} ${Version} ${Installed-Size}\n"},
                         output),
              0);
    std::vector<std::string> packages;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, ' ');)
            fields.push_back(field);
        // Pads short lines with empty fields so that fields[3] always exists. A package with no
        // Installed-Size splits into only three fields and then gets an empty size.
        fields.resize(4);
        if (fields[0] != "installed")
            continue;
        const std::string& size = fields[3];
        // For example, "installed bash 5.2 7000" becomes "bash 5.2 7168000".
        packages.push_back(fields[1] + " " + fields[2] + " " +
                           (size.empty() ? "" : std::to_string(std::stoull(size) * 1024)));
    }
    // Sorted so the comparison with the gathered list does not depend on listing order.
    std::sort(packages.begin(), packages.end());
    return packages;
}

} // namespace

TEST_F(RegistryGatherers, AKeyListsItsSubkeysAndValueNamesInCreationOrder)
{
    // Two spellings of one key: the abbreviated root, and the full root name with different letter
    // case and a trailing backslash. Both must resolve, and each entry is looked up by the name as
    // given.
    for (const wchar_t* name : {FIXTURE, L"HKEY_LOCAL_MACHINE\\software\\HALVANE\\fixture\\"}) {
        SCOPED_TRACE(wxString(name));
        ZorRpc::CHostMetaDataQueryResult result;
        // The second argument "ignored" shows that extra arguments after the key do not make the
        // gather fail.
        ASSERT_TRUE(Gather(GetRegistryKey, {name, wxS("ignored")}, result));
        EXPECT_EQ(result.GetCommandVersion(), 1);
        const ZorRpc::CHostMetaData* entry = Entry(result, name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetType(), wxS("registryKey"));
        EXPECT_EQ(Attributes(entry),
                  (std::vector<std::string>{"subkeys=\"Empty\",\"Child\"",
                                            "valuenames=\"@\",\"String\",\"Expand\",\"Binary\",\"TopBit\","
                                            "\"AllOnes\",\"List\",\"Empty\",\"Quad\",\"BigEndian\",\"Nothing\""}));
    }
    // A key with no subkeys or values still gives exactly one entry, with no attributes, rather
    // than a failure.
    ZorRpc::CHostMetaDataQueryResult empty;
    ASSERT_TRUE(Gather(GetRegistryKey, {wxString(FIXTURE) + wxS("\\Empty")}, empty));
    ASSERT_EQ(empty.m_HostMetaDatas.GetCount(), 1u);
    EXPECT_TRUE(Attributes(empty.m_HostMetaDatas.GetFirst()).empty());

    // A missing key, an unknown root "HKXX" and a path with no root each make the gather return
    // false.
    for (const wchar_t* missing : {L"HKLM\\Software\\Nothing", L"HKXX\\Software", L"Software\\Halvane"}) {
        ZorRpc::CHostMetaDataQueryResult result;
        EXPECT_FALSE(Gather(GetRegistryKey, {missing}, result)) << missing;
    }
    // The capture starts only now, so the count sees just the message from the call with no
    // arguments.
    CLogCapture log;
    ZorRpc::CHostMetaDataQueryResult none;
    EXPECT_FALSE(Gather(GetRegistryKey, {}, none));
    EXPECT_EQ(log.Count(wxS("GetRegistryKey() - registry key must be supplied.")), 1u);
}

TEST_F(RegistryGatherers, EachValueTypeGivesItsAttributes)
{
    // TopBit and AllOnes show that a DWORD is printed as a signed 32-bit number. List gives one
    // stringN per entry plus its raw UTF-16 bytes in hex, including the terminators. Empty, Quad,
    // BigEndian and Nothing give only their type. "string" differs in case from the stored
    // "String" and still matches.
    const struct {
        const wchar_t* value;
        std::vector<std::string> attributes;
    } cases[] = {
        {L"@", {"type=1", "value=default text"}},
        {L"string", {"type=1", "value=plain"}},
        {L"Expand", {"rawValue=%HVA_FIXTURE_HOME%\\bin", "type=2", "value=/opt/fixture\\bin"}},
        {L"Binary", {"type=3", "value=01:AB:FF"}},
        {L"TopBit", {"type=4", "value=-2147483648"}},
        {L"AllOnes", {"type=4", "value=-1"}},
        {L"List", {"string1=a", "string2=b", "type=7", "value=61:00:00:00:62:00:00:00:00:00"}},
        {L"Empty", {"type=1"}},
        {L"Quad", {"type=11"}},
        {L"BigEndian", {"type=5"}},
        {L"Nothing", {"type=0"}},
    };
    std::vector<wxString> arguments = {FIXTURE};
    for (const auto& c : cases)
        arguments.push_back(c.value);
    // NoSuchValue adds no entry, as the count below shows, and does not make the whole gather
    // fail.
    arguments.push_back(wxS("NoSuchValue"));
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetRegistryValue, arguments, result));
    EXPECT_EQ(result.GetCommandVersion(), 1);
    // One entry per case and none for NoSuchValue.
    EXPECT_EQ(result.m_HostMetaDatas.GetCount(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.value));
        // Each entry is named by the key path and the value name as requested, not as stored.
        const ZorRpc::CHostMetaData* entry = Entry(result, wxString(FIXTURE) + wxS("\\") + c.value);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetType(), wxS("registryValue"));
        EXPECT_EQ(Attributes(entry), c.attributes);
    }

    // A missing key fails. A key given without any value name fails and logs the message counted
    // below.
    ZorRpc::CHostMetaDataQueryResult missingKey;
    EXPECT_FALSE(Gather(GetRegistryValue, {wxS("HKLM\\Software\\Nothing"), wxS("String")}, missingKey));
    CLogCapture log;
    ZorRpc::CHostMetaDataQueryResult keyOnly;
    EXPECT_FALSE(Gather(GetRegistryValue, {FIXTURE}, keyOnly));
    EXPECT_EQ(log.Count(wxS("GetRegistryValue() - registry key and value name(s) must be supplied.")), 1u);
}

TEST_F(RegistryGatherers, UninstallEntriesFollowTheRulesOfEachValue)
{
    const std::string uninstallString = RegStringData(u"remove me");
    // Prepends DisplayName, set to the key name, and a shared UninstallString to every product, so
    // only the two bare keys written after the products lack one of them.
    auto product = [&](const char16_t* name, std::vector<CValue> values) {
        values.insert(values.begin(), {{u"DisplayName", REG_SZ, RegStringData(name)},
                                       {u"UninstallString", REG_SZ, uninstallString}});
        CreateKey(std::u16string(u"Software\\Halvane\\Uninstall\\") + name, values);
    };
    // Plain has a DisplayVersion, and the expected version=1.0 comes from it rather than from the
    // DWORD Version. InstallDate "20240115" is expected as 2024-01-15, and EstimatedSize 2048 as
    // size 2048*1024 = 2097152.
    product(u"Plain", {{u"DisplayVersion", REG_SZ, RegStringData(u"1.0")},
                       {u"Version", REG_DWORD, RegDwordData(0x0A0B000C)},
                       {u"Publisher", REG_SZ, RegStringData(u"Halvane")},
                       {u"InstallLocation", REG_SZ, RegStringData(u"/opt/plain")},
                       {u"ParentKeyName", REG_SZ, RegStringData(u"Suite")},
                       {u"EstimatedSize", REG_DWORD, RegDwordData(2048)},
                       {u"InstallDate", REG_SZ, RegStringData(u"20240115")}});
    // Packed has no DisplayVersion, so the DWORD Version 0x0A0B000C is expected as 10.11.12 (0x0A,
    // 0x0B and the low word 0x000C). Its date, not in eight-digit form, is kept as written. The
    // empty InstallLocation and the string-typed EstimatedSize produce no attribute.
    product(u"Packed", {{u"Version", REG_DWORD, RegDwordData(0x0A0B000C)},
                        {u"InstallDate", REG_SZ, RegStringData(u"2024-1-15")},
                        {u"InstallLocation", REG_SZ, RegStringData(u"")},
                        {u"EstimatedSize", REG_SZ, RegStringData(u"2048")}});
    // Without Version, VersionMajor and VersionMinor give 3.7. The DWORD InstallDate is expected
    // as the plain decimal 20240115.
    product(u"MajorMinor", {{u"VersionMajor", REG_DWORD, RegDwordData(3)},
                            {u"VersionMinor", REG_DWORD, RegDwordData(7)},
                            {u"InstallDate", REG_DWORD, RegDwordData(20240115)}});
    // A REG_SZ VersionMinor is not used, so the version is just 4. The big-endian date reads as
    // the same number 20240115.
    product(u"MajorOnly", {{u"VersionMajor", REG_DWORD, RegDwordData(4)},
                           {u"VersionMinor", REG_SZ, RegStringData(u"7")},
                           {u"InstallDate", REG_DWORD_BIG_ENDIAN, BigEndian(20240115)}});
    // A REG_BINARY date gives no installedDate and is the single message logged.
    product(u"OddDate", {{u"InstallDate", REG_BINARY, "\x01"}});
    // A SystemComponent value, even an empty one, keeps Hidden out of the result, as the
    // identifiers below show.
    product(u"Hidden", {{u"SystemComponent", REG_SZ, RegStringData(u"")}});
    CreateKey(u"Software\\Halvane\\Uninstall\\NoUninstallString", {{u"DisplayName", REG_SZ, RegStringData(u"x")}});
    CreateKey(u"Software\\Halvane\\Uninstall\\NoName", {{u"UninstallString", REG_SZ, uninstallString}});

    CLogCapture log;
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(AddUninstallEntries(result, UNINSTALL));
    // Hidden, NoUninstallString and NoName are absent from the expected identifiers.
    EXPECT_EQ(Identifiers(result), (std::vector<std::string>{"MajorMinor", "MajorOnly", "OddDate", "Packed", "Plain"}));
    const struct {
        const wchar_t* product;
        std::vector<std::string> attributes;
    } cases[] = {
        {L"Plain",
         {"installLocation=/opt/plain", "installedDate=2024-01-15", "manufacturer=Halvane", "name=Plain",
          "parent=Suite", "size=2097152", "version=1.0"}},
        {L"Packed", {"installedDate=2024-1-15", "name=Packed", "version=10.11.12"}},
        {L"MajorMinor", {"installedDate=20240115", "name=MajorMinor", "version=3.7"}},
        {L"MajorOnly", {"installedDate=20240115", "name=MajorOnly", "version=4"}},
        {L"OddDate", {"name=OddDate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.product));
        const ZorRpc::CHostMetaData* entry = Entry(result, c.product);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetType(), wxS("installedSoftware"));
        EXPECT_EQ(Attributes(entry), c.attributes);
    }
    // Flushes messages that wxLog may still hold, so the capture sees them before counting.
    wxLog::FlushActive();
    EXPECT_EQ(log.Count(wxS("Unsupported value type for HKLM\\Software\\Halvane\\Uninstall\\OddDate\\InstallDate: 3")),
              1u);
    // Only the binary date is logged. The unused values and the skipped keys produce no messages.
    EXPECT_EQ(log.Texts().size(), 1u);

    ZorRpc::CHostMetaDataQueryResult missing;
    // An uninstall root that does not exist makes the call return false.
    EXPECT_FALSE(AddUninstallEntries(missing, wxS("HKLM\\Software\\Halvane\\Nothing")));
}

TEST_F(RegistryGatherers, InstalledSoftwareReadsBothViewsOfADpkgDatabase)
{
    CTempDir dpkg;
    // The same package is listed twice, once for amd64 and once for i386.
    WriteFileBytes(dpkg.File("status"), "Package: tool\nStatus: install ok installed\nArchitecture: amd64\n"
                                        "Version: 1\n\nPackage: tool\nStatus: install ok installed\n"
                                        "Architecture: i386\nVersion: 1\n\n");
    CInstalledSoftwareDirectory source(dpkg.Path());
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetInstalledSoftware, {wxS("ignored")}, result));
    // The installed-software answer carries command version 2, where the registry gatherers answer
    // with 1.
    EXPECT_EQ(result.GetCommandVersion(), 2);
    // Registered in both views: both are answered.
    EXPECT_EQ(Identifiers(result), (std::vector<std::string>{"tool", "tool"}));

    // With only the amd64 record left, exactly one entry remains; an empty argument list also
    // works.
    WriteFileBytes(dpkg.File("status"), "Package: tool\nStatus: install ok installed\nArchitecture: amd64\n\n");
    ZorRpc::CHostMetaDataQueryResult nativeOnly;
    ASSERT_TRUE(Gather(GetInstalledSoftware, {}, nativeOnly));
    EXPECT_EQ(Identifiers(nativeOnly), (std::vector<std::string>{"tool"}));

    // The later directory object names a path that was never created, and with it in place the
    // gather fails.
    CInstalledSoftwareDirectory none(dpkg.File("none"));
    ZorRpc::CHostMetaDataQueryResult failed;
    EXPECT_FALSE(Gather(GetInstalledSoftware, {}, failed));
}

TEST(InstalledSoftwareGatherer, MatchesDpkgQueryOnThisMachine)
{
    ZorRpc::CHostMetaDataQueryResult result;
    ASSERT_TRUE(Gather(GetInstalledSoftware, {}, result));
    std::vector<std::string> gathered;
    for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas) {
        // Each entry's name attribute must equal its identifier.
        EXPECT_EQ(entry->GetAttribute(L"name"), entry->GetIdentifier());
        // Builds the same "pkg version size" string as DpkgQueryPackages, so the two sorted lists
        // compare directly.
        gathered.push_back(std::string((entry->GetIdentifier() + wxS(" ") + entry->GetAttribute(L"version") +
                                        wxS(" ") + entry->GetAttribute(L"size"))
                                           .utf8_str()));
    }
    std::sort(gathered.begin(), gathered.end());
    const std::vector<std::string> expected = DpkgQueryPackages();
    // Requires a real package list, so an empty dpkg-query output cannot pass by matching an empty
    // gather.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(gathered, expected);
}
