// The registry stand-in: keys and values in hive files under the platform
// root, names without regard to case, creation order, Windows' value bytes,
// rights of a handle, and several writers at once.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/RegistryRecord.h"
#include "platform/WideText.h"
#include "support/HexBytes.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

std::string Utf8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

// Walks indexes from 0 until EnumKey returns anything but ERROR_SUCCESS, so an error at index 0
// looks the same as having no subkeys. The order is EnumKey's, which the tests expect to be
// creation order.
std::vector<std::string> SubkeyNames(const CRegistryKey& key)
{
    std::vector<std::string> names;
    std::u16string name;
    for (DWORD i = 0; key.EnumKey(i, name) == ERROR_SUCCESS; ++i)
        names.push_back(Utf8(name));
    return names;
}

// The same walk over EnumValue, for value names.
std::vector<std::string> ValueNames(const CRegistryKey& key)
{
    std::vector<std::string> names;
    std::u16string name;
    for (DWORD i = 0; key.EnumValue(i, name) == ERROR_SUCCESS; ++i)
        names.push_back(Utf8(name));
    return names;
}

class Registry : public ::testing::Test {
protected:
    HvaTest::CTempPlatformRoot m_root;
};

} // namespace

TEST_F(Registry, RootsAreNamedInLongAndShortFormWithoutCase)
{
    const struct {
        const char16_t* name;
        RegistryRoot root;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"hklm", HKEY_LOCAL_MACHINE}, {u"HKCR", HKEY_CLASSES_ROOT},
        {u"hkey_classes_root", HKEY_CLASSES_ROOT},   {u"HKCU", HKEY_CURRENT_USER},  {u"HKU", HKEY_USERS},
        {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKcc", HKEY_CURRENT_CONFIG}, {u"HKPD", HKEY_PERFORMANCE_DATA},
        {u"HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    // Every long and short root name is accepted in any letter case.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        RegistryRoot root{};
        ASSERT_TRUE(ParseRegistryRoot(c.name, root));
        EXPECT_EQ(root, c.root);
    }
    RegistryRoot root{};
    // A prefix of a long name is refused, as is the empty name.
    EXPECT_FALSE(ParseRegistryRoot(u"HKEY_LOCAL", root));
    EXPECT_FALSE(ParseRegistryRoot(u"", root));
    // The second argument picks the short form.
    EXPECT_EQ(Utf8(RegistryRootName(HKEY_USERS, false)), "HKEY_USERS");
    EXPECT_EQ(Utf8(RegistryRootName(HKEY_USERS, true)), "HKU");
}

TEST_F(Registry, NamesCompareWithoutCaseKeepTheirCaseAndEnumerateInCreationOrder)
{
    CRegistryKey key;
    DWORD disposition = 0;
    // Creating a three-level path that does not yet exist reports REG_CREATED_NEW_KEY and keeps
    // the class, which QueryInfo returns below.
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Halvane\\Agent", KEY_ALL_ACCESS, &disposition, u"AgentClass"),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The names are out of alphabetical order, so the enumeration below shows creation order
    // rather than sorting. The accented name, opened below in upper case, shows that case folding
    // is not limited to ASCII.
    for (const char16_t* name : {u"Zulu", u"alpha", u"Mike", u"\u00e9t\u00e9"}) {
        CRegistryKey subkey;
        ASSERT_EQ(subkey.Create(key, name, KEY_READ), ERROR_SUCCESS);
    }
    // Again in other letter cases: the keys that exist are opened.
    CRegistryKey again;
    // Every level spelled in another case reaches the existing keys, so the disposition is
    // REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(again.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\halvane\\AGENT\\ZULU", KEY_READ, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    CRegistryKey accented;
    EXPECT_EQ(accented.Open(key, u"\u00c9T\u00c9", KEY_READ), ERROR_SUCCESS);
    // Names come back as first spelled and in the order they were made.
    EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"Zulu", "alpha", "Mike", "\xc3\xa9t\xc3\xa9"}));

    // The empty name is an ordinary value name here; each value holds its own name as REG_SZ data.
    for (const char16_t* name : {u"Second", u"", u"first"})
        ASSERT_EQ(key.SetValue(name, REG_SZ, RegStringData(name)), ERROR_SUCCESS);
    // Setting a value again keeps its place and takes the new data.
    ASSERT_EQ(key.SetValue(u"SECOND", REG_DWORD, RegDwordData(7)), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Second", "", "first"}));
    DWORD type = 0;
    std::string data;
    // The lower-case lookup finds the value, whose type changed from REG_SZ to REG_DWORD.
    ASSERT_EQ(key.QueryValue(u"second", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, RegDwordData(7));
    EXPECT_EQ(key.QueryValue(u"third", type, data), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    CRegistryKeyInfo info;
    ASSERT_EQ(key.QueryInfo(info), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(info.keyClass), "AgentClass");
    // Four subkeys and three values: setting SECOND replaced a value and added none.
    EXPECT_EQ(info.subKeys, 4u);
    EXPECT_EQ(info.values, 3u);
    // Path() keeps each component as spelled when the key was created, not as a later caller
    // spelled it.
    EXPECT_EQ(key.Path(), (std::vector<std::u16string>{u"Software", u"Halvane", u"Agent"}));
}

TEST_F(Registry, ValuesKeepTheBytesWindowsKeeps)
{
    // Each expected string has two hex digits and a blank per byte. REG_SZ data is UTF-16LE with
    // its terminator, so "ab" takes 6 bytes. REG_MULTI_SZ ends each string and then ends the list
    // with an empty string, which makes 10 bytes for "a" and "b".
    const struct {
        const char* what;
        std::string data;
        const char* bytes;
    } cases[] = {
        {"REG_SZ with its terminator", RegStringData(u"ab"), "61 00 62 00 00 00 "},
        {"REG_SZ empty", RegStringData(u""), "00 00 "},
        {"REG_MULTI_SZ with the final empty string", RegMultiStringData({u"a", u"b"}),
         "61 00 00 00 62 00 00 00 00 00 "},
        {"REG_DWORD little-endian", RegDwordData(0x80000001u), "01 00 00 80 "},
        {"a character outside the BMP as a surrogate pair", RegStringData(u"\U0001F600"), "3d d8 00 de 00 00 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HvaTest::ToHex(c.data), c.bytes);
    }
    // Reading stops at the first terminator: of the 8 bytes holding "a", "b", a terminator and
    // "c", only "ab" is kept.
    EXPECT_EQ(Utf8(RegStringFromData(std::string("a\0b\0\0\0c\0", 8))), "ab");
    EXPECT_EQ(RegMultiStringFromData(RegMultiStringData({u"one", u"two"})),
              (std::vector<std::u16string>{u"one", u"two"}));
    DWORD number = 0;
    // The big-endian type reads the first byte as the highest.
    ASSERT_TRUE(RegDwordFromData(REG_DWORD_BIG_ENDIAN, std::string("\x01\x02\x03\x04", 4), number));
    EXPECT_EQ(number, 0x01020304u);
    // Three bytes are too few for a DWORD, and REG_BINARY is refused as a DWORD type even with
    // four bytes.
    EXPECT_FALSE(RegDwordFromData(REG_DWORD, "abc", number));
    EXPECT_FALSE(RegDwordFromData(REG_BINARY, "abcd", number));

    // Stored and read back unchanged, whatever the bytes.
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, u"Binary", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The length 5 is given so that the leading NUL byte stays part of the string.
    const std::string bytes("\0\xff\n %", 5);
    ASSERT_EQ(key.SetValue(u"raw", REG_BINARY, bytes), ERROR_SUCCESS);
    DWORD type = 0;
    std::string read;
    ASSERT_EQ(key.QueryValue(u"RAW", type, read), ERROR_SUCCESS);
    EXPECT_EQ(read, bytes);
}

TEST_F(Registry, AStringValueIsReadByItsKeyPath)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"InstallationFolder", REG_SZ, RegStringData(u"/opt/Caf\u00e9 Agent")), ERROR_SUCCESS);
    // Text after the first terminator is not part of the string.
    ASSERT_EQ(key.SetValue(u"Cut", REG_EXPAND_SZ, std::string("a\0\0\0b\0\0\0", 8)), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Count", REG_DWORD, RegDwordData(1)), ERROR_SUCCESS);
    // A REG_DWORD value is refused with ERROR_UNSUPPORTED_TYPE. A missing name, a missing key or
    // the path under another root gives ERROR_FILE_NOT_FOUND, and a root value outside the known
    // roots gives ERROR_INVALID_HANDLE.
    const struct {
        DWORD root;
        const char16_t* path;
        const char16_t* name;
        DWORD error;
        const char* text;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, u"software\\QUELLMARK\\halvane agent", u"installationfolder", ERROR_SUCCESS,
         "/opt/Caf\xc3\xa9 Agent"},
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent", u"Cut", ERROR_SUCCESS, "a"},
        // A failed read leaves the text as it was.
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent", u"Count", ERROR_UNSUPPORTED_TYPE, "a"},
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Halvane Agent", u"Missing", ERROR_FILE_NOT_FOUND, "a"},
        {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", u"Count", ERROR_FILE_NOT_FOUND, "a"},
        {HKEY_CURRENT_USER, u"SOFTWARE\\Quellmark\\Halvane Agent", u"Count", ERROR_FILE_NOT_FOUND, "a"},
        {0x80000010u, u"SOFTWARE\\Quellmark\\Halvane Agent", u"Count", ERROR_INVALID_HANDLE, "a"},
    };
    // Declared outside the loop, so each case sees what the previous one left: after "Cut" sets
    // "a", every failing case must leave that "a" untouched.
    std::u16string text;
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.path) + " " + Utf8(c.name));
        EXPECT_EQ(RegGetStringValue(static_cast<RegistryRoot>(c.root), c.path, c.name, text), c.error);
        EXPECT_EQ(Utf8(text), c.text);
    }
}

