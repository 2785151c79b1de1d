// The text of integrity events: the CEF record sent by syslog, its fields
// by rule and change, and the records a real rsyslogd receives from a scan;
// and which changes of the content-hash setting change what a rule hashes.
#include <gtest/gtest.h>

#include "AgentTestSupport.h"
#include "ConfigurationStoreSupport.h"
#include "ScannerTestSupport.h"
#include "integrity/IntegrityEventText.h"
#include "rpc/integrity/IntegrityRules.h"
#include "support/Rsyslog.h"

namespace {

using HvaTest::CRsyslogServer;
using HvaTest::CSyslogRecord;
using ZorRpc::CSqlScan;

// The CEF prefix of every record, up to the bar before the signature id; each expected record adds
// the signature id, the escaped rule name, a severity and the extension.
const std::string HEADER = "CEF:0|Quellmark|Halvane Agent|7.5.0.5914|";

// Only the id, name and identifier are set: the id appears in the logged messages, while the name
// and identifier feed the record's header.
std::unique_ptr<ZorRpc::CSqlIntegrityRule> Rule(int id, const wxString& name, const wxString& identifier)
{
    auto rule = std::make_unique<ZorRpc::CSqlIntegrityRule>();
    rule->SetIntegrityRuleId(id);
    rule->SetName(name);
    rule->SetIdentifier(identifier);
    return rule;
}

// The key becomes fname or filePath in the extension. The record's severity sets the record's CEF
// severity: in the cases below 1 gives 3, 2 gives 6, 3 gives 8 and 4 gives 10.
std::unique_ptr<ZorRpc::CSqlEntity> Record(const char* key, int severity)
{
    auto record = std::make_unique<ZorRpc::CSqlEntity>();
    record->SetKey(wxString::FromUTF8(key));
    record->SetIntegrityRuleSeverity(severity);
    return record;
}

class IntegrityEventText : public HvaTest::CAgentAppFixture {};

// Identifiers below 1000000 are kept as they are, negative ones included. From 1000000 up, 1000000
// is added, so 1000005 gives 2000005. An empty identifier gives 30 with nothing logged, while text
// or an out-of-range number gives 30 with one logged line.
TEST_F(IntegrityEventText, TheSignatureIdComesFromTheRulesIdentifier)
{
    const struct {
        const char* identifier;
        long long signatureId;
        const wchar_t* logged;
    } cases[] = {
        {"", 30, nullptr},
        {"999999", 999999, nullptr},
        {"1000000", 2000000, nullptr},
        {"1000005", 2000005, nullptr},
        {"-12", -12, nullptr},
        {"1000101-W", 30, L"Identifier for SI rule (id=7) is not a number: 1000101-W"},
        {"99999999999", 30, L"Identifier for SI rule (id=7) is invalid: 99999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // A fresh capture for each case, so each case counts only the lines logged while it runs.
        HvaTest::CLogCapture log;
        EXPECT_EQ(ZorAgent::IntegritySignatureId(*Rule(7, wxS("r"), c.identifier)), c.signatureId);
        EXPECT_EQ(log.Texts().size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        }
    }
}

// Format 1 names the file as fname and gives a rename as "old -> new". Format 2 adds cn1Label and
// uses filePath, plus oldfilePath for a rename. A deletion takes its key and severity from the old
// record. msg appears only on an update with both records. Without the records a field needs, only
// act is left.
TEST_F(IntegrityEventText, RecordsNameTheChangeAndEscapeWhatFileNamesMayHold)
{
    const auto before = Record("/t/a=b", 4);
    const auto after = Record("/t/back\\slash\nline", 1);
    const auto renamed = Record("/t/c", 3);
    const struct {
        int format;
        int change;
        const ZorRpc::CSqlEntity* oldRecord;
        const ZorRpc::CSqlEntity* newRecord;
        std::string tail;  // after the rule name
    } cases[] = {
        {1, 1, nullptr, after.get(), "|3|cn1=0 act=created fname=/t/back\\\\slash\\nline"},
        {2, 1, nullptr, after.get(), "|3|cn1=0 cn1Label=Host ID act=created filePath=/t/back\\\\slash\\nline"},
        {1, 2, before.get(), after.get(), "|3|cn1=0 act=updated fname=/t/back\\\\slash\\nline msg=sha1,size"},
        {1, 2, nullptr, after.get(), "|3|cn1=0 act=updated"},
        {1, 3, before.get(), nullptr, "|10|cn1=0 act=deleted fname=/t/a\\=b"},
        {2, 3, before.get(), nullptr, "|10|cn1=0 cn1Label=Host ID act=deleted filePath=/t/a\\=b"},
        {1, 4, before.get(), renamed.get(), "|8|cn1=0 act=renamed fname=/t/a\\=b -> /t/c"},
        {2, 4, before.get(), renamed.get(), "|8|cn1=0 cn1Label=Host ID act=renamed oldfilePath=/t/a\\=b filePath=/t/c"},
        {1, 4, nullptr, renamed.get(), "|8|cn1=0 act=renamed"},
        {1, 9, nullptr, nullptr, "|9|cn1=0 act=unknown"},
    };
    // The name's bar and backslash are escaped in the header (Watch\|dirs\\x). In the extension,
    // keys have their '=', backslash and newline escaped.
    const auto rule = Rule(7, wxS("Watch|dirs\\x"), wxS("1000005"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // The fifth argument, "sha1,size", is the list of changed attributes that becomes msg on
        // an update.
        EXPECT_EQ(ZorAgent::FormatIntegritySyslogRecord(*rule, c.oldRecord, c.newRecord, c.change, wxS("sha1,size"),
                                                        c.format),
                  HEADER + "2000005|Watch\\|dirs\\\\x" + c.tail);
    }
    // Severities 2 of a record, and the default 5 without one.
    EXPECT_EQ(ZorAgent::FormatIntegritySyslogRecord(*rule, nullptr, Record("/k", 2).get(), 1, wxString(), 1),
              HEADER + "2000005|Watch\\|dirs\\\\x|6|cn1=0 act=created fname=/k");
    // A long name is cut at 128 bytes, a long key where the record reaches its limit.
    const std::string record = ZorAgent::FormatIntegritySyslogRecord(
        *Rule(8, wxString(200, wxS('n')), wxString()), nullptr, Record(std::string(70000, 'k').c_str(), 2).get(), 1,
        wxString(), 1);
    // HEADER, then "30|" (3 bytes), since an empty identifier gives 30, then the name cut to 128
    // bytes, then "|6|" (3 bytes).
    EXPECT_EQ(record.substr(0, HEADER.size() + 3 + 128 + 3), HEADER + "30|" + std::string(128, 'n') + "|6|");
    // The 70000-byte key is cut so that the whole record stops at 65528 bytes.
    EXPECT_EQ(record.size(), 65528u);
}

// Only a set whose attributes include Contents follows the hash setting. That holds for a registry
// value set as well. A set naming Sha1 or Md5 alone does not, and a DirectorySet has no hash. If
// the setting is the same before and after, nothing changes, even for Contents.
TEST(ContentHashSelection, OnlySetsThatHashContentsFollowTheSetting)
{
    const struct {
        const char* sets;
        const char* before;
        const char* after;
        bool changed;
    } cases[] = {
        {"<FileSet base=\"/a\"><Attributes><Contents/></Attributes></FileSet>", "sha1", "sha1,sha256", true},
        {"<FileSet base=\"/a\"><Attributes><Sha1/></Attributes></FileSet>", "sha1", "sha1,sha256", false},
        {"<FileSet base=\"/a\"><Attributes><Contents/><Sha256/></Attributes></FileSet>", "sha256", "sha1", true},
        {"<FileSet base=\"/a\"><Attributes><Contents/><Sha1/></Attributes></FileSet>", "sha1", "sha1", false},
        {"<FileSet base=\"/a\"><Attributes><Size/></Attributes></FileSet><RegistryValueSet base=\"HKLM\\x\">"
         "<Attributes><Contents/></Attributes></RegistryValueSet>",
         "sha1", "md5", true},
        {"<DirectorySet base=\"/a\"/><FileSet base=\"/b\"><Attributes><Md5/></Attributes></FileSet>", "sha1", "md5",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sets);
        ZorRpc::CIntegrityRule rule;
        // Each case's sets are wrapped in a rule of id 1. FromXML gives 0 once it has parsed the
        // rule.
        ASSERT_EQ(rule.FromXML(wxString::FromUTF8((std::string("<IntegrityRule id=\"1\">") + c.sets +
                                                   "</IntegrityRule>")
                                                      .c_str())),
                  0);
        EXPECT_EQ(ZorAgent::RuleContentHashSelectionChanged(rule, c.before, c.after), c.changed);
    }
}

// Scans a tree of the fixture's own through a configuration store started on the test application,
// so syslog forwarding can be configured per call.
class IntegritySyslog : public HvaTest::CScannerFixture {
protected:
    void SetUp() override
    {
        HvaTest::CScannerFixture::SetUp();
        // Stores the rules of the test and carries the syslog configuration of ScanAndReceive.
        m_store = std::make_unique<HvaTest::CTestConfigurationStore>(App());
        ASSERT_TRUE(m_store->Started());
        // The scanners are driven here: no scheduler is to take the rules in hand.
        m_store->Store().SetChangedBroadcast([] {});
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of setup and use: first the syslogger that Configure
        // started, then the store, then the scanner fixture.
        ZorAgent::ShutdownIntegritySyslogger();
        m_store.reset();
        HvaTest::CScannerFixture::TearDown();
    }

    // Forwards integrity events in the format, edits one file, renames another
    // and scans; gives the two records received, after their syslog headers.
    std::vector<std::string> ScanAndReceive(const CRsyslogServer& server, int format, const std::string& content,
                                            const std::string& from, const std::string& to)
    {
        // The hostID of the agent configuration appears as cn1=42 in every record.
        m_store->Configure("<Syslogs>" +
                               HvaTest::CTestConfigurationStore::Forwarding(
                                   "integrity", server.Port(), "format=\"" + std::to_string(format) + "\"") +
                               "</Syslogs>",
                           "hostID=\"42\"");
        // Records already received are skipped, so only this scan's two records are returned.
        const size_t before = server.Records().size();
        // New content changes the sha1 and the size, which gives an update. The rename gives the
        // second record.
        HvaTest::WriteFileBytes(Path("upd=1.txt"), content);
        EXPECT_EQ(::rename(Path(from).c_str(), Path(to).c_str()), 0);
        EXPECT_TRUE(Scan(CSqlScan::stScanForChanges));
        EXPECT_TRUE(server.WaitForRecords(before + 2));
        std::vector<std::string> bodies;
        const std::vector<CSyslogRecord> records = server.Records();
        for (size_t i = before; i < records.size(); ++i) {
            // <134> is facility 16 (local0) times 8 plus severity 6 (informational). The syslog
            // header is checked, then cut off so only the CEF body is compared.
            const std::string header = "<134>" + records[i].timestamp + " " + records[i].hostname + " ";
            EXPECT_EQ(records[i].raw.substr(0, header.size()), header);
            bodies.push_back(records[i].raw.substr(header.size()));
        }
        return bodies;
    }

    std::unique_ptr<HvaTest::CTestConfigurationStore> m_store;
};

TEST_F(IntegritySyslog, AnUpdateAndARenameReachRsyslogdInFormatsOneAndTwo)
{
    CRsyslogServer server;
    // When rsyslogd fails to start, its diagnostics explain why.
    ASSERT_TRUE(server.Started()) << server.Diagnostics();
    HvaTest::WriteFileBytes(Path("upd=1.txt"), "one");
    HvaTest::WriteFileBytes(Path("ren.txt"), "renamed content of 30 bytes!!!");
    // An empty list back means the rule was stored with nothing to report. Identifier 1000005
    // gives signature id 2000005, and severity 2 gives CEF severity 6.
    EXPECT_EQ(StoreRules(wxString::FromUTF8(("<IntegrityRule id=\"7\" name=\"Watch|files\" severity=\"2\" "
                                             "identifier=\"1000005\"><FileSet base=\"" +
                                             m_tree.Path() + "\"><Attributes><Sha1/><Size/></Attributes></FileSet>"
                                                             "</IntegrityRule>")
                                                .c_str())),
              std::vector<std::string>());
    // The baseline forwards no records. Only scans for changes produce them.
    ASSERT_TRUE(Scan(CSqlScan::stRebuildBaseline));
    EXPECT_EQ(server.Records().size(), 0u);

    // The part shared by every record of this rule, through the host id.
    const std::string rule = HEADER + "2000005|Watch\\|files|6|cn1=42 ";
    // In format 1, the '=' in upd=1.txt is escaped in fname, and the rename is written as old ->
    // new.
    EXPECT_EQ(ScanAndReceive(server, 1, "one two", "ren.txt", "ren2.txt"),
              (std::vector<std::string>{
                  rule + "act=updated fname=" + Path("upd\\=1.txt") + " msg=sha1,size",
                  rule + "act=renamed fname=" + Path("ren.txt") + " -> " + Path("ren2.txt"),
              }));
    // The second round renames the file the first round produced, and edits the same file again,
    // so the content differs once more.
    EXPECT_EQ(ScanAndReceive(server, 2, "one two three", "ren2.txt", "ren3.txt"),
              (std::vector<std::string>{
                  rule + "cn1Label=Host ID act=updated filePath=" + Path("upd\\=1.txt") + " msg=sha1,size",
                  rule + "cn1Label=Host ID act=renamed oldfilePath=" + Path("ren2.txt") + " filePath=" +
                      Path("ren3.txt"),
              }));
    // The events are stored as well.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM IntegrityEvents;"), "4");
}

} // namespace
