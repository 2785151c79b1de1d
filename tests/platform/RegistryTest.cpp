#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "support/TempDir.h"

using namespace ZorPlatform;

namespace {

const char KEY[] = "SOFTWARE\\Quellmark\\Halvane Agent";

// Each test starts from an empty registry.
class Registry : public testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(PlatformPath("registry")); }
};

} // namespace

TEST_F(Registry, StringValuesReadBackWithoutRegardToAsciiCase)
{
    ASSERT_EQ(RegSetStringValue(HKEY_LOCAL_MACHINE, KEY, "InstallationFolder", "/opt/Caf\xC3\xA9 Agent"),
              ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(RegGetStringValue(HKEY_LOCAL_MACHINE, "software\\QUELLMARK\\halvane agent\\", "installationfolder", text),
              ERROR_SUCCESS);
    EXPECT_EQ(text, "/opt/Caf\xC3\xA9 Agent");

    // Stored as Windows keeps it: UTF-16LE with the terminator.
    DWORD type = REG_NONE;
    std::string data;
    ASSERT_EQ(RegQueryValueEx(HKEY_LOCAL_MACHINE, KEY, "InstallationFolder", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, std::string("/\0o\0p\0t\0/\0C\0a\0f\0\xE9\0 \0A\0g\0e\0n\0t\0\0\0", 32));

    // A new value replaces the old one.
    ASSERT_EQ(RegSetStringValue(HKEY_LOCAL_MACHINE, KEY, "INSTALLATIONFOLDER", "/srv/agent"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetStringValue(HKEY_LOCAL_MACHINE, KEY, "InstallationFolder", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "/srv/agent");
}

TEST_F(Registry, MissingKeysValuesAndWrongTypesAreErrors)
{
    const std::string dword("\x01\x00\x00\x00", 4);
    ASSERT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, KEY, "Count", REG_DWORD, dword), ERROR_SUCCESS);
    // Text after the first terminator is not part of the string.
    ASSERT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, KEY, "Cut", REG_EXPAND_SZ, std::string("a\0\0\0b\0\0\0", 8)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(HKEY_LOCAL_MACHINE, KEY, "Surrogate", REG_SZ, std::string("\x00\xD8\0\0", 4)),
              ERROR_SUCCESS);
    std::string text = "unchanged";
    struct {
        HKEY root;
        const char* key;
        const char* value;
        DWORD error;
        const char* text;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, KEY, "Cut", ERROR_SUCCESS, "a"},
        {HKEY_LOCAL_MACHINE, KEY, "Count", ERROR_UNSUPPORTED_TYPE, "a"},
        {HKEY_LOCAL_MACHINE, KEY, "Surrogate", ERROR_INVALID_DATA, nullptr},
        {HKEY_LOCAL_MACHINE, KEY, "Missing", ERROR_FILE_NOT_FOUND, nullptr},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", "Count", ERROR_FILE_NOT_FOUND, nullptr},
        {HKEY_CURRENT_USER, KEY, "Count", ERROR_FILE_NOT_FOUND, nullptr},
        {0x80000010u, KEY, "Count", ERROR_INVALID_HANDLE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        EXPECT_EQ(RegGetStringValue(c.root, c.key, c.value, text), c.error);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
    }
    EXPECT_EQ(RegSetStringValue(HKEY_LOCAL_MACHINE, KEY, "Bad", "\xC3("), ERROR_INVALID_DATA);
    EXPECT_EQ(RegSetValueEx(0x80000010u, KEY, "Count", REG_DWORD, dword), ERROR_INVALID_HANDLE);

    HvaTest::WriteFileBytes(RegistryKeyFolder(HKEY_LOCAL_MACHINE, KEY) + "/.values", "not a value line\n");
    EXPECT_EQ(RegGetStringValue(HKEY_LOCAL_MACHINE, KEY, "Cut", text), ERROR_INVALID_DATA);
}

TEST_F(Registry, NoNameLeadsOutsideItsHive)
{
    const std::string hive = PlatformPath("registry/HKEY_USERS");
    const std::string key = "..\\..\\..\\escape/..\\.\\" + std::string("a\0b", 3);
    ASSERT_EQ(RegSetStringValue(HKEY_USERS, key, "../value", "kept"), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(RegGetStringValue(HKEY_USERS, key, "../VALUE", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "kept");
    // "a\0b" is not "a".
    EXPECT_EQ(RegGetStringValue(HKEY_USERS, "..\\..\\..\\escape/..\\.\\a", "../value", text), ERROR_FILE_NOT_FOUND);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(PlatformPath("registry")))
        EXPECT_EQ(entry.path().string().rfind(hive, 0), 0u) << entry.path();
    EXPECT_EQ(RegistryKeyFolder(HKEY_USERS, key), hive + "/%2E%2E/%2E%2E/%2E%2E/escape%2F%2E%2E/%2E/a%00b");
}
