// The domain and client queries and the platform split against the command
// handler of the antivirus server stand-in, whose database replies come from
// the fixtures in tests/fixtures/addon.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VantorTestSupport.h"
#include "com/quellmark/VantorSrvSDK/PlatformGroups.h"
#include "com/quellmark/VantorSrvSDK/TressaQueries.h"
#include "platform/WideText.h"
#include "platform/WinTypes.h"

using namespace VantorTest;

namespace {

// The parent GUID that the domain tree gives top-level domains; in a selection it stands for every
// domain.
const std::u16string ALL = u"00000000-0000-0000-0000-000000000000";
const std::u16string D = u"11111111-1111-1111-1111-111111111111";
const std::u16string E = u"22222222-2222-2222-2222-222222222222";
const std::u16string F = u"33333333-3333-3333-3333-333333333333";
const std::u16string R = u"66666666-6666-6666-6666-666666666666";

// Builds the fixtures' client GUIDs. Only 0 to 9 give the 36-character form; 10 would add a
// character.
std::u16string Client(int n)
{
    return u"c0000000-0000-0000-0000-00000000000" + ZorPlatform::Utf8ToUtf16(std::to_string(n));
}

// What the callbacks saw, and after how many rows they stop.
struct CRows {
    // Large enough that no fixture's rows reach it, so a callback stops only when a test lowers
    // it.
    int stopAfter = 1000;
    std::vector<std::vector<std::u16string>> rows;
};

// Keeps the row number, GUID and name, and asks for more rows while fewer than stopAfter are kept:
// with stopAfter 1 it returns 0 after the first row.
int KeepDomain(int row, DomainRecord* record, void* context)
{
    auto& seen = *static_cast<CRows*>(context);
    seen.rows.push_back({ZorPlatform::Utf8ToUtf16(std::to_string(row)), record->guid, record->name});
    return static_cast<int>(seen.rows.size()) < seen.stopAfter;
}

// Keeps the row number, GUID, parent GUID and name, and always asks for more rows.
int KeepTreeDomain(int row, DomainTreeRecord* record, void* context)
{
    auto& seen = *static_cast<CRows*>(context);
    seen.rows.push_back({ZorPlatform::Utf8ToUtf16(std::to_string(row)), record->guid, record->parentGuid, record->name});
    return 1;
}

// Keeps the GUID, name, address and platform code as decimal text, and always asks for more rows.
int KeepClient(int row, ClientRecord* record, void* context)
{
    auto& seen = *static_cast<CRows*>(context);
    seen.rows.push_back({record->guid, record->name, record->address, ZorPlatform::Utf8ToUtf16(std::to_string(record->platform))});
    return 1;
}

class VantorQueries : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
    }

    // Points the server at another database fixture folder under addon; requests sent after this
    // get that fixture's replies.
    void UseFixture(const std::string& name) { m_server.SetState({{"database", std::string(HVA_FIXTURES_DIR) + "/addon/" + name}}); }

    // The requests after the first count, each as its command and its tokens after the reply pipe.
    std::vector<std::u16string> Requests(size_t from = 0) const
    {
        std::vector<std::u16string> requests;
        std::vector<std::u16string> lines = ReceivedLines(m_server, CTressamoServer::COMMAND_HANDLER);
        for (size_t i = from; i < lines.size(); ++i) {
            // At most three tokens: the command, a field that must start with "0203" followed by
            // the command again, and the rest of the request, which may be absent.
            std::vector<std::u16string> tokens = AddonTest::Tokens(lines[i], 3);
            EXPECT_EQ(tokens.at(1).substr(0, 4 + tokens[0].size()), u"0203" + tokens[0]);
            requests.push_back(tokens[0] + u"|" + (tokens.size() > 2 ? tokens[2] : u""));
        }
        return requests;
    }

    // Starts on the tree fixture, which every test below uses unless it calls UseFixture.
    CTressamoServer m_server{{{"database", std::string(HVA_FIXTURES_DIR) + "/addon/tree"}}};
};

} // namespace

TEST_F(VantorQueries, DomainRowsReachTheCallbackUntilItSaysStop)
{
    CRows all;
    EXPECT_EQ(VantorSrv_GetTRESSADomains(KeepDomain, &all), 0);
    EXPECT_EQ(all.rows, (std::vector<std::vector<std::u16string>>{{u"1", D, u"Sales"}, {u"2", E, u"Sales East"}}));
    CRows first;
    first.stopAfter = 1;
    EXPECT_EQ(VantorSrv_GetTRESSADomains(KeepDomain, &first), 0);
    EXPECT_EQ(first.rows.size(), 1u);
    // A null callback returns 1 without sending a request; only the two queries above appear in
    // the check below.
    EXPECT_EQ(VantorSrv_GetTRESSADomains(nullptr, nullptr), 1);
    // Both queries send the same request, so stopping early changes only what the callback sees,
    // and the log counts only the rows passed before the stop.
    EXPECT_EQ(Requests(), (std::vector<std::u16string>{u"CMDHO_DBCMD_GET_DOMAIN|2", u"CMDHO_DBCMD_GET_DOMAIN|2"}));
    EXPECT_TRUE(Logged(m_server, u"[BRIX Server SDK][VantorSrv_GetTRESSADomains] 2 domain data record was returned from the query."));
    EXPECT_TRUE(Logged(m_server, u"[BRIX Server SDK][VantorSrv_GetTRESSADomains] 1 domain data record was returned from the query."));
}

