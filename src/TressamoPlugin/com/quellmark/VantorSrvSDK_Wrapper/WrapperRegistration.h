// The server's registration under HKEY_CLASSES_ROOT: its AppID, the class
// with both ProgIDs and the program as its local server, and its type
// library. Unregistration removes all of it but the keys every server shares
// (AppID, CLSID, TypeLib and Interface themselves).
#pragma once

#include <string>

#include "platform/WinTypes.h"

// The program is registered by its whole path; each step's registry error as
// an HRESULT.
ZorPlatform::HRESULT RegisterWrapperServer(const std::u16string& programPath);
ZorPlatform::HRESULT UnregisterWrapperServer();
