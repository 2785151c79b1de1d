// The registry key and value scanners on a hive built in the platform's
// registry for each test and a keyed si.db: the walk at each depth and below
// an expression, the attributes of keys and values checked against the
// registry's own answers and sha1sum, the events of a scan for changes, and
// a key whose security descriptor is damaged.
#include <set>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "integrity/RegistryIntegrityScanThread.h"
#include "platform/Registry.h"
#include "support/HexBytes.h"
#include "support/PlatformRoot.h"

namespace {

using HvaTest::Base64;
using HvaTest::FirstWord;
using HvaTest::Upper;
using ZorRpc::CSqlScan;
using namespace ZorPlatform;

const char* const BASE = "HKLM\\Software\\HvaTest";
// BINARY_DATA starts with a NUL, so the explicit length of 7 is needed to keep all its bytes (00,
// 01, FF, backslash, 'b', 'i', 'n'). Without it the string would be empty, and the test's "size"
// of 7 depends on this length.
const std::string BINARY_DATA("\x00\x01\xFF\\bin", 7);
// Eight bytes, the full width of a REG_QWORD, which the "size" check expects to read back as 8.
const std::string QWORD_DATA("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
// A type number given no name by the scanner, so its "type" attribute is only the number.
const DWORD ODD_TYPE = 42;

class RegistryScanner : public HvaTest::CScannerFixture {
protected:
    // Each test starts from the same tree under BASE. At depth one there are five values, among
    // them the default value (empty name) and one whose name holds a backslash. Below that are
    // Alpha (with a class and a value), Alpha\Deep (with one value), Beta, and Gamma (with a full
    // security descriptor). The ASSERT stops setup if Gamma's descriptor cannot be written, since
    // the security test depends on it.
    void SetUp() override
    {
        HvaTest::CScannerFixture::SetUp();
        Set(u"", u"Plain", REG_SZ, RegStringData(u"one"));
        Set(u"", u"", REG_SZ, RegStringData(u"default"));
        Set(u"", u"with\\slash", REG_BINARY, BINARY_DATA);
        Set(u"", u"Big", REG_QWORD, QWORD_DATA);
        Set(u"", u"Odd", ODD_TYPE, "xyz");
        Create(u"\\Alpha", u"AlphaClass");
        Set(u"\\Alpha", u"Inner", REG_DWORD, RegDwordData(7));
        Set(u"\\Alpha\\Deep", u"Deepest", REG_SZ, RegStringData(u"deep"));
        Create(u"\\Beta");
        ASSERT_EQ(Create(u"\\Gamma").SetSecurity(FullDescriptor()), ERROR_SUCCESS);
    }

    // The bytes of Gamma's descriptor, taken from a named hex fixture. Their length is also the
    // expected securityDescriptorSize.
    static const std::string& FullDescriptor() { return HvaTest::HexFixture("security/layouts.hex", "sd-full"); }

    // Opens the key under HKLM\Software\HvaTest, or creates it first; "below" is empty or starts
    // with a backslash. A failure is only recorded (EXPECT), so the key is still returned. Callers
    // chain SetValue, SetSecurity, QueryInfo or DeleteKey on it.
    static CRegistryKey Create(const std::u16string& below, const std::u16string& keyClass = std::u16string())
    {
        CRegistryKey key;
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\HvaTest" + below, KEY_ALL_ACCESS, nullptr, keyClass),
                  ERROR_SUCCESS);
        return key;
    }
    // Creates any missing key on the path, then writes the value. The key handle lives only for
    // this statement.
    static void Set(const std::u16string& below, const std::u16string& name, DWORD type, const std::string& data)
    {
        EXPECT_EQ(Create(below).SetValue(name, type, data), ERROR_SUCCESS);
    }

    // A rule of one registry set over the base (or another), with its children.
    void StoreRegistryRule(int ruleId, const std::string& setElement, const std::string& children,
                           const std::string& base = BASE)
    {
        StoreSetRule(ruleId, setElement, children, "", base);
    }

    // Only the record keys of the baseline for the type, with attributes dropped. A set is used so
    // the scan order does not matter.
    std::set<std::string> Keys(const wxString& entityType)
    {
        std::set<std::string> keys;
        for (const auto& record : Baseline(entityType))
            keys.insert(record.first);
        return keys;
    }

    // The digest that sha1sum gives of the bytes.
    std::string Sha1Sum(const std::string& bytes)
    {
        // The bytes go to the file "data", which stays in place. The md5sum check on the REGISTRY
        // value's binary data reads this same file, so it must run right after
        // Sha1Sum(BINARY_DATA).
        const std::string file = m_tree.File("data");
        HvaTest::WriteFileBytes(file, bytes);
        // The first word of sha1sum's output is the hex digest. It is upper-cased to match the
        // form the scanner stores.
        return Upper(FirstWord({"sha1sum", file}));
    }

    // Key("\\") yields BASE plus a trailing backslash, which is the key of the default (unnamed)
    // value.
    static std::string Key(const std::string& below) { return std::string(BASE) + below; }

    HvaTest::CTempPlatformRoot m_platform;
};

TEST_F(RegistryScanner, ValueSetsTakeTheValuesOfTheirDepthWithEscapedNames)
{
    // A doubled backslash is a character of the value's name, not a level.
    StoreRegistryRule(1, "RegistryValueSet", "<Include key=\"*\"/>");
    // A rule of "*" takes only the values at the base's own depth, so Alpha\Inner and Deeper
    // values are absent.
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryValue")));
    const std::set<std::string> direct = {Key("\\"), Key("\\Big"), Key("\\Odd"), Key("\\Plain"),
                                          Key("\\with\\\\slash")};
    EXPECT_EQ(Keys(wxS("RegistryValue")), direct);
    // Every row compares keyCanonical with lower(key). A single distinct result of "1" means each
    // stored canonical key is the lower-case key.
    EXPECT_EQ(Rows("SELECT DISTINCT keyCanonical = lower(key) FROM Entitys WHERE entityType='RegistryValue';"),
              std::vector<std::string>{"1"});

    ForgetRulesAndRecords();
    StoreRegistryRule(1, "RegistryValueSet", "<Include key=\"*/*\"/><Include key=\"with?slash\"/>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryValue")));
    EXPECT_EQ(Keys(wxS("RegistryValue")), (std::set<std::string>{Key("\\Alpha\\Inner"), Key("\\with\\\\slash")}));

    ForgetRulesAndRecords();
    // With no Include at all, the walk takes every depth, adding the two values under Alpha.
    StoreRegistryRule(1, "RegistryValueSet", "");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryValue")));
    std::set<std::string> all = direct;
    all.insert({Key("\\Alpha\\Inner"), Key("\\Alpha\\Deep\\Deepest")});
    EXPECT_EQ(Keys(wxS("RegistryValue")), all);
}