TEST_F(VantorQueries, TheDomainTreeGivesParentsOrTheFailedStatus)
{
    CRows tree;
    // The third argument picks the fixture's reply: root gives three domains with their parents,
    // and top-level domains get ALL.
    EXPECT_EQ(VantorSrv_GetTRESSADomainsM(KeepTreeDomain, &tree, u"root"), 0);
    EXPECT_EQ(tree.rows, (std::vector<std::vector<std::u16string>>{
                             {u"1", D, ALL, u"Sales"}, {u"2", E, D, u"Sales East"}, {u"3", F, ALL, u"Lab"}}));
    CRows failed;
    EXPECT_EQ(VantorSrv_GetTRESSADomainsM(KeepTreeDomain, &failed, u"failed"), -1);
    EXPECT_TRUE(failed.rows.empty());
    EXPECT_TRUE(Logged(m_server, u"[BRIX Server SDK][VantorSrv_GetTRESSADomainsM] Query DB fail."));
    CRows none;
    EXPECT_EQ(VantorSrv_GetTRESSADomainsM(KeepTreeDomain, &none, u"nothing"), 0);
    EXPECT_TRUE(Logged(m_server, u"[BRIX Server SDK][VantorSrv_GetTRESSADomainsM] No domain data is available."));
    // A tab would add a field to the request, whose fields are tab-separated as in "2\troot", so
    // the argument is refused with E_INVALIDARG and no request is sent.
    EXPECT_EQ(VantorSrv_GetTRESSADomainsM(KeepTreeDomain, &none, u"root\t2"), ZorPlatform::E_INVALIDARG);
    EXPECT_EQ(Requests(), (std::vector<std::u16string>{u"CMDHO_DBCMD_GET_DOMAIN_MULTI|2\troot",
                                                       u"CMDHO_DBCMD_GET_DOMAIN_MULTI|2\tfailed",
                                                       u"CMDHO_DBCMD_GET_DOMAIN_MULTI|2\tnothing"}));
}

