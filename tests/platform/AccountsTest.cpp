/*
 * Checks how account look-ups turn Linux users and groups into SIDs and back. A uid becomes
 * "S-1-22-1-uid" and a gid becomes "S-1-22-2-gid". A fixed set of well-known SIDs and names
 * resolves to set domains and names, and the look-ups report the buffer sizes they need. BySid and
 * SidOfName wrap the two look-up calls with fixed local buffers and hand back the error code with
 * any result. Getent runs /usr/bin/getent and keeps the name and numeric id of each line, so the
 * look-ups can be checked against the machine's real account databases.
 */
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Accounts.h"
#include "platform/ComputerName.h"
#include "platform/Sddl.h"
#include "support/ChildProcess.h"

using namespace ZorPlatform;

namespace {

// Result of one SID look-up: domain and name are filled only when error is ERROR_SUCCESS, and use
// is left as the call wrote it.
struct CFound {
    DWORD error = ERROR_SUCCESS;
    std::string domain;
    std::string name;
    SID_NAME_USE use = SidTypeUnknown;
};

// Parses the SID text first; a parse error is returned as it is, with no look-up. A null system
// means the local machine.
CFound BySid(const std::string& sidText, const char* system = nullptr)
{
    CFound found;
    std::vector<BYTE> sid;
    if ((found.error = ConvertStringSidToSid(sidText, sid)) != ERROR_SUCCESS)
        return found;
    char name[256];
    char domain[256];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    // The size arguments are passed by reference and start at 256 bytes each; the call may rewrite
    // them.
    found.error = LookupAccountSid(system, sid.data(), name, nameSize, domain, domainSize, found.use);
    if (found.error == ERROR_SUCCESS) {
        found.name = name;
        found.domain = domain;
    }
    return found;
}

std::string SidOfName(const std::string& name, DWORD* error = nullptr)
{
    // The SID is looked up into a fixed 68-byte buffer, and its text is produced only on success,
    // so any failure yields an empty string.
    BYTE sid[68];
    char domain[256];
    DWORD sidSize = sizeof sid;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use = SidTypeUnknown;
    DWORD result = LookupAccountName(nullptr, name.c_str(), sid, sidSize, domain, domainSize, use);
    // The error out-parameter is optional; callers that only compare text pass nothing.
    if (error)
        *error = result;
    std::string text;
    if (result == ERROR_SUCCESS)
        ConvertSidToStringSid(sid, text);
    return text;
}

// "name:id" of each entry of an account database, as getent lists it.
std::vector<std::pair<std::string, std::string>> Getent(const char* database)
{
    std::string output;
    // A non-zero exit of getent fails the test, but parsing still runs on whatever output came
    // back.
    EXPECT_EQ(HvaTest::RunProgram({"/usr/bin/getent", database}, output), 0);
    std::vector<std::pair<std::string, std::string>> entries;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string password;
        std::string id;
        // Fields are colon-separated: the name first, a second field read and dropped, then the
        // numeric id third. A line with fewer fields leaves the id empty.
        std::getline(fields, name, ':');
        std::getline(fields, password, ':');
        std::getline(fields, id, ':');
        entries.emplace_back(name, id);
    }
    return entries;
}

} // namespace

TEST(Accounts, SidsOfLinuxAndWellKnownAccounts)
{
    // Users and groups differ only in the sub-authority after S-1-22: 1 for a uid, 2 for a gid.
    EXPECT_EQ(UserSidText(getuid()), "S-1-22-1-" + std::to_string(getuid()));
    EXPECT_EQ(GroupSidText(42), "S-1-22-2-42");
    const std::string computer = GetComputerName();
    struct Case {
        const char* sid;
        DWORD error;
        std::string domain;
        const char* name;
        SID_NAME_USE use;
    };
    // uid and gid 0 both resolve to root under the computer's name, one as a user and one as an
    // alias. The last five SIDs are expected to map to no account at all.
    const Case cases[] = {
        {"S-1-22-1-0", ERROR_SUCCESS, computer, "root", SidTypeUser},
        {"S-1-22-2-0", ERROR_SUCCESS, computer, "root", SidTypeAlias},
        {"S-1-1-0", ERROR_SUCCESS, "", "Everyone", SidTypeWellKnownGroup},
        {"S-1-3-0", ERROR_SUCCESS, "", "Creator Owner", SidTypeWellKnownGroup},
        {"S-1-5-18", ERROR_SUCCESS, "NT AUTHORITY", "Local System", SidTypeWellKnownGroup},
        {"S-1-5-32-544", ERROR_SUCCESS, "BUILTIN", "Administrators", SidTypeAlias},
        {"S-1-5-32-554", ERROR_SUCCESS, "BUILTIN", "Pre-Windows 2000 Compatible Access", SidTypeAlias},
        {"S-1-22-1-4000000000", ERROR_NONE_MAPPED, "", "", SidTypeUnknown},
        {"S-1-22-3-0", ERROR_NONE_MAPPED, "", "", SidTypeUnknown},
        {"S-1-5-5", ERROR_NONE_MAPPED, "", "", SidTypeUnknown},
        {"S-1-5-32-500", ERROR_NONE_MAPPED, "", "", SidTypeUnknown},
        {"S-1-16-4096", ERROR_NONE_MAPPED, "", "", SidTypeUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        CFound found = BySid(c.sid);
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.domain, c.domain);
        EXPECT_EQ(found.name, c.name);
        // The account type is compared only on success, because a failed look-up promises nothing
        // about it.
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(found.use, c.use);
        }
    }
    // Linux has no remote look-up; the machine's own name is local.
    EXPECT_EQ(BySid("S-1-22-1-0", "\\\\otherhost").error, ERROR_NONE_MAPPED);
    EXPECT_EQ(BySid("S-1-22-1-0", ("\\\\" + computer).c_str()).error, ERROR_SUCCESS);
    // An empty system name counts as the local machine, just as null does.
    EXPECT_EQ(BySid("S-1-22-1-0", "").error, ERROR_SUCCESS);
}

