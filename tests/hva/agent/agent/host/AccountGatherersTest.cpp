// The user and group gatherers against getent and id on this machine, and,
// in a private mount namespace whose /etc is a copy, against accounts that
// the shadow tools made.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "GathererTestSupport.h"
#include "host/AccountGatherers.h"
#include "platform/ComputerName.h"
#include "platform/NetAccounts.h"
#include "support/ChildProcess.h"
#include "support/RerunSelf.h"
#include "support/TempDir.h"

using namespace ZorAgent;
using namespace HvaTest;

namespace {

// Name of the marker by which the rerun of the shadow tools test knows it is the rerun running in
// its own mount namespace.
const char PRIVATE_ETC[] = "HVA_TEST_PRIVATE_ETC";

// Splits on every separator, keeping empty fields between separators, so "a::b" gives three
// fields; an empty line gives no fields at all.
std::vector<std::string> Fields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    // std::getline drops a final empty field, so "root:x:0:" would give three fields; this adds
    // the fourth, which group records with no listed members need to pass the size check.
    if (!line.empty() && line.back() == separator)
        fields.push_back(std::string());
    return fields;
}

// Each line of getent output becomes one record split on colons, so passwd records have name,
// password, uid, gid, GECOS, home and shell in fields 0 to 6, and group records have name,
// password, gid and member list in fields 0 to 3.
std::vector<std::vector<std::string>> Getent(const std::string& database)
{
    std::string output;
    EXPECT_EQ(RunProgram({"getent", database}, output), 0) << output;
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        records.push_back(Fields(line, ':'));
    return records;
}

// Runs a command with optional standard input, expects exit status 0 and returns what it printed;
// a failure is recorded but the test goes on with whatever output came back.
std::string Output(const std::vector<std::string>& command, const std::string& input = "")
{
    std::string output;
    EXPECT_EQ(RunProgram(command, output, input), 0) << command[0] << ": " << output;
    return output;
}


// Turns a comma list into a set, dropping empty items, so the comparison ignores order and
// duplicates.
std::set<std::string> CommaSet(const std::string& list)
{
    std::set<std::string> items;
    for (const std::string& item : Fields(list, ','))
        if (!item.empty())
            items.insert(item);
    return items;
}

} // namespace

TEST(AccountGatherers, UsersAndGroupsAgreeWithGetentAndId)
{
    ZorRpc::CHostMetaDataQueryResult users;
    ASSERT_TRUE(Gather(GetUsers, {}, users));
    EXPECT_EQ(users.GetCommandVersion(), 1);
    const auto passwd = Getent("passwd");
    ASSERT_FALSE(passwd.empty());
    EXPECT_EQ(users.m_HostMetaDatas.GetCount(), passwd.size());
    for (const auto& record : passwd) {
        ASSERT_GE(record.size(), 7u);
        SCOPED_TRACE(record[0]);
        // Looks each account up by its name; the count check above and this lookup together expect
        // one entry per passwd record.
        const ZorRpc::CHostMetaData* entry = Entry(users, wxString::FromUTF8(record[0].c_str()));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetType(), wxS("user"));
        auto values = AttributeMap(entry);
        // User identifiers are "S-1-22-1-" followed by the numeric uid; groups below use
        // "S-1-22-2-" and the gid.
        EXPECT_EQ(values["user"], "S-1-22-1-" + record[2]);
        EXPECT_EQ(values["userFriendly"], record[0]);
        // The full name is the GECOS field up to its first comma, or all of it when it has none.
        EXPECT_EQ(values["fullName"], record[4].substr(0, record[4].find(',')));
        // The count is checked before the next line because std::map's operator[] would insert an
        // empty homeFolder and make the count 1.
        EXPECT_EQ(values.count("homeFolder"), record[5].empty() ? 0u : 1u);
        EXPECT_EQ(values["homeFolder"], record[5]);
        std::set<std::string> expected;
        // id -G prints the user's gids separated by spaces on one line; only the text before the
        // newline is split.
        std::string ids = Output({"id", "-G", record[0]});
        for (const std::string& gid : Fields(ids.substr(0, ids.find('\n')), ' '))
            expected.insert("S-1-22-2-" + gid);
        EXPECT_EQ(CommaSet(values["groups"]), expected);
        // Compares raw field counts, duplicates included, so every identifier in groups has a
        // matching friendly name.
        EXPECT_EQ(Fields(values["groups"], ',').size(), Fields(values["groupsFriendly"], ',').size());
    }

    ZorRpc::CHostMetaDataQueryResult groups;
    ASSERT_TRUE(Gather(GetGroups, {}, groups));
    EXPECT_EQ(groups.GetCommandVersion(), 1);
    const auto group = Getent("group");
    EXPECT_EQ(groups.m_HostMetaDatas.GetCount(), group.size());
    // Maps account name to uid so that names in a group's member list can be turned into user
    // identifiers.
    std::map<std::string, std::string> uids;
    for (const auto& record : passwd)
        uids[record[0]] = record[2];
    for (const auto& record : group) {
        ASSERT_GE(record.size(), 4u);
        SCOPED_TRACE(record[0]);
        auto values = AttributeMap(Entry(groups, wxString::FromUTF8(record[0].c_str())));
        EXPECT_EQ(values["group"], "S-1-22-2-" + record[2]);
        EXPECT_EQ(values["groupFriendly"], record[0]);
        EXPECT_EQ(values.count("description"), 1u);
        EXPECT_EQ(values.count("subGroups"), 0u);
        // Its listed users, then the users whose primary group it is.
        std::set<std::string> members;
        // Listed names with no passwd record are left out of the expected members.
        for (const std::string& member : Fields(record[3], ','))
            if (uids.count(member))
                members.insert("S-1-22-1-" + uids[member]);
        for (const auto& user : passwd)
            if (user[3] == record[2])
                members.insert("S-1-22-1-" + user[2]);
        EXPECT_EQ(CommaSet(values["members"]), members);
    }
}

