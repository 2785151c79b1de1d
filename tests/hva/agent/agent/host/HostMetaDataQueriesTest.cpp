// What all gatherers share: the argument count, the choice of a gatherer by
// the query's name, and the capability list.
#include <gtest/gtest.h>

#include "host/HostMetaDataQueries.h"
#include "support/LogCapture.h"

using namespace ZorAgent;
using namespace HvaTest;

// Empty arguments before the last one that is set still count, so setting only the second gives 2
// and setting the first and third gives 3.
TEST(HostMetaDataQueries, TheCountIsThePositionOfTheLastArgumentSet)
{
    const struct {
        std::vector<int> set;  // argument numbers, from 1
        int count;
    } cases[] = {
        {{}, 0}, {{1}, 1}, {{1, 3}, 3}, {{1, 2}, 2}, {{2}, 2}, {{16}, 16}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 16},
    };
    for (const auto& c : cases) {
        ZorRpc::CHostMetaDataQuery query;
        for (int number : c.set)
            query.m_Args[number - 1] = wxS("x");
        EXPECT_EQ(HostMetaDataArgumentCount(query), c.count) << c.set.size();
    }
}

TEST(HostMetaDataQueries, AGathererIsChosenByNameWithoutCase)
{
    // Only the first of the fixed-size argument slots is set.
    wxString arguments[ZorRpc::CHostMetaDataQuery::ARGUMENTS] = {wxS("PATH")};
    ZorRpc::CHostMetaDataQueryResult result;
    // The query name matches without regard to case.
    ASSERT_TRUE(GatherHostMetaData(wxS("GETENVIRONMENT"), 1, arguments, result));
    EXPECT_EQ(result.GetCommandVersion(), 1);
    EXPECT_EQ(result.m_HostMetaDatas.GetCount(), 1u);

    // The queries without arguments, each with its command version.
    const struct {
        const wchar_t* query;
        int version;
    } served[] = {{L"GETUSERS", 1}, {L"getgroups", 1}, {L"getServices", 3}, {L"getRunningProcesses", 2},
                  {L"getListenPorts", 2}, {L"getInstalledSoftware", 2}};
    for (const auto& c : served) {
        ZorRpc::CHostMetaDataQueryResult answered;
        EXPECT_TRUE(GatherHostMetaData(c.query, 0, arguments, answered)) << c.query;
        EXPECT_EQ(answered.GetCommandVersion(), c.version) << c.query;
        // Each of these queries must find at least one entry on the machine the test runs on.
        EXPECT_GT(answered.m_HostMetaDatas.GetCount(), 0u) << c.query;
    }

    const struct {
        const wchar_t* query;
        int count;
        const wchar_t* error;
    } failures[] = {
        {L"getNothing", 0, L"GetHostMetaData() - unrecognized query 'getNothing' will be ignored"},
        {L"getwmidata", 1, L"CAgentApp::GetHmdWmiData() - invalid arguments"},
        {L"GETWMIDATA", 0, L"CAgentApp::GetHmdWmiData() - invalid arguments"},
        {L"getFileInfo", 0, nullptr},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(wxString(c.query));
        CLogCapture log;
        ZorRpc::CHostMetaDataQueryResult failed;
        EXPECT_FALSE(GatherHostMetaData(c.query, c.count, arguments, failed));
        EXPECT_EQ(log.Count(wxS("")), c.error ? 1u : 0u);
        EXPECT_EQ(log.Count(c.error ? c.error : L"-"), c.error ? 1u : 0u);
    }
}

// Exactly twelve capabilities are expected, in this fixed order, and none of them can be
// monitored.
TEST(HostMetaDataQueries, TheCapabilityListHasTwelveQueriesNoneMonitored)
{
    ZorRpc::CHostMetaDataQueryCapabilitys capabilities;
    ASSERT_TRUE(GetHostMetaDataQueryCapabilities(capabilities));
    std::vector<wxString> commands;
    for (const ZorRpc::CHostMetaDataQueryCapability* capability : capabilities) {
        commands.push_back(capability->GetCommand());
        EXPECT_FALSE(capability->GetCanMonitor());
    }
    EXPECT_EQ(commands, (std::vector<wxString>{wxS("getEnvironment"), wxS("getFileContents"), wxS("getDirectoryListing"),
                                               wxS("getFileInfo"), wxS("getRunningProcesses"),
                                               wxS("getInstalledSoftware"), wxS("getListenPorts"), wxS("getUsers"),
                                               wxS("getRegistryValue"), wxS("getRegistryKey"), wxS("getServices"),
                                               wxS("getWmiData")}));
}
