// The application traits of the agent: they make CAgentLogWatcher the log
// target of the whole program, and keep wx's GUI mutex out of the agent.
#pragma once

#include <wx/apptrait.h>

namespace ZorAgent {

class AgentAppTraits : public wxConsoleAppTraits {
public:
    wxLog* CreateLogTarget() override;
    // The agent has no GUI and none of its threads enters wx's GUI mutex,
    // which the main thread holds from the start. Left alone, the main
    // thread would leave it and take it again around every join of a
    // thread, while it holds the application lock; now it never does.
    void MutexGuiEnter() override {}
    void MutexGuiLeave() override {}
};

} // namespace ZorAgent
