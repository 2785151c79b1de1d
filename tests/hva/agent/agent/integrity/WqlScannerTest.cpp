// The WQL scanner over the WMI stand-in and a keyed si.db: classes of the
// test's own whose instances change between scans, a class the stand-in maps
// from /proc, a policy logging session of a provider of the test's own, a
// scan stopped inside a set and resumed, and the arguments each set's query
// gets.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScannerTestSupport.h"
#include "integrity/WqlIntegrityScanThread.h"
#include "platform/ComputerName.h"
#include "platform/Variant.h"
#include "rpc/integrity/SqlEntitySets.h"
#include "support/WmiTestClasses.h"

namespace {

using HvaTest::Base64;
using HvaTest::ClassOf;
using HvaTest::CRegisteredClass;
using ZorAgent::CWqlIntegrityScanThread;
using ZorRpc::CSqlScan;
using namespace ZorPlatform;

// The test classes are registered here, and Set and the ItemPath calls spell the same namespace as
// "root\\hvatest", so all of them must change together.
const char16_t* const TEST_NAMESPACE = u"root\\hvatest";
// 2024-01-02 03:04:05.678 UTC.
const char16_t* const STAMP = u"20240102030405.678000+000";
// This is the text the scanner must store before the '/' of a stamped item's "Stamp" attribute,
// and it has to stay in step with STAMP.
const char* const STAMP_MS = "1704164645678";

// Each field feeds one property of an instance that ItemClass indicates: name becomes "Name" and
// size becomes "Size", and stamped picks STAMP or a null "Stamp".
struct CItem {
    std::u16string name;
    LONG size;
    bool stamped;
};

// The path of an instance of a class keyed by its "Name".
std::string ItemPath(const std::string& nameSpace, const std::string& className, const std::string& name)
{
    // Builds "\\\\<computer>\\<namespace>:<class>.Name=\"<name>\"". For "one" in root\\hvatest the
    // path ends in ":Hva_Item.Name=\"one\"". Stored keys and event paths are compared to it byte
    // for byte.
    return "\\\\" + GetComputerName() + "\\" + nameSpace + ":" + className + ".Name=\"" + name + "\"";
}

// Wql subscans run over rules stored in si.db. The item class reads m_items at query time, so a
// test can change the items between two scans.
class WqlScanner : public HvaTest::CScannerFixture {
protected:
    // Wraps the sets in a rule with the given id, the name "Rule <id>" and severity 2, and expects
    // StoreRules to return no entries.
    void StoreRule(int ruleId, const std::string& sets)
    {
        EXPECT_EQ(StoreRules(wxString::FromUTF8(("<IntegrityRule id=\"" + std::to_string(ruleId) + "\" name=\"Rule " +
                                                 std::to_string(ruleId) + "\" severity=\"2\">" + sets +
                                                 "</IntegrityRule>")
                                                    .c_str())),
                  std::vector<std::string>());
    }

    // The set selects every property of the class in root\\hvatest. `more` is pasted raw inside
    // the element, e.g. timeout="70000".
    static std::string Set(const std::string& className, const std::string& more = "")
    {
        return "<WQLSet namespace=\"root\\hvatest\" wql=\"SELECT * FROM " + className + "\" " + more + "/>";
    }

    // A class "Hva_Item" of the items, as they are when it is queried; an
    // unstamped item has a null "Stamp" and "Note" is always null.
    CWmiClassDefinition ItemClass()
    {
        // The properties are indicated in definition order (Name, Size, Stamp, Note). The lambda
        // reads m_items on every query, not when the class is defined.
        return ClassOf(u"Hva_Item", {{u"Name", CIM_STRING}, {u"Size", CIM_UINT32}, {u"Stamp", CIM_DATETIME},
                                     {u"Note", CIM_STRING}},
                       [this](CWmiInstanceSink& sink) {
                           for (const CItem& item : m_items)
                               sink.Indicate({MakeVariantBstr(item.name), MakeVariantI4(item.size),
                                              item.stamped ? MakeVariantBstr(STAMP) : MakeVariantNull(),
                                              MakeVariantNull()});
                       });
    }

    // A class of one instance "only", counting its queries; the hook runs
    // before the instance is handed over.
    CWmiClassDefinition CountedClass(const char16_t* name, std::atomic<int>& queries, std::function<void()> hook,
                                     bool empty = false)
    {
        // queries is captured by reference, so the counter must outlive the registered class,
        // while hook is copied into the lambda.
        return ClassOf(name, {{u"Name", CIM_STRING}}, [&queries, hook, empty](CWmiInstanceSink& sink) {
            // The count goes up before the hook runs, so a hook can spot the first query by
            // finding 1.
            ++queries;
            if (hook)
                hook();
            // An empty class answers with no instance at all, which gives a set that completes
            // with no entity.
            if (!empty)
                sink.Indicate({MakeVariantBstr(u"only")});
        });
    }

