// The X server of a test (the one DISPLAY names, xvfb-run's), driven from
// outside as a person would: top-level windows found by their titles, the
// pointer and the keyboard through the XTEST extension, the window manager's
// close request, and pictures of what the server shows.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/image.h>

#include <X11/Xlib.h>

namespace HvaTest {

// What a window manager sends when the user closes the window.
void RequestWindowClose(Display* display, Window window);

class CXScreen {
public:
    // Paints the screen's background in a colour that no window draws, so
    // that a window not yet drawn can be told from one that is.
    CXScreen();
    ~CXScreen();
    CXScreen(const CXScreen&) = delete;
    CXScreen& operator=(const CXScreen&) = delete;

    bool IsOk() const { return m_display != nullptr; }

    // A mapped top-level window with the title; 0 when there is none.
    Window FindWindow(const std::string& title);
    // The same, waited for; 0 when it does not come.
    Window WaitForWindow(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(90));
    bool WaitUntilGone(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(90));
    // The window's area in screen coordinates.
    wxRect Area(Window window);
    // Until no part of the window shows what was on the screen before it
    // (a new window draws itself after it appears); false when it does not
    // come to that.
    bool WaitUntilDrawn(Window window, std::chrono::milliseconds limit = std::chrono::seconds(90));

    // Keys go to the window from now on; the pointer rests over it.
    void Focus(Window window);
    bool HasFocus(Window window);
    void Click(const wxPoint& point);
    void MovePointer(const wxPoint& point);
    // Printable ASCII, with shift where the keyboard needs it.
    void Type(const std::string& text);
    // A key by its X name ("Return", "Escape", "Tab").
    void Press(const char* keyName);
    // What a window manager sends when the user closes the window.
    void RequestClose(Window window);

    wxImage Capture(const wxRect& area);
    // The buttons drawn in the window, row by row: areas that stand apart
    // from the window's background and are large enough to hold a label.
    std::vector<wxRect> FindButtons(Window window);
    // What the window shows, as a PNG file (its folder is made).
    bool SaveScreenshot(Window window, const std::string& path);

private:
    void KeyStroke(unsigned keycode, bool shift);

    Display* m_display = nullptr;
};

} // namespace HvaTest
