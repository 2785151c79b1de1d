// The server's registration under HKEY_CLASSES_ROOT: its AppID, the class
// with both ProgIDs and the program as its local server, and its type
// library. Unregistration removes all of it but the keys every server shares
// (AppID, CLSID, TypeLib and Interface themselves).
#pragma once

#include <string>

#include "platform/WinTypes.h"

// The program is registered by its whole path, its type library read from
// it; each step's error as an HRESULT.
ZorPlatform::HRESULT RegisterWrapperServer(const std::string& programPath);
ZorPlatform::HRESULT UnregisterWrapperServer();