    std::vector<CItem> m_items;
};

TEST_F(WqlScanner, ObjectsAreKeyedByTheirPathsWithTheirPropertiesAndChangesAreReported)
{
    // "one" is stamped and "two" is not. A null Stamp or Note yields no attribute, so "one" gets
    // three attributes and "two" gets two.
    m_items = {{u"one", 1, true}, {u"two", 2, false}};
    CRegisteredClass items(TEST_NAMESPACE, ItemClass());
    StoreRule(1, Set("Hva_Item"));
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Wql")));

    const std::string one = ItemPath("root\\hvatest", "Hva_Item", "one");
    const std::string two = ItemPath("root\\hvatest", "Hva_Item", "two");
    const auto baseline = Baseline(wxS("Wql"));
    ASSERT_EQ(baseline.size(), 2u);
    // Size is stored as decimal text.
    EXPECT_EQ(baseline.at(two), (std::map<std::string, std::string>{{"Name", "two"}, {"Size", "2"}}));
    // A date-time in milliseconds with its text as friendly value; the text's
    // own property is no attribute.
    const auto& first = baseline.at(one);
    EXPECT_EQ(first.at("Name"), "one");
    const std::string stamp = first.at("Stamp");
    // The stored stamp is "<milliseconds>/<friendly text>", and only the part before the '/' is
    // matched exactly.
    ASSERT_EQ(stamp.substr(0, stamp.find('/')), STAMP_MS);
    // At least one character must follow "<ms>/", so the friendly text is not empty.
    EXPECT_GT(stamp.length(), std::string(STAMP_MS).length() + 1);
    EXPECT_EQ(first.size(), 3u);
    // The LIKE pattern catches any attribute whose name ends in " ZorFriendly".
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM Attributes WHERE name LIKE '% ZorFriendly';"),
              std::vector<std::string>{"0"});
    // Each row yields 1 when keyCanonical equals the lowercased key, so the single distinct value
    // "1" shows every Wql canonical key is its key in lower case.
    EXPECT_EQ(Rows("SELECT DISTINCT keyCanonical = lower(key) FROM Entitys WHERE entityType='Wql';"),
              std::vector<std::string>{"1"});

    // For the second scan, "one" changes size from 1 to 5, "two" disappears and "three" appears.
    m_items = {{u"one", 5, true}, {u"three", 3, false}};
    ASSERT_TRUE(Scan(CSqlScan::stScanForChanges, wxS("Wql")));
    // Each event is "<code>|<path>|<details>". Code 2 is the change to "one", carrying "Size:"
    // with the old and new values in base64 joined by '_'. Code 1 is the new "three" and code 3 is
    // the vanished "two", both with empty details.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "2|" + one + "|Size:" + Base64("1") + "_" + Base64("5"),
                            "1|" + ItemPath("root\\hvatest", "Hva_Item", "three") + "|",
                            "3|" + two + "|",
                        }));
}

TEST_F(WqlScanner, AClassTheStandInMapsGivesItsObjects)
{
    // The child stays alive while the scan runs, which gives the query a real pid to filter on.
    HvaTest::CChildProcess child({"cat"});
    ASSERT_TRUE(child.Started());
    const std::string pid = std::to_string(child.Pid());
    // The set asks for only two properties, and only for the child's pid.
    StoreRule(1, "<WQLSet namespace=\"root\\cimv2\" wql=\"SELECT ProcessId, CreationDate FROM Win32_Process WHERE "
                 "ProcessId = " + pid + "\"/>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Wql")));

    const auto baseline = Baseline(wxS("Wql"));
    ASSERT_EQ(baseline.size(), 1u);
    // The instance is keyed by Handle, which holds the pid as text, not by ProcessId.
    EXPECT_EQ(baseline.begin()->first,
              "\\\\" + GetComputerName() + "\\root\\cimv2:Win32_Process.Handle=\"" + pid + "\"");
    const auto& process = baseline.begin()->second;
    EXPECT_EQ(process.at("ProcessId"), pid);
    // The start as ps tells it, to the second.
    const std::string created = process.at("CreationDate");
    // date turns ps's start time into epoch seconds. The stored value is in milliseconds, so only
    // the same number of leading digits is compared: a 10-digit second count against the first 10
    // digits of a 13-digit millisecond count.
    const std::string started = HvaTest::FirstWord({"sh", "-c", "date -d \"$(ps -o lstart= -p " + pid + ")\" +%s"});
    EXPECT_EQ(created.substr(0, created.find('/')).substr(0, started.length()), started);
    // CreationDate also carries friendly text after a '/'.
    EXPECT_NE(created.find('/'), std::string::npos);
}

