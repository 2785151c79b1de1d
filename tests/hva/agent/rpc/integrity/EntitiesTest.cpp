// Entities with their attributes, the request for them, integrity events and
// the request to scan for changes.
#include <gtest/gtest.h>

#include "IntegrityFixtures.h"
#include "rpc/integrity/Entities.h"

using namespace ZorRpc;
using HvaTest::ReadIntegrityFixture;

TEST(Entities, FixturesRoundTripByteForByte)
{
    wxString entitiesText = ReadIntegrityFixture("entities.xml");
    CEntitys entities;
    // Both integrity fixtures must come back byte for byte after one parse and write.
    ASSERT_EQ(entities.FromXML(entitiesText), 0);
    EXPECT_EQ(entities.toString(), entitiesText);

    wxString eventsText = ReadIntegrityFixture("events.xml");
    CIntegrityEvents events;
    ASSERT_EQ(events.FromXML(eventsText), 0);
    EXPECT_EQ(events.toString(), eventsText);
}

TEST(Entities, FixtureContents)
{
    CEntitys entities;
    ASSERT_EQ(entities.FromXML(ReadIntegrityFixture("entities.xml")), 0);
    ASSERT_EQ(entities.GetCount(), 2u);
    const CEntity& file = *entities.GetFirst();
    // The ID 8589934593 is 2^33 + 1, beyond 32 bits, so it is held in a 64-bit value, like the
    // fingerprinted time below.
    EXPECT_EQ(file.GetId(), 8589934593LL);
    EXPECT_EQ(file.GetType(), "File");
    EXPECT_EQ(file.GetIntegrityRuleId(), 101);
    EXPECT_EQ(file.GetKey(), "C:\\Windows\\system32\\kernel32.dll");
    EXPECT_EQ(file.GetFingerprinted(), 1700000000123LL);
    EXPECT_EQ(file.GetFastHash(), "0f1e2d3c4b5a6978");
    ASSERT_EQ(file.m_Attributes.GetCount(), 3u);
    EXPECT_EQ(file.m_Attributes.Get(0)->GetName(), "size");
    EXPECT_EQ(file.m_Attributes.Get(1)->GetName(), "sha1");
    EXPECT_EQ(file.m_Attributes.Get(2)->GetName(), "owner");
    EXPECT_EQ(file.m_Attributes.Get(2)->GetFriendlyValue(), "BUILTIN\\Administrators");
    // An attribute whose value is present but empty still counts as having a value.
    EXPECT_TRUE(file.m_Attributes.Get(1)->HasValue());
    EXPECT_TRUE(file.m_Attributes.Get(1)->GetValue().empty());
    EXPECT_EQ(entities.GetLast()->m_Attributes.GetCount(), 0u);

    CIntegrityEvents events;
    ASSERT_EQ(events.FromXML(ReadIntegrityFixture("events.xml")), 0);
    ASSERT_EQ(events.GetCount(), 2u);
    const CIntegrityEvent& renamed = *events.GetFirst();
    EXPECT_EQ(renamed.GetChange(), CIntegrityEvent::edRenamed);
    EXPECT_EQ(renamed.GetSeverity(), 2);
    // A status of -1 is kept as read.
    EXPECT_EQ(renamed.GetStatus(), -1);
    EXPECT_EQ(renamed.GetUser(), "HOST\\alice");
    const CIntegrityEvent& removed = *events.GetLast();
    EXPECT_EQ(removed.GetChange(), CIntegrityEvent::edRemovedFromBaseline);
    // The removed event's severity equals the csRemovedFromBaseline constant.
    EXPECT_EQ(removed.GetSeverity(), CIntegrityEvent::csRemovedFromBaseline);
    EXPECT_FALSE(removed.HasUser());
}