TEST_F(VantorQueries, ClientRowsCarryTheAddressAndThePlatformCode)
{
    CRows clients;
    EXPECT_EQ(VantorSrv_GetTRESSAClients(KeepClient, D.c_str(), &clients), 0);
    EXPECT_EQ(clients.rows, (std::vector<std::vector<std::u16string>>{
                                {Client(1), u"pc-one", u"192.168.0.1:80", u"2"},
                                {Client(2), u"pc-two", u"127.0.0.1:8080", u"1"},
                                {Client(3), u"pc-three", u"0.0.0.0:0", u"3"},
                                {Client(4), u"pc-four", u"255.255.255.255:65535", u"3"},
                            }));
    // Control characters, text that is not a GUID, an empty string and null are all refused before
    // any request. A GUID in braces is accepted and sent as given.
    for (const char16_t* refused : {u"11111111-1111-1111-1111-111111111111\t\t\t\t1\n", u"root", u""}) {
        EXPECT_EQ(VantorSrv_GetTRESSAClients(KeepClient, refused, &clients), ZorPlatform::E_INVALIDARG);
    }
    EXPECT_EQ(VantorSrv_GetTRESSAClients(KeepClient, nullptr, &clients), ZorPlatform::E_INVALIDARG);
    CRows none;
    EXPECT_EQ(VantorSrv_GetTRESSAClients(KeepClient, (u"{" + F + u"}").c_str(), &none), 0);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(Requests(), (std::vector<std::u16string>{u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN|" + D + u"\t\t\t\t1",
                                                       u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN|{" + F + u"}\t\t\t\t1"}));
}

TEST_F(VantorQueries, SelectionsSplitIntoPlatformGroups)
{
    struct Case {
        const char* name;
        GuidSet selection;
        PlatformGroups groups;
        std::vector<std::u16string> asked;  // after the domain tree
    };
    const std::u16string under = u"CMDHO_DBCMD_GET_CLIENT_UNDER_DOMAIN|";
    const std::u16string byUid = u"CMDHO_DBCMD_GET_CLIENT_BY_UID|";
    const std::u16string X = u"99999999-9999-9999-9999-999999999999";
    // PlatformGroups maps each platform code to its clients. A domain and its sub-domain give the
    // same requests in either order. ALL queries every domain and drops a client GUID in the same
    // selection. Client GUIDs are asked one by one with "\t6", and X finds nothing.
    const Case cases[] = {
        {"a domain with its sub-domain", {D, E},
         {{0, {Client(2), Client(4)}}, {1, {Client(1), Client(3), Client(5)}}},
         {under + D + u"\t\t\t\t1", under + E + u"\t\t\t\t1"}},
        {"the sub-domain first", {E, D},
         {{0, {Client(2), Client(4)}}, {1, {Client(1), Client(3), Client(5)}}},
         {under + D + u"\t\t\t\t1", under + E + u"\t\t\t\t1"}},
        {"every domain, the client ignored", {ALL, Client(7)},
         {{0, {Client(2), Client(4), Client(6)}}, {1, {Client(1), Client(3), Client(5)}}},
         {under + D + u"\t\t\t\t1", under + E + u"\t\t\t\t1", under + F + u"\t\t\t\t1"}},
        {"clients by their GUID", {Client(7), X}, {{1, {Client(7)}}}, {byUid + X + u"\t6", byUid + Client(7) + u"\t6"}},
    };
    for (const Case& c : cases) {
        size_t before = Requests().size();
        // A stale group goes in first, to show that the call replaces the groups rather than
        // adding to them.
        PlatformGroups groups = {{5, {u"stale"}}};
        EXPECT_EQ(VantorSrv_SeparateClientGroupsByPlatform(c.selection, groups), 0) << c.name;
        EXPECT_EQ(groups, c.groups) << c.name;
        std::vector<std::u16string> asked = Requests(before);
        ASSERT_FALSE(asked.empty()) << c.name;
        // Every split first asks for the whole domain tree from root.
        EXPECT_EQ(asked.front(), u"CMDHO_DBCMD_GET_DOMAIN_MULTI|2\troot") << c.name;
        EXPECT_EQ(std::vector<std::u16string>(asked.begin() + 1, asked.end()), c.asked) << c.name;
    }
}

TEST_F(VantorQueries, ARefusedSelectionAsksNothing)
{
    PlatformGroups groups = {{5, {u"stale"}}};
    // A tab in any GUID refuses the whole selection; the groups are still cleared and no request
    // is sent.
    EXPECT_EQ(VantorSrv_SeparateClientGroupsByPlatform({D, u"11111111-1111-1111-1111-111111111111\t6"}, groups),
              ZorPlatform::E_INVALIDARG);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(VantorQueries, ACyclicTreeEnds)
{
    UseFixture("cycle");
    PlatformGroups groups;
    // In the cycle fixture the parents of two domains loop; the walk logs each loop and still ends
    // with Client(8).
    EXPECT_EQ(VantorSrv_SeparateClientGroupsByPlatform({R}, groups), 0);
    EXPECT_EQ(groups, (PlatformGroups{{1, {Client(8)}}}));
    EXPECT_TRUE(Logged(m_server, u"[AddAllChildDomains] The parents of 44444444-4444-4444-4444-444444444444 form a cycle."));
    EXPECT_TRUE(Logged(m_server, u"[AddAllChildDomains] The parents of 55555555-5555-5555-5555-555555555555 form a cycle."));
}

// No server is running, so every exchange fails: 1 is returned, the groups are emptied and no
// callback runs.
TEST(VantorQueriesWithoutHandler, AFailedExchangeEmptiesTheGroups)
{
    PlatformGroups groups = {{5, {u"stale"}}};
    EXPECT_EQ(VantorSrv_SeparateClientGroupsByPlatform({u"11111111-1111-1111-1111-111111111111"}, groups), 1);
    EXPECT_TRUE(groups.empty());
    CRows rows;
    EXPECT_EQ(VantorSrv_GetTRESSADomains(KeepDomain, &rows), 1);
    EXPECT_EQ(VantorSrv_GetTRESSAClients(KeepClient, u"11111111-1111-1111-1111-111111111111", &rows), 1);
    EXPECT_TRUE(rows.rows.empty());
}

TEST(VantorAncestry, DescendantsLeaveTheListAndCyclesAreNone)
{
    // Maps each domain to its parent: d above e above f, g under ALL, p and q each other's parent,
    // and o under a parent not in the list.
    DomainList domains = {{u"d", ALL}, {u"e", u"d"}, {u"f", u"e"}, {u"g", ALL}, {u"p", u"q"}, {u"q", u"p"}, {u"o", u"missing"}};
    GuidSet found;
    // Descendants found leave the list and go into found; d itself stays listed.
    AddAllChildDomains(u"d", domains, found);
    EXPECT_EQ(found, (GuidSet{u"e", u"f"}));
    EXPECT_EQ(domains, (DomainList{{u"d", ALL}, {u"g", ALL}, {u"p", u"q"}, {u"q", u"p"}, {u"o", u"missing"}}));
    // A selected domain leaves the list before its descendants are looked for.
    domains.erase(u"p");
    // With p gone, q is still found as p's child and leaves the list, so the p and q loop ends
    // here.
    AddAllChildDomains(u"p", domains, found);
    EXPECT_EQ(found, (GuidSet{u"e", u"f", u"q"}));
    // ALL takes every domain still listed, including o, whose parent is missing.
    AddAllChildDomains(ALL, domains, found);
    EXPECT_TRUE(domains.empty());
    EXPECT_EQ(found, (GuidSet{u"d", u"e", u"f", u"g", u"o", u"q"}));
}
