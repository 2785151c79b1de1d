/*
 * Tests reading object security: a registry key is given a descriptor from a hex fixture, and
 * chosen parts of it are read back and compared as SDDL. The key tests also cover buffer-size
 * reporting, a handle without the right to read security, and a stored descriptor that is cut
 * short. A file test covers a missing path and the size needed for the owner of "/".
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/ObjectSecurity.h"
#include "platform/Sddl.h"
#include "support/HexBytes.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;

namespace {

constexpr SECURITY_INFORMATION EVERY_PART = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// Reads the key's descriptor into a 1024-byte buffer and checks that it is a valid self-relative
// descriptor. It converts with every part requested, so parts the key did not return are simply
// absent from the text. On failure it returns "(unread)" and, if asked, passes the error out.
std::string KeySddl(const CRegistryKey& key, SECURITY_INFORMATION information, DWORD* error = nullptr)
{
    std::string descriptor(1024, '\0');
    DWORD length = static_cast<DWORD>(descriptor.size());
    DWORD result = RegGetKeySecurity(key, information, &descriptor[0], length);
    if (error)
        *error = result;
    if (result != ERROR_SUCCESS)
        return "(unread)";
    EXPECT_TRUE(IsValidRelativeSecurityDescriptor(descriptor.data(), length, 0));
    std::string text;
    EXPECT_EQ(ConvertSecurityDescriptorToStringSecurityDescriptor(descriptor.data(), SDDL_REVISION_1, EVERY_PART, text),
              ERROR_SUCCESS);
    return text;
}

} // namespace

TEST(ObjectSecurity, RegistryKeysAnswerThePartsAskedForOfTheDescriptorTheyKeep)
{
    HvaTest::CTempPlatformRoot root;
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"Software\\Halvane\\Secured", KEY_ALL_ACCESS), ERROR_SUCCESS);
    // A newly created key keeps no descriptor, so every part reads as empty text.
    EXPECT_EQ(KeySddl(key, EVERY_PART), "");

    const std::string full = HvaTest::HexFixture("security/layouts.hex", "sd-full");
    ASSERT_EQ(key.SetSecurity(full), ERROR_SUCCESS);
    struct Case {
        SECURITY_INFORMATION information;
        const char* sddl;
    };
    const Case cases[] = {
        {EVERY_PART, "O:BAG:SYD:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)S:(AU;OICISAFA;SD;;;WD)"},
        {OWNER_SECURITY_INFORMATION, "O:BA"},
        {GROUP_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION, "G:SYS:(AU;OICISAFA;SD;;;WD)"},
        {DACL_SECURITY_INFORMATION, "D:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        // Each requested combination of parts must come back alone. For example, group plus SACL
        // gives "G:SYS:(AU;OICISAFA;SD;;;WD)" with no owner or DACL.
        EXPECT_EQ(KeySddl(key, c.information), c.sddl);
    }

    DWORD error = 0;
    std::string small(20, '\0');
    DWORD length = static_cast<DWORD>(small.size());
    // A 20-byte buffer is too small, and length is set to the full size needed, which is the
    // fixture's byte count.
    EXPECT_EQ(RegGetKeySecurity(key, EVERY_PART, &small[0], length), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, full.size());

    CRegistryKey readOnly;
    // A handle opened with only KEY_QUERY_VALUE is refused the descriptor.
    ASSERT_EQ(readOnly.Open(HKEY_LOCAL_MACHINE, u"Software\\Halvane\\Secured", KEY_QUERY_VALUE), ERROR_SUCCESS);
    KeySddl(readOnly, EVERY_PART, &error);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);

    // Storing the fixture without its last 4 bytes is accepted; only reading it back reports the
    // descriptor as invalid.
    ASSERT_EQ(key.SetSecurity(full.substr(0, full.size() - 4)), ERROR_SUCCESS);
    KeySddl(key, EVERY_PART, &error);
    EXPECT_EQ(error, ERROR_INVALID_SECURITY_DESCR);
}

TEST(ObjectSecurity, FileErrorsAndBufferSizes)
{
    std::string buffer(16, '\0');
    DWORD needed = 0;
    EXPECT_EQ(GetFileSecurity("/nonexistent/file", EVERY_PART, &buffer[0], 16, needed), ERROR_PATH_NOT_FOUND);
    ASSERT_EQ(GetFileSecurity("/", OWNER_SECURITY_INFORMATION, &buffer[0], 16, needed), ERROR_INSUFFICIENT_BUFFER);
    // 20 bytes of descriptor header plus 16 for the owner SID S-1-22-1-0, which is 8 bytes plus 4
    // for each of its two sub-authorities.
    EXPECT_EQ(needed, 20u + 16u);
    buffer.resize(needed);
    ASSERT_EQ(GetFileSecurity("/", OWNER_SECURITY_INFORMATION, &buffer[0], needed, needed), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(ConvertSecurityDescriptorToStringSecurityDescriptor(buffer.data(), SDDL_REVISION_1, EVERY_PART, text),
              ERROR_SUCCESS);
    EXPECT_EQ(text, "O:S-1-22-1-0");
}