TEST_F(WqlScanner, RsopSessionPathsLoseTheSessionSegment)
{
    // Each case pairs a path with the key it should become.
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"\\\\H\\root\\Rsop\\NS7\\Computer:RSOP_A.Name=\"x\"", "\\\\H\\root\\Computer:RSOP_A.Name=\"x\""},
        {"\\\\H\\root\\Rsop\\NS7", "\\\\H\\root"},
        {"\\Rsop\\NS7\\Computer:RSOP_A", "\\Rsop\\NS7\\Computer:RSOP_A"},
        {"\\\\H\\root\\rsop\\NS7\\Computer:RSOP_A", "\\\\H\\root\\rsop\\NS7\\Computer:RSOP_A"},
        {"\\\\H\\root\\cimv2:Win32_Process", "\\\\H\\root\\cimv2:Win32_Process"},
    };
    // The path is printed with a failure so the failing case can be found.
    for (const auto& c : cases)
        EXPECT_EQ(CWqlIntegrityScanThread::WithoutRsopSession(wxString(c.path)), wxString(c.key)) << c.path;

    // The provider class has no instances, so only its two methods matter.
    CWmiClassDefinition provider = ClassOf(u"RsopLoggingModeProvider", {{u"Name", CIM_STRING}}, nullptr);
    // RsopCreateSession reports success and the session namespace root\\Rsop\\NS7. The set's
    // relative namespace "Computer" is queried under that, which is why the policy class is
    // registered at root\\Rsop\\NS7\\Computer.
    provider.methods = {
        {u"RsopCreateSession", {{u"flags", CIM_UINT32}},
         [](const CWmiObject&, CWmiObject& out) {
             out.Put(u"hResult", MakeVariantI4(0), CIM_SINT32);
             out.Put(u"nameSpace", MakeVariantBstr(u"\\\\.\\root\\Rsop\\NS7"), CIM_STRING);
             return WBEM_S_NO_ERROR;
         }},
        {u"RsopDeleteSession", {{u"nameSpace", CIM_STRING}},
         [](const CWmiObject&, CWmiObject& out) {
             out.Put(u"hResult", MakeVariantI4(0), CIM_SINT32);
             return WBEM_S_NO_ERROR;
         }},
    };
    CRegisteredClass rsop(u"root\\rsop", std::move(provider));
    CRegisteredClass policy(u"root\\Rsop\\NS7\\Computer",
                            ClassOf(u"RSOP_HvaPolicy", {{u"Name", CIM_STRING}}, [](CWmiInstanceSink& sink) {
                                sink.Indicate({MakeVariantBstr(u"firewall")});
                            }));
    StoreRule(1, "<WQLSet namespace=\"Computer\" wql=\"SELECT * FROM RSOP_HvaPolicy\" "
                 "provider=\"RsopLoggingModeProvider\"/>");
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Wql")));
    // The stored key has lost "Rsop\\NS7" and equals the path of the class under root\\Computer,
    // so the key does not depend on the session name.
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE entityType='Wql';"),
              std::vector<std::string>{ItemPath("root\\Computer", "RSOP_HvaPolicy", "firewall")});
}

TEST_F(WqlScanner, AScanStoppedInASetResumesAfterTheLastSetItCommitted)
{
    std::atomic<int> emptyQueries{0};
    std::atomic<int> stopperQueries{0};
    // running is filled in only after the scanner exists. The hook reads it during RunToEnd, when
    // the query actually runs.
    ZorAgent::CIntegrityScanThread* running = nullptr;
    CRegisteredClass empty(TEST_NAMESPACE, CountedClass(u"Hva_Empty", emptyQueries, nullptr, true));
    // Its first query asks the scanner to stop.
    CRegisteredClass stopper(TEST_NAMESPACE, CountedClass(u"Hva_Stopper", stopperQueries, [&] {
                                 if (stopperQueries == 1)
                                     running->requestExit();
                             }));
    StoreRule(1, Set("Hva_Empty") + Set("Hva_Stopper"));
    // The lowest set id belongs to Hva_Empty, stored first in the rule, and that id is what the
    // checkpoint should name.
    const std::string emptySet = Value(wxS("SELECT MIN(entitySetId) FROM WqlSets;"));

    const std::int64_t scanId = NewScan(CSqlScan::stRebuildBaseline);
    std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(
        ZorAgent::CreateIntegrityScanThread(nullptr, NewSubscan(scanId, wxS("Wql"))));
    ASSERT_TRUE(scanner);
    running = scanner.get();
    // requestExit during the Stopper query ends the run with the scanner neither finished nor
    // aborted.
    RunToEnd(*scanner);
    EXPECT_FALSE(scanner->IsFinished());
    EXPECT_FALSE(scanner->IsAborted());
    // The empty set committed its checkpoint; the stopped one nothing.
    EXPECT_EQ(Value(wxS("SELECT checkpointInfo FROM Subscans;")), emptySet + ":");
    EXPECT_EQ(Value(wxS("SELECT COUNT(*) FROM Entitys WHERE entityType='Wql';")), "0");

    // The second subscan is given that checkpoint, so it skips Hva_Empty and queries Hva_Stopper
    // again.
    scanner.reset(ZorAgent::CreateIntegrityScanThread(
        nullptr, NewSubscan(scanId, wxS("Wql"), ZorRpc::CSqlSubscan::ssLoadEntitySets, wxString(emptySet) + ":")));
    running = scanner.get();
    RunToEnd(*scanner);
    EXPECT_TRUE(scanner->IsFinished());
    // Hva_Empty was queried once. Hva_Stopper was queried twice: once interrupted and once to
    // completion.
    EXPECT_EQ(emptyQueries, 1);
    EXPECT_EQ(stopperQueries, 2);
    EXPECT_EQ(Rows("SELECT key FROM Entitys WHERE entityType='Wql';"),
              std::vector<std::string>{ItemPath("root\\hvatest", "Hva_Stopper", "only")});
}

