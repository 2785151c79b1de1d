// The application traits of the agent, one for each of its forms: both make
// CAgentLogWatcher the log target of the whole program; the headless form
// keeps wx's GUI mutex out of the agent.
#pragma once

#include <wx/apptrait.h>

namespace ZorAgent {

// The headless form: the console loop, no display.
class AgentAppTraits : public wxConsoleAppTraits {
public:
    wxLog* CreateLogTarget() override;
    // Headless, the agent has no GUI and none of its threads enters wx's GUI mutex,
    // which the main thread holds from the start. Left alone, the main
    // thread would leave it and take it again around every join of a
    // thread, while it holds the application lock; now it never does.
    void MutexGuiEnter() override {}
    void MutexGuiLeave() override {}
};

// The windowed form: the display library's loop.
class AgentGuiAppTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

} // namespace ZorAgent
