// Read from a connection of the X server rather than through the library's
// screen device context, which keeps the first picture it took of the screen
// and shows it again.
#include "support/ScreenCapture.h"

#include <X11/Xutil.h>

namespace HvaTest {

namespace {

// The 8-bit value of a colour channel of the pixel.
unsigned char Channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    unsigned shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / maximum);
}

} // namespace

wxImage CaptureScreenArea(Display* display, const wxRect& area)
{
    if (!display || area.IsEmpty())
        return wxImage();
    XImage* shot = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                             static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!shot)
        return wxImage();
    wxImage image(area.width, area.height);
    unsigned char* rgb = image.GetData();
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            *rgb++ = Channel(pixel, shot->red_mask);
            *rgb++ = Channel(pixel, shot->green_mask);
            *rgb++ = Channel(pixel, shot->blue_mask);
        }
    }
    XDestroyImage(shot);
    return image;
}

} // namespace HvaTest
