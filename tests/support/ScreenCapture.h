// What the X server shows of an area of the screen, as an image.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>

#include <X11/Xlib.h>

namespace HvaTest {

// Read through the connection given, so that the requests of a window drawn
// on it reach the server first; an empty image when it cannot be read.
wxImage CaptureScreenArea(Display* display, const wxRect& area);

} // namespace HvaTest