TEST_F(RegistryScanner, ValuesRecordTypeSizeAndTheDigestsOfTheirData)
{
    StoreRegistryRule(1, "RegistryValueSet", "<Attributes><Type/><Size/><Sha1/><Md5/></Attributes>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryValue")));
    const auto baseline = Baseline(wxS("RegistryValue"));

    // The name with its single backslash is the value read.
    const auto& binary = baseline.at(Key("\\with\\\\slash"));
    // The type is written as number/name; here 3 is REG_BINARY.
    EXPECT_EQ(binary.at("type"), "3/REG_BINARY");
    EXPECT_EQ(binary.at("size"), "7");
    EXPECT_EQ(binary.at("sha1"), Sha1Sum(BINARY_DATA));
    // This md5sum reads the "data" file that Sha1Sum(BINARY_DATA) just wrote.
    EXPECT_EQ(binary.at("md5"), Upper(FirstWord({"md5sum", m_tree.File("data")})));
    const auto& defaultValue = baseline.at(Key("\\"));
    EXPECT_EQ(defaultValue.at("type"), "1/REG_SZ");
    // The digest covers the bytes RegStringData stores, not the characters of the text.
    EXPECT_EQ(defaultValue.at("sha1"), Sha1Sum(RegStringData(u"default")));
    EXPECT_EQ(baseline.at(Key("\\Big")).at("type"), "11/REG_QWORD");
    EXPECT_EQ(baseline.at(Key("\\Big")).at("size"), "8");
    // A type without a name has none as its friendly value.
    EXPECT_EQ(baseline.at(Key("\\Odd")).at("type"), "42");
    EXPECT_EQ(baseline.at(Key("\\Odd")).at("sha1"), Sha1Sum("xyz"));
}

