// Collector tests: the engine started on the sshd fixture rules with
// "localfile" sections, the collector running on a thread of its own and
// stepped pass by pass by the test instead of sleeping, and every message it
// hands to event processing recorded byte for byte.
#pragma once

#include <chrono>
#include <condition_variable>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loganalysis/engine/LogCollector.h"

#include "AnalysisTestSupport.h"

namespace HvaTest {

inline std::string LoginspectFixture(const std::string& name)
{
    return ReadFileBytes(std::string(HVA_FIXTURES_DIR) + "/loganalysis/" + name);
}

// One "localfile" element.
inline std::string Localfile(const std::string& location, const std::string& format)
{
    return "<localfile>\n\t<location>" + location + "</location>\n\t<log_format>" + format +
           "</log_format>\n</localfile>\n";
}

class CCollectorTest : public CAnalysisTest {
protected:
    void SetUp() override
    {
        CAnalysisTest::SetUp();
        ZorAgent::g_EngineStopFlag = 0;
        s_parked = 0;
        s_granted = 0;
        s_finished = false;
        s_messages.clear();
        ZorAgent::g_EngineProcessMessage = [](const char* message) {
            s_messages.emplace_back(message);
            ZorAgent::ProcessEvent(message);
        };
        ZorAgent::g_LogCollectorTiming = ZorAgent::LogCollectorTiming{0, 0, 1, StepSleep};
    }

    void TearDown() override
    {
        StopCollector();
        ZorAgent::g_EngineStopFlag = 0;
        ZorAgent::g_LogCollectorTiming = ZorAgent::DefaultCollectorTiming();
        ZorAgent::g_EngineProcessMessage = ZorAgent::ProcessEvent;
        CAnalysisTest::TearDown();
    }

    // Starts the engine on the sshd fixture with these sections and the
    // collector on its thread; returns once it waits for its first pass.
    void StartCollector(const std::string& sections)
    {
        StartEngine(LoginspectFixture("sshd_decoders.xml"), LoginspectFixture("sshd_rules.xml"), sections);
        m_collector = std::thread([this] {
            try {
                ZorAgent::LogCollectorStart(ZorAgent::g_EngineCollectorConfig);
            } catch (const EngineFatalError& error) {
                m_fatal = error.what();
            }
            std::lock_guard<std::mutex> lock(s_mutex);
            s_finished = true;
            s_changed.notify_all();
        });
        ASSERT_TRUE(WaitParked(1));
    }

    // Lets the collector run the passes; false when it did not come back.
    bool RunPasses(int passes)
    {
        int target;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            target = s_parked + passes;
            s_granted += passes;
            s_changed.notify_all();
        }
        return WaitParked(target);
    }

    // Sets the stop flag and waits until the collector returned.
    bool StopCollector()
    {
        if (!m_collector.joinable())
            return true;
        ZorAgent::g_EngineStopFlag = 1;
        bool finished;
        {
            std::unique_lock<std::mutex> lock(s_mutex);
            s_changed.notify_all();
            finished = s_changed.wait_for(lock, std::chrono::seconds(60), [] { return s_finished; });
        }
        if (finished)
            m_collector.join();
        else
            m_collector.detach();
        return finished;
    }

    // The messages handed on for the location, as "kind:location:text".
    std::vector<std::string> MessagesFor(const std::string& location) const
    {
        std::vector<std::string> found;
        for (const std::string& message : s_messages) {
            if (message.compare(2, location.size() + 1, location + ":") == 0)
                found.push_back(message);
        }
        return found;
    }

    std::vector<std::string> WarningsWith(const std::string& part) const
    {
        std::vector<std::string> found;
        for (const std::string& warning : m_warnings) {
            if (warning.find(part) != std::string::npos)
                found.push_back(warning);
        }
        return found;
    }

    bool Traced(const std::string& text) const
    {
        for (const std::string& trace : m_traces) {
            if (trace == text)
                return true;
        }
        return false;
    }

    // How often the collector has come to its pass sleep.
    static int Parked()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_parked;
    }

    static inline std::vector<std::string> s_messages;
    std::string m_fatal;

private:
    static bool WaitParked(int count)
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        return s_changed.wait_for(lock, std::chrono::seconds(120),
                                  [count] { return s_parked >= count || s_finished; }) &&
               s_parked >= count;
    }

    // The collector's pass sleep: it waits here until the test grants a pass.
    static void StepSleep(ZorAgent::CollectorSleep which, uint32_t)
    {
        if (which != ZorAgent::CollectorSleep::Pass)
            return;
        std::unique_lock<std::mutex> lock(s_mutex);
        ++s_parked;
        s_changed.notify_all();
        s_changed.wait(lock, [] { return s_granted > 0 || ZorAgent::g_EngineStopFlag != 0; });
        if (s_granted > 0)
            --s_granted;
    }

    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline int s_parked = 0;
    static inline int s_granted = 0;
    static inline bool s_finished = false;
    std::thread m_collector;
};

} // namespace HvaTest
