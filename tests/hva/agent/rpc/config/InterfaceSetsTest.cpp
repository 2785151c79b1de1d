// The location settings and their interface sets.
#include <gtest/gtest.h>

#include "rpc/config/InterfaceSets.h"

using namespace ZorRpc;

TEST(ExInterfaceConfig, WithoutSetsItIsAStartAndAnEndTag)
{
    CExInterfaceConfig config;
    // Even with no sets, the config is written as a start tag and an end tag, never as a
    // self-closing element. This holds before any parse and after reading a self-closing input.
    EXPECT_EQ(config.toString(), "<ExInterfaceConfig>\r\n</ExInterfaceConfig>\r\n");
    ASSERT_EQ(config.FromXML(wxString("<ExInterfaceConfig />")), 0);
    EXPECT_TRUE(config.ElementWasParsed());
    EXPECT_EQ(config.toString(), "<ExInterfaceConfig>\r\n</ExInterfaceConfig>\r\n");
}

TEST(ExInterfaceConfig, LogicalSetsAreWrittenBeforePhysicalOnes)
{
    CExInterfaceConfig config;
    ASSERT_EQ(config.FromXML(wxString("<ExInterfaceConfig testPeriod=\"30\" testUrl=\"http://probe/\">"
                                      "<ExPhysInterfaceSets><ExPhysInterfaceSet pattern=\"^eth\" oneOnly=\"true\"/>"
                                      "<ExPhysInterfaceSet pattern=\"^wlan\" warmStandby=\"true\"/></ExPhysInterfaceSets>"
                                      "<ExLogInterfaceSets><ExLogInterfaceSet pattern=\"vpn\"/></ExLogInterfaceSets>"
                                      "</ExInterfaceConfig>")),
              0);
    EXPECT_EQ(config.GetTestPeriod(), 30);
    EXPECT_EQ(config.GetTestUrl(), "http://probe/");
    ASSERT_EQ(config.m_ExPhysInterfaceSets.GetCount(), 2u);
    // Each list keeps document order, so index 0 is the ^eth set, which has oneOnly set and
    // warmStandby at false.
    EXPECT_TRUE(config.m_ExPhysInterfaceSets.Get(0)->GetOneOnly());
    EXPECT_FALSE(config.m_ExPhysInterfaceSets.Get(0)->GetWarmStandby());
    EXPECT_TRUE(config.m_ExPhysInterfaceSets.Get(1)->GetWarmStandby());
    ASSERT_EQ(config.m_ExLogInterfaceSets.GetCount(), 1u);
    EXPECT_EQ(config.m_ExLogInterfaceSets.GetFirst()->GetPattern(), "vpn");

    // Logical sets are written before physical ones, although the input gives the physical list
    // first. Within a set, oneOnly or warmStandby comes before pattern, and false flags are left
    // out.
    EXPECT_EQ(config.toString(), "<ExInterfaceConfig testPeriod=\"30\" testUrl=\"http://probe/\">\r\n"
                                 "\t<ExLogInterfaceSets>\r\n"
                                 "\t\t<ExLogInterfaceSet pattern=\"vpn\" />\r\n"
                                 "\t</ExLogInterfaceSets>\r\n"
                                 "\t<ExPhysInterfaceSets>\r\n"
                                 "\t\t<ExPhysInterfaceSet oneOnly=\"true\" pattern=\"^eth\" />\r\n"
                                 "\t\t<ExPhysInterfaceSet warmStandby=\"true\" pattern=\"^wlan\" />\r\n"
                                 "\t</ExPhysInterfaceSets>\r\n"
                                 "</ExInterfaceConfig>\r\n");
}

TEST(ExInterfaceConfig, SetsBelongToTheirOwnKindOfList)
{
    // A physical set inside the logical list is not a logical set.
    CExInterfaceConfig config;
    // A set of the wrong kind inside a list is not added to that list and is not moved to its own
    // list, yet the parse still succeeds.
    ASSERT_EQ(config.FromXML(wxString("<ExInterfaceConfig><ExLogInterfaceSets><ExPhysInterfaceSet pattern=\"x\"/>"
                                      "</ExLogInterfaceSets></ExInterfaceConfig>")),
              0);
    EXPECT_EQ(config.m_ExLogInterfaceSets.GetCount(), 0u);
    EXPECT_EQ(config.m_ExPhysInterfaceSets.GetCount(), 0u);
}

TEST(ExInterfaceConfig, CopiesCarryTheSets)
{
    CExInterfaceConfig source;
    source.SetResponseRegexIntranet("^ok$");
    // The copy must hold a set object of its own, distinct from this pointer, while still writing
    // the same text as the source.
    auto* set = new CExPhysInterfaceSet();
    set->SetPattern("^eth0$");
    set->SetOneOnly(true);
    source.m_ExPhysInterfaceSets.Append(set);
    CExInterfaceConfig copy(source);
    ASSERT_EQ(copy.m_ExPhysInterfaceSets.GetCount(), 1u);
    EXPECT_NE(copy.m_ExPhysInterfaceSets.GetFirst(), set);
    EXPECT_EQ(copy.toString(), source.toString());
    CExInterfaceConfig assigned;
    // Assignment copies scalar attributes, such as the intranet response pattern, as well as the
    // sets.
    assigned = source;
    EXPECT_EQ(assigned.GetResponseRegexIntranet(), "^ok$");
    EXPECT_EQ(assigned.toString(), source.toString());
}
