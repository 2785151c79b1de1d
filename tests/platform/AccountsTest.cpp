#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Accounts.h"

TEST(Accounts, UidAndGidFormsOfSids)
{
    EXPECT_EQ(ZorPlatform::UserSidText(getuid()), "S-1-22-1-" + std::to_string(getuid()));
    EXPECT_EQ(ZorPlatform::GroupSidText(42), "S-1-22-2-42");
    struct Case {
        const char* sid;
        ZorPlatform::DWORD result;
    };
    const Case cases[] = {
        {"S-1-22-1-0", ZorPlatform::ERROR_SUCCESS},      {"S-1-22-2-0", ZorPlatform::ERROR_SUCCESS},
        {"S-1-22-1-4000000000", ZorPlatform::ERROR_NONE_MAPPED},
        {"S-1-22-1-", ZorPlatform::ERROR_INVALID_SID},   {"S-1-22-1-12x", ZorPlatform::ERROR_INVALID_SID},
        {"S-1-22-1-99999999999", ZorPlatform::ERROR_INVALID_SID},
        {"S-1-5-18", ZorPlatform::ERROR_INVALID_SID},    {"", ZorPlatform::ERROR_INVALID_SID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        ZorPlatform::CAccountName account;
        EXPECT_EQ(ZorPlatform::LookupAccountSid(c.sid, account), c.result);
    }
    ZorPlatform::CAccountName group;
    ASSERT_EQ(ZorPlatform::LookupAccountSid("S-1-22-2-0", group), ZorPlatform::ERROR_SUCCESS);
    EXPECT_TRUE(group.isGroup);
    EXPECT_EQ(group.name, "root");
}
