// Stateful filters: the two attributes without defaults.
#include <gtest/gtest.h>

#include "ConfigFixtures.h"
#include "rpc/config/StatefulFilter.h"

using namespace ZorRpc;

TEST(StatefulFilter, WhatIsWrittenBack)
{
    // Each pair is an input element and the exact text written after reading it. Attributes come
    // out in the writer's order, not the input's, and "1" is read as true.
    const HvaTest::CWrittenBack cases[] = {
        // The ACK-storm pair has no defaults: always written.
        {"<StatefulFilter id=\"7\"/>",
         "<StatefulFilter id=\"7\" ackStormDropConnection=\"false\" ackStormProtectionThreshold=\"0\" />\r\n"},
        // A limit is kept while TCP inspection is off.
        {"<StatefulFilter enableTCPStatefulInspection=\"false\" incomingConnectionLimit=\"10\"/>",
         "<StatefulFilter ackStormDropConnection=\"false\" incomingConnectionLimit=\"10\" ackStormProtectionThreshold=\"0\" />\r\n"},
        // Negative values are stored unchanged.
        {"<StatefulFilter synFloodProtectionThreshold=\"-5\" ackStormDropConnection=\"1\" ackStormProtectionThreshold=\"3\"/>",
         "<StatefulFilter ackStormDropConnection=\"true\" synFloodProtectionThreshold=\"-5\" ackStormProtectionThreshold=\"3\" />\r\n"},
    };
    HvaTest::ExpectWrittenBack<CStatefulFilter>(cases);

    CStatefulFilter filter;
    // The second case is read again to show that the disabled flag and the connection limit are
    // stored, not only written back.
    ASSERT_EQ(filter.FromXML(wxString(cases[1].input)), 0);
    EXPECT_FALSE(filter.GetEnableTCPStatefulInspection());
    EXPECT_EQ(filter.GetIncomingConnectionLimit(), 10);
}

TEST(StatefulFilter, NullSettersResetTheAckStormPair)
{
    CStatefulFilter filter;
    // Both ack-storm values are set first, so the checks prove that the null setters reset them to
    // false and 0.
    filter.SetAckStormDropConnection(true);
    filter.SetAckStormProtectionThreshold(40);
    filter.SetAckStormDropConnectionNull(true);
    filter.SetAckStormProtectionThresholdNull(true);
    EXPECT_FALSE(filter.GetAckStormDropConnection());
    EXPECT_EQ(filter.GetAckStormProtectionThreshold(), 0);
}

TEST(StatefulFilter, AnEmptyListIsNotWritten)
{
    CStatefulFilters filters;
    // An empty list element counts as parsed, yet writes nothing at all, not even its own tags.
    ASSERT_EQ(filters.FromXML(wxString("<StatefulFilters/>")), 0);
    EXPECT_TRUE(filters.ElementWasParsed());
    EXPECT_EQ(filters.GetCount(), 0u);
    EXPECT_EQ(filters.toString(), "");
}
