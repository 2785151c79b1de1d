// The integrity scheduler in an agent of the test's own: a keyed si.db, the
// configuration store (its driver a stand-in) taking configurations with
// integrity rules, and scans that really run (the agent is not in test mode).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ConfigurationStoreSupport.h"
#include "ScannerTestSupport.h"
#include "integrity/SystemIntegrityThread.h"
#include "support/WaitUntil.h"

namespace HvaTest {

class CSchedulerFixture : public CScannerFixture {
protected:
    void SetUp() override
    {
        CScannerFixture::SetUp();
        m_store = std::make_unique<CTestConfigurationStore>(App());
        ASSERT_TRUE(m_store->Started());
        // Scans run; the store keeps the driver stand-in it started with.
        App().SetTestMode(false);
    }
    void TearDown() override
    {
        App().ShutdownIntegrityThread();
        if (m_scheduler) {
            ZorAgent::CAgentApp::ShutdownThread(m_scheduler.get());
            m_scheduler.reset();
        }
        m_store.reset();
        CScannerFixture::TearDown();
    }

    // An integrity rule of one set element over the base.
    static std::string Rule(int id, const std::string& set, const std::string& base,
                            const std::string& children = "<Attributes><Sha1/><Size/><LastModified/></Attributes>")
    {
        return "<IntegrityRule id=\"" + std::to_string(id) + "\" name=\"Rule " + std::to_string(id) +
               "\" severity=\"2\"><" + set + " base=\"" + base + "\">" + children + "</" + set + "></IntegrityRule>";
    }

    // Makes the rules, assigned to the host, and the agent attributes the
    // current configuration (on-change monitoring off unless said otherwise).
    void Configure(const std::vector<std::pair<int, std::string>>& rules,
                   const std::string& agentAttributes = "systemIntegrityAllowOnChange=\"false\"")
    {
        std::string ruleElements;
        std::string assignments;
        for (const auto& rule : rules) {
            ruleElements += rule.second;
            assignments += "<IntegrityRuleAssignment integrityRuleId=\"" + std::to_string(rule.first) + "\"/>";
        }
        m_store->ConfigureDocument("<SecurityConfiguration><AgentConfiguration " + agentAttributes +
                                   "/><IntegrityRules>" + ruleElements + "</IntegrityRules><HostFilters>"
                                   "<IntegrityRuleAssignments>" + assignments +
                                   "</IntegrityRuleAssignments></HostFilters></SecurityConfiguration>");
    }

    // A scheduler of the test's own, started, that the configurations reach
    // in place of the agent's; the disk is looked at in every pass.
    ZorAgent::CSystemIntegrityThread& OwnScheduler()
    {
        m_scheduler = std::make_unique<ZorAgent::CSystemIntegrityThread>();
        m_scheduler->SetDiskCheckIntervalMs(0);
        m_store->Store().SetChangedBroadcast([this] { m_scheduler->OnSecurityConfigurationChanged(); });
        EXPECT_TRUE(m_scheduler->start());
        return *m_scheduler;
    }

    // The agent events logged so far whose code begins so, in order.
    static std::vector<std::string> Events(const CLogCapture& log, const std::string& codeStart)
    {
        std::vector<std::string> events;
        for (const wxString& text : log.Texts()) {
            const std::string line(text.utf8_str());
            if (line.compare(0, codeStart.size(), codeStart) == 0 && line.size() > 4 && line[4] == '|')
                events.push_back(line);
        }
        return events;
    }
    static bool WaitForEvents(const CLogCapture& log, const std::string& codeStart, size_t count)
    {
        return WaitUntil([&] { return Events(log, codeStart).size() >= count; }, std::chrono::seconds(120));
    }

    // Creates the files (with their names as content) below the tree.
    void MakeFiles(const std::string& folder, int count)
    {
        ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
        for (int i = 0; i < count; ++i)
            WriteFileBytes(Path(folder + "/f" + std::to_string(i)), folder + std::to_string(i));
    }

    std::unique_ptr<CTestConfigurationStore> m_store;
    std::unique_ptr<ZorAgent::CSystemIntegrityThread> m_scheduler;
};

} // namespace HvaTest