// Which flags each account has is what the shadow tools set.
TEST(AccountGatherers, FlagsMembershipsAndLastChangeOfAccountsMadeWithTheShadowTools)
{
    // The first run reruns this test under unshare with private mount propagation, then only
    // checks that the account the rerun made is unknown here, which shows the bind mount and the
    // shadow tool edits stayed in the rerun.
    if (!IsRerun(PRIVATE_ETC)) {
        RerunCurrentTest({"unshare", "--mount", "--propagation", "private"}, PRIVATE_ETC);
        std::string output;
        EXPECT_NE(RunProgram({"getent", "passwd", "hvaplain"}, output), 0) << "the host's /etc was changed";
        return;
    }
    CTempDir scratch;
    const std::string etc = scratch.File("etc");
    // cp -a keeps modes and owners of the copied files, so the shadow tools can edit the copy just
    // as they would the real /etc.
    Output({"cp", "-a", "/etc", etc});
    // Bind-mounting the copy over /etc makes every later useradd, chage and getent in this process
    // tree use the copy.
    ASSERT_EQ(mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    Output({"groupadd", "hvagroup"});
    // The GECOS text is expected back split at the first comma: "Plain User" as the full name and
    // the rest as the description.
    Output({"useradd", "-M", "-d", "/home/hvaplain", "-c", "Plain User,Room 7,555-0100", "hvaplain"});
    Output({"chpasswd"}, "hvaplain:Plain-Secret-1\n");
    Output({"chage", "-M", "99999", "hvaplain"});
    Output({"gpasswd", "-a", "hvaplain", "hvagroup"});
    // hvaprimary belongs to hvagroup only as its primary group, which the membership checks below
    // rely on.
    Output({"useradd", "-M", "-g", "hvagroup", "hvaprimary"});
    Output({"useradd", "-M", "hvaexpired"});
    Output({"chage", "-d", "2000-01-01", "-M", "30", "hvaexpired"});
    Output({"useradd", "-M", "hvalocked"});
    Output({"chpasswd"}, "hvalocked:Locked-Secret-1\n");
    Output({"passwd", "-l", "hvalocked"});
    Output({"usermod", "-a", "-G", "hvagroup", "hvalocked"});
    Output({"useradd", "-M", "hvadisabled"});
    Output({"usermod", "-e", "2000-01-02", "hvadisabled"});
    Output({"useradd", "-M", "hvanochange"});
    // A minimum age of 40 above a maximum of 30 is what makes cannotChangePassword true, like the
    // minimum 31, maximum 30 case of the ages test.
    Output({"chage", "-d", "2024-03-01", "-m", "40", "-M", "30", "hvanochange"});
    Output({"useradd", "-M", "hvazero"});
    // A last change day of 0 is expected to leave passwordLastChanged out, and -M -1 to mark the
    // password as never expiring.
    Output({"chage", "-d", "0", "-M", "-1", "hvazero"});

    ZorRpc::CHostMetaDataQueryResult users;
    ASSERT_TRUE(Gather(GetUsers, {}, users));
    const long day = 86400;
    const struct {
        const char* name;
        const char* neverExpires;
        const char* expired;
        const char* locked;
        const char* disabled;
        const char* cannotChange;
        long long lastChangedDay;  // -1: the attribute is absent; 0: today
    } cases[] = {
        {"hvaplain", "true", "false", "false", "false", "false", 0},
        {"hvaexpired", "false", "true", "true", "false", "false", 10957},
        {"hvalocked", "true", "false", "true", "false", "false", 0},
        {"hvadisabled", "true", "false", "true", "true", "false", 0},
        {"hvanochange", "false", "true", "true", "false", "true", 19783},
        {"hvazero", "true", "false", "true", "false", "false", -1},
    };
    // Whole days since the epoch, the unit of the shadow file's last change field; the integer
    // division drops the time of day.
    const long long today = static_cast<long long>(std::time(nullptr) / day);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = AttributeMap(Entry(users, c.name));
        EXPECT_EQ(values["passwordNeverExpires"], c.neverExpires);
        EXPECT_EQ(values["passwordHasExpired"], c.expired);
        EXPECT_EQ(values["lockedOut"], c.locked);
        EXPECT_EQ(values["disabled"], c.disabled);
        EXPECT_EQ(values["cannotChangePassword"], c.cannotChange);
        if (c.lastChangedDay < 0) {
            EXPECT_EQ(values.count("passwordLastChanged"), 0u);
        } else {
            // The day the tools wrote, as getent shows it.
            const auto shadow = Fields(Output({"getent", "shadow", c.name}), ':');
            // Field 2 of a shadow record is the day of the last password change.
            const long long written = std::stoll(shadow.at(2));
            // A table value of 0 means the tools wrote the day they ran; 10957 and 19783 are the
            // day counts of the dates given to chage -d.
            EXPECT_EQ(written, c.lastChangedDay ? c.lastChangedDay : today);
            // The attribute is in milliseconds: day 10957 gives 10957 × 86400 × 1000 =
            // 946684800000.
            EXPECT_EQ(values["passwordLastChanged"], std::to_string(written * day * 1000));
        }
    }
    auto plain = AttributeMap(Entry(users, "hvaplain"));
    EXPECT_EQ(plain["fullName"], "Plain User");
    EXPECT_EQ(plain["description"], "Room 7,555-0100");
    EXPECT_EQ(plain["homeFolder"], "/home/hvaplain");

    // Memberships: the groups that list the user, then its primary group.
    const std::string hvagroup = "S-1-22-2-" + Fields(Output({"getent", "group", "hvagroup"}), ':').at(2);
    const std::string ownGroup = "S-1-22-2-" + Fields(Output({"id", "-g", "hvaplain"}), '\n').at(0);
    EXPECT_EQ(plain["groups"], hvagroup + "," + ownGroup);
    EXPECT_EQ(plain["groupsFriendly"], "hvagroup,hvaplain");
    EXPECT_EQ(AttributeMap(Entry(users, "hvaprimary"))["groupsFriendly"], "hvagroup");

    ZorRpc::CHostMetaDataQueryResult groups;
    ASSERT_TRUE(Gather(GetGroups, {}, groups));
    auto members = AttributeMap(Entry(groups, "hvagroup"));
    const std::string host = ZorPlatform::GetComputerName();
    // Listed members come in the group file's order, hvaplain added by gpasswd before hvalocked
    // added by usermod, and then hvaprimary, whose primary group it is.
    EXPECT_EQ(members["membersFriendly"], host + "\\hvaplain," + host + "\\hvalocked," + host + "\\hvaprimary");
    EXPECT_EQ(Fields(members["members"], ',').size(), 3u);
    EXPECT_EQ(members["group"], hvagroup);
}

