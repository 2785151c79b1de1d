/*
 * Builds the configuration XML that log inspection tests hand to the agent, engine alerts put
 * together by hand, and a fixture that runs a configuration store over a freshly upgraded
 * database. Rule and decoder elements carry their engine texts Base64-encoded, and
 * SshdLogInspection joins them with the sshd fixture files. CTestAlert stores every text it gives
 * the engine structs in its own list, so the raw char pointers stay valid as long as the alert
 * does. SetUp must finish before Configure, StoredAlerts or AlertTaker are called, because all
 * three rely on the store or the database it prepares.
 */
#include "LogAnalysisTestSupport.h"

#include "core/ConfigUpdateThread.h"
#include "core/SchemaUpgrade.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/status/Events.h"
#include "support/WaitUntil.h"

namespace HvaTest {

std::string Base64(const std::string& text)
{
    // The text goes through the RPC layer's encoder and comes back as UTF-8, so multibyte input is
    // encoded byte for byte.
    return std::string(ZorRpc::toBase64String(text).utf8_str());
}

std::string Localfile(const std::string& location, const char* format)
{
    // The location is inserted as is and is not XML-escaped, so it must not contain markup
    // characters.
    return "<localfile>\n\t<location>" + location + "</location>\n\t<log_format>" + format +
           "</log_format>\n</localfile>";
}

std::string RuleElement(int id, const std::string& name, const std::string& identifier, const std::string& ruleIds,
                        const std::string& files, const std::string& rules)
{
    return "<LogInspectionRule id=\"" + std::to_string(id) + "\" name=\"" + name + "\" identifier=\"" + identifier +
           "\" ruleIDs=\"" + ruleIds + "\" files=\"" + Base64(files) + "\" rules=\"" + Base64(rules) + "\"/>";
}

std::string DecoderElement(int id, const std::string& decoders)
{
    return "<LogInspectionDecoder id=\"" + std::to_string(id) + "\" decoders=\"" + Base64(decoders) + "\"/>";
}

std::string SshdLogInspection(const std::string& logFile, const std::string& identifier)
{
    // HVA_FIXTURES_DIR is a build-time path; the sshd rule and decoder texts are read from its
    // loganalysis folder.
    const std::string fixtures = std::string(HVA_FIXTURES_DIR) + "/loganalysis/";
    return "<LogInspectionRules>" +
           RuleElement(7, "SSH authentication", identifier, SSHD_RULE_IDS, logFile.empty() ? "" : Localfile(logFile),
                       ReadFileBytes(fixtures + "sshd_rules.xml")) +
           "</LogInspectionRules><LogInspectionDecoders>" +
           DecoderElement(3, ReadFileBytes(fixtures + "sshd_decoders.xml")) + "</LogInspectionDecoders>";
}

CTestAlert::CTestAlert(std::uint32_t ruleId, int level)
{
    // The event points at the alert's own rule, so the pair must not be copied; copying is deleted
    // for this reason.
    m_rule.id = ruleId;
    m_rule.level = level;
    m_event.matchedRule = &m_rule;
    Set(&ZorAgent::EngineEvent::location, "/var/log/auth.log");
    Set(&ZorAgent::EngineEvent::hostname, "web1");
    Set(&ZorAgent::EngineEvent::fullLog, "line of the log");
    Set(&ZorAgent::EngineEvent::log, "line of the log");
}

char* CTestAlert::Keep(const std::string& text)
{
    // std::list nodes never move on push_back, so every pointer returned earlier stays valid when
    // later texts are added.
    m_texts.push_back(text);
    return m_texts.back().data();
}

CTestAlert& CTestAlert::Set(char* ZorAgent::EngineEvent::*field, const std::string& text)
{
    m_event.*field = Keep(text);
    return *this;
}

CTestAlert& CTestAlert::SetRule(char* ZorAgent::EngineRule::*field, const std::string& text)
{
    m_rule.*field = Keep(text);
    return *this;
}

CTestAlert& CTestAlert::HostFromLocation()
{
    // Both fields point at the same kept buffer, so no new text is stored.
    m_event.hostname = m_event.location;
    return *this;
}

CTestAlert& CTestAlert::EarlierLines(const std::vector<std::string>& lines)
{
    // Every slot is reset to null first, so calling this again replaces earlier lines and does not
    // keep them.
    m_lastEvents.assign(ZorAgent::RULE_LAST_EVENTS, nullptr);
    // The bound i + 1 < size keeps at least the last slot null, so at most RULE_LAST_EVENTS - 1
    // lines are stored and any further lines are dropped.
    for (size_t i = 0; i < lines.size() && i + 1 < m_lastEvents.size(); ++i)
        m_lastEvents[i] = Keep(lines[i]);
    m_rule.lastEvents = m_lastEvents.data();
    return *this;
}

CTestAlert& CTestAlert::At(std::int32_t seconds)
{
    m_event.time = seconds;
    return *this;
}

void CLogInspectionFixture::SetUp()
{
    CDatabaseFixture::SetUp();
    const std::string own = OwnWorkDirectory();
    // Paths are switched only when a subclass supplies its own directory; hv_agent under that
    // directory becomes the agent path.
    if (!own.empty())
        App().SetPaths(ZorAgent::CAgentPaths::Derive(wxString::FromUTF8(own + "/hv_agent"), wxString::FromUTF8(own)));
    // The schemas are upgraded before the store starts, so the store finds its tables.
    ASSERT_TRUE(ZorAgent::UpgradeSchemas(true, true));
    // The store's own driver is the test-mode stand-in; the log inspection
    // thread runs its collector unless a test asks for test mode.
    App().SetTestMode(true);
    ASSERT_TRUE(App().StartConfigThread());
    // Test mode is switched off again right away, so a test that starts the log inspection thread
    // gets the real collector unless it sets test mode itself.
    App().SetTestMode(false);
    m_store = App().GetConfigUpdateThread();
    // A spacing of 0 lets Configure apply updates back to back without waiting between them.
    m_store->SetUpdateSpacingMs(0);
    // The tests run the threads they look at themselves.
    m_store->SetChangedBroadcast([] {});
    // Tests must not configure before the store reports ready, so SetUp blocks here until it does.
    ASSERT_TRUE(WaitUntil([this] { return m_store->IsReady(); }));
}

void CLogInspectionFixture::TearDown()
{
    // The agent's own log inspection thread, which may be running once broadcasts reach the agent,
    // is stopped before the store it reads from.
    App().StopLogInspectionThread();
    if (m_store) {
        m_store->Stop();
        // The store came from StartConfigThread and is deleted here, after Stop.
        delete m_store;
    }
    CDatabaseFixture::TearDown();
}

void CLogInspectionFixture::BroadcastToTheAgent()
{
    // A null broadcast replaces the empty lambda set in SetUp; after this call, changes reach the
    // agent as they do in the running agent.
    m_store->SetChangedBroadcast(nullptr);
}

void CLogInspectionFixture::Configure(const std::string& logInspection, const std::string& logAttributes,
                                      const std::string& syslogs, const std::string& agentAttributes)
{
    // Readers tell a new configuration by its update tick, a millisecond
    // count: a second update within the same millisecond would pass unseen.
    ASSERT_TRUE(WaitUntil([this] { return ZorRpc::SystemTickCount() != m_store->GetLastUpdateTick(); }));
    auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
    const std::string xml = "<SecurityConfiguration><AgentConfiguration " + agentAttributes + "><LogConfiguration " +
                            logAttributes + ">" + syslogs + "</LogConfiguration></AgentConfiguration>" +
                            logInspection + "</SecurityConfiguration>";
    // FromXML returns 0 on success; on failure the whole document is printed, which helps find a
    // malformed attribute.
    ASSERT_EQ(0, configuration->FromXML(wxString::FromUTF8(xml.c_str()))) << xml;
    wxString error;
    // Ownership of the configuration passes to Update through release; any error text it reports
    // is printed.
    ASSERT_TRUE(m_store->Update(configuration.release(), wxString(), wxString(), &error)) << error;
}

std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> CLogInspectionFixture::StoredAlerts(std::int64_t lastId, int limit)
{
    int code = 0;
    wxString message;
    std::unique_ptr<ZorRpc::CEvents> events(
        ZorAgent::CLogInspectionThread::GetEvents(nullptr, lastId, 0, 0, limit, code, message));
    EXPECT_NE(events, nullptr) << code << " " << message;
    // The failure has already been recorded; returning an empty set lets callers keep going and
    // see a count of 0.
    if (!events)
        return std::make_unique<ZorRpc::CSqlLogInspectionEvents>();
    return std::unique_ptr<ZorRpc::CSqlLogInspectionEvents>(events->GetSqlLogInspectionEvents());
}

std::unique_ptr<CTestLogInspectionThread> CLogInspectionFixture::AlertTaker()
{
    auto thread = std::make_unique<CTestLogInspectionThread>();
    // EXPECT rather than ASSERT is used because an ASSERT cannot return from a function that
    // returns a value; the thread is handed back either way.
    EXPECT_TRUE(thread->OpenEventDatabase());
    EXPECT_TRUE(thread->WriteEngineFiles());
    return thread;
}

} // namespace HvaTest
