// Engine tests that run the analysis side: decoder and rule texts written to a
// work directory, the engine started on them with its clock under the test's
// control in UTC, and every alert and stored event recorded as a line.
#pragma once

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "loganalysis/engine/Analysis.h"
#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "support/TempDir.h"

#include "AlertLine.h"
#include "EngineTestSupport.h"

namespace HvaTest {

class CAnalysisTest : public CEngineTest {
protected:
    void SetUp() override
    {
        CEngineTest::SetUp();
        const char* zone = getenv("TZ");
        m_zone = zone ? zone : "";
        m_hadZone = zone != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
        s_now = DEFAULT_NOW;
        ZorAgent::g_EngineClock = [] { return s_now; };
        m_host.alert = [](void* owner, ZorAgent::EngineEvent* event) {
            Analysis(owner).m_alerts.push_back(FormatAlertLine(event));
        };
        m_host.store = [](void* owner, ZorAgent::EngineEvent* event) {
            Analysis(owner).m_stored.push_back(event->log);
        };
    }

    void TearDown() override
    {
        CEngineTest::TearDown();
        ZorAgent::g_EngineClock = [] { return time(nullptr); };
        if (m_hadZone)
            setenv("TZ", m_zone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static CAnalysisTest& Analysis(void* owner) { return static_cast<CAnalysisTest&>(Self(owner)); }

    // Starts the engine on these decoders and rules, with further sections of
    // the main configuration.
    void StartEngine(const std::string& decoders, const std::string& rules, const std::string& sections = "")
    {
        WriteFileBytes(m_dir.File("LAdecoders.xml"), decoders);
        WriteFileBytes(m_dir.File("LArules.xml"), rules);
        WriteFileBytes(m_dir.File("LAconf.xml"), "<vordak_config>\n<rules>\n<include>" + m_dir.File("LArules.xml") +
                                                     "</include>\n</rules>\n" + sections + "</vordak_config>");
        SetPath(m_host.workDirectory, m_dir.Path());
        SetPath(m_host.configPath, m_dir.File("LAconf.xml"));
        SetPath(m_host.decoderPath, m_dir.File("LAdecoders.xml"));
        ZorAgent::VordakInit(&m_host);
    }

    // Sends one line (kind "1"); returns the alert lines it raised.
    std::vector<std::string> Send(const std::string& line, const std::string& location = "/var/log/auth.log")
    {
        m_alerts.clear();
        ZorAgent::SendMSG(1, line.c_str(), location.c_str(), '1');
        return m_alerts;
    }

    // A new event of the line, cleaned and decoded as event processing does.
    ZorAgent::EngineEvent* Decode(const std::string& line, const std::string& location = "/var/log/app.log")
    {
        ZorAgent::EngineEvent* event = ZorAgent::NewEvent(s_now);
        EXPECT_EQ(ZorAgent::CleanEventMessage(event, ("1:" + location + ":" + line).c_str()), 0);
        event->logLength = static_cast<int32_t>(strlen(event->log));
        ZorAgent::DecodeEvent(event);
        return event;
    }

    // A syslog line from web1's sshd at the engine's time.
    static std::string SshdLine(const std::string& text) { return "Mar  3 10:00:00 web1 sshd[42]: " + text; }

    // 2023-11-14 22:13:20 UTC, a Tuesday.
    static constexpr time_t DEFAULT_NOW = 1700000000;
    static inline time_t s_now = DEFAULT_NOW;

    CTempDir m_dir;
    std::vector<std::string> m_alerts;
    std::vector<std::string> m_stored;

private:
    std::string m_zone;
    bool m_hadZone = false;
};

// Decoders shared by the rule tests: an sshd parent with a child for failed
// passwords.
inline const char* const SSHD_DECODERS = R"(
<decoder name="sshd"><program_name>^sshd</program_name></decoder>
<decoder name="sshd-failed">
  <parent>sshd</parent>
  <prematch>^Failed \S+ for </prematch>
  <regex offset="after_prematch">^(\S+) from (\S+) port (\d+)</regex>
  <order>user, srcip, srcport</order>
</decoder>)";

// The top-level syslog rule every rules text below starts with.
inline const char* const BASE_RULE = R"(
<group name="syslog,">
  <rule id="1" level="0" noalert="1"><category>syslog</category><description>all</description></rule>
</group>)";

} // namespace HvaTest