TEST(AccountGatherers, FlagsFollowTheShadowAges)
{
    using ZorPlatform::CShadowAges;
    // Each case below is read against day 20000, so a last change of 19990 was ten days earlier.
    const long today = 20000;
    const struct {
        const char* password;
        CShadowAges ages;  // last change, minimum, maximum, expiry
        ZorPlatform::DWORD flags;
    } cases[] = {
        {"$y$x", {19990, 0, 99999, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 0, 10000, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 0, 9999, -1}, 0},
        {"$y$x", {19990, -1, -1, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 0, 10, -1}, ZorPlatform::UF_PASSWORD_EXPIRED},
        {"$y$x", {19990, 0, 11, -1}, 0},
        {"$y$x", {0, 0, 30, -1}, ZorPlatform::UF_PASSWORD_EXPIRED},
        {"!$y$x", {19990, 0, -1, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD | ZorPlatform::UF_LOCKOUT},
        {"*", {19990, 0, -1, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 0, -1, 20000}, ZorPlatform::UF_DONT_EXPIRE_PASSWD | ZorPlatform::UF_ACCOUNTDISABLE},
        {"$y$x", {19990, 0, -1, 20001}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 0, -1, 0}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
        {"$y$x", {19990, 31, 30, -1}, ZorPlatform::UF_PASSWD_CANT_CHANGE},
        {"$y$x", {19990, 30, 30, -1}, 0},
        {"$y$x", {19990, 31, -1, -1}, ZorPlatform::UF_DONT_EXPIRE_PASSWD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.ages.lastChange) + " " +
                     std::to_string(c.ages.minimum) + " " + std::to_string(c.ages.maximum) + " " +
                     std::to_string(c.ages.expire));
        // The cases trace the rules: maximum 10 expires on day 20000 but 11 does not; a maximum of
        // 10000 or more, or -1, means never expiring; a leading "!" locks but "*" does not; an
        // expiry day of 20000 disables on that day, 20001 and 0 do not; minimum above maximum
        // blocks changes only when a maximum is set.
        EXPECT_EQ(ZorPlatform::UserAccountFlags(c.password, c.ages, today), c.flags);
    }
}