TEST_F(WqlScanner, EachSetsQueryGetsItsTimeoutAndProviderAsTheSetGivesThem)
{
    std::atomic<int> queries{0};
    CRegisteredClass counted(TEST_NAMESPACE, CountedClass(u"Hva_Counted", queries, nullptr));
    // Three sets: timeout 0, timeout 70000, and a set whose namespace, query, timeout 1500 and
    // provider are all given.
    StoreRule(1, Set("Hva_Counted", "timeout=\"0\"") + Set("Hva_Counted", "timeout=\"70000\"") +
                     "<WQLSet namespace=\"n\" wql=\"q\" timeout=\"1500\" provider=\"RsopLoggingModeProvider\"/>");
    ZorRpc::CSqlWqlEntitySets sets;
    // Rows load in id order, so index i is the i-th set of the rule.
    wxSQLite3ResultSet rows = m_database.ExecuteQuery("SELECT * FROM WqlSets ORDER BY entitySetId;");
    sets.SQLLoad(rows);
    ASSERT_EQ(sets.GetCount(), 3u);
    // Namespace, wql and the format come first. "timeout=" is added only for a non-zero timeout
    // and "provider=" only when a provider is given, so timeout 0 adds nothing.
    const std::vector<std::vector<wxString>> arguments = {
        {"root\\hvatest", "SELECT * FROM Hva_Counted", "integrityFormat= ZorFriendly"},
        {"root\\hvatest", "SELECT * FROM Hva_Counted", "integrityFormat= ZorFriendly", "timeout=70000"},
        {"n", "q", "integrityFormat= ZorFriendly", "timeout=1500", "provider=RsopLoggingModeProvider"},
    };
    for (size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(CWqlIntegrityScanThread::QueryArguments(*sets.Get(i)), arguments[i]) << i;

    // The query bounds the time-out it is given and has its own default.
    m_database.ExecuteUpdate("DELETE FROM WqlSets WHERE namespace='n';");
    HvaTest::CLogCapture log;
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline, wxS("Wql")));
    // Each of the two Hva_Counted sets is queried once.
    EXPECT_EQ(queries, 2);
    // 70000 ms is out of range and replaced by 60 seconds. Timeout 0 sends no timeout argument, so
    // nothing is logged for it.
    EXPECT_TRUE(log.Contains(wxS("WMI query timeout value (70000) out of range; using 60 sec.")));
    EXPECT_FALSE(log.Contains(wxS("WMI query timeout value (0)")));
}

TEST_F(WqlScanner, AQueryThatFailsAbortsTheSubscan)
{
    // No class named Hva_Nothing is registered.
    StoreRule(1, Set("Hva_Nothing"));
    // Stored rules name only the one provider; a row edited since names another.
    m_database.ExecuteUpdate("UPDATE WqlSets SET provider='Other';");
    HvaTest::CLogCapture log;
    std::unique_ptr<ZorAgent::CIntegrityScanThread> scanner(ZorAgent::CreateIntegrityScanThread(
        nullptr, NewSubscan(NewScan(CSqlScan::stRebuildBaseline), wxS("Wql"))));
    ASSERT_TRUE(scanner);
    RunToEnd(*scanner);
    EXPECT_TRUE(scanner->IsAborted());
    // The error names the namespace and the wql of the set that failed.
    EXPECT_TRUE(log.Contains(wxS("Error fetching WMI data for namespace='root\\hvatest' wql='SELECT * FROM Hva_Nothing'")));
    // No subscan row remains after the abort.
    EXPECT_EQ(Value(wxS("SELECT COUNT(*) FROM Subscans;")), "0");
}

} // namespace
