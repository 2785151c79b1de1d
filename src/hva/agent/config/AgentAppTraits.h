// The application's traits: every log message of hva_config goes to
// standard error, never into a message box.
#pragma once

#include <wx/apptrait.h>

namespace ZorAgent {

class AgentAppTraits : public wxGUIAppTraits {
public:
    wxLog* CreateLogTarget() override;
};

} // namespace ZorAgent
