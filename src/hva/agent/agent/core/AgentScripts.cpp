// CAgentApp's binding to the script library: the library loaded beside the
// program when a script thread is first wanted, the information object that
// every script is given, and the test-mode data generator that runs on it.
#include <memory>

#include <wx/log.h>
#include <wx/mstream.h>

#include "core/AgentApp.h"
#include "core/HvaInfo.h"
#include "core/LuaScript.h"
#include "platform/DynamicLibraries.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

namespace {

// Its own 35 bytes, without a terminator.
constexpr char DATA_GENERATOR_SCRIPT[] = "require('dataGen'); dataGen.main();";

} // namespace

// The generator's thread with the streams it was given; the script's output
// is only counted, as nothing reads it.
struct CAgentApp::CTestModeDataGen {
    std::unique_ptr<wxInputStream> script;
    std::unique_ptr<wxCountingOutputStream> output;
    std::unique_ptr<ZorLua::ILuaScriptThread> thread;
};

ZorLua::ILuaScriptThread* CAgentApp::CreateLuaScriptThread(wxInputStream* script, wxOutputStream* output,
                                                           ZorRpc::MapStringToString* parameters)
{
    ZorLua::LuaScriptThreadFactoryFunction factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_scriptLibraryLock);
        if (!m_hvaInfo)
            m_hvaInfo = std::make_unique<CHvaInfo>();
        if (!m_scriptThreadFactory)
            m_scriptThreadFactory = LoadScriptThreadFactory();
        factory = m_scriptThreadFactory;
    }
    return factory ? factory(script, output, parameters, m_hvaInfo.get(), false) : nullptr;
}

// A library that does not load is no error (the agent runs without one) and
// is tried again by the next call. One that loads stays loaded, with or
// without its entry.
ZorLua::LuaScriptThreadFactoryFunction CAgentApp::LoadScriptThreadFactory() const
{
    ZorPlatform::HMODULE library = nullptr;
    {
        wxLogNull quiet;
        library = ZorPlatform::LoadLibraryA(m_paths.scriptLibrary.utf8_str());
    }
    if (!library)
        return nullptr;
    auto factory = reinterpret_cast<ZorLua::LuaScriptThreadFactoryFunction>(
        ZorPlatform::GetProcAddress(library, ZorLua::LUA_SCRIPT_THREAD_FACTORY));
    if (!factory)
        ZorRpc::LogError(L"LuaScriptThreadFactory entry point not found in LuaScript library");
    return factory;
}

void CAgentApp::StartTestModeDataGen()
{
    ShutdownTestModeDataGen();
    if (!m_testMode)
        return;
    auto generator = std::make_unique<CTestModeDataGen>();
    generator->script =
        std::make_unique<wxMemoryInputStream>(DATA_GENERATOR_SCRIPT, sizeof DATA_GENERATOR_SCRIPT - 1);
    generator->output = std::make_unique<wxCountingOutputStream>();
    generator->thread.reset(CreateLuaScriptThread(generator->script.get(), generator->output.get(), nullptr));
    if (!generator->thread || !generator->thread->start(ZorRpc::CRunnable::s_DefaultPriority))
        return;
    std::lock_guard<std::mutex> lock(m_dataGenLock);
    m_dataGen = generator.release();
}

void CAgentApp::ShutdownTestModeDataGen()
{
    std::unique_ptr<CTestModeDataGen> generator;
    {
        // Taken out first, so that the configuration broadcast no longer
        // reaches it while it ends.
        std::lock_guard<std::mutex> lock(m_dataGenLock);
        generator.reset(m_dataGen);
        m_dataGen = nullptr;
    }
    if (!generator)
        return;
    ZorRpc::LogTrace(AppTraceCategory, L"Shutting down TestModeDataGen thread...");
    generator->thread->requestExit();
    generator->thread->interrupt();
    generator->thread->join();
    if (generator->output->GetLength() > 0)
        ZorRpc::LogWarning(L"TestModeDataGen script generated output but it went nowhere");
}

bool CAgentApp::IsTestModeDataGenRunning()
{
    std::lock_guard<std::mutex> lock(m_dataGenLock);
    return m_dataGen != nullptr;
}

void CAgentApp::NotifyTestModeDataGen()
{
    std::lock_guard<std::mutex> lock(m_dataGenLock);
    if (m_dataGen)
        m_dataGen->thread->OnSecurityConfigurationChanged();
}

} // namespace ZorAgent
