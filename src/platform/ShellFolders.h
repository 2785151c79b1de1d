// The shell's special folders (SHGetFolderPath). Windows' own folders live
// under the platform root: the Windows folder is {root}/windows and the
// system folder {root}/windows/system32.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;

// The folder's path, or E_INVALIDARG for a folder this layer does not keep.
HRESULT SHGetFolderPath(int folder, std::string& path);

} // namespace ZorPlatform
