// The agent's configuration store started for a test, in test mode, taking
// one security configuration after another as the manager would send them.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"
#include "support/WaitUntil.h"

namespace HvaTest {

// Points the application at the payload compiler built beside the agent program.
inline void UseCompilerBeside(ZorAgent::CAgentApp& app, const std::string& agentProgram)
{
    ZorAgent::CAgentPaths paths = app.Paths();
    paths.payloadCompiler = wxString::FromUTF8((agentProgram.substr(0, agentProgram.rfind('/')) + "/hvc").c_str());
    app.SetPaths(paths);
}

class CTestConfigurationStore {
public:
    // Starts the store of the application, in test mode unless asked
    // otherwise (then on the driver that serves the platform root);
    // Started() tells.
    explicit CTestConfigurationStore(ZorAgent::CAgentApp& app, bool testMode = true)
    {
        app.SetTestMode(testMode);
        if (!app.StartConfigThread())
            return;
        m_store = app.GetConfigUpdateThread();
        // Before the first update: the tests change the configuration often,
        // and the agent's pause between two driver updates would only slow them.
        m_store->SetUpdateSpacingMs(0);
        m_started = WaitUntil([this] { return m_store->IsReady(); });
    }
    ~CTestConfigurationStore()
    {
        if (m_store) {
            m_store->Stop();
            delete m_store;
        }
    }
    CTestConfigurationStore(const CTestConfigurationStore&) = delete;
    CTestConfigurationStore& operator=(const CTestConfigurationStore&) = delete;

    bool Started() const { return m_started; }
    ZorAgent::CConfigUpdateThread& Store() { return *m_store; }

    // Makes a configuration with these attributes of the agent configuration
    // and this log configuration the current one.
    void Configure(const std::string& logConfiguration, const std::string& agentAttributes = "")
    {
        ConfigureDocument("<SecurityConfiguration><AgentConfiguration " + agentAttributes + "><LogConfiguration>" +
                          logConfiguration + "</LogConfiguration></AgentConfiguration></SecurityConfiguration>");
    }

    // Makes the configuration of the document the current one.
    void ConfigureDocument(const std::string& xml)
    {
        // Readers tell a new configuration by its update tick, a millisecond
        // count: a second update within the same millisecond would pass unseen.
        ASSERT_TRUE(WaitUntil([this] { return ZorRpc::SystemTickCount() != m_store->GetLastUpdateTick(); }));
        auto configuration = std::make_unique<ZorRpc::CSecurityConfiguration>();
        ASSERT_EQ(0, configuration->FromXML(wxString::FromUTF8(xml.c_str())));
        wxString error;
        ASSERT_TRUE(m_store->Update(configuration.release(), wxString(), wxString(), &error)) << error;
    }

    // An entry of the configuration's syslog list that forwards to rsyslog.
    static std::string Forwarding(const std::string& appliesTo, int port, const std::string& more = "")
    {
        return "<Syslog appliesTo=\"" + appliesTo + "\" forwardLogs=\"true\" host=\"127.0.0.1\" port=\"" +
               std::to_string(port) + "\" " + more + "/>";
    }

private:
    ZorAgent::CConfigUpdateThread* m_store = nullptr;
    bool m_started = false;
};

// The application's driver log reader while the object lives; declared after
// the configuration store, so that it ends first.
class CTestLogReader {
public:
    explicit CTestLogReader(ZorAgent::CAgentApp& app) : m_app(app) { app.StartLogReaderThread(); }
    ~CTestLogReader() { m_app.ShutdownLogReaderThread(); }
    CTestLogReader(const CTestLogReader&) = delete;
    CTestLogReader& operator=(const CTestLogReader&) = delete;

    // Waits until the reader has made its writers.
    bool WaitForWriters()
    {
        return WaitUntil([this] { return !m_app.GetDriverLogFilename(0).empty(); });
    }

private:
    ZorAgent::CAgentApp& m_app;
};

} // namespace HvaTest
