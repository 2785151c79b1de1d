/*
 * Maps the Windows and system folder ids to paths built by PlatformPath, and fails every other id
 * with E_INVALIDARG.
 */
#include "platform/ShellFolders.h"

#include "platform/Environment.h"

namespace ZorPlatform {

HRESULT SHGetFolderPath(int folder, std::string& path)
{
    switch (folder) {
    case CSIDL_WINDOWS:
        path = PlatformPath("windows");
        return S_OK;
    case CSIDL_SYSTEM:
        path = PlatformPath("windows/system32");
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

} // namespace ZorPlatform
