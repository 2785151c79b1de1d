/*
 * Checks the agent's security summaries of files, registry keys and services: owner and group
 * SIDs, account names, and the SDDL text. Real files are set up with chown, chmod and setfacl,
 * then checked against stat, getent and getfacl. getfacl's output is turned into the same SID,
 * mask and inherit-flag triples that DaclAces reads from the descriptor. A registry key takes a
 * descriptor from a hex fixture, and a service takes its unit file's security. A descriptor that
 * SDDL cannot express must fail and log, and SidToAccountName is tried on local, well-known,
 * unmapped and malformed SIDs.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "host/SecuritySummaries.h"
#include "host/sekra/Readers.h"
#include "platform/ComputerName.h"
#include "support/ChildProcess.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/PlatformRoot.h"

using namespace ZorAgent;

namespace {

using SecuritySummaries = HvaTest::CAgentAppFixture;

// Requests owner, group, DACL and SACL, so the key and service descriptors carry every part.
constexpr ZorPlatform::SECURITY_INFORMATION EVERY_PART =
    ZorPlatform::OWNER_SECURITY_INFORMATION | ZorPlatform::GROUP_SECURITY_INFORMATION |
    ZorPlatform::DACL_SECURITY_INFORMATION | ZorPlatform::SACL_SECURITY_INFORMATION;

// Expects exit status 0 and prints the output when that fails, but still returns the output so the
// test can go on.
std::string Output(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(HvaTest::RunProgram(arguments, output), 0) << output;
    return output;
}

wxString Wide(const std::string& text)
{
    return wxString::FromUTF8(text.c_str());
}

// "domain\name" of the account getent finds for the id, or nothing.
wxString AccountName(const char* database, const std::string& id)
{
    // getent prints "name:..."; the text before the first colon is the account name, prefixed with
    // the computer name. For example, uid 0 gives "<computer>\root". A non-zero exit, meaning no
    // such id, gives an empty name.
    std::string entry;
    if (HvaTest::RunProgram({"/usr/bin/getent", database, id}, entry) != 0)
        return wxString();
    return Wide(ZorPlatform::GetComputerName() + "\\" + entry.substr(0, entry.find(':')));
}

// An ACE reduced to the parts both sources can give. operator<< lets gtest print a mismatch, with
// the mask in hex.
struct CAceText {
    std::string sid;
    ZorPlatform::ACCESS_MASK mask;
    ZorPlatform::BYTE flags;
    bool operator==(const CAceText& other) const
    {
        return sid == other.sid && mask == other.mask && flags == other.flags;
    }
};

std::ostream& operator<<(std::ostream& out, const CAceText& ace)
{
    return out << ace.sid << " " << std::hex << ace.mask << " " << int(ace.flags);
}

// Expects at least three characters in rwx order, as getfacl prints them. For example, "r-x" gives
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE.
ZorPlatform::ACCESS_MASK MaskOf(const std::string& permissions)
{
    ZorPlatform::ACCESS_MASK mask = 0;
    if (permissions[0] == 'r')
        mask |= ZorPlatform::FILE_GENERIC_READ;
    if (permissions[1] == 'w')
        mask |= ZorPlatform::FILE_GENERIC_WRITE;
    if (permissions[2] == 'x')
        mask |= ZorPlatform::FILE_GENERIC_EXECUTE;
    return mask;
}

// The entries getfacl lists, as the ACEs they stand for: the mask entry
// only limits the others ("#effective").
std::vector<CAceText> GetfaclAces(const std::string& path, const std::string& uid, const std::string& gid)
{
    std::vector<CAceText> aces;
    std::istringstream lines(Output({"/usr/bin/getfacl", "-n", "-p", path}));
    for (std::string line; std::getline(lines, line);) {
        std::string effective;
        // A "#effective:" comment means the mask limits this entry, so its three characters
        // replace the listed permissions. 10 is the length of "effective:".
        size_t comment = line.find('#');
        if (comment != std::string::npos) {
            size_t mark = line.find("effective:", comment);
            if (mark != std::string::npos)
                effective = line.substr(mark + 10, 3);
            line = line.substr(0, comment);
        }
        while (!line.empty() && (line.back() == '\t' || line.back() == ' '))
            line.pop_back();
        if (line.empty())
            continue;
        // A "default:" entry becomes an inheritable ACE with flags 0x0B, which the SDDL shows as
        // OICIIO.
        bool isDefault = line.compare(0, 8, "default:") == 0;
        std::istringstream fields(isDefault ? line.substr(8) : line);
        std::string tag, qualifier, permissions;
        std::getline(fields, tag, ':');
        std::getline(fields, qualifier, ':');
        std::getline(fields, permissions, ':');
        std::string sid;
        // A user or group entry without a qualifier stands for the file's owner or group. In a
        // default entry it stands for CREATOR OWNER (S-1-3-0) or CREATOR GROUP (S-1-3-1) instead.
        // "other" maps to Everyone, and mask entries are skipped.
        if (tag == "user")
            sid = qualifier.empty() ? (isDefault ? "S-1-3-0" : "S-1-22-1-" + uid) : "S-1-22-1-" + qualifier;
        else if (tag == "group")
            sid = qualifier.empty() ? (isDefault ? "S-1-3-1" : "S-1-22-2-" + gid) : "S-1-22-2-" + qualifier;
        else if (tag == "other")
            sid = "S-1-1-0";
        else
            continue;
        aces.push_back(CAceText{sid, MaskOf(effective.empty() ? permissions : effective),
                                static_cast<ZorPlatform::BYTE>(isDefault ? 0x0B : 0)});
    }
    return aces;
}

// Reads only the DACL. Every ACE must be access-allowed, and a descriptor with no DACL gives an
// empty list.
std::vector<CAceText> DaclAces(const std::string& path)
{
    sekra::sd descriptor;
    sekra::GetFileSecurity(Wide(path), ZorPlatform::DACL_SECURITY_INFORMATION, descriptor);
    std::vector<CAceText> aces;
    if (const sekra::acl* dacl = descriptor.GetDacl()) {
        for (const sekra::ace& entry : dacl->GetAces()) {
            EXPECT_EQ(entry.GetType(), ZorPlatform::ACCESS_ALLOWED_ACE_TYPE);
            aces.push_back(CAceText{std::string(entry.GetSid().ToString().utf8_str()), entry.GetMask(),
                                    entry.GetInheritFlags()});
        }
    }
    return aces;
}

} // namespace

TEST_F(SecuritySummaries, RealFilesAgreeWithStatGetfaclAndGetent)
{
    HvaTest::CTempDir folder;
    struct Case {
        const char* name;
        bool directory;
        const char* owner;
        const char* mode;
        std::vector<std::string> setfacl;
        const char* sddl;
    };
    // Masks: read is FR (0x120089), read plus write is 0x12019f, read plus execute is 0x1200a9,
    // and all three are 0x1201bf. In acl.txt the r-x mask cuts user 4321's rwx down to 0x1200a9,
    // while the owner keeps 0x1201bf. The folder's default entries become OICIIO ACEs.
    const Case cases[] = {
        {"plain.txt", false, "65534:65534", "0640", {},
         "D:(A;;0x12019f;;;S-1-22-1-65534)(A;;FR;;;S-1-22-2-65534)(A;;0x0;;;WD)"},
        {"acl.txt", false, "1234:5678", "0750", {"-m", "u:4321:rwx,g:8765:r-x,m::r-x"},
         "D:(A;;0x1201bf;;;S-1-22-1-1234)(A;;0x1200a9;;;S-1-22-1-4321)(A;;0x1200a9;;;S-1-22-2-5678)"
         "(A;;0x1200a9;;;S-1-22-2-8765)(A;;0x0;;;WD)"},
        {"folder", true, "0:0", "0755", {"-d", "-m", "u:4321:rwx"},
         "D:(A;;0x1201bf;;;S-1-22-1-0)(A;;0x1200a9;;;S-1-22-2-0)(A;;0x1200a9;;;WD)(A;OICIIO;0x1201bf;;;CO)"
         "(A;OICIIO;0x1201bf;;;S-1-22-1-4321)(A;OICIIO;0x1200a9;;;CG)(A;OICIIO;0x1200a9;;;WD)"},
        {"write-only", false, "0:0", "0421", {}, "D:(A;;FR;;;S-1-22-1-0)(A;;FW;;;S-1-22-2-0)(A;;FX;;;WD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(c.name);
        if (c.directory)
            Output({"/bin/mkdir", path});
        else
            HvaTest::WriteFileBytes(path, "content");
        Output({"/bin/chown", c.owner, path});
        Output({"/bin/chmod", c.mode, path});
        if (!c.setfacl.empty()) {
            std::vector<std::string> command = {"/usr/bin/setfacl"};
            command.insert(command.end(), c.setfacl.begin(), c.setfacl.end());
            command.push_back(path);
            Output(command);
        }
        // The ids actually on the file, used to build the expected SIDs.
        std::istringstream ids(Output({"/usr/bin/stat", "-c", "%u %g", path}));
        std::string uid, gid;
        ids >> uid >> gid;

        wxString ownerSid, ownerName, groupSid, groupName, sddl;
        HvaTest::CLogCapture log;
        ASSERT_TRUE(GetFileSecurityInfo(Wide(path), ownerSid, ownerName, groupSid, groupName, sddl));
        EXPECT_EQ(ownerSid, Wide("S-1-22-1-" + uid));
        EXPECT_EQ(groupSid, Wide("S-1-22-2-" + gid));
        EXPECT_EQ(ownerName, AccountName("passwd", uid));
        EXPECT_EQ(groupName, AccountName("group", gid));
        EXPECT_EQ(sddl, c.sddl);
        // The descriptor's ACEs must equal getfacl's entries, in the same order.
        EXPECT_EQ(DaclAces(path), GetfaclAces(path, uid, gid));
        // An owner or group without an account is logged, once per cache entry.
        size_t unresolved = (ownerName.empty() ? 1 : 0) + (groupName.empty() ? 1 : 0);
        // Each empty owner or group name adds one expected message.
        EXPECT_EQ(log.Count(wxS("Couldn't resolve SID of ") + Wide(path)), unresolved);
    }

    HvaTest::CLogCapture log;
    wxString ownerSid, ownerName, groupSid, groupName, sddl;
    // A path that does not exist fails and logs once.
    EXPECT_FALSE(GetFileSecurityInfo(Wide(folder.File("missing")), ownerSid, ownerName, groupSid, groupName, sddl));
    EXPECT_EQ(log.Count(wxS("Error accessing security information for ") + Wide(folder.File("missing"))), 1u);
}

TEST_F(SecuritySummaries, DescriptorsOfRegistryKeysAndServices)
{
    HvaTest::CTempPlatformRoot root;
    ZorPlatform::CRegistryKey key;
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"Software\\Summarised", ZorPlatform::KEY_ALL_ACCESS),
              ZorPlatform::ERROR_SUCCESS);
    wxString ownerSid, ownerName, groupSid, groupName, sddl;
    auto summarise = [&](const wxString& objectName, sekra::sd& descriptor) {
        return GetSecurityDescriptorInfo(objectName, descriptor, ownerSid, ownerName, groupSid, groupName, sddl);
    };
    const wxString keyName = wxS("HKLM\\Software\\Summarised");
    // A key that keeps no descriptor has no parts.
    sekra::sd empty;
    // Reads the key before any descriptor has been set on it.
    sekra::RegGetKeySecurity(key, EVERY_PART, empty);
    EXPECT_TRUE(summarise(keyName, empty));
    // An absent owner is shown as "*invalid*", with an empty name and empty SDDL.
    EXPECT_EQ(ownerSid, "*invalid*");
    EXPECT_EQ(ownerName, "");
    EXPECT_EQ(sddl, "");

    ASSERT_EQ(key.SetSecurity(HvaTest::HexFixture("security/layouts.hex", "sd-full")), ZorPlatform::ERROR_SUCCESS);
    sekra::sd descriptor;
    sekra::RegGetKeySecurity(key, EVERY_PART, descriptor);
    EXPECT_TRUE(summarise(keyName, descriptor));
    EXPECT_EQ(ownerSid, "S-1-5-32-544");
    EXPECT_EQ(ownerName, "BUILTIN\\Administrators");
    EXPECT_EQ(groupSid, "S-1-5-18");
    EXPECT_EQ(groupName, "NT AUTHORITY\\Local System");
    // The summary's SDDL holds only the DACL and SACL; owner and group are reported separately.
    EXPECT_EQ(sddl, "D:PARAI(A;OICIID;FA;;;BA)(A;;FR;;;WD)S:(AU;OICISAFA;SD;;;WD)");
    wxString withOwner;
    const ZorPlatform::SECURITY_INFORMATION ownerAndGroup =
        ZorPlatform::OWNER_SECURITY_INFORMATION | ZorPlatform::GROUP_SECURITY_INFORMATION;
    // Asking for owner and group alone gives just those parts.
    EXPECT_TRUE(SecurityDescriptorToSddl(wxS("key"), descriptor, ownerAndGroup, withOwner));
    EXPECT_EQ(withOwner, "O:BAG:SY");

    // A service's security is its unit file's.
    HvaTest::CTempDir folder;
    const std::string unit = folder.File("halvane.service");
    HvaTest::WriteFileBytes(unit, "[Service]\nExecStart=/bin/true\n");
    Output({"/bin/chmod", "0644", unit});
    sekra::sd service;
    // The descriptor comes from the unit file's path. "halvane" is only the object name passed to
    // the summary.
    sekra::QueryServiceObjectSecurity(Wide(unit), EVERY_PART, service);
    EXPECT_TRUE(summarise(wxS("halvane"), service));
    EXPECT_EQ(ownerSid, "S-1-22-1-0");
    EXPECT_EQ(sddl, "D:(A;;0x12019f;;;S-1-22-1-0)(A;;FR;;;S-1-22-2-0)(A;;FR;;;WD)");

    // What SDDL cannot say is logged and answered false.
    std::string callback = HvaTest::FromHex("01 00 04 80 00 00 00 00 00 00 00 00 00 00 00 00 14 00 00 00"
                                            "02 00 1c 00 01 00 00 00 09 00 14 00 01 00 00 00"
                                            "01 01 00 00 00 00 00 01 00 00 00 00");
    sekra::sd unsayable;
    // Built directly from raw bytes; converting it to SDDL fails, and the message names the object
    // "odd".
    unsayable.Assign(callback.data(), callback.size());
    HvaTest::CLogCapture log;
    EXPECT_FALSE(summarise(wxS("odd"), unsayable));
    EXPECT_EQ(log.Count(wxS("ConvertSecurityDescriptorToStringSecurityDescriptor() for odd")), 1u);
}

TEST(SidToAccountName, LocalWellKnownUnmappedAndUnreadableSids)
{
    const wxString computer = Wide(ZorPlatform::GetComputerName());
    struct Case {
        const char* objectName;
        const char* sid;
        bool resolved;
        wxString name;
    };
    // uid 0 and gid 0 both give the computer name plus root. Everyone has an empty domain, hence
    // the leading backslash.
    const Case cases[] = {
        {"/etc/passwd", "S-1-22-1-0", true, computer + wxS("\\root")},
        {"/etc/passwd", "S-1-22-2-0", true, computer + wxS("\\root")},
        {"/etc/passwd", "S-1-1-0", true, wxS("\\Everyone")},
        {"/etc/passwd", "S-1-5-32-545", true, wxS("BUILTIN\\Users")},
        // Linux looks nothing up on other machines: the retry on the
        // network path's server finds nothing either.
        {"\\\\server\\share\\file", "S-1-22-1-4000000000", false, wxString()},
        {"\\\\server", "S-1-22-1-4000000000", false, wxString()},
        {"/etc/passwd", "not a SID", false, wxString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        HvaTest::CLogCapture log;
        // Preset to "stale"; the name is checked only when the lookup succeeds.
        wxString name = wxS("stale");
        EXPECT_EQ(SidToAccountName(Wide(c.objectName), Wide(c.sid), name), c.resolved);
        if (c.resolved) {
            EXPECT_EQ(name, c.name);
        }
        // Each failed lookup logs exactly once, naming the object; a success logs nothing.
        EXPECT_EQ(log.Count(wxS("Couldn't resolve SID of ") + Wide(c.objectName)), c.resolved ? 0u : 1u);
    }
    wxString text;
    // Well-known SIDs convert to their string form.
    EXPECT_TRUE(SidToString(sekra::wkAdministrators, text));
    EXPECT_EQ(text, "S-1-5-32-544");
}
