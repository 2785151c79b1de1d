// The add-on component list over component trees in the 32-bit registry view
// of a host installation, and component records written back, read by a
// native (64-bit) reader.
#include <string>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"
#include "zelk/common/util_brix_compList.h"

using namespace ZorPlatform;
using HvaTest::CHostInstallation;

namespace {

using Values = CHostInstallation::Values;

std::string Utf8(const std::u16string& text)
{
    // Shorthand for comparing and printing wide registry text.
    return Utf16ToUtf8(text);
}

std::string ValueOf(CVantorComponent* component, const char16_t* name)
{
    CVar value;
    // Gives "-" for a null component or an absent value, so expectations can tell absent from
    // empty.
    return component && component->GetValue(std::u16string(name), &value) ? Utf8(value.ToWString()) : "-";
}

// The values of a native key, as "name=type:data-hex" in order.
std::vector<std::string> NativeValues(const std::u16string& path)
{
    CRegistryKey key;
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function returning a
    // value. If the open fails, the list comes out with whatever enumeration yields.
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, path, KEY_READ), ERROR_SUCCESS);
    std::vector<std::string> values;
    std::u16string name;
    DWORD type = 0;
    std::string data;
    // Enumerates by index until EnumValue stops succeeding. For REG_SZ "1" this gives
    // "Platform=1:1:4": type 1, the text, and two UTF-16 units (character plus NUL) at two bytes
    // each.
    for (DWORD i = 0; key.EnumValue(i, name, &type, &data) == ERROR_SUCCESS; ++i)
        values.push_back(Utf8(name) + "=" + std::to_string(type) + ":" + Utf8(RegStringFromData(data)) + ":" +
                         std::to_string(data.size()));
    return values;
}

class ComponentList : public ::testing::Test {
protected:
    static void OpenRoot(OS::CRegKey& root)
    {
        // The open is checked with EXPECT, so a test goes on with an unopened key and fails at its
        // later checks.
        EXPECT_EQ(root.Open(HKEY_LOCAL_MACHINE, VANTOR_COMPONENT_ROOT), ERROR_SUCCESS);
    }

    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(ComponentList, GetCurrentVersionFindsTheNewestInstalledManager)
{
    // Each record: variant key name, ID, version (or none), status.
    struct CRecord {
        const char16_t* id;
        const char16_t* version;
        const char16_t* status;
    };
    const struct {
        const char* what;
        std::vector<CRecord> records;
        // Compared against the Mark value, which holds each record's position as text.
        int expected;  // index of the record, -1 for none
        const char* version;
    } CASES[] = {
        {"newer second", {{BRIX_ADDON_ID, u"1.0.3151", u"7"}, {BRIX_ADDON_ID, u"1.0.3200", u"8"}}, 1, "1.0.3200"},
        {"newer first", {{BRIX_ADDON_ID, u"1.0.3200", u"7"}, {BRIX_ADDON_ID, u"1.0.3151", u"8"}}, 0, "1.0.3200"},
        {"equal versions", {{BRIX_ADDON_ID, u"1.0.3200", u"7"}, {BRIX_ADDON_ID, u"1.0.3200", u"8"}}, 0, "1.0.3200"},
        {"status 3 ignored", {{BRIX_ADDON_ID, u"1.0.3151", u"7"}, {BRIX_ADDON_ID, u"9.9.9999", u"3"}}, 0, "1.0.3151"},
        {"ID without case", {{u"tressa_addon_brix", u"1.0.1", u"8"}}, 0, "1.0.1"},
        {"other add-on", {{u"TRESSA_ADDON_ZELK", u"5.0.1", u"7"}}, -1, "0"},
        {"first without version stays", {{BRIX_ADDON_ID, nullptr, u"7"}, {BRIX_ADDON_ID, u"2.0.1", u"7"}}, 0, "0"},
        {"later without version never wins", {{BRIX_ADDON_ID, u"1.0.1", u"7"}, {BRIX_ADDON_ID, nullptr, u"8"}}, 0,
         "1.0.1"},
        {"none", {}, -1, "0"},
    };
    for (const auto& c : CASES) {
        // Names the case in every failure inside the loop.
        SCOPED_TRACE(c.what);
        // Creates the Vantor key in the 32-bit view first, so the root opens even in the "none"
        // case with no records.
        CRegistryKey().Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor",
                              KEY_ALL_ACCESS);
        for (size_t i = 0; i < c.records.size(); ++i) {
            Values values = {{u"ID", c.records[i].id}, {u"Status", c.records[i].status},
                             {u"Mark", ZorPlatform::Utf8ToUtf16(std::to_string(i))}};
            if (c.records[i].version)
                values.push_back({u"Version", c.records[i].version});
            // Variant keys "1_1033_<i>" stay distinct when several records share an ID.
            CHostInstallation::AddComponent(c.records[i].id, u"1_1033_" + ZorPlatform::Utf8ToUtf16(std::to_string(i)),
                                            values);
        }
        OS::CRegKey root;
        OpenRoot(root);
        // The list reads every record under the root when it is constructed.
        CVantorComponentList list(root);
        EXPECT_EQ(list.Components().size(), c.records.size());
        // Records with status 3 are skipped. Ties keep the earlier record, the ID matches without
        // case, and a first record without Version is not displaced.
        CVantorComponent* current = list.GetCurrentVersion();
        EXPECT_EQ(ValueOf(current, u"Mark"), c.expected < 0 ? "-" : std::to_string(c.expected));
        // A chosen record lacking Version yields "-", and no current record yields "0", which
        // matches the "0" of the cases with expected -1.
        EXPECT_EQ(current ? ValueOf(current, u"Version") : "0", current && c.expected >= 0 && !c.records[c.expected].version ? "-" : c.version);
        // The next case starts from an empty tree.
        CRegistryKey software;
        ASSERT_EQ(software.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_ALL_ACCESS), ERROR_SUCCESS);
        // Builds every pairing of record ID and index, more paths than exist. Paths that do not
        // exist are deleted in vain, and DeleteKey's result is ignored.
        std::vector<std::u16string> doomed;
        for (const CRecord& record : c.records)
            for (size_t i = 0; i < c.records.size(); ++i)
                doomed.push_back(u"WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor\\" + std::u16string(record.id) +
                                 u"\\1_1033_" + ZorPlatform::Utf8ToUtf16(std::to_string(i)));
        // Variant keys go first, then the ID keys they sat under, leaving the Vantor key empty for
        // the next case.
        for (const std::u16string& path : doomed)
            software.DeleteKey(path);
        for (const CRecord& record : c.records)
            software.DeleteKey(u"WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor\\" + std::u16string(record.id));
    }
}

