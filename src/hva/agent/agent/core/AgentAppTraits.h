// The application traits of the agent, one for each of its forms: both make
// CAgentLogWatcher the log target of the whole program.
#pragma once

#include <wx/apptrait.h>

namespace ZorAgent {

// The headless form: the console loop, no display.
class AgentAppTraits : public wxConsoleAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

// The windowed form: the display library's loop.
class AgentGuiAppTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

} // namespace ZorAgent
