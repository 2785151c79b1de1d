// Log inspection in an agent of the test's own: a work directory with keyed
// databases, a configuration store (test mode) whose configuration the test
// sets, the thread with its steps reachable, and engine alerts built by hand.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "../DatabaseTestSupport.h"
#include "loganalysis/LogAnalysisThread.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/Rules.h"
#include "rpc/status/LogInspEvent.h"

namespace ZorAgent {
class CConfigUpdateThread;
}

namespace HvaTest {

// The thread with its steps and the engine's callbacks reachable.
class CTestLogInspectionThread : public ZorAgent::CLogInspectionThread {
public:
    using CLogInspectionThread::FormatAlert;
    using CLogInspectionThread::GetDatabase;
    using CLogInspectionThread::GetRuleMap;
    using CLogInspectionThread::LogInspectionAlert;
    using CLogInspectionThread::OpenEventDatabase;
    using CLogInspectionThread::WriteEngineFiles;
};

std::string Base64(const std::string& text);
std::string Localfile(const std::string& location, const char* format = "syslog");
// The configuration's elements of a log inspection rule and decoder; the
// engine texts go in Base64.
std::string RuleElement(int id, const std::string& name, const std::string& identifier, const std::string& ruleIds,
                        const std::string& files, const std::string& rules);
std::string DecoderElement(int id, const std::string& decoders);
// The sshd decoders and rules of the fixtures as log inspection rule 7
// (identifier given) watching the file (none for an empty name), with its
// decoder object.
std::string SshdLogInspection(const std::string& logFile, const std::string& identifier = "1000716");
// The engine rule ids the sshd rules define.
constexpr const char* SSHD_RULE_IDS = "1,5700,5710,5716,5720,5730";

// An alert as the engine hands it over: an event that matched a rule. The
// texts live as long as the object.
class CTestAlert {
public:
    CTestAlert(std::uint32_t ruleId, int level);
    CTestAlert(const CTestAlert&) = delete;
    CTestAlert& operator=(const CTestAlert&) = delete;

    CTestAlert& Set(char* ZorAgent::EngineEvent::*field, const std::string& text);
    CTestAlert& SetRule(char* ZorAgent::EngineRule::*field, const std::string& text);
    // The host name taken over from the location, as for a remote location.
    CTestAlert& HostFromLocation();
    // The full logs a correlation rule kept of the earlier events.
    CTestAlert& EarlierLines(const std::vector<std::string>& lines);
    CTestAlert& At(std::int32_t seconds);

    ZorAgent::EngineEvent* Event() { return &m_event; }
    ZorAgent::EngineRule& Rule() { return m_rule; }

private:
    char* Keep(const std::string& text);

    ZorAgent::EngineRule m_rule{};
    ZorAgent::EngineEvent m_event{};
    std::list<std::string> m_texts;
    std::vector<char*> m_lastEvents;
};

class CLogInspectionFixture : public CDatabaseFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A work directory of the test's own (a small volume), or empty.
    virtual std::string OwnWorkDirectory() const { return std::string(); }

    // Makes current a configuration with these log inspection rules and
    // decoders (elements), attributes of the log configuration, its syslog
    // entries (elements) and attributes of the agent configuration.
    void Configure(const std::string& logInspection, const std::string& logAttributes = std::string(),
                   const std::string& syslogs = std::string(), const std::string& agentAttributes = std::string());

    // From now on a new configuration reaches the agent's threads (its log
    // inspection thread is replaced), as in the running agent.
    void BroadcastToTheAgent();

    // The stored alerts after the id, as GetEvents answers them.
    std::unique_ptr<ZorRpc::CSqlLogInspectionEvents> StoredAlerts(std::int64_t lastId = 0, int limit = 20000);
    // A thread over the current configuration whose database is open and
    // whose engine files (and rule map) are written, ready to take alerts.
    std::unique_ptr<CTestLogInspectionThread> AlertTaker();

    ZorAgent::CConfigUpdateThread* m_store = nullptr;
};

} // namespace HvaTest
