/*
 * Drives the X server a test runs on, from the outside. The constructor opens the display from the
 * environment and paints the root window magenta. FindWindow scans the root's children from the
 * top of the stack down by their UTF-8 title, and the Wait methods poll it or a capture through
 * WaitUntil. Area gives a window's rectangle in root coordinates, which feeds Capture for
 * WaitUntilDrawn, FindButtons and SaveScreenshot. Input goes through XTEST fake events, each
 * followed by XSync so the server has it before the call returns. All methods except IsOk and the
 * destructor use the display and expect it to have opened.
 */
#include "support/XScreen.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include "support/ScreenCapture.h"
#include "support/WaitUntil.h"

namespace HvaTest {

namespace {

// A window may go between finding and using it: its errors are expected.
int IgnoreErrors(Display*, XErrorEvent*)
{
    // Installing this replaces Xlib's default handler, which would end the program on errors such
    // as a vanished window.
    return 0;
}

// Channels further apart than this are another colour, not shading noise.
constexpr int COLOUR_DISTANCE = 12;
// These are the minimum bounding-box size in pixels for a region to count as a button; smaller
// regions are dropped.
constexpr int BUTTON_MIN_WIDTH = 40;
constexpr int BUTTON_MIN_HEIGHT = 18;

bool SameColour(const unsigned char* a, const unsigned char* b)
{
    // The distance is the sum of the channel differences. Comparing (200,200,200) with
    // (205,203,200) gives 8, the same colour, while comparing it with (210,205,200) gives 15, a
    // different colour.
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= COLOUR_DISTANCE;
}

// The screen's background: pure magenta, which no theme draws.
constexpr unsigned char BACKGROUND[3] = {255, 0, 255};

} // namespace

CXScreen::CXScreen() : m_display(XOpenDisplay(nullptr))
{
    // The handler is installed even when the display fails to open.
    XSetErrorHandler(IgnoreErrors);
    if (!m_display)
        return;
    // Windows show what lay beneath them until they draw themselves.
    XColor colour{};
    // X colours use 16-bit channels, so 255 * 257 gives 65535 and 0 stays 0.
    colour.red = BACKGROUND[0] * 257;
    colour.green = BACKGROUND[1] * 257;
    colour.blue = BACKGROUND[2] * 257;
    // If the colour cannot be allocated, the root keeps whatever background it had.
    if (!XAllocColor(m_display, DefaultColormap(m_display, DefaultScreen(m_display)), &colour))
        return;
    XSetWindowBackground(m_display, DefaultRootWindow(m_display), colour.pixel);
    // Clearing repaints the root in the new background, and the sync makes it show before a test
    // opens any window.
    XClearWindow(m_display, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

CXScreen::~CXScreen()
{
    if (m_display)
        XCloseDisplay(m_display);
}

Window CXScreen::FindWindow(const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return 0;
    const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Window found = 0;
    // XQueryTree lists children from the bottom of the stack to the top, so walking backwards
    // finds the topmost match first, and the loop stops there.
    for (unsigned i = count; i-- > 0 && found == 0;) {
        XWindowAttributes attributes;
        // Windows that are unmapped or already gone are skipped; the ignoring error handler keeps
        // failures here harmless.
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Only _NET_WM_NAME as UTF8_STRING is read, up to 1024 32-bit units. The whole title must
        // match, so a window with only WM_NAME is never found.
        if (XGetWindowProperty(m_display, children[i], netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            if (title == std::string(reinterpret_cast<char*>(data), items))
                found = children[i];
            XFree(data);
        }
    }
    if (children)
        XFree(children);
    return found;
}

Window CXScreen::WaitForWindow(const std::string& title, std::chrono::milliseconds limit)
{
    Window window = 0;
    // The assignment inside the condition keeps the last result, which is still 0 when the limit
    // passes.
    WaitUntil([&] { return (window = FindWindow(title)) != 0; }, limit);
    return window;
}

bool CXScreen::WaitUntilGone(const std::string& title, std::chrono::milliseconds limit)
{
    return WaitUntil([&] { return FindWindow(title) == 0; }, limit);
}

wxRect CXScreen::Area(Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return wxRect();
    int x = 0;
    int y = 0;
    Window child = 0;
    // The window's origin is translated to root coordinates, which gives its screen position even
    // when a window manager has reparented it.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return wxRect(x, y, attributes.width, attributes.height);
}

bool CXScreen::WaitUntilDrawn(Window window, std::chrono::milliseconds limit)
{
    return WaitUntil(
        [&] {
            const wxImage image = Capture(Area(window));
            if (!image.IsOk())
                return false;
            const unsigned char* pixels = image.GetData();
            const unsigned char* end = pixels + 3 * static_cast<size_t>(image.GetWidth()) * image.GetHeight();
            // Any pixel exactly equal to the background means part of the window is still undrawn,
            // so the poll goes on. This test is exact, not SameColour.
            for (const unsigned char* pixel = pixels; pixel < end; pixel += 3) {
                if (std::equal(pixel, pixel + 3, BACKGROUND))
                    return false;
            }
            return true;
        },
        limit);
}

void CXScreen::Focus(Window window)
{
    XRaiseWindow(m_display, window);
    // If the window goes away, focus reverts to the pointer's root.
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    // The pointer rests one pixel inside the window's top-left corner.
    MovePointer(Area(window).GetPosition() + wxPoint(1, 1));
}

bool CXScreen::HasFocus(Window window)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus == window;
}

void CXScreen::MovePointer(const wxPoint& point)
{
    // Screen -1 means the current screen.
    XTestFakeMotionEvent(m_display, -1, point.x, point.y, CurrentTime);
    XSync(m_display, False);
}

void CXScreen::Click(const wxPoint& point)
{
    MovePointer(point);
    // Button 1 is pressed and released at the point just moved to.
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}

void CXScreen::KeyStroke(unsigned keycode, bool shift)
{
    // Shift is pressed before the key and released after it, around a single press and release.
    const unsigned shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, False, CurrentTime);
    XSync(m_display, False);
}

void CXScreen::Type(const std::string& text)
{
    for (const char character : text) {
        // Printable ASCII characters are their own key symbols.
        const KeySym symbol = static_cast<unsigned char>(character);
        const KeyCode keycode = XKeysymToKeycode(m_display, symbol);
        KeyStroke(keycode, XkbKeycodeToKeysym(m_display, keycode, 0, 0) != symbol);
    }
}

void CXScreen::Press(const char* keyName)
{
    KeyStroke(XKeysymToKeycode(m_display, XStringToKeysym(keyName)), false);
}

void RequestWindowClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // A WM_DELETE_WINDOW message under WM_PROTOCOLS, with format 32 and an empty event mask, goes
    // to the client that owns the window.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

void CXScreen::RequestClose(Window window)
{
    RequestWindowClose(m_display, window);
}

wxImage CXScreen::Capture(const wxRect& area)
{
    return CaptureScreenArea(m_display, area);
}

std::vector<wxRect> CXScreen::FindButtons(Window window)
{
    const wxImage image = Capture(Area(window));
    std::vector<wxRect> buttons;
    if (!image.IsOk())
        return buttons;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const unsigned char* pixels = image.GetData();
    const auto pixel = [&](int x, int y) { return pixels + 3 * (static_cast<size_t>(y) * width + x); };
    // The corner is the frame's border, which shows the background.
    const unsigned char* background = pixel(width - 1, height - 1);
    // seen stops any pixel from being flooded twice. Each unseen, non-background pixel starts an
    // iterative four-neighbour flood fill with pending as its stack, and bounds grows to the
    // region's bounding box.
    std::vector<bool> seen(static_cast<size_t>(width) * height, false);
    std::vector<wxPoint> pending;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (seen[static_cast<size_t>(y) * width + x] || SameColour(pixel(x, y), background))
                continue;
            wxRect bounds(x, y, 1, 1);
            pending.assign(1, wxPoint(x, y));
            seen[static_cast<size_t>(y) * width + x] = true;
            while (!pending.empty()) {
                const wxPoint at = pending.back();
                pending.pop_back();
                bounds.Union(wxRect(at, wxSize(1, 1)));
                for (const wxPoint step : {wxPoint(1, 0), wxPoint(-1, 0), wxPoint(0, 1), wxPoint(0, -1)}) {
                    const wxPoint next = at + step;
                    if (next.x < 0 || next.y < 0 || next.x >= width || next.y >= height)
                        continue;
                    const size_t index = static_cast<size_t>(next.y) * width + next.x;
                    if (seen[index] || SameColour(pixel(next.x, next.y), background))
                        continue;
                    seen[index] = true;
                    pending.push_back(next);
                }
            }
            // Only regions at least 40 by 18 pixels are kept.
            if (bounds.width >= BUTTON_MIN_WIDTH && bounds.height >= BUTTON_MIN_HEIGHT)
                buttons.push_back(bounds);
        }
    }
    // Regions are ordered by top edge and then by left edge, giving row-by-row order.
    std::sort(buttons.begin(), buttons.end(), [](const wxRect& a, const wxRect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return buttons;
}

bool CXScreen::SaveScreenshot(Window window, const std::string& path)
{
    const wxImage image = Capture(Area(window));
    if (!image.IsOk())
        return false;
    // The PNG handler is registered only once per process.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler());
    std::error_code ignored;
    // Errors in making the folder are ignored, and SaveFile reports whether the save failed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

} // namespace HvaTest
