/*
 * Tests privilege lookups by name, identifier and display name, and token handles: the rights they
 * were opened or duplicated with, the information they give, and how calls fail after they are
 * closed.
 */
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Tokens.h"

using namespace ZorPlatform;

TEST(Privileges, NamesIdentifiersAndDisplayNames)
{
    struct Case {
        const char* name;
        DWORD luid;
        const char* displayName;
    };
    // Names are matched without regard to case, as the lower-case second name shows; each LUID has
    // the listed low part and a high part of 0.
    const Case cases[] = {
        {"SeDebugPrivilege", 20, "Debug programs"},
        {"sesecurityprivilege", 8, "Manage auditing and security log"},
        {"SeTcbPrivilege", 7, "Act as part of the operating system"},
        {"SeBackupPrivilege", 17, "Back up files and directories"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LUID luid{};
        ASSERT_EQ(LookupPrivilegeValue(c.name, luid), ERROR_SUCCESS);
        EXPECT_EQ(luid.LowPart, c.luid);
        EXPECT_EQ(luid.HighPart, 0);
        char name[64];
        DWORD size = sizeof name;
        ASSERT_EQ(LookupPrivilegeName(luid, name, size), ERROR_SUCCESS);
        EXPECT_STRCASEEQ(name, c.name);
        // On success size is set to the name's length without the NUL.
        EXPECT_EQ(size, std::string(name).size());
        char displayName[64];
        size = 5;
        DWORD language = 0;
        ASSERT_EQ(LookupPrivilegeDisplayName(name, displayName, size, language), ERROR_INSUFFICIENT_BUFFER);
        // A size that is too small is answered with the length plus the NUL, 15 for Debug
        // programs, which the second call then uses.
        EXPECT_EQ(size, std::string(c.displayName).size() + 1);
        ASSERT_EQ(LookupPrivilegeDisplayName(name, displayName, size, language), ERROR_SUCCESS);
        EXPECT_STREQ(displayName, c.displayName);
        EXPECT_EQ(language, 0x0409u);
    }
    LUID luid{};
    EXPECT_EQ(LookupPrivilegeValue("SeNoSuchPrivilege", luid), ERROR_NO_SUCH_PRIVILEGE);
    char name[64];
    DWORD size = sizeof name;
    EXPECT_EQ(LookupPrivilegeName(LUID{99, 0}, name, size), ERROR_NO_SUCH_PRIVILEGE);
}

TEST(Tokens, HandlesAreCheckedForRightsTypeAndLife)
{
    HANDLE token = nullptr;
    ASSERT_EQ(OpenProcessToken(getpid(), TOKEN_QUERY, token), ERROR_SUCCESS);
    DWORD length = 0;
    // A null buffer of length 0 reports the needed length through length.
    EXPECT_EQ(GetTokenInformation(token, TokenUser, nullptr, 0, length), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, sizeof(TOKEN_USER) + 16);
    EXPECT_EQ(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(2), nullptr, 0, length),
              ERROR_INVALID_PARAMETER);
    DWORD previous = 0;
    LUID debug{};
    ASSERT_EQ(LookupPrivilegeValue("SeDebugPrivilege", debug), ERROR_SUCCESS);
    // The token was opened with TOKEN_QUERY only, so the adjustment is denied.
    EXPECT_EQ(AdjustTokenPrivilege(token, LUID_AND_ATTRIBUTES{debug, SE_PRIVILEGE_ENABLED}, previous),
              ERROR_ACCESS_DENIED);

    // A process's token cannot be adjusted: capabilities are per thread.
    HANDLE adjustable = nullptr;
    ASSERT_EQ(DuplicateHandle(token, TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, adjustable), ERROR_SUCCESS);
    EXPECT_EQ(AdjustTokenPrivilege(adjustable, LUID_AND_ATTRIBUTES{debug, SE_PRIVILEGE_ENABLED}, previous),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CloseHandle(adjustable), ERROR_SUCCESS);
    EXPECT_EQ(CloseHandle(token), ERROR_SUCCESS);
    // Once closed, the handle is unknown to a second CloseHandle and to GetTokenInformation alike.
    EXPECT_EQ(CloseHandle(token), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetTokenInformation(token, TokenUser, nullptr, 0, length), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DuplicateHandle(INVALID_HANDLE_VALUE, TOKEN_QUERY, adjustable), ERROR_INVALID_HANDLE);
    // Process id 0 is refused as a parameter.
    EXPECT_EQ(OpenProcessToken(0, TOKEN_QUERY, token), ERROR_INVALID_PARAMETER);
}
