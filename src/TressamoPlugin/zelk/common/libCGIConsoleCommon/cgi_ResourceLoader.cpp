/*
 * Loads the console's text library when a loader is built and looks up its cgi_GetResourceString
 * entry, so a loader that constructs holds both. The path comes from the console's CGI path
 * lookup, or else from the caller's folder and name, and is mapped to a Linux path before loading.
 * A failed mapping or load, or a missing entry, is logged at level 4 and thrown as a new
 * exception.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_ResourceLoader.h"

#include <string>

#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/libCGIConsoleCommon/cgi_ConsoleCommon.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace brix {

namespace {

const char16_t* const SOURCE = u"..\\libCGIConsoleCommon\\cgi_ResourceLoader";

// The library's Windows path without ".dll".
std::u16string LibraryPath(const char16_t* resourceFolder, const char16_t* resourceName)
{
    const char16_t* name = resourceName ? resourceName : u"CGIResUTF8";
    bool found = false;
    char16_t cgiPath[OS::MAX_PATH_UNITS];
    GetConsoleCgiPath(name, found, cgiPath);
    if (found)
        return cgiPath;
    // No separator is added, so the folder must end with one: "D:\Res\" gives "D:\Res\CGIResUTF8".
    return std::u16string(resourceFolder ? resourceFolder : u"") + name;
}

} // namespace

CResourceLoader::CResourceLoader(const char16_t* resourceFolder, const char16_t* resourceName)
{
    const std::u16string path = LibraryPath(resourceFolder, resourceName) + u".dll";
    std::string linuxPath;
    if (MapWindowsPath(path, linuxPath) == ERROR_SUCCESS)
        module = LoadLibraryA(linuxPath.c_str());
    if (!module) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[CResourceLoader]cannot load (%s)", path.c_str());
        throw new CResourceLoaderException;
    }
    getResourceString = reinterpret_cast<GetResourceStringEntry>(GetProcAddress(module, "cgi_GetResourceString"));
    if (!getResourceString) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[CResourceLoader](%s) has no cgi_GetResourceString", path.c_str());
        throw new CResourceLoaderException;
    }
}

} // namespace brix
