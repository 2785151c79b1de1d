// The application traits of the agent: they make CAgentLogWatcher the log
// target of the whole program.
#pragma once

#include <wx/apptrait.h>

namespace ZorAgent {

class AgentAppTraits : public wxConsoleAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

} // namespace ZorAgent