TEST_F(RegistryScanner, AValueKeySplitsAtTheLastSingleBackslash)
{
    struct Case {
        const char* key;
        bool valid;
        const char* keyPath;
        const char* valueName;
    };
    // Each key splits at the last backslash that is not part of a doubled pair, and a doubled pair
    // in the name becomes one backslash. For example, "HKLM\A\\\" splits into "HKLM\A" plus the
    // name "\". A key whose only separator follows the hive, or a bare hive, is refused.
    const Case cases[] = {
        {"HKLM\\A\\B\\name", true, "HKLM\\A\\B", "name"},
        {"HKLM\\A\\B\\", true, "HKLM\\A\\B", ""},
        {"HKLM\\A\\with\\\\slash", true, "HKLM\\A", "with\\slash"},
        {"HKLM\\A\\ends\\\\", true, "HKLM\\A", "ends\\"},
        {"HKLM\\A\\\\\\", true, "HKLM\\A", "\\"},
        {"HKLM\\NoSeparator", false, "", ""},
        {"HKLM", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        wxString keyPath;
        wxString valueName;
        EXPECT_EQ(ZorAgent::CRegistryValueIntegrityScanThread::SplitValueKey(c.key, keyPath, valueName), c.valid);
        // On a refused key the outputs are not checked.
        if (c.valid) {
            EXPECT_EQ(keyPath, c.keyPath);
            EXPECT_EQ(valueName, c.valueName);
        }
    }
}

TEST_F(RegistryScanner, KeySetsTakeSubkeysAtTheirDepthAndBelowAnExpression)
{
    // "*" gives the direct subkeys only, so Alpha\Deep is left out.
    StoreRegistryRule(1, "RegistryKeySet", "<Include key=\"*\"/>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));
    // The search base itself is never an entity.
    EXPECT_EQ(Keys(wxS("RegistryKey")), (std::set<std::string>{Key("\\Alpha"), Key("\\Beta"), Key("\\Gamma")}));

    ForgetRulesAndRecords();
    StoreRegistryRule(1, "RegistryKeySet", "");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));
    EXPECT_EQ(Keys(wxS("RegistryKey")),
              (std::set<std::string>{Key("\\Alpha"), Key("\\Alpha\\Deep"), Key("\\Beta"), Key("\\Gamma")}));

    ForgetRulesAndRecords();
    // The base itself is an expression. Only keys below the keys it matches are taken, so Alpha is
    // not an entity but its child Deep is.
    StoreRegistryRule(1, "RegistryKeySet", "", Key("\\Al*"));
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));
    EXPECT_EQ(Keys(wxS("RegistryKey")), (std::set<std::string>{Key("\\Alpha\\Deep")}));

    // A root written in lower case keeps its case in the keys.
    ForgetRulesAndRecords();
    // The root keeps the rule's spelling, while the subkey names keep the registry's own case.
    StoreRegistryRule(1, "RegistryKeySet", "<Include key=\"*\"/>", "hklm\\software\\hvatest");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));
    EXPECT_EQ(Keys(wxS("RegistryKey")),
              (std::set<std::string>{"hklm\\software\\hvatest\\Alpha", "hklm\\software\\hvatest\\Beta",
                                     "hklm\\software\\hvatest\\Gamma"}));
}

