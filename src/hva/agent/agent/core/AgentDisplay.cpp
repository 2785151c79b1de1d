/*
 * Checks DISPLAY, then opens and at once closes the named display; an empty result means a window
 * can be shown.
 */
#include "core/AgentDisplay.h"

#include <cstdlib>

#include <X11/Xlib.h>

namespace ZorAgent {

wxString MissingDisplayReason()
{
    const char* name = std::getenv("DISPLAY");
    // An unset and an empty DISPLAY are treated alike, and neither reaches XOpenDisplay.
    if (name == nullptr || *name == '\0')
        return wxS("DISPLAY is not set");
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return wxString::Format(wxS("the display \"%s\" cannot be opened"), wxString::FromUTF8(name));
    XCloseDisplay(display);
    return wxString();
}

} // namespace ZorAgent
