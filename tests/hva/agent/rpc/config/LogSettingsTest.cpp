// Log configuration, syslog settings and logging policies.
#include <gtest/gtest.h>

#include "rpc/config/LogSettings.h"

using namespace ZorRpc;

// A default-constructed configuration writes one empty element for each of its three children and
// no Syslogs list at all. Its getters still return built-in values such as cache size 128, stale
// time 900000 and facility 16, so the defaults live in the objects without being written.
TEST(LogConfiguration, AFreshOneHoldsItsThreeSettingsAndNoSyslogList)
{
    CLogConfiguration config;
    EXPECT_EQ(config.toString(), "<LogConfiguration>\r\n"
                                 "\t<PacketFilterLog />\r\n"
                                 "\t<PayloadFilterLog />\r\n"
                                 "\t<Syslog />\r\n"
                                 "</LogConfiguration>\r\n");
    EXPECT_EQ(config.m_PacketFilterLog.GetCacheSize(), 128);
    EXPECT_EQ(config.m_PayloadFilterLog.GetCacheStaletime(), 900000);
    EXPECT_EQ(config.m_Syslog.GetFacility(), 16);
    EXPECT_EQ(config.m_Syslog.GetFormat(), CSyslog::PlainText);
}

// One document fills the configuration's own attributes and every child element. The Syslogs list
// and the single Syslog element are separate members, so host "b" lands only in the list and host
// "a" only in m_Syslog.
TEST(LogConfiguration, ChildElementsGoToTheirMembers)
{
    CLogConfiguration config;
    ASSERT_EQ(config.FromXML(wxString("<LogConfiguration flushLogs=\"60\" logInspectionSyslogClip=\"6\" "
                                      "logInspectionStorageClip=\"3\"><Syslogs><Syslog host=\"b\"/></Syslogs>"
                                      "<Syslog host=\"a\" port=\"1514\" format=\"1\"/><PayloadFilterLog keep=\"4\"/>"
                                      "<PacketFilterLog size=\"1000\" ignoreIpsId=\"7\"/></LogConfiguration>")),
              0);
    EXPECT_EQ(config.GetFlushDriverLogsSeconds(), 60);
    EXPECT_EQ(config.GetLogInspectionSyslogClip(), 6);
    EXPECT_EQ(config.GetLogInspectionStorageClip(), 3);
    EXPECT_EQ(config.m_PacketFilterLog.GetSize(), 1000);
    EXPECT_EQ(config.m_PacketFilterLog.GetIgnoreIpsID(), 7);
    EXPECT_EQ(config.m_PayloadFilterLog.GetKeep(), 4);
    EXPECT_EQ(config.m_Syslog.GetHost(), "a");
    EXPECT_EQ(config.m_Syslog.GetPort(), 1514);
    // format="1" is read as CSyslog::Cef, so the attribute is stored as the enum's number.
    EXPECT_EQ(config.m_Syslog.GetFormat(), CSyslog::Cef);
    ASSERT_EQ(config.m_Syslogs.GetCount(), 1u);
    EXPECT_EQ(config.m_Syslogs.GetFirst()->GetHost(), "b");
    // The accessor name and the XML attribute name differ: AttrFlushDriverLogsSeconds returns
    // "flushLogs", the name FromXML reads.
    EXPECT_EQ(config.AttrFlushDriverLogsSeconds(), "flushLogs");

    // The copy must write the same text, list item included, so copying carries over both the
    // children and the Syslogs list.
    CLogConfiguration copy(config);
    EXPECT_EQ(copy.toString(), config.toString());
}

// An attribute whose value equals its default is read and flagged as present, but the writer
// leaves it out.
TEST(LogConfiguration, DefaultsAreReadButNotWrittenBack)
{
    CSyslog syslog;
    ASSERT_EQ(syslog.FromXML(wxString("<Syslog facility=\"16\" forwardLogs=\"true\" />")), 0);
    EXPECT_TRUE(syslog.HasFacility());
    // facility="16" equals the default, so only forwardLogs is written even though HasFacility is
    // true.
    EXPECT_EQ(syslog.toString(), "<Syslog forwardLogs=\"true\" />\r\n");

    CPacketFilterLog log;
    ASSERT_EQ(log.FromXML(wxString("<PacketFilterLog cacheSize=\"64\" />")), 0);
    EXPECT_EQ(log.GetCacheLifetime(), 1800000);
    // cacheLifetime was absent, so the getter gives the default 1800000 while HasCacheLifetime
    // stays false.
    EXPECT_FALSE(log.HasCacheLifetime());
    // A second FromXML on the same object starts again from the defaults: cacheSize falls back to
    // 128 because this text lacks it.
    ASSERT_EQ(log.FromXML(wxString("<PacketFilterLog cacheLifetime=\"0\" />")), 0);
    EXPECT_EQ(log.GetCacheLifetime(), 0);
    EXPECT_EQ(log.GetCacheSize(), 128);
    // 0 differs from the default 1800000 and is written; cacheSize 128 equals its default and is
    // not.
    EXPECT_EQ(log.toString(), "<PacketFilterLog cacheLifetime=\"0\" />\r\n");

    // The two driver logs are different elements.
    CPayloadFilterLog payload;
    // FromXML returns 0 even when the root element's name does not match. ElementWasParsed is the
    // only sign that nothing was taken in.
    ASSERT_EQ(payload.FromXML(wxString("<PacketFilterLog size=\"5\" />")), 0);
    EXPECT_FALSE(payload.ElementWasParsed());
}

