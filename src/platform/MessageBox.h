// MessageBox: the caption and the text go to standard error, one line, and
// when a display is there (DISPLAY set) the box shows as a window, drawn by
// the message box program (standins/message_box, found as
// "<system folder>\hva_message_box.exe"), modal until it is closed; whatever
// that program writes comes out on standard output. The answer is the OK
// button's: no Part that shows a box here asks more than OK of it.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr UINT MB_OK = 0x0;
constexpr int IDOK = 1;

int MessageBoxW(void* owner, const char16_t* text, const char16_t* caption, UINT type);

} // namespace ZorPlatform