TEST_F(Registry, AHandleDoesOnlyWhatItsRightsAllow)
{
    CRegistryKey writer;
    // The writer makes Rights and its child; reader then opens Rights with KEY_READ only.
    ASSERT_EQ(writer.Create(HKEY_LOCAL_MACHINE, u"Software\\Rights\\Child", KEY_ALL_ACCESS), ERROR_SUCCESS);
    CRegistryKey reader;
    ASSERT_EQ(reader.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_READ), ERROR_SUCCESS);
    // Every change made through the read-only handle, whether to values, subkeys or the security
    // descriptor, is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(reader.SetValue(u"x", REG_SZ, RegStringData(u"x")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reader.DeleteValue(u"x"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reader.DeleteKey(u"Child"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reader.SetSecurity("sd"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CRegistryKey created;
    // When the name is new, Create needs the right to add a subkey.
    EXPECT_EQ(created.Create(reader, u"New", KEY_READ), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // What exists opens through a read-only parent, also through Create.
    EXPECT_EQ(created.Create(reader, u"child", KEY_READ), ERROR_SUCCESS);

    CRegistryKey queryOnly;
    ASSERT_EQ(queryOnly.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_QUERY_VALUE), ERROR_SUCCESS);
    std::u16string name;
    // KEY_QUERY_VALUE alone does not allow listing subkeys.
    EXPECT_EQ(queryOnly.EnumKey(0, name), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CRegistryKey generic;
    ASSERT_EQ(generic.Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", GENERIC_READ), ERROR_SUCCESS);
    // GENERIC_READ is kept as KEY_READ, which does allow the listing.
    EXPECT_EQ(generic.Access(), KEY_READ);
    EXPECT_EQ(generic.EnumKey(0, name), ERROR_SUCCESS);

    CRegistryKey missing;
    EXPECT_EQ(missing.Open(HKEY_LOCAL_MACHINE, u"Software\\Nothing", KEY_READ), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A failed Open leaves the handle closed.
    EXPECT_FALSE(missing.IsOpen());
    // An empty component between two backslashes gives ERROR_BAD_PATHNAME.
    EXPECT_EQ(missing.Open(HKEY_LOCAL_MACHINE, u"Software\\\\Rights", KEY_READ), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    // An over-long name is reported as a parameter error, not as a missing key.
    EXPECT_EQ(missing.Open(HKEY_LOCAL_MACHINE, std::u16string(MAX_KEY_NAME + 1, u'k'), KEY_READ),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A closed handle reports ERROR_INVALID_HANDLE rather than an empty list.
    EXPECT_EQ(missing.EnumKey(0, name), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, NamesStayNamesAndNeverLeadOutOfTheHive)
{
    // The names include path-like ones, escapes, an embedded NUL (hence the explicit length 5), a
    // blank and a line end. Each must work both as a subkey name and as a value name.
    const std::u16string names[] = {u"..", u"../../escape", u"a/b", u"/etc", u"%2e%2e", std::u16string(u"nul\0x", 5),
                                    u"with space", u"line\nend"};
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Names", KEY_ALL_ACCESS), ERROR_SUCCESS);
    for (const std::u16string& name : names) {
        CRegistryKey subkey;
        ASSERT_EQ(subkey.Create(key, name, KEY_ALL_ACCESS), ERROR_SUCCESS) << Utf8(name);
        ASSERT_EQ(subkey.SetValue(name, REG_SZ, RegStringData(name)), ERROR_SUCCESS);
    }
    std::vector<std::string> expected;
    for (const std::u16string& name : names)
        expected.push_back(Utf8(name));
    EXPECT_EQ(SubkeyNames(key), expected);
    for (const std::u16string& name : names) {
        CRegistryKey subkey;
        ASSERT_EQ(subkey.Open(key, name, KEY_READ), ERROR_SUCCESS) << Utf8(name);
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(subkey.QueryValue(name, type, data), ERROR_SUCCESS);
        // The REG_SZ data ends at the first NUL, so the string read back is the name up to that
        // NUL. For names without one, find gives npos and substr keeps the whole name.
        EXPECT_EQ(RegStringFromData(data), name.substr(0, name.find(u'\0')));
    }
    // Everything stored lies in the hive's folder: numbered folders and records.
    const std::filesystem::path root = PlatformRoot();
    // Every entry under the platform root must lie in "registry" and have one of a few fixed leaf
    // names, HKEY_LOCAL_MACHINE or its ".lock", or a name of digits only. This shows that no
    // subkey or value name turned into a file or folder name.
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(item.path(), root).string();
        const std::string leaf = item.path().filename().string();
        EXPECT_TRUE(relative == "registry" || relative.rfind("registry/", 0) == 0) << relative;
        EXPECT_TRUE(leaf == "key" || leaf == "registry" || leaf == "HKEY_LOCAL_MACHINE" ||
                    leaf == "HKEY_LOCAL_MACHINE.lock" || leaf.find_first_not_of("0123456789") == std::string::npos)
            << relative;
    }
}

TEST_F(Registry, AKeyKeepsItsClassLastWriteTimeAndSecurityDescriptor)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Kept", KEY_ALL_ACCESS, nullptr, u"Class Name"), ERROR_SUCCESS);
    CRegistryKeyInfo before;
    ASSERT_EQ(key.QueryInfo(before), ERROR_SUCCESS);
    // Creation already sets a last write time.
    EXPECT_NE(FromFileTime(before.lastWriteTime), 0u);
    std::string descriptor;
    ASSERT_EQ(key.GetSecurity(descriptor), ERROR_SUCCESS);
    EXPECT_TRUE(descriptor.empty());
    const std::string selfRelative("\x01\x00\x04\x80\x00\x00\x00\x00", 8);
    // The descriptor bytes are stored and returned exactly as given.
    ASSERT_EQ(key.SetSecurity(selfRelative), ERROR_SUCCESS);
    ASSERT_EQ(key.GetSecurity(descriptor), ERROR_SUCCESS);
    EXPECT_EQ(descriptor, selfRelative);

    ASSERT_EQ(key.SetValue(u"v", REG_DWORD, RegDwordData(1)), ERROR_SUCCESS);
    CRegistryKeyInfo after;
    ASSERT_EQ(key.QueryInfo(after), ERROR_SUCCESS);
    // Equal times also pass, so the check does not depend on the clock moving between the two
    // writes.
    EXPECT_GE(FromFileTime(after.lastWriteTime), FromFileTime(before.lastWriteTime));
    EXPECT_EQ(Utf8(after.keyClass), "Class Name");
}

TEST_F(Registry, DeletingTakesKeysWithoutSubkeysAndValuesByName)
{
    CRegistryKey parent;
    // Creates three levels at once; parent is then reopened on "Parent" itself.
    ASSERT_EQ(parent.Create(HKEY_LOCAL_MACHINE, u"Parent\\Child\\Grandchild", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(parent.Open(HKEY_LOCAL_MACHINE, u"Parent", KEY_ALL_ACCESS), ERROR_SUCCESS);
    CRegistryKey child;
    ASSERT_EQ(child.Open(parent, u"Child", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // A key that still has a subkey is not deleted and gives ERROR_ACCESS_DENIED; the name matches
    // without case.
    EXPECT_EQ(parent.DeleteKey(u"CHILD"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A path relative to the handle deletes only the deepest key.
    EXPECT_EQ(parent.DeleteKey(u"child\\grandchild"), ERROR_SUCCESS);
    EXPECT_EQ(parent.DeleteKey(u"Child"), ERROR_SUCCESS);
    EXPECT_EQ(parent.DeleteKey(u"Child"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A handle to a deleted key says so; a new key of the same name is another key.
    std::u16string name;
    // child was opened before its key was deleted, so it answers ERROR_KEY_DELETED. It still does
    // after a new Child is made, because it is not rebound to the new key.
    EXPECT_EQ(child.EnumKey(0, name), static_cast<DWORD>(ERROR_KEY_DELETED));
    CRegistryKey reborn;
    ASSERT_EQ(reborn.Create(parent, u"Child", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(child.SetValue(u"v", REG_SZ, RegStringData(u"v")), static_cast<DWORD>(ERROR_KEY_DELETED));
    EXPECT_TRUE(SubkeyNames(parent) == std::vector<std::string>{"Child"});

    ASSERT_EQ(reborn.SetValue(u"Gone", REG_SZ, RegStringData(u"x")), ERROR_SUCCESS);
    // Values are deleted by name without regard to case; a second delete finds nothing.
    EXPECT_EQ(reborn.DeleteValue(u"GONE"), ERROR_SUCCESS);
    EXPECT_EQ(reborn.DeleteValue(u"gone"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(ValueNames(reborn).empty());
}

TEST_F(Registry, WritersOnSeveralThreadsLoseNothing)
{
    CRegistryKey shared;
    ASSERT_EQ(shared.Create(HKEY_LOCAL_MACHINE, u"Shared", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Each thread writes 10 subkeys and 10 values with names unique to it, so 4 × 10 = 40 of each
    // must exist afterwards if no write was lost.
    constexpr int THREADS = 4, KEYS = 10;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            CRegistryKey key;
            // Each thread uses its own handle. If its Open fails, that thread's writes are missing
            // and the counts below fall short.
            if (key.Open(HKEY_LOCAL_MACHINE, u"Shared", KEY_ALL_ACCESS) != ERROR_SUCCESS)
                return;
            for (int i = 0; i < KEYS; ++i) {
                const std::u16string name = Utf8ToUtf16("k" + std::to_string(t) + "-" + std::to_string(i));
                CRegistryKey subkey;
                // Results are not checked here; the counts taken after join catch any loss.
                subkey.Create(key, name, KEY_ALL_ACCESS);
                key.SetValue(name, REG_DWORD, RegDwordData(static_cast<DWORD>(i)));
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    CRegistryKeyInfo info;
    ASSERT_EQ(shared.QueryInfo(info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys, static_cast<DWORD>(THREADS * KEYS));
    EXPECT_EQ(info.values, static_cast<DWORD>(THREADS * KEYS));
}

TEST_F(Registry, TheThirtyTwoBitViewOfSoftwareIsTheWow64Node)
{
    CRegistryKey created;
    // With KEY_WOW64_32KEY, a key under HKLM\SOFTWARE is made under WOW6432Node, which is the
    // second element of its Path().
    ASSERT_EQ(created.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Product", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(created.SetValue(u"Where", REG_SZ, RegStringData(u"32")), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(created.Path()[1]), "WOW6432Node");

    CRegistryKey native;
    // Neither the default view nor an explicit KEY_WOW64_64KEY sees the key.
    EXPECT_EQ(native.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Product", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(native.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Product", KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    std::u16string text;
    // A path that names the node reaches the key without any view flag.
    ASSERT_EQ(RegGetStringValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Vendor\\Product", u"Where", text),
              ERROR_SUCCESS);
    EXPECT_EQ(Utf8(text), "32");

    // Below a native handle of SOFTWARE, and with the node already named, the view holds.
    CRegistryKey software;
    ASSERT_EQ(software.Open(HKEY_LOCAL_MACHINE, u"Software", KEY_READ), ERROR_SUCCESS);
    CRegistryKey below;
    // Relative to a native SOFTWARE handle, the 32-bit flag still redirects into the node.
    EXPECT_EQ(below.Open(software, u"Vendor\\Product", KEY_READ | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // A path that already names the node is not redirected a second time.
    EXPECT_EQ(below.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Vendor\\Product", KEY_READ | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    // Other roots and keys outside SOFTWARE have one view.
    CRegistryKey user;
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, u"SOFTWARE\\Vendor", KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    // Under HKEY_CURRENT_USER and under SYSTEM no node is inserted, so the paths keep two
    // elements.
    EXPECT_EQ(user.Path().size(), 2u);
    CRegistryKey system;
    ASSERT_EQ(system.Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Vendor", KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_EQ(system.Path().size(), 2u);
}

TEST_F(Registry, BufferCallsReportTheSizesNeededAndTheEndOfTheList)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Sizes", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"Text", REG_SZ, RegStringData(u"abcd")), ERROR_SUCCESS);
    CRegistryKey subkey;
    ASSERT_EQ(subkey.Create(key, u"Child", KEY_ALL_ACCESS), ERROR_SUCCESS);

    char16_t name[8];
    // nameLength counts the terminator on input but not on output: "Child" has 5 characters, so 5
    // is too small, 6 succeeds, and 5 comes back.
    DWORD nameLength = 5;
    EXPECT_EQ(RegEnumKeyEx(key, 0, name, &nameLength), ERROR_MORE_DATA);
    nameLength = 6;
    ASSERT_EQ(RegEnumKeyEx(key, 0, name, &nameLength), ERROR_SUCCESS);
    EXPECT_EQ(nameLength, 5u);
    EXPECT_EQ(Utf8(name), "Child");
    nameLength = 8;
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &nameLength), ERROR_NO_MORE_ITEMS);

    BYTE data[16];
    DWORD type = 0;
    // "abcd" as REG_SZ is 4 characters plus a terminator at 2 bytes each, 10 bytes in all. So 9 is
    // too small, and size is set to the 10 needed.
    DWORD size = 9;
    nameLength = 8;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameLength, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    size = 10;
    nameLength = 8;
    ASSERT_EQ(RegEnumValue(key, 0, name, &nameLength, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), RegStringData(u"abcd"));
    nameLength = 8;
    EXPECT_EQ(RegEnumValue(key, 1, name, &nameLength, &type, data, &size), ERROR_NO_MORE_ITEMS);

    size = 0;
    // With no data buffer the call succeeds and only reports the size; the name matches without
    // case.
    ASSERT_EQ(RegQueryValueEx(key, u"TEXT", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    size = 4;
    EXPECT_EQ(RegQueryValueEx(key, u"Text", &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(RegQueryValueEx(key, u"Missing", &type, data, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ARecordThatIsNotOneIsReportedCorrupt)
{
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_USERS, u"Broken", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Broken is the first key under HKEY_USERS, and the test relies on its record being the file
    // in folder 1. The record is replaced by text whose value line has half a byte of data, like a
    // case in the malformed list below, so the next read finds it corrupt.
    std::ofstream(PlatformPath("registry/HKEY_USERS/1/key"), std::ios::trunc) << "HVAREG 1\nvalue 1 x 0\n";
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(key.QueryValue(u"x", type, data), static_cast<DWORD>(ERROR_REGISTRY_CORRUPT));
}

TEST(RegistryRecord, TextRoundTripsAndMalformedTextIsRefused)
{
    CRegistryKeyRecord record;
    record.keyClass = u"class name";
    record.lastWriteTime = 133000000000000000ull;
    record.security = std::string("\x01\x02", 2);
    record.nextDirectory = 4;
    // The subkey numbers stay below nextDirectory, which the parser requires. The second name
    // holds a NUL, and the value names include an empty one and one with '%' and a blank, the
    // latter with empty REG_BINARY data.
    record.subkeys = {{1, u"One"}, {3, std::u16string(u"t\0o", 3)}};
    record.values = {{u"", REG_SZ, RegStringData(u"default")}, {u"%x y", REG_BINARY, std::string()}};
    const std::string text = SerializeKeyRecord(record);
    CRegistryKeyRecord read;
    ASSERT_TRUE(ParseKeyRecord(text, read)) << text;
    // Writing the parsed record again must give the same text, with the NUL and the escapes
    // included.
    EXPECT_EQ(SerializeKeyRecord(read), text);
    EXPECT_EQ(read.subkeys[1].name, record.subkeys[1].name);
    EXPECT_EQ(read.values[1].name, u"%x y");

    const char* malformed[] = {
        "",
        "HVAREG 2\n",
        "HVAREG 1",                                // no line end
        "HVAREG 1\nnext 2\nkey 2 a\n",             // a number not yet given out
        "HVAREG 1\nnext 3\nkey 1 a\nkey 2 A\n",    // the same name twice
        "HVAREG 1\nvalue 1 a 0\n",                 // half a byte
        "HVAREG 1\nvalue 1 a zz\n",
        "HVAREG 1\nvalue 1 %12 00\n",              // a short escape
        "HVAREG 1\nvalue 99999999999 a 00\n",
        "HVAREG 1\nclass a b\n",
        "HVAREG 1\nwritten -1\n",
        "HVAREG 1\nunknown 1\n",
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        CRegistryKeyRecord ignored;
        EXPECT_FALSE(ParseKeyRecord(text, ignored));
    }
}

TEST(RegistryEnvironment, ExpandsSetVariablesAndKeepsTheRest)
{
    setenv("HVA_TEST_EXPAND", "value", 1);
    unsetenv("HVA_TEST_UNSET");
    // An unset variable stays as written, with both percent signs. The closing percent of an unset
    // name can open the next name, as the third case shows, and a lone percent and "%%" are left
    // alone.
    const struct {
        const char16_t* text;
        const char* expanded;
    } cases[] = {
        {u"%HVA_TEST_EXPAND%\\bin", "value\\bin"},
        {u"%HVA_TEST_UNSET%\\bin", "%HVA_TEST_UNSET%\\bin"},
        {u"%HVA_TEST_UNSET%HVA_TEST_EXPAND%", "%HVA_TEST_UNSETvalue"},
        {u"100%", "100%"},
        {u"%%", "%%"},
        {u"a%HVA_TEST_EXPAND%b%HVA_TEST_EXPAND%", "avaluebvalue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expanded);
        EXPECT_EQ(Utf16ToUtf8(ExpandEnvironmentStrings(c.text)), c.expanded);
    }
    // Unset so that the variable does not reach later tests in the same process.
    unsetenv("HVA_TEST_EXPAND");
}
