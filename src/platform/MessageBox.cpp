/*
 * Shows a message box by writing "caption: text" as one line to standard error and, when a display
 * is set, by running the message box program as a child process. The caller blocks until that
 * program ends, and its output is copied to standard output as it arrives. The answer is always
 * IDOK.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Processes.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    return display && *display;
}

// Runs the window program until the box is closed, its output passed on.
void ShowWindow(const std::string& caption, const std::string& text)
{
    std::string program;
    // When the program's Windows path cannot be mapped, no window is shown; the line on standard
    // error has already gone out.
    if (MapWindowsPath(GetSystemDirectoryText() + u"\\hva_message_box.exe", program) != ERROR_SUCCESS)
        return;
    CPipedProcess window;
    bool pipeFailed = false;
    if (!window.Start({program, caption, text}, pipeFailed))
        return;
    // A box stays until someone closes it.
    const auto forever = CPipedProcess::Clock::time_point::max();
    char buffer[4096];
    // Output is copied and flushed chunk by chunk until Read returns zero or less.
    for (long count; (count = window.Read(buffer, sizeof buffer, forever)) > 0;) {
        std::fwrite(buffer, 1, static_cast<size_t>(count), stdout);
        std::fflush(stdout);
    }
    int exitCode = 0;
    // The child is waited for without a time limit after its output ends; its exit code is not
    // used.
    window.Wait(forever, exitCode);
}

} // namespace

int MessageBoxW(void*, const char16_t* text, const char16_t* caption, UINT)
{
    // A null caption becomes "Error" and null text becomes empty.
    const std::string captionText = Utf16ToUtf8(caption ? caption : u"Error");
    const std::string bodyText = Utf16ToUtf8(text ? text : u"");
    const std::string line = captionText + ": " + bodyText + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (HasDisplay())
        ShowWindow(captionText, bodyText);
    return IDOK;
}

} // namespace ZorPlatform
