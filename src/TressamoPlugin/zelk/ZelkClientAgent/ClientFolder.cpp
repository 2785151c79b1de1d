/*
 * Finds the client folder in the registry, checked as an absolute Windows path, and falls back to
 * a folder under Program Files. Values are cut to 259 units and lose one trailing "\" before the
 * check. Example: "C:\Zelk\" becomes "C:\Zelk" and is accepted, but "C:\" becomes "C:" and is
 * refused.
 */
#include "zelk/ZelkClientAgent/ClientFolder.h"

#include "platform/Registry.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {


void RemoveTrailingSeparator(std::u16string& path)
{
    if (!path.empty() && path.back() == u'\\')
        path.pop_back();
}

// "X:\..." or "\\server\...": a relative or empty folder would make the
// install sequence work below whatever folder it runs in.
bool IsAbsoluteWindowsPath(const std::u16string& path)
{
    // Only an ASCII drive letter counts; "C:" without a "\" after it is refused.
    const bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    return drive || path.compare(0, 2, u"\\\\") == 0;
}

bool ReadFolderValue(const char16_t* keyPath, REGSAM view, const char16_t* name, std::u16string& folder)
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | view) != ERROR_SUCCESS ||
        key.QueryValue(name, type, data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // Cut to 259 units, leaving room for the NUL that CLIENT_PATH_UNITS counts.
    folder = RegStringFromData(data).substr(0, CLIENT_PATH_UNITS - 1);
    RemoveTrailingSeparator(folder);
    return IsAbsoluteWindowsPath(folder);
}

} // namespace

bool ReadInstallationFolder(std::u16string& folder)
{
    // The client writes its folder as a 64-bit program, which XP and later can be.
    const REGSAM clientView = IsXpOrLater() ? KEY_WOW64_64KEY : OS::DEFAULT_REGISTRY_VIEW;
    return ReadFolderValue(ZELK_CLIENT_KEY, clientView, u"InstallationFolder", folder);
}

std::u16string GetRemovalFolder()
{
    std::u16string folder;
    // An empty or unreadable folder falls back to a fixed default, so the result is never empty.
    if (GetProgramFilesDirectoryText(folder) != ERROR_SUCCESS || folder.empty())
        folder = u"C:\\Program Files";
    RemoveTrailingSeparator(folder);
    return folder + u"\\Quellmark\\Zelk Client";
}

std::u16string GetInstallationFolder()
{
    std::u16string folder;
    if (ReadInstallationFolder(folder))
        return folder;
    if (ReadFolderValue(ANTIVIRUS_CLIENT_KEY, OS::DEFAULT_REGISTRY_VIEW, u"Application Path", folder)) {
        // Example: "C:\AV\Client" gives "C:\AV\Zelk Client". The check last >= 2 keeps at least
        // the drive part, so "C:\AV" still gives "C:\Zelk Client".
        const size_t last = folder.rfind(u'\\');
        if (last != std::u16string::npos && last >= 2)
            return folder.substr(0, last) + u"\\Zelk Client";
    }
    return GetRemovalFolder();
}