// GetSyslogFor uses the first Syslogs item whose appliesTo equals the component exactly, case
// included. Failing that, it uses the last item with an empty appliesTo, and failing that, the
// general Syslog element.
TEST(LogConfiguration, SyslogSettingOfAComponent)
{
    // Items are "component:host"; the general setting's host is "general".
    const struct {
        std::vector<const char*> items;
        const char* component;
        const char* host;
    } cases[] = {
        {{}, "integrity", "general"},
        {{"integrity:i", ":all"}, "integrity", "i"},
        {{"integrity:i", ":all"}, "loginspection", "all"},
        {{"integrity:i", ":all"}, "", "all"},
        {{":first", ":second"}, "integrity", "second"},
        {{":first", "integrity:i", ":last"}, "integrity", "i"},
        {{":first", "integrity:i", ":last"}, "pnp", "last"},
        {{"Integrity:I"}, "integrity", "general"},
        {{"loginspection:l"}, "", "general"},
        {{"loginspection:l", "loginspection:m"}, "loginspection", "l"},
    };
    for (const auto& c : cases) {
        // Each entry is split at its first colon, so ":all" yields an empty appliesTo and host
        // "all".
        wxString text = "<LogConfiguration><Syslog host=\"general\"/><Syslogs>";
        for (const char* item : c.items) {
            wxString component = wxString(item).BeforeFirst(':');
            text << "<Syslog appliesTo=\"" << component << "\" host=\"" << wxString(item).AfterFirst(':') << "\"/>";
        }
        text << "</Syslogs></LogConfiguration>";
        CLogConfiguration config;
        ASSERT_EQ(config.FromXML(text), 0);
        // Example: for {":first", "integrity:i", ":last"} and "pnp", no item names pnp, so the
        // last empty item gives "last". For "Integrity:I" the case differs, so "general" is used.
        EXPECT_EQ(config.GetSyslogFor(c.component).GetHost(), c.host) << text << " for '" << c.component << "'";
    }
}

// The getters are named apart from their attributes: frameType feeds GetFrame and pdu feeds
// GetPduSecs, and the Attr methods return those attribute names. memory accepts a negative value.
TEST(LoggingPolicy, AttributesWithTheirOwnAccessorNames)
{
    CLoggingPolicy policy;
    ASSERT_EQ(policy.FromXML(wxString("<LoggingPolicy id=\"7\" name=\"p\" frameType=\"2\" pdu=\"30\" syslog=\"true\" "
                                      "memory=\"-1\" />")),
              0);
    EXPECT_EQ(policy.GetID(), 7);
    EXPECT_EQ(policy.GetFrame(), 2);
    EXPECT_EQ(policy.GetPduSecs(), 30);
    EXPECT_TRUE(policy.GetSyslog());
    EXPECT_EQ(policy.GetMemory(), -1);
    EXPECT_EQ(policy.AttrFrame(), "frameType");
    EXPECT_EQ(policy.AttrPduSecs(), "pdu");
}

// The policy list reads each LoggingPolicy but drops its Field children, so writing back shows
// only the ids. A Field parsed on its own keeps every attribute.
TEST(LoggingPolicy, FieldsInsideAPolicyAreNotKept)
{
    CLoggingPolicys policies;
    ASSERT_EQ(policies.FromXML(wxString("<LoggingPolicys><LoggingPolicy id=\"1\"><Field id=\"2\" from=\"a\"/>"
                                        "</LoggingPolicy><LoggingPolicy id=\"3\"/></LoggingPolicys>")),
              0);
    ASSERT_EQ(policies.GetCount(), 2u);
    EXPECT_EQ(policies.toString(), "<LoggingPolicys>\r\n"
                                   "\t<LoggingPolicy id=\"1\" />\r\n"
                                   "\t<LoggingPolicy id=\"3\" />\r\n"
                                   "</LoggingPolicys>\r\n");

    CLoggingPolicyField field;
    const wxString text = "<Field id=\"2\" from=\"10.0.0.1\" to=\"10.0.0.9\" listId=\"4\" rank=\"1\" ignore=\"true\" "
                          "mask=\"255.0.0.0\" value=\"v\" name=\"f\" />";
    ASSERT_EQ(field.FromXML(text), 0);
    EXPECT_EQ(field.GetFrom(), "10.0.0.1");
    EXPECT_EQ(field.GetTo(), "10.0.0.9");
    EXPECT_EQ(field.GetListId(), 4);
    EXPECT_EQ(field.GetRank(), 1);
    EXPECT_TRUE(field.GetIgnore());
    EXPECT_EQ(field.GetMask(), "255.0.0.0");
    EXPECT_EQ(field.GetValue(), "v");
    // Parsing the written Field and writing it again gives identical text, so all of its
    // attributes survive a round trip.
    CLoggingPolicyField back;
    ASSERT_EQ(back.FromXML(field.toString()), 0);
    EXPECT_EQ(back.toString(), field.toString());
}