TEST(Entities, AttributeValuesAreAlwaysWritten)
{
    CEntityAttribute attribute;
    attribute.SetName("size");
    // The value attribute is written even when empty, while friendlyValue is written only once it
    // has been set.
    EXPECT_EQ(attribute.toString(), "<Attribute name=\"size\" value=\"\" />\r\n");
    attribute.SetFriendlyValue("2 KB");
    attribute.SetValue("2048");
    EXPECT_TRUE(attribute.toString().Contains(" value=\"2048\""));
    EXPECT_TRUE(attribute.toString().Contains(" friendlyValue=\"2 KB\""));
}

TEST(Entities, RequestsAndEvents)
{
    CScanForChanges scan;
    // A request with nothing set is written as a self-closing element.
    EXPECT_EQ(scan.toString(), "<ScanForChanges />\r\n");
    ASSERT_EQ(scan.FromXML(wxString("<ScanForChanges integrityRuleIDs=\"101,102\"/>")), 0);
    EXPECT_EQ(scan.GetIntegrityRuleIDs(), "101,102");

    CEntityState state;
    // Only lastEntityID with a capital D is read, so lastEntityId is ignored while limit is read.
    ASSERT_EQ(state.FromXML(wxString("<EntityState lastEntityId=\"5\" limit=\"100\"/>")), 0);
    EXPECT_FALSE(state.HasLastEntityId());
    EXPECT_EQ(state.GetLimit(), 100);
    // 5000000000 is beyond 32 bits and is kept whole. The limit from the previous read is not
    // written after this second read.
    ASSERT_EQ(state.FromXML(wxString("<EntityState lastEntityID=\"5000000000\"/>")), 0);
    EXPECT_EQ(state.GetLastEntityId(), 5000000000LL);
    EXPECT_EQ(state.toString(), "<EntityState lastEntityID=\"5000000000\" />\r\n");

    CIntegrityEvent event;
    event.SetChange(CIntegrityEvent::edRenamed);
    // The change and severity are written as numbers: edRenamed comes out as 4.
    event.SetSeverity(static_cast<CIntegrityEvent::ChangeSeverity>(2));
    wxString written = event.toString();
    EXPECT_TRUE(written.Contains(" change=\"4\"")) << written;
    EXPECT_TRUE(written.Contains(" severity=\"2\"")) << written;
}

TEST(Entities, TheObjectsAreStrict)
{
    CEntitys entities;
    // A lowercase entity child is dropped, and so is the lowercase attributes list. One entity
    // with ID 2 remains, with no attributes.
    ASSERT_EQ(entities.FromXML(wxString("<Entitys><entity id=\"1\"/><Entity id=\"2\"><attributes><Attribute/>"
                                        "</attributes></Entity></Entitys>")),
              0);
    ASSERT_EQ(entities.GetCount(), 1u);
    EXPECT_EQ(entities.GetFirst()->GetId(), 2);
    EXPECT_EQ(entities.GetFirst()->m_Attributes.GetCount(), 0u);
}

TEST(Entities, AssignmentCopiesTheValuesThemselves)
{
    CEntitys entities;
    ASSERT_EQ(entities.FromXML(ReadIntegrityFixture("entities.xml")), 0);
    CEntity copy;
    // Assignment copies the whole entity, so it writes the same text as its source.
    copy = *entities.GetFirst();
    EXPECT_EQ(copy.toString(), entities.GetFirst()->toString());

    CEntity odd;
    // A key holding a control character is copied as it is. Assigning an entity without attributes
    // empties the target's attribute list.
    odd.SetKey(wxString("a\x02z"));
    copy = odd;
    EXPECT_EQ(copy.GetKey(), wxString("a\x02z"));
    EXPECT_EQ(copy.m_Attributes.GetCount(), 0u);

    CIntegrityEvent event;
    // Event assignment copies the process text, control character included, and the WasEntity
    // value.
    event.SetProcess(wxString("p\x03"));
    event.SetWasEntity(9);
    CIntegrityEvent eventCopy;
    eventCopy = event;
    EXPECT_EQ(eventCopy.GetProcess(), wxString("p\x03"));
    EXPECT_EQ(eventCopy.GetWasEntity(), 9);
}
