// MessageBox in its form without a display: the caption and the text go to
// standard error, one line, and the answer is the OK button's. No Part that
// shows a box here asks more than OK of it.
#pragma once

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr UINT MB_OK = 0x0;
constexpr int IDOK = 1;

int MessageBoxW(void* owner, const char16_t* text, const char16_t* caption, UINT type);

} // namespace ZorPlatform