TEST_F(RegistryScanner, KeysRecordClassTimesAndSecurityAndADamagedDescriptorEndsNothing)
{
    CRegistryKey beta = Create(u"\\Beta");
    // "damaged" is 7 bytes, which is the securityDescriptorSize expected for Beta.
    ASSERT_EQ(beta.SetSecurity("damaged"), ERROR_SUCCESS);
    StoreRegistryRule(1, "RegistryKeySet",
                      "<Include key=\"*\"/><Attributes><Owner/><Group/><Permissions/><LastModified/><Class/>"
                      "<SecurityDescriptorSize/></Attributes>");
    HvaTest::CLogCapture log;
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));
    // wxLog holds messages until flushed, so the capture is complete only after this call.
    wxLog::FlushActive();
    const auto baseline = Baseline(wxS("RegistryKey"));

    EXPECT_TRUE(log.Contains(wxS("Error reading the security descriptor of HKLM\\Software\\HvaTest\\Beta")))
        << HvaTest::LogText(log);
    const auto& damaged = baseline.at(Key("\\Beta"));
    // None of owner, group or permissions is stored for the damaged key, but its descriptor size
    // still is.
    EXPECT_EQ(damaged.count("owner") + damaged.count("group") + damaged.count("permissions"), 0u);
    EXPECT_EQ(damaged.at("securityDescriptorSize"), "7");

    CRegistryKeyInfo info;
    // The registry's own last write time is the expected lastModified, once converted by
    // FromFileTime.
    ASSERT_EQ(Create(u"\\Alpha").QueryInfo(info), ERROR_SUCCESS);
    const auto& alpha = baseline.at(Key("\\Alpha"));
    EXPECT_EQ(alpha.at("class"), "AlphaClass");
    EXPECT_EQ(alpha.at("lastModified"), std::to_string(FromFileTime(info.lastWriteTime)));
    // Alpha was given no descriptor by the test, and its recorded size is 0.
    EXPECT_EQ(alpha.at("securityDescriptorSize"), "0");

    // The key after the damaged one is read whole.
    const auto& gamma = baseline.at(Key("\\Gamma"));
    // Only the SID before the slash is compared.
    EXPECT_EQ(gamma.at("owner").substr(0, 13), "S-1-5-32-544/");
    EXPECT_EQ(gamma.at("group").substr(0, 9), "S-1-5-18/");
    const std::string dacl = "D:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)";
    // The audit part (SACL) appears in the permissions only when SeSecurityPrivilege could be
    // enabled. Otherwise the text is the DACL alone.
    const bool audit = !log.Contains(wxS("Error enabling SeSecurityPrivilege"));
    EXPECT_EQ(gamma.at("permissions"), audit ? dacl + "S:(AU;OICISAFA;SD;;;WD)" : dacl);
    EXPECT_EQ(gamma.at("securityDescriptorSize"), std::to_string(FullDescriptor().size()));
    // Gamma was created without a class, so its class is the empty string.
    EXPECT_EQ(gamma.at("class"), "");
}

TEST_F(RegistryScanner, AScanForChangesReportsAChangedValueAndADeletedKey)
{
    StoreRegistryRule(1, "RegistryValueSet", "<Attributes><Sha1/></Attributes>");
    StoreRegistryRule(2, "RegistryKeySet", "<Attributes><Class/></Attributes>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryValue")));
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("RegistryKey")));

    // The digest of the old data is taken before the value is changed.
    const std::string before = Sha1Sum(RegStringData(u"one"));
    Set(u"", u"Plain", REG_SZ, RegStringData(u"two"));
    const std::string after = Sha1Sum(RegStringData(u"two"));
    // Deepest is deleted first, then the handle to Deep is closed, and only then is Deep deleted
    // through its parent.
    CRegistryKey deep = Create(u"\\Alpha\\Deep");
    ASSERT_EQ(deep.DeleteValue(u"Deepest"), ERROR_SUCCESS);
    deep.Close();
    ASSERT_EQ(Create(u"\\Alpha").DeleteKey(u"Deep"), ERROR_SUCCESS);

    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("RegistryValue")));
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("RegistryKey")));
    // Each event reads change|key|attribute:old_new, with both digests in base64. Change 2 marks a
    // modified value and 3 a deleted entity, and deleted ones carry no attribute part. The value
    // event comes first because the value scan ran first.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "2|" + Key("\\Plain") + "|sha1:" + Base64(before) + "_" + Base64(after),
                            "3|" + Key("\\Alpha\\Deep\\Deepest") + "|",
                            "3|" + Key("\\Alpha\\Deep") + "|",
                        }));
}

} // namespace