TEST(Accounts, NamesAndBufferSizes)
{
    const std::string computer = GetComputerName();
    DWORD error = 0;
    EXPECT_EQ(SidOfName("root"), "S-1-22-1-0");
    // A bare name and one qualified with the computer's own name give the same SID. "everyone" in
    // lower case still matches, so names compare without regard to letter case.
    EXPECT_EQ(SidOfName(computer + "\\root"), "S-1-22-1-0");
    EXPECT_EQ(SidOfName("everyone"), "S-1-1-0");
    EXPECT_EQ(SidOfName("NT AUTHORITY\\Local System"), "S-1-5-18");
    EXPECT_EQ(SidOfName("BUILTIN\\Users"), "S-1-5-32-545");
    EXPECT_EQ(SidOfName("OTHERDOMAIN\\root", &error), "");
    EXPECT_EQ(error, ERROR_NONE_MAPPED);
    EXPECT_EQ(SidOfName("no-such-account-here", &error), "");
    EXPECT_EQ(error, ERROR_NONE_MAPPED);

    std::vector<BYTE> sid;
    ASSERT_EQ(ConvertStringSidToSid("S-1-5-18", sid), ERROR_SUCCESS);
    // Four-byte buffers are too small on purpose. The call must fail and write back the size it
    // needs, with the terminating NUL counted: sizeof("Local System") is 13.
    char name[4];
    char domain[4];
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use = SidTypeUnknown;
    EXPECT_EQ(LookupAccountSid(nullptr, sid.data(), name, nameSize, domain, domainSize, use),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(nameSize, sizeof("Local System"));
    EXPECT_EQ(domainSize, sizeof("NT AUTHORITY"));
    BYTE small[8];
    DWORD sidSize = sizeof small;
    domainSize = 64;
    char wide[64];
    // The SID buffer is too small here, while the domain buffer has 64 bytes. The required SID
    // size comes back through sidSize.
    EXPECT_EQ(LookupAccountName(nullptr, "Everyone", small, sidSize, wide, domainSize, use), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(sidSize, 12u);
    // Changing the first byte, which holds the SID revision, makes the same SID invalid, so the
    // look-up is refused before any name is sought.
    sid[0] = 2;
    EXPECT_EQ(LookupAccountSid(nullptr, sid.data(), name, nameSize, domain, domainSize, use), ERROR_INVALID_SID);
}

TEST(Accounts, AgreeWithGetentOnThisMachine)
{
    // An id names the first account that getent lists with it.
    auto firstOf = [](const std::vector<std::pair<std::string, std::string>>& entries, const std::string& id) {
        for (const auto& [name, entryId] : entries) {
            if (entryId == id)
                return name;
        }
        return std::string();
    };
    std::vector<std::pair<std::string, std::string>> users = Getent("passwd");
    ASSERT_FALSE(users.empty());
    std::set<std::string> userNames;
    // Each user must map by name to its uid's SID, and that SID must map back to the first user
    // with the same uid.
    for (const auto& [name, uid] : users) {
        SCOPED_TRACE(name);
        userNames.insert(name);
        EXPECT_EQ(SidOfName(name), "S-1-22-1-" + uid);
        EXPECT_EQ(BySid("S-1-22-1-" + uid).name, firstOf(users, uid));
    }
    std::vector<std::pair<std::string, std::string>> groups = Getent("group");
    ASSERT_FALSE(groups.empty());
    for (const auto& [name, gid] : groups) {
        SCOPED_TRACE(name);
        EXPECT_EQ(BySid("S-1-22-2-" + gid).name, firstOf(groups, gid));
        // Users come first where a group has a user's name.
        if (!userNames.count(name)) {
            EXPECT_EQ(SidOfName(name), "S-1-22-2-" + gid);
        }
    }
}
