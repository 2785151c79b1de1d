// Whether a console start of the agent can show its window: the display that
// DISPLAY names must open. Asked before the display library starts, so that
// without a display the agent runs headless instead of failing to start.
#pragma once

#include <wx/string.h>

namespace ZorAgent {

// Why no window can be shown; empty when the display opens. The connection
// that tells is closed again at once.
wxString MissingDisplayReason();

} // namespace ZorAgent
