/*
 * Tests the security-descriptor code against named byte layouts read from security/layouts.hex.
 * Each SID, ACL and self-relative descriptor layout must validate whole and fail when cut short or
 * patched, and an absolute descriptor built from fixture parts must pack back into the fixture's
 * bytes. SIDs and descriptors must also turn into SDDL text with its aliases. Layout names carry
 * their kind as a prefix, which IsValidOfKind reads to pick a validator. For shapes that no
 * fixture has, Ace and Acl assemble raw bytes, Descriptor packs them into a self-relative
 * descriptor, and Sddl converts the result to text.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sddl.h"
#include "platform/Security.h"
#include "support/HexBytes.h"

using namespace ZorPlatform;

namespace {

// Names one layout in security/layouts.hex; the tests compare built bytes with it or damage a copy
// of it.
const std::string& Layout(const std::string& name)
{
    return HvaTest::HexFixture("security/layouts.hex", name);
}

using HvaTest::Patched;

// The name's prefix picks the check: "sid-" and "acl-" use the buffer validators, and any other
// name uses the descriptor check, which alone takes required. Lone "ace-" layouts would fall to
// the descriptor check, hence they are skipped below.
bool IsValidOfKind(const std::string& name, const std::string& bytes, SECURITY_INFORMATION required = 0)
{
    if (name.compare(0, 4, "sid-") == 0)
        return IsValidSidBuffer(bytes.data(), bytes.size());
    if (name.compare(0, 4, "acl-") == 0)
        return IsValidAclBuffer(bytes.data(), bytes.size());
    return IsValidRelativeSecurityDescriptor(bytes.data(), bytes.size(), required);
}

// A failed conversion is reported together with its text but does not stop the test.
std::vector<BYTE> SidOf(const char* text)
{
    std::vector<BYTE> sid;
    EXPECT_EQ(ConvertStringSidToSid(text, sid), ERROR_SUCCESS) << text;
    return sid;
}

// Lays out an ACE by hand: a header of ACE_SID_OFFSET bytes with the type at byte 0, the flags at
// 1, the whole size as a WORD at 2 and the mask at 4, followed by the SID. The size is the header
// plus the SID; for "WD", S-1-1-0 has one sub-authority and so adds 12 bytes.
std::string Ace(BYTE type, BYTE flags, ACCESS_MASK mask, const char* sidText)
{
    std::vector<BYTE> sid = SidOf(sidText);
    std::string ace(ACE_SID_OFFSET, '\0');
    ace[0] = static_cast<char>(type);
    ace[1] = static_cast<char>(flags);
    WriteWord(&ace[2], static_cast<WORD>(ACE_SID_OFFSET + sid.size()));
    WriteDword(&ace[4], mask);
    return ace + std::string(sid.begin(), sid.end());
}

// InitializeAcl writes the header with a size that already counts the ACEs. The ACE count at byte
// 4 is then set by hand, because the ACEs are appended as bytes rather than added through the API.
std::string Acl(const std::vector<std::string>& aces)
{
    std::string body;
    for (const std::string& ace : aces)
        body += ace;
    std::string acl(sizeof(ACL), '\0');
    EXPECT_EQ(InitializeAcl(&acl[0], static_cast<DWORD>(acl.size() + body.size()), ACL_REVISION), ERROR_SUCCESS);
    WriteWord(&acl[4], static_cast<WORD>(aces.size()));
    return acl + body;
}

// A self-relative descriptor with the DACL and SACL given (empty: absent).
std::string Descriptor(const std::string& dacl, const std::string& sacl)
{
    // The absolute descriptor points into these copies, which must outlive MakeSelfRelativeSD. An
    // empty list sets neither its pointer nor its present bit, and the buffer is sized by
    // GetSecurityDescriptorLength.
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    std::string daclCopy = dacl;
    std::string saclCopy = sacl;
    if (!dacl.empty()) {
        absolute.Control |= SE_DACL_PRESENT;
        absolute.Dacl = reinterpret_cast<ACL*>(&daclCopy[0]);
    }
    if (!sacl.empty()) {
        absolute.Control |= SE_SACL_PRESENT;
        absolute.Sacl = reinterpret_cast<ACL*>(&saclCopy[0]);
    }
    std::string bytes(GetSecurityDescriptorLength(&absolute), '\0');
    DWORD length = static_cast<DWORD>(bytes.size());
    EXPECT_EQ(MakeSelfRelativeSD(&absolute, &bytes[0], length), ERROR_SUCCESS);
    return bytes;
}

std::string Sddl(const std::string& descriptor, SECURITY_INFORMATION information, DWORD* error = nullptr)
{
    // Preset so that a conversion which fails without writing shows up in the result.
    std::string text = "(not converted)";
    DWORD result = ConvertSecurityDescriptorToStringSecurityDescriptor(descriptor.data(), SDDL_REVISION_1, information,
                                                                       text);
    if (error)
        *error = result;
    return text;
}

constexpr SECURITY_INFORMATION ALL_PARTS = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                           LABEL_SECURITY_INFORMATION;

} // namespace

TEST(SecurityLayouts, EveryFixtureIsAcceptedWholeAndRefusedCutShort)
{
    for (const auto& [name, bytes] : HvaTest::ReadHexFixtures("security/layouts.hex")) {
        SCOPED_TRACE(name);
        if (name.compare(0, 4, "ace-") == 0)
            continue;
        EXPECT_TRUE(IsValidOfKind(name, bytes));
        // Every shorter prefix, down to nothing, must be refused, so each validator checks every
        // length against the buffer size.
        for (size_t length = 0; length < bytes.size(); ++length)
            EXPECT_FALSE(IsValidOfKind(name, bytes.substr(0, length))) << length;
    }
}

TEST(SecurityLayouts, DamagedStructuresAreRefused)
{
    struct Case {
        const char* what;
        const char* fixture;
        std::string bytes;
        SECURITY_INFORMATION required;
    };
    const std::string& full = Layout("sd-full");
    // The four zero bytes appended to sid-fifteen give room for the sixteenth sub-authority its
    // count claims, so only the limit on the count can refuse it.
    const Case cases[] = {
        {"SID revision 2", "sid-everyone", Patched(Layout("sid-everyone"), 0, {2}), 0},
        {"SID of 16 sub-authorities", "sid-fifteen", Patched(Layout("sid-fifteen") + std::string(4, '\0'), 1, {16}), 0},
        {"ACL revision 1", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 0, {1}), 0},
        {"ACL size not a multiple of four", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 2, {0x3b}), 0},
        {"ACL with an ACE more than it holds", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 4, {3}), 0},
        {"ACE shorter than its SID", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 10, {0x14}), 0},
        {"ACE longer than the list", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 10, {0x38}), 0},
        {"ACE size below eight", "acl-free-bytes", Patched(Layout("acl-free-bytes"), 10, {0x04}), 0},
        {"object ACE in a revision 2 list", "acl-object", Patched(Layout("acl-object"), 0, {2}), 0},
        {"object ACE whose GUIDs hide its SID", "acl-object", Patched(Layout("acl-object"), 40, {3}), 0},
        {"descriptor not self-relative", "sd-full", Patched(full, 3, {0x15}), 0},
        {"descriptor revision 2", "sd-full", Patched(full, 0, {2}), 0},
        {"owner offset into the header", "sd-full", Patched(full, 4, {0x10}), 0},
        {"owner offset past the end", "sd-full", Patched(full, 4, {0xff, 0xff}), 0},
        {"DACL offset past the end", "sd-full", Patched(full, 16, {0x80}), 0},
        {"owner required but absent", "sd-no-owner", Layout("sd-no-owner"), OWNER_SECURITY_INFORMATION},
        {"SACL required but absent", "sd-no-owner", Layout("sd-no-owner"), SACL_SECURITY_INFORMATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsValidOfKind(c.fixture, c.bytes, c.required));
    }
    // A null DACL is a present one.
    EXPECT_TRUE(IsValidOfKind("sd-null-dacl", Layout("sd-null-dacl"), DACL_SECURITY_INFORMATION));
}

TEST(SecurityLayouts, AnAbsoluteDescriptorBecomesTheSelfRelativeBytes)
{
    const std::string& fixture = Layout("sd-full");
    std::string owner = Layout("sid-administrators");
    std::string group = Layout("sid-local-system");
    // The SACL and DACL are cut from the fixture's own bytes, so packing them must restore the
    // fixture exactly.
    std::string sacl = fixture.substr(0x30, 0x1c);
    std::string dacl = fixture.substr(0x4c);
    SECURITY_DESCRIPTOR absolute;
    ASSERT_EQ(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION), ERROR_SUCCESS);
    absolute.Control = 0x1514;
    absolute.Owner = &owner[0];
    absolute.Group = &group[0];
    absolute.Sacl = reinterpret_cast<ACL*>(&sacl[0]);
    absolute.Dacl = reinterpret_cast<ACL*>(&dacl[0]);
    EXPECT_TRUE(IsValidSecurityDescriptor(&absolute));
    std::string bytes(fixture.size(), '\0');
    // One byte short: the call fails with ERROR_INSUFFICIENT_BUFFER and sets length to the size
    // needed, which the next call uses.
    DWORD length = static_cast<DWORD>(bytes.size() - 1);
    EXPECT_EQ(MakeSelfRelativeSD(&absolute, &bytes[0], length), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, fixture.size());
    ASSERT_EQ(MakeSelfRelativeSD(&absolute, &bytes[0], length), ERROR_SUCCESS);
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(HvaTest::ToHex(bytes), HvaTest::ToHex(fixture));
    // Only SECURITY_DESCRIPTOR_REVISION is accepted.
    EXPECT_EQ(InitializeSecurityDescriptor(&absolute, 2), ERROR_UNKNOWN_REVISION);
}

TEST(SidText, StringFormsConvertBothWays)
{
    struct Case {
        const char* text;
        const char* fixture;  // null: refused
        const char* written;  // the text written back, when it differs
    };
    // Aliases are accepted in upper case only ("ba" is refused), while the "S-" prefix is accepted
    // in lower case and written back in upper case. At most 15 sub-authorities are taken, and 2^32
    // (4294967296) overflows a sub-authority or a decimal authority. A larger authority is written
    // in 0x form up to 48 bits, so 0x1000000000000 is refused. Blanks at either end are refused.
    const Case cases[] = {
        {"S-1-5-32-544", "sid-administrators", nullptr},
        {"BA", "sid-administrators", "S-1-5-32-544"},
        {"SY", "sid-local-system", "S-1-5-18"},
        {"s-1-1-0", "sid-everyone", "S-1-1-0"},
        {"S-1-5-21-1004336348-1177238915-682003330-512", "sid-domain-admins", nullptr},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "sid-fifteen", nullptr},
        {"S-1-0x010203040506-7", "sid-large-authority", "S-1-0x010203040506-7"},
        {"S-1-5", "sid-nt-authority", nullptr},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"S-1", nullptr, nullptr},
        {"S-1-", nullptr, nullptr},
        {"S-2-5-18", nullptr, nullptr},
        {"S-1-5-", nullptr, nullptr},
        {"S-1-5--18", nullptr, nullptr},
        {"S-1-5-x", nullptr, nullptr},
        {"S-1-5-18 ", nullptr, nullptr},
        {" S-1-5-18", nullptr, nullptr},
        {"S-1-4294967296-1", nullptr, nullptr},
        {"S-1-5-4294967296", nullptr, nullptr},
        {"S-1-0x1000000000000-1", nullptr, nullptr},
        {"ba", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<BYTE> sid;
        DWORD error = ConvertStringSidToSid(c.text, sid);
        if (!c.fixture) {
            EXPECT_EQ(error, ERROR_INVALID_SID);
            continue;
        }
        ASSERT_EQ(error, ERROR_SUCCESS);
        EXPECT_EQ(HvaTest::ToHex(std::string(sid.begin(), sid.end())), HvaTest::ToHex(Layout(c.fixture)));
        std::string text;
        ASSERT_EQ(ConvertSidToStringSid(sid.data(), text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.written ? c.written : c.text);
    }
    // A failed conversion leaves the output text as it was.
    std::string text = "unchanged";
    EXPECT_EQ(ConvertSidToStringSid(Patched(Layout("sid-everyone"), 0, {2}).data(), text), ERROR_INVALID_SID);
    EXPECT_EQ(text, "unchanged");
}

TEST(Sddl, DescriptorsAsTextWithAliasesForSidsAndRights)
{
    struct Case {
        const char* what;
        std::string descriptor;
        SECURITY_INFORMATION information;
        const char* sddl;
    };
    // The DACL grants a Linux account SID that has no alias, and the SACL holds an audit ACE and a
    // mandatory label, so the cases can ask for the SACL and the label separately.
    const std::string labelled =
        Descriptor(Acl({Ace(ACCESS_ALLOWED_ACE_TYPE, 0, FILE_GENERIC_READ, "S-1-22-1-1000")}),
                   Acl({Ace(SYSTEM_AUDIT_ACE_TYPE, FAILED_ACCESS_ACE_FLAG, GENERIC_ALL, "WD"),
                        Ace(SYSTEM_MANDATORY_LABEL_ACE_TYPE, 0, 0x1, "S-1-16-4096")}));
    // SACL and label information split one SACL: the label alone prints only the ML ACE, the SACL
    // alone prints only the audit ACEs, and asking for the label of a SACL without one prints
    // nothing. A missing owner is left out rather than printed empty.
    const Case cases[] = {
        {"all parts", Layout("sd-full"), ALL_PARTS,
         "O:BAG:SYD:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)S:(AU;OICISAFA;SD;;;WD)"},
        {"the DACL", Layout("sd-full"), DACL_SECURITY_INFORMATION, "D:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)"},
        {"a label of a SACL without one", Layout("sd-full"), LABEL_SECURITY_INFORMATION, ""},
        {"no owner", Layout("sd-no-owner"), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, "G:SY"},
        {"a null DACL", Layout("sd-null-dacl"), DACL_SECURITY_INFORMATION, "D:NO_ACCESS_CONTROL"},
        {"object ACEs", Layout("sd-object-dacl"), DACL_SECURITY_INFORMATION,
         "D:(OU;CIIDSA;RPWP;bf967aba-0de6-11d0-a285-00aa003049e2;4828cc14-1437-45bc-9b07-ad6f015e5f28;"
         "S-1-5-21-1004336348-1177238915-682003330-512)(OD;;RP;;4828cc14-1437-45bc-9b07-ad6f015e5f28;SY)"},
        {"SACL and label", labelled, SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
         "S:(AU;FA;GA;;;WD)(ML;;NW;;;LW)"},
        {"SACL without label", labelled, SACL_SECURITY_INFORMATION, "S:(AU;FA;GA;;;WD)"},
        {"label alone", labelled, LABEL_SECURITY_INFORMATION, "S:(ML;;NW;;;LW)"},
        {"a Linux account", labelled, DACL_SECURITY_INFORMATION, "D:(A;;FR;;;S-1-22-1-1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        EXPECT_EQ(Sddl(c.descriptor, c.information, &error), c.sddl);
        EXPECT_EQ(error, ERROR_SUCCESS);
    }

    struct Rights {
        ACCESS_MASK mask;
        const char* text;
    };
    // A mask equal to an alias prints the alias, and one made only of rights with their own letter
    // codes prints those codes together. Any other mask prints as lower-case hex without leading
    // zeros, with "0x0" for none.
    const Rights rights[] = {
        {FILE_ALL_ACCESS, "FA"},   {FILE_GENERIC_READ, "FR"},  {FILE_GENERIC_WRITE, "FW"},
        {FILE_GENERIC_EXECUTE, "FX"}, {0x000F003F, "KA"},      {0x00020019, "KR"},
        {0x00020006, "KW"},        {0x001200A9, "0x1200a9"},   {0x001201BF, "0x1201bf"},
        {0, "0x0"},                {0x300F01FF, "CCDCLCSWRPWPDTLOCRSDRCWDWOGAGX"},
        {0x80000000, "GR"},        {0x01000000, "0x1000000"},
    };
    for (const Rights& r : rights) {
        SCOPED_TRACE(r.text);
        // Each mask goes into a one-ACE DACL for AU, with no SACL.
        EXPECT_EQ(Sddl(Descriptor(Acl({Ace(ACCESS_ALLOWED_ACE_TYPE, 0, r.mask, "AU")}), ""),
                       DACL_SECURITY_INFORMATION),
                  std::string("D:(A;;") + r.text + ";;;AU)");
    }
}

TEST(Sddl, WhatTheTextCannotSayIsRefused)
{
    struct Case {
        const char* what;
        std::string descriptor;
        DWORD revision;
        DWORD error;
    };
    const Case cases[] = {
        {"another revision", Layout("sd-full"), 2, ERROR_UNKNOWN_REVISION},
        {"an invalid descriptor", Patched(Layout("sd-full"), 0, {2}), SDDL_REVISION_1, ERROR_INVALID_SECURITY_DESCR},
        {"an unknown ACE flag", Descriptor(Acl({Ace(ACCESS_ALLOWED_ACE_TYPE, 0x20, 1, "WD")}), ""), SDDL_REVISION_1,
         ERROR_INVALID_PARAMETER},
        {"a callback ACE", Descriptor(Acl({Ace(0x09, 0, 1, "WD")}), ""), SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal must leave the text untouched.
        std::string text = "unchanged";
        EXPECT_EQ(ConvertSecurityDescriptorToStringSecurityDescriptor(c.descriptor.data(), c.revision, ALL_PARTS, text),
                  c.error);
        EXPECT_EQ(text, "unchanged");
    }
}
