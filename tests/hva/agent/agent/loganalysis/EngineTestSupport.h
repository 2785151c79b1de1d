// A host record for engine tests: it records the engine's messages and turns a
// fatal error into an exception, as the agent's thread does.
#pragma once

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loganalysis/engine/EngineHost.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace HvaTest {

// What the fatal callback throws.
struct EngineFatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_host = ZorAgent::EngineHost{};
        m_host.owner = this;
        m_host.trace = [](void* owner, const char* text, int length) {
            Self(owner).m_traces.emplace_back(text, strnlen(text, static_cast<size_t>(length)));
            Self(owner).m_lengths.push_back(length);
        };
        m_host.warning = [](void* owner, const char* text, int length) {
            Self(owner).m_warnings.emplace_back(text, strnlen(text, static_cast<size_t>(length)));
            Self(owner).m_lengths.push_back(length);
        };
        m_host.fatal = [](void* owner, const char* text, int length) {
            if (Self(owner).m_onFatal)
                Self(owner).m_onFatal();
            throw EngineFatalError(std::string(text, strnlen(text, static_cast<size_t>(length))));
        };
        ZorAgent::g_EngineHost = &m_host;
        ZorAgent::zor_InitTracking();
    }

    void TearDown() override
    {
        ZorAgent::ResetEngine();
        ZorAgent::g_EngineHost = nullptr;
    }

    static CEngineTest& Self(void* owner) { return *static_cast<CEngineTest*>(owner); }

    static void SetPath(char (&field)[ZorAgent::ENGINE_PATH_SIZE], const std::string& path)
    {
        ASSERT_LT(path.size(), sizeof field);
        strcpy(field, path.c_str());
    }

    // The descriptors this process has open.
    static std::set<std::string> OpenDescriptors()
    {
        std::set<std::string> descriptors;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            descriptors.insert(entry.path().filename().string());
        return descriptors;
    }

    // The fatal message the call ends with, after checking that the engine
    // holds nothing; "(not fatal)" when it returns.
    static std::string FatalOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const EngineFatalError& error) {
            EXPECT_EQ(TrackedCount(), 0);
            return error.what();
        }
        return "(not fatal)";
    }

    static int32_t TrackedCount()
    {
        return ZorAgent::g_EngineMemoryTable.count + ZorAgent::g_EngineFileTable.count +
               ZorAgent::g_EngineHandleTable.count;
    }

    ZorAgent::EngineHost m_host{};
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_traces;
    std::vector<int> m_lengths;
    // Runs inside the fatal callback, before it throws.
    std::function<void()> m_onFatal;

};

} // namespace HvaTest
