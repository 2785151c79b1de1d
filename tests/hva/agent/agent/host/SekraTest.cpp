/*
 * Checks the sekra classes sid, ace, acl and sd against named hex layouts: each object is parsed
 * from the bytes, stored back, and compared byte for byte through hex strings, so a mismatch
 * prints in readable form. Descriptors are rebuilt through the platform's self-relative
 * conversion. A sweep of single-byte damage checks that parsing either throws or yields a
 * descriptor the platform accepts. Failures go through the shared Catch helper, which turns a
 * thrown ex pointer into plain values (code, platform error, data and the frame chain, thrower
 * first) and deletes it, so each case compares against one table row.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "SekraTestSupport.h"
#include "host/sekra/Readers.h"
#include "host/sekra/Sd.h"
#include "host/sekra/Token.h"
#include "platform/Security.h"
#include "support/HexBytes.h"
#include "support/PlatformRoot.h"

using namespace ZorAgent::sekra;
using HvaTest::CCaught;
using HvaTest::Catch;
using ZorPlatform::BYTE;

namespace {

// Returns, by reference, the bytes of the named layout in the security hex fixture; these are the
// expected form of each object.
const std::string& Layout(const std::string& name)
{
    return HvaTest::HexFixture("security/layouts.hex", name);
}

using HvaTest::Patched;

// The object written out through its Store call into a buffer of its length.
template <typename Store>
std::string Stored(DWORD length, Store store)
{
    // The buffer starts filled with 0x5a rather than zeros, so a byte the Store call leaves
    // unwritten cannot pass just by matching a zero in the layout.
    std::string bytes(length, '\x5a');
    // The store gets exactly GetLength bytes, so a passing comparison also shows that GetLength is
    // enough for it.
    store(&bytes[0], length);
    return bytes;
}

// The absolute descriptor of the object in self-relative form.
std::string SelfRelative(sd& descriptor)
{
    // The sd converts implicitly to its absolute SECURITY_DESCRIPTOR, which the platform call then
    // flattens.
    SECURITY_DESCRIPTOR* absolute = descriptor;
    // The length query gives the self-relative size, not the absolute one: for sd-full the result
    // must equal the 128 layout bytes, while the absolute form takes 148.
    std::string bytes(ZorPlatform::GetSecurityDescriptorLength(absolute), '\0');
    DWORD length = static_cast<DWORD>(bytes.size());
    // The length goes by reference, but only success is checked, so the string keeps the size the
    // length query gave.
    EXPECT_EQ(ZorPlatform::MakeSelfRelativeSD(absolute, &bytes[0], length), ZorPlatform::ERROR_SUCCESS);
    return bytes;
}

std::string Hex(const std::string& bytes)
{
    return HvaTest::ToHex(bytes);
}

} // namespace

// Each layout must round-trip both ways: bytes to object to bytes, and S-1-... text to object to
// bytes and back to text.
TEST(Sekra, SidsAreReadAndRebuiltByteForByte)
{
    // The cases run from one sub-authority to fifteen, plus an identifier authority too large for
    // decimal text, which is written in 0x form.
    const std::map<std::string, const char*> texts = {
        {"sid-administrators", "S-1-5-32-544"},
        {"sid-local-system", "S-1-5-18"},
        {"sid-everyone", "S-1-1-0"},
        {"sid-domain-admins", "S-1-5-21-1004336348-1177238915-682003330-512"},
        {"sid-fifteen", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
        {"sid-large-authority", "S-1-0x010203040506-7"},
        {"sid-nt-authority", "S-1-5"},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const std::string& bytes = Layout(name);
        sid fromBytes;
        fromBytes.Assign(bytes.data(), bytes.size());
        EXPECT_TRUE(fromBytes.IsValid());
        // GetLength must match the layout exactly, with no padding.
        EXPECT_EQ(fromBytes.GetLength(), bytes.size());
        EXPECT_EQ(Hex(Stored(fromBytes.GetLength(), [&](void* at, DWORD size) { fromBytes.StoreSid(at, size); })),
                  Hex(bytes));
        // MakePSID gives a pointer to built bytes, which are read over exactly the layout's
        // length.
        EXPECT_EQ(Hex(std::string(static_cast<const char*>(fromBytes.MakePSID()), bytes.size())), Hex(bytes));
        EXPECT_EQ(fromBytes.ToString(), text);
        sid fromText;
        // Parsing the text must build the same bytes the layout holds, e.g. "S-1-5-18" gives the
        // sid-local-system bytes.
        fromText.FromString(text);
        EXPECT_EQ(Hex(std::string(static_cast<const char*>(fromText.MakePSID()), bytes.size())), Hex(bytes));
        sid copy(fromText);
        EXPECT_EQ(copy.ToString(), text);
        // Assigning its own built SID changes nothing.
        fromText = static_cast<const void*>(fromText.MakePSID());
        EXPECT_EQ(fromText.ToString(), text);
    }
    EXPECT_EQ(wkAdministrators.ToString(), "S-1-5-32-544");
    EXPECT_EQ(wkNtAuthority.ToString(), "S-1-5");
    EXPECT_EQ(wkBuiltin501.ToString(), "S-1-5-32-501");
    // An empty sid gives "*invalid*" text instead of throwing, while StoreSid and MakePSID on it
    // throw, as the failure table below shows.
    EXPECT_EQ(emptySid.ToString(), "*invalid*");
    EXPECT_FALSE(emptySid.IsValid());
}

TEST(Sekra, AcesAreReadAndRebuiltByteForByte)
{
    // The flag tells whether the layout is an object ACE, whose body has object fields ahead of
    // its SID.
    const std::map<std::string, bool> objectAces = {
        {"ace-allowed", false},    {"ace-audit", false},           {"ace-object-type", true},
        {"ace-object-both", true}, {"ace-object-inherited", true},
    };
    for (const auto& [name, isObject] : objectAces) {
        SCOPED_TRACE(name);
        const std::string& bytes = Layout(name);
        // The constructor gets only a pointer, so the length checked below can only come from the
        // ACE's own header.
        ace entry(bytes.data());
        EXPECT_EQ(entry.IsObjectAce(), isObject);
        EXPECT_TRUE(entry.IsValid());
        EXPECT_EQ(entry.GetLength(), bytes.size());
        EXPECT_EQ(Hex(Stored(entry.GetLength(), [&](void* at, DWORD size) { entry.StoreAce(at, size); })), Hex(bytes));
        ace copy;
        // Copy-assigning into a default ace must reproduce the same bytes.
        copy = entry;
        EXPECT_EQ(Hex(Stored(copy.GetLength(), [&](void* at, DWORD size) { copy.StoreAce(at, size); })), Hex(bytes));
    }
    ace audit(Layout("ace-audit").data());
    // The accessors are checked against fields of the ace-audit layout, whose SID is Everyone.
    EXPECT_EQ(audit.GetInheritFlags(), 0x03);
    EXPECT_EQ(audit.GetAuditFlags(), 0xC0);
    EXPECT_EQ(audit.GetMask(), 0x00010000u);
    EXPECT_EQ(audit.GetSid().ToString(), "S-1-1-0");
}

TEST(Sekra, AclsKeepTheirFreeBytesAndTakeTheRevisionTheirAcesNeed)
{
    struct Case {
        const char* fixture;
        // Bytes the ACL size field covers beyond its ACEs; they must survive the rebuild.
        DWORD freeBytes;
        // The revision GetRevision must report after Assign.
        BYTE revision;
    };
    const Case cases[] = {
        {"acl-free-bytes", 8, ZorPlatform::ACL_REVISION},
        {"acl-object", 0, ZorPlatform::ACL_REVISION_DS},
        // Revision 4 without an object ACE comes back as revision 2.
        {"acl-revision-4-plain", 0, ZorPlatform::ACL_REVISION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string& bytes = Layout(c.fixture);
        acl list;
        list.Assign(bytes.data(), bytes.size());
        EXPECT_EQ(list.GetFreeBytes(), c.freeBytes);
        // GetLength counts the free bytes too, so the acl-free-bytes layout keeps its 8 spare
        // bytes.
        EXPECT_EQ(list.GetLength(), bytes.size());
        EXPECT_EQ(list.GetRevision(), c.revision);
        EXPECT_EQ(Hex(Stored(list.GetLength(), [&](void* at, DWORD size) { list.StoreAcl(at, size); })),
                  Hex(Patched(bytes, 0, {c.revision})));
    }
    // AddAce inserts before the index, or appends past the end.
    acl list;
    // After the two inserts below the list holds four ACEs, so the layout's own two end up at
    // positions 1 and 2.
    list.Assign(Layout("acl-free-bytes").data(), Layout("acl-free-bytes").size());
    list.AddAce(0, ace(Layout("ace-audit").data()));
    // Index 99 lies past the end and appends; adding an object ACE also raises the revision to
    // ACL_REVISION_DS.
    list.AddAce(99, ace(Layout("ace-object-type").data()));
    ASSERT_EQ(list.GetAces().size(), 4u);
    EXPECT_EQ(list.GetAces()[0].GetType(), ZorPlatform::SYSTEM_AUDIT_ACE_TYPE);
    EXPECT_EQ(list.GetAces()[3].GetType(), ZorPlatform::ACCESS_ALLOWED_OBJECT_ACE_TYPE);
    EXPECT_EQ(list.GetRevision(), ZorPlatform::ACL_REVISION_DS);
    std::string rebuilt = Stored(list.GetLength(), [&](void* at, DWORD size) { list.StoreAcl(at, size); });
    // No layout exists for this result, so the platform's ACL check judges the rebuild instead.
    EXPECT_TRUE(ZorPlatform::IsValidAclBuffer(rebuilt.data(), rebuilt.size()));
    list.clear();
    // After clear only the 8-byte ACL header is counted: no ACEs and no free bytes.
    EXPECT_EQ(list.GetLength(), 8u);
}

TEST(Sekra, DescriptorsAreReadAndRebuiltByteForByte)
{
    struct Case {
        const char* fixture;
        std::string rebuilt;  // empty: the fixture itself
        WORD control;         // GetControl
        const char* owner;
        const char* group;
    };
    const Case cases[] = {
        {"sd-full", "", 0x1514, "S-1-5-32-544", "S-1-5-18"},
        {"sd-no-owner", "", 0x0005, "*invalid*", "S-1-5-18"},
        {"sd-object-dacl", "", 0x0004, "S-1-5-32-544", "S-1-5-18"},
        // A present but null DACL reads as none.
        {"sd-null-dacl", Patched(Layout("sd-null-dacl"), 2, {0x00}), 0x0000, "S-1-5-32-544", "S-1-5-18"},
        // Without an owner the rebuilt descriptor says it is defaulted.
        {"sd-no-owner", "", 0x0005, "*invalid*", "S-1-5-18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string& bytes = Layout(c.fixture);
        sd descriptor;
        descriptor.Assign(bytes.data(), bytes.size());
        EXPECT_TRUE(descriptor.IsValid());
        EXPECT_EQ(descriptor.GetControl(), c.control);
        EXPECT_EQ(descriptor.GetOwnerSid().ToString(), c.owner);
        EXPECT_EQ(descriptor.GetGroupSid().ToString(), c.group);
        // The absolute form has a 40-byte header in place of the 20-byte self-relative one, so
        // sd-full's 128 bytes give 40 + 128 - 20 = 148.
        EXPECT_EQ(descriptor.GetLength(), 40 + bytes.size() - 20);
        // The rebuild must equal the layout, or the patched bytes where a case expects a change.
        EXPECT_EQ(Hex(SelfRelative(descriptor)), Hex(c.rebuilt.empty() ? bytes : c.rebuilt));
    }

    // A descriptor without owner that does not say so is rebuilt saying it.
    sd unmarked;
    // Byte 2, the low control byte, is set to 0x04 alone; GetControl still reports 0x0005 because
    // the defaulted mark is added back.
    std::string bytes = Patched(Layout("sd-no-owner"), 2, {0x04});
    unmarked.Assign(bytes.data(), bytes.size());
    EXPECT_EQ(unmarked.GetControl(), 0x0005);

    // The absolute form: a 40-byte header, then owner, group, DACL, SACL.
    sd full;
    full.Assign(Layout("sd-full").data(), Layout("sd-full").size());
    SECURITY_DESCRIPTOR* absolute = full;
    const BYTE* base = reinterpret_cast<const BYTE*>(absolute);
    EXPECT_EQ(absolute->Revision, 1);
    EXPECT_EQ(absolute->Control, 0x1514);
    // The parts follow the header in order: a 16-byte owner, a 12-byte group and a 0x34-byte DACL,
    // then the SACL.
    EXPECT_EQ(static_cast<const BYTE*>(absolute->Owner), base + 40);
    EXPECT_EQ(static_cast<const BYTE*>(absolute->Group), base + 56);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(absolute->Dacl), base + 68);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(absolute->Sacl), base + 68 + 0x34);
    // Converting again yields the same pointer, so the sd hands out one absolute buffer instead of
    // building one per conversion.
    EXPECT_EQ(static_cast<SECURITY_DESCRIPTOR*>(full), absolute);
    // Assigning its own descriptor changes nothing.
    full = static_cast<const void*>(absolute);
    EXPECT_EQ(Hex(SelfRelative(full)), Hex(Layout("sd-full")));
    sd copy;
    // Assigning another sd's absolute pointer copies it, and the copy rebuilds to the same layout.
    copy = static_cast<const void*>(absolute);
    EXPECT_EQ(Hex(SelfRelative(copy)), Hex(Layout("sd-full")));
}

TEST(Sekra, DamagedDescriptorsAreRefusedOrRebuiltValid)
{
    for (const char* fixture : {"sd-full", "sd-object-dacl"}) {
        const std::string& bytes = Layout(fixture);
        for (size_t at = 0; at < bytes.size(); ++at) {
            // XOR with 0x00 leaves the byte as it is, so every position also rechecks the
            // undamaged layout; the other masks flip the low bit, the high bit or all bits.
            for (BYTE change : {0x00, 0x01, 0x80, 0xFF}) {
                std::string damaged = bytes;
                damaged[at] = static_cast<char>(static_cast<BYTE>(damaged[at]) ^ change);
                SCOPED_TRACE(std::string(fixture) + " byte " + std::to_string(at));
                sd descriptor;
                CCaught caught = Catch([&] { descriptor.Assign(damaged.data(), damaged.size()); });
                // A refusal is an accepted outcome; only a descriptor that was taken in must
                // rebuild without throwing.
                if (caught.thrown)
                    continue;
                std::string rebuilt;
                caught = Catch([&] { rebuilt = SelfRelative(descriptor); });
                EXPECT_FALSE(caught.thrown);
                EXPECT_TRUE(ZorPlatform::IsValidRelativeSecurityDescriptor(rebuilt.data(), rebuilt.size(), 0));
            }
        }
    }
}

TEST(Sekra, FailuresCarryTheirCodeErrorDataAndFrames)
{
    HvaTest::CTempPlatformRoot root;
    ZorPlatform::CRegistryKey key;
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"Software\\Damaged", ZorPlatform::KEY_ALL_ACCESS),
              ZorPlatform::ERROR_SUCCESS);
    // Only the first 60 bytes of sd-full become the key's security, so reading the key's
    // descriptor later fails.
    ASSERT_EQ(key.SetSecurity(Layout("sd-full").substr(0, 60)), ZorPlatform::ERROR_SUCCESS);
    // An alarm object ACE, which the classes read as a plain one: its object
    // flags stand where they look for the SID.
    const std::string& alarmAcl = Layout("acl-alarm-object");

    struct Case {
        const char* what;
        std::function<void()> action;
        // The sekra error code the caught ex must carry.
        errCode code;
        // The platform error recorded with it, 0 where the failure comes from the classes' own
        // checks.
        DWORD win32;
        // Data, used on buffer errors for the required size.
        DWORD data;
        // The frame messages, thrower first and each outer caller after it.
        std::vector<std::string> frames;
    };
    const std::string fifteen = Layout("sid-fifteen");
    // Appends a zero sub-authority and sets byte 1, the sub-authority count, to 16, one past the
    // fifteen a SID may hold.
    const std::string sixteen = Patched(fifteen + std::string(4, '\0'), 1, {16});
    const Case cases[] = {
        {"a SID of 16 sub-authorities", [&] { sid s(sixteen.data()); }, errInvalidSid, 0, 0,
         {"sid: sid::operator=( PSID ): invalid SID passed in"}},
        {"a SID beyond its bytes", [&] { sid().Assign(fifteen.data(), fifteen.size() - 1); }, errInvalidSid, 0, 0,
         {"sid: sid::operator=( PSID ): invalid SID passed in"}},
        {"a SID text", [] { sid().FromString(wxS("S-1-bogus")); }, errInvalidSid, 1337, 0,
         {"sid: ConvertStringSidToSid() failed, see GetErrWin32()"}},
        {"storing an empty SID", [] { BYTE b[8]; emptySid.StoreSid(b, sizeof b); }, errInvalidSid, 0, 0,
         {"sid: sid::StoreSid(): invalid SID"}},
        {"storing a SID one byte short", [] { BYTE b[16]; wkAdministrators.StoreSid(b, 15); }, errBufferTooSmall, 0,
         16, {"sid: sid::StoreSid(): provided buffer is too small, ex::GetData() gives required size"}},
        {"building an empty SID", [] { emptySid.MakePSID(); }, errInvalidSid, 0, 0,
         {"sid: sid::MakePSID(): invalid SID"}},
        {"looking up an empty SID",
         [] {
             wxString name, domain;
             ZorPlatform::SID_NAME_USE use;
             // The empty SID fails while building its PSID before any lookup, giving MakePSID's
             // frame and then lookupSid's.
             emptySid.LookupSid(wxString(), name, domain, use);
         },
         errInvalidSid, 0, 0,
         {"sid: sid::MakePSID(): invalid SID", "sid: sid::lookupSid(): cannot generate NT-formatted SID"}},
        {"looking up an unmapped SID",
         [] {
             sid s;
             s.FromString(wxS("S-1-22-1-4000000000"));
             wxString name, domain;
             ZorPlatform::SID_NAME_USE use;
             s.LookupSid(wxString(), name, domain, use);
         },
         errInvalidSid, 1332, 0, {"sid: sid::LookupSid(): LookupAccountSid() failed, see GetErrWin32()"}},
        {"looking up an unknown name", [] { sid().LookupName(wxString(), wxS("no-such-account-here")); },
         errInvalidSid, 1332, 0, {"sid: sid::LookupName(): failed, see GetErrWin32()"}},
        {"an ACE with an invalid SID", [&] { ace a(Patched(Layout("ace-allowed"), 8, {2}).data()); }, errInvalidSid,
         0, 0, {"sid: sid::operator=( PSID ): invalid SID passed in", "ace: ace::StoreAce(): invalid SID"}},
        {"storing an empty ACE", [] { BYTE b[64]; ace().StoreAce(b, sizeof b); }, errInvalidAce, 0, 0,
         {"ace: ace::StoreAce(): invalid ACE"}},
        {"storing an ACE one byte short",
         [&] {
             BYTE b[64];
             // ace-object-both needs 72 bytes, so a 71-byte buffer fails with 72 as data.
             ace(Layout("ace-object-both").data()).StoreAce(b, 71);
         },
         errBufferTooSmall, 0, 72, {"ace: ace::StoreAce(): insufficient buffer, see ex::GetData() for required size"}},
        {"an ACL of revision 1", [&] { acl().Assign(Patched(Layout("acl-free-bytes"), 0, {1}).data(), 60); },
         errInvalidAcl, 0, 0, {"acl: acl::operator=(ACL *): invalid ACL"}},
        {"an ACL with an alarm object ACE", [&] { acl() = static_cast<const void*>(alarmAcl.data()); },
         errInvalidSid, 0, 0,
         {"sid: sid::operator=( PSID ): invalid SID passed in", "ace: ace::StoreAce(): invalid SID",
          "acl: acl::operator=(ACL *): failed to add an ACE"}},
        {"storing an ACL one byte short",
         [&] {
             acl list;
             list.Assign(Layout("acl-free-bytes").data(), 60);
             BYTE b[64];
             // One byte short of the 60 the ACL needs; data reports 60.
             list.StoreAcl(b, 59);
         },
         errBufferTooSmall, 0, 60, {"acl: acl::StoreAcl(): insufficient buffer, see ex::GetData() for required size"}},
        {"storing an ACL with an empty ACE",
         [] {
             acl list;
             // AddAce takes an empty ace without complaint; the refusal comes only when StoreAcl
             // builds the list.
             list.AddAce(0, ace());
             BYTE b[64];
             list.StoreAcl(b, sizeof b);
         },
         errInvalidAcl, 0, 0, {"acl: acl::StoreAcl(): invalid ACL"}},
        {"descriptor bytes cut short", [&] { sd().Assign(Layout("sd-full").data(), 127); }, errUnreadableSD, 1338, 0,
         {"sd: sd::operator=(SECURITY_DESCRIPTOR *): cannot read control word, see ex::GetErrWin32()"}},
        {"a descriptor of revision 2",
         [] {
             // A 40-byte absolute header whose first byte, the revision, is 2, and whose other
             // bytes are zero.
             BYTE absolute[40] = {2};
             sd() = static_cast<const void*>(absolute);
         },
         errUnreadableSD, 1305, 0,
         {"sd: sd::operator=(SECURITY_DESCRIPTOR *): cannot read control word, see ex::GetErrWin32()"}},
        {"a descriptor whose DACL holds an alarm object ACE",
         [&] {
             std::string bytes = Layout("sd-null-dacl") + alarmAcl;
             // Sets the header's DACL offset, from byte 16 on, to 0x30 so the DACL is the appended
             // list; the sd frame comes last, naming the DACL.
             bytes = Patched(bytes, 16, {0x30});
             sd().Assign(bytes.data(), bytes.size());
         },
         errInvalidSid, 0, 0,
         {"sid: sid::operator=( PSID ): invalid SID passed in", "ace: ace::StoreAce(): invalid SID",
          "acl: acl::operator=(ACL *): failed to add an ACE",
          "sd: sd::operator=(SECURITY_DESCRIPTOR *): cannot copy DACL"}},
        {"a descriptor whose SACL holds an alarm object ACE",
         [&] {
             std::string bytes = Layout("sd-null-dacl") + alarmAcl;
             bytes = Patched(bytes, 2, {0x10});
             // Byte 2 gets the SACL-present bit 0x10 and the SACL offset, from byte 12 on, gets
             // 0x30, so the same list is now read as the SACL.
             bytes = Patched(bytes, 12, {0x30});
             sd().Assign(bytes.data(), bytes.size());
         },
         errInvalidSid, 0, 0,
         {"sid: sid::operator=( PSID ): invalid SID passed in", "ace: ace::StoreAce(): invalid SID",
          "acl: acl::operator=(ACL *): failed to add an ACE",
          "sd: sd::operator=(SECURITY_DESCRIPTOR *): cannot copy SACL"}},
        {"storing a descriptor one byte short",
         [&] {
             sd descriptor;
             descriptor.Assign(Layout("sd-full").data(), 128);
             std::string b(148, '\0');
             // The absolute form needs 148 bytes, so 147 fails with 148 as data.
             descriptor.StoreSd(&b[0], 147);
         },
         errBufferTooSmall, 0, 148,
         {"sd: sd::StoreSd(): insufficient buffer, see ex::GetData() for required size"}},
        {"a token of no handle", [] { token t(nullptr); }, errInvalidHandle, 0, 0,
         {"token: token::token(): Invalid Handle Value"}},
        {"a token of no process", [] { token t(0, ZorPlatform::TOKEN_QUERY); }, errOpenToken, 87, 0,
         {"token: token::OpenProcessToken(): cannot open process token"}},
        {"a token without the query right",
         [] {
             // The process's own token, opened only for duplication, so querying its owner fails,
             // and GetOwner adds its frame to GetTokenInfo's.
             token t(getpid(), ZorPlatform::TOKEN_DUPLICATE);
             t.GetOwner();
         },
         errQueryToken, 5, 0,
         {"token: token::GetTokenInfo() 1: GetTokenInformation() failed",
          "token: token::GetOwner(): GetTokenInfo() failed"}},
        {"an unknown privilege", [] { priv p; p = L"SeNoSuchPrivilege"; }, errInvalidPriv, 1313, 0,
         {"priv: priv::LookupValue(): privilege not found",
          "priv: priv::operator=(const TCHAR *): LookupValue() failed; invalid privilege name?"}},
        {"a privilege given a stale token handle",
         [] {
             priv p;
             // An invalid handle cannot be duplicated, so SetHandle fails.
             p.SetHandle(ZorPlatform::INVALID_HANDLE_VALUE);
         },
         errDupTokenHandle, 6, 0, {"priv: priv::SetHandle(): DuplicateHandle() failed, see ex::GetErrWin32()"}},
        {"a file that is not there",
         [] {
             sd descriptor;
             GetFileSecurity(wxS("/nonexistent/file"), ZorPlatform::OWNER_SECURITY_INFORMATION, descriptor);
         },
         errUnreadableSD, 3, 0, {"apis: sekra::GetFileSecurity(): cannot read SD, see ex::GetErrWin32()"}},
        {"a unit file that is not there",
         [] {
             sd descriptor;
             QueryServiceObjectSecurity(wxS("/nonexistent/unit.service"), ZorPlatform::OWNER_SECURITY_INFORMATION,
                                        descriptor);
         },
         errUnreadableSD, 3, 0, {"apis: sekra::QueryServiceObjectSecurity(): cannot read SD, see ex::GetErrWin32()"}},
        {"a key whose descriptor is damaged",
         [&] {
             sd descriptor;
             // The key whose stored security was cut to 60 bytes above.
             RegGetKeySecurity(key, ZorPlatform::OWNER_SECURITY_INFORMATION, descriptor);
         },
         errUnreadableSD, 1338, 0, {"apis: sekra::RegGetKeySecurity(): cannot read SD, see ex::GetErrWin32()"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCaught caught = Catch(c.action);
        ASSERT_TRUE(caught.thrown);
        EXPECT_EQ(caught.code, c.code);
        EXPECT_EQ(caught.win32, c.win32);
        EXPECT_EQ(caught.data, c.data);
        EXPECT_EQ(caught.frames, c.frames);
        // Catch clears linesSet when any frame has no line above zero.
        EXPECT_TRUE(caught.linesSet);
    }

    // Codes past the last are stored as errNone.
    ex* beyond = new ex(modSd, __LINE__, static_cast<errCode>(errMaxError), "beyond");
    EXPECT_EQ(beyond->GetErrCode(), errNone);
    beyond->Delete();
}