TEST_F(ComponentList, ReadTakesEveryValueOfEveryVariant)
{
    CHostInstallation::AddComponent(BRIX_ADDON_ID, u"1_1033_1.0.3151",
                                    {{u"ID", BRIX_ADDON_ID}, {u"Version", u"1.0.3151"}, {u"Status", u"7"}});
    CHostInstallation::AddComponent(u"TRESSA_ADDON_ZELK", u"1_1033_2.0",
                                    {{u"ID", u"TRESSA_ADDON_ZELK"}, {u"Version", u"2.0"}, {u"LastErrorMsg", u"none"}});
    CRegistryKey numbers;
    ASSERT_EQ(numbers.Open(HKEY_LOCAL_MACHINE,
                           u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor\\TRESSA_ADDON_ZELK\\1_1033_2.0",
                           KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    // Written as REG_DWORD here; the other values of these components are text.
    ASSERT_EQ(numbers.SetValue(u"LastErrorCode", REG_DWORD, RegDwordData(1603)), ERROR_SUCCESS);

    OS::CRegKey root;
    OpenRoot(root);
    CVantorComponentList list(root);
    ASSERT_EQ(list.Components().size(), 2u);
    // Relies on the ZELK variant being second in the list as read.
    CVantorComponent* zelk = list.Components()[1].get();
    EXPECT_EQ(ValueOf(zelk, u"LastErrorMsg"), "none");
    CVar code;
    ASSERT_TRUE(zelk->GetValue(std::u16string(u"LastErrorCode"), &code));
    // A REG_DWORD value is read back as a VT_I4 holding 1603.
    EXPECT_EQ(code.vt, VT_I4);
    EXPECT_EQ(code.lVal, 1603);

    // Read again replaces the contents.
    CHostInstallation::AddComponent(u"TRESSA_ADDON_ZELK", u"1_1033_2.1", {{u"ID", u"TRESSA_ADDON_ZELK"}});
    // A third variant and a second Read give 3 components, not 5, so Read replaces what the list
    // held.
    list.Read(root);
    EXPECT_EQ(list.Components().size(), 3u);
}

TEST_F(ComponentList, SaveToRegistryWritesTextValuesUnderTheVariantKey)
{
    OS::CRegKey emptyRoot;
    // Creating the root first lets the list start from an empty tree.
    ASSERT_EQ(emptyRoot.Create(HKEY_LOCAL_MACHINE, VANTOR_COMPONENT_ROOT), ERROR_SUCCESS);
    CVantorComponentList list(emptyRoot);
    CVantorComponent component;
    component.SetValue(std::u16string(u"ID"), CVar(u"TRESSA_ADDON_ZELK"), false);
    component.SetValue(std::u16string(u"Platform"), CVar(u"1"), false);
    component.SetValue(std::u16string(u"Language"), CVar(u"1033"), false);
    component.SetValue(std::u16string(u"Version"), CVar(u"2.0"), false);
    // Given as an integer but saved as REG_SZ "123456": seven units with the NUL, 14 bytes.
    component.SetValue(std::u16string(u"Size"), CVar(std::int32_t(123456)), false);
    component.SaveToRegistry(false);

    // The variant key name joins Platform, Language and Version ("1_1033_2.0") under the ID key.
    const std::u16string variant = u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor\\TRESSA_ADDON_ZELK\\1_1033_2.0";
    // REG_SZ (1), UTF-16LE with the NUL: (length + 1) * 2 bytes.
    EXPECT_EQ(NativeValues(variant),
              (std::vector<std::string>{"ID=1:TRESSA_ADDON_ZELK:36", "Language=1:1033:10", "Platform=1:1:4",
                                        "Size=1:123456:14", "Version=1:2.0:8"}));

    // The deployment agent's error report: only the three changed values.
    OS::CRegKey root;
    OpenRoot(root);
    list.Read(root);
    // The ID is matched ignoring case and the version exactly. Another version or a null ID gives
    // null.
    CVantorComponent* target = list.GetTargetVersion(u"tressa_addon_zelk", u"2.0");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(list.GetTargetVersion(u"TRESSA_ADDON_ZELK", u"2.1"), nullptr);
    EXPECT_EQ(list.GetTargetVersion(nullptr, u"2.0"), nullptr);
    target->SetValue(std::u16string(u"LastErrorOccurred"), CVar(u"1"), true);
    target->SetValue(std::u16string(u"LastErrorCode"), CVar(std::int32_t(1603)), true);
    target->SetValue(std::u16string(u"LastErrorMsg"), CVar(u"Fatal error"), true);
    // Set with the flag false, so the marked-only save below leaves Size at 123456.
    target->SetValue(std::u16string(u"Size"), CVar(u"changed but unmarked"), false);
    // The save with true writes only the three values set with the flag true. They follow the
    // existing values, the integer code stored as text "1603" (10 bytes).
    target->SaveToRegistry(true);
    EXPECT_EQ(NativeValues(variant),
              (std::vector<std::string>{"ID=1:TRESSA_ADDON_ZELK:36", "Language=1:1033:10", "Platform=1:1:4",
                                        "Size=1:123456:14", "Version=1:2.0:8", "LastErrorCode=1:1603:10",
                                        "LastErrorMsg=1:Fatal error:24", "LastErrorOccurred=1:1:4"}));
}

TEST_F(ComponentList, ARecordWithoutLanguageIsNotWritten)
{
    CVantorComponent component;
    component.SetValue(std::u16string(u"ID"), CVar(u"TRESSA_ADDON_ZELK"), false);
    component.SetValue(std::u16string(u"Platform"), CVar(u"1"), false);
    component.SetValue(std::u16string(u"Version"), CVar(u"2.0"), false);
    // Without Language the variant key cannot be named, so nothing is written.
    component.SaveToRegistry(false);
    CRegistryKey root;
    ASSERT_EQ(root.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor", KEY_READ),
              ERROR_SUCCESS);
    std::u16string name;
    // No subkey at all exists under the Vantor key, not even an ID key.
    EXPECT_EQ(root.EnumKey(0, name), ERROR_NO_MORE_ITEMS);
}
