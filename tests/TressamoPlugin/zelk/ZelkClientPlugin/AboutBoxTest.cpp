// The About box as the runner shows it on a display (xvfb-run): the plug-in's
// message box window, found on the X server by its caption, its text as the
// window program read it back from its widgets, a screenshot, and the window
// closed by the test as a user closes it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "ClientPluginSupport.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "support/ChildProcess.h"
#include "support/ScreenCapture.h"
#include "support/WaitUntil.h"
#include "support/XScreen.h"

using namespace ClientPluginTest;

namespace {

constexpr int WAIT_MS = 120000;

// A connection of the test's own to the display.
class CDisplay {
public:
    CDisplay() : m_display(XOpenDisplay(nullptr)) {}
    ~CDisplay()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    Display* Get() const { return m_display; }

    // The top-level window whose title (_NET_WM_NAME, else WM_NAME) is the caption; 0 when none.
    Window FindByTitle(const std::string& caption) const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (Title(children[i]) == caption)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    wxRect Area(Window window) const
    {
        XWindowAttributes attributes{};
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(m_display, window, &attributes) ||
            !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return wxRect();
        return wxRect(x, y, attributes.width, attributes.height);
    }

    // As the window manager asks a window to close when its user closes it.
    void Close(Window window) const { HvaTest::RequestWindowClose(m_display, window); }

private:
    std::string Title(Window window) const
    {
        for (Atom name : {XInternAtom(m_display, "_NET_WM_NAME", False), XA_WM_NAME}) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                                   &left, &data) == Success &&
                data) {
                const std::string title(reinterpret_cast<char*>(data), items);
                XFree(data);
                return title;
            }
        }
        return std::string();
    }

    Display* m_display;
};

class AboutBox : public CClientPlugin {
protected:
    void SetUp() override
    {
        CClientPlugin::SetUp();
        Place(HVA_MESSAGE_BOX, ZorPlatform::GetSystemDirectoryText() + u"\\hva_message_box.exe");
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
    }

    // Runs the About entry with the version, and finds its window by the
    // caption. The window's lines ("caption: ...", "text: ...") in shown; the
    // screenshot saved as <screenshots>/zelk_client_plugin/<name>.png. The
    // window is then closed; the runner's exit status.
    int ShowAndClose(const std::string& caption, const std::string& name, std::string& shown)
    {
        HvaTest::CChildProcess runner({HVA_RUNDLL, ZorPlatform::Utf16ToUtf8(PLUGIN_PATH) + ",About", "7.5.0.5535"});
        // The window program tells what it shows once it has been drawn.
        for (std::string line; runner.ReadLine(line, WAIT_MS);) {
            if (line.rfind("caption: ", 0) == 0 || line.rfind("text: ", 0) == 0)
                shown += line + "\n";
            if (line.rfind("text: ", 0) == 0)
                break;
        }
        CDisplay display;
        EXPECT_NE(display.Get(), nullptr);
        Window window = 0;
        EXPECT_TRUE(HvaTest::WaitUntil([&] { return (window = display.FindByTitle(caption)) != 0; }));
        if (window != 0) {
            const wxImage shot = HvaTest::CaptureScreenArea(display.Get(), display.Area(window));
            const std::filesystem::path folder = std::filesystem::path(HVA_SCREENSHOT_DIR) / "zelk_client_plugin";
            std::filesystem::create_directories(folder);
            EXPECT_TRUE(shot.IsOk() && shot.SaveFile((folder / (name + ".png")).string(), wxBITMAP_TYPE_PNG));
            display.Close(window);
        }
        return runner.Wait();
    }
};

} // namespace

TEST_F(AboutBox, TheGermanBoxShowsTheVersionAfterTheLabelUntilItIsClosed)
{
    SetLanguage(1031);
    std::string shown;
    EXPECT_EQ(ShowAndClose("Quellmark Tressamo Client", "about_1031", shown), 0);
    EXPECT_EQ(shown, "caption: Quellmark Tressamo Client\n"
                     "text: Tressamo Zelkora Client\\n\\nTreiberversion: 7.5.0.5535\\n\\n"
                     "Copyright (C) Quellmark. Alle Rechte vorbehalten.\n");
}

TEST_F(AboutBox, ALanguageTheTableLacksShowsTheDefaultText)
{
    HvaTest::CEnvironmentVariable noLocale("LC_ALL", nullptr);
    HvaTest::CEnvironmentVariable noMessages("LC_MESSAGES", nullptr);
    HvaTest::CEnvironmentVariable noLanguage("LANG", nullptr);
    SetLanguage(1040);
    std::string shown;
    EXPECT_EQ(ShowAndClose("Quellmark Tressamo Client", "about_1040", shown), 0);
    EXPECT_EQ(shown, "caption: Quellmark Tressamo Client\n"
                     "text: Tressamo Zelkora Client\\n\\nDriver version: 7.5.0.5535\\n\\n"
                     "Copyright (C) Quellmark. All rights reserved.\n");
}
