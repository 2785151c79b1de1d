// An agent application object over a temporary work directory, installed as
// the program's application for the length of a test.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>

#include "core/AgentApp.h"
#include "support/TempDir.h"

namespace HvaTest {

// AppClass: CAgentApp or a test's own subclass of it.
template <typename AppClass>
class CAgentAppFixtureOf : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = wxApp::GetInstance();
        m_app = new AppClass();
        // wx sets the command line only when it initialises an application,
        // which it never does for this one: left alone, argc is whatever the
        // heap held and a command-line parser reads argv[0] out of bounds.
        m_app->argc = 0;
        wxApp::SetInstance(m_app);
        m_app->SetPaths(ZorAgent::CAgentPaths::Derive(wxString(m_bin.File("hv_agent")), wxString(WorkDirectory())));
    }
    // The agent's work directory: a temporary one, unless the test's fixture has its own.
    virtual std::string WorkDirectory() const { return m_work.Path(); }
    void TearDown() override
    {
        if (!m_app)
            return;
        // The threads that a test started through the application ask for it
        // until they end: they end while it is still the instance.
        m_app->ShutdownIntegrityThread();
        m_app->StopLogInspectionThread();
        wxApp::SetInstance(m_previous);
        delete m_app;
    }

    // Deletes the application with the threads that it still runs, as the
    // agent ends when it never ran its exit.
    void DeleteApp()
    {
        delete m_app;
        m_app = nullptr;
        wxApp::SetInstance(m_previous);
    }

    AppClass& App() { return *m_app; }
    const CTempDir& Work() const { return m_work; }

private:
    CTempDir m_bin;
    CTempDir m_work;
    wxAppConsole* m_previous = nullptr;
    AppClass* m_app = nullptr;
};

using CAgentAppFixture = CAgentAppFixtureOf<ZorAgent::CAgentApp>;

} // namespace HvaTest
