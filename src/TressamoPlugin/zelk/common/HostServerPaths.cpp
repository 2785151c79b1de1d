/*
 * Finds the antivirus server's install folder, either in the running module's own path (up to its
 * last "GANTSRV\") or in the "Local_Path" registry value, and builds INI paths and reads or writes
 * INI settings from it. Module paths come from the platform as sandbox paths and are turned into
 * Windows paths, with any "\\?\" prefix removed. Each INI helper goes through GetIniFilePath,
 * which falls back to plovscan.ini in the module-derived server folder when no file is given.
 * Fixed buffers are filled whole or left as "", never with a cut path.
 */
#include "zelk/common/HostServerPaths.h"

#include <algorithm>
#include <string_view>

#include "platform/CRuntime.h"
#include "platform/Module.h"
#include "platform/ProfileFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_RegKey.h"
#include "zelk/common/os_String.h"

using namespace ZorPlatform;

namespace {

// Copies text with its NUL when it fits size units; else out becomes "".
bool CopyWhole(std::u16string_view text, char16_t* out, size_t size)
{
    // A null or zero-sized buffer cannot even hold the empty text, so nothing is written.
    if (!out || size == 0)
        return false;
    // Strictly less, leaving a unit for the NUL: with size 4, "abc" fits and "abcd" gives "".
    const bool fits = text.size() < size;
    const size_t length = fits ? text.size() : 0;
    std::copy_n(text.begin(), length, out);
    out[length] = u'\0';
    return fits;
}

std::u16string ServerFolderFromModulePath()
{
    const std::u16string path = GetModuleWindowsPath();
    const size_t position = FindLastServerFolder(path.c_str());
    if (position == std::u16string::npos)
        return std::u16string();
    // Keeps the folder name itself: for "C:\Q\GANTSRV\bin\a.exe" the position is 5, and 5 + 8
    // units give "C:\Q\GANTSRV\".
    return path.substr(0, position + std::char_traits<char16_t>::length(SERVER_FOLDER_NAME));
}

std::u16string ServerFolderFromRegistry()
{
    CRegistryKey key;
    std::u16string path;
    if (key.Open(HKEY_LOCAL_MACHINE, SERVER_INFORMATION_KEY, KEY_READ | OS::DEFAULT_REGISTRY_VIEW) != ERROR_SUCCESS ||
        OS::ReadPathValue(key, u"Local_Path", path) != ERROR_SUCCESS)
        return std::u16string();
    // A lone "\" is kept so the result is not emptied; "C:\Q\GANTSRV\" becomes "C:\Q\GANTSRV".
    if (path.size() > 1 && path.back() == u'\\')
        path.pop_back();
    return path;
}

std::u16string IniFilePath(const char16_t* iniFile)
{
    // GetIniFilePath leaves "" here when the path does not fit, so the profile calls then get an
    // empty file name.
    char16_t path[OS::MAX_PATH_UNITS];
    GetIniFilePath(path, OS::MAX_PATH_UNITS, iniFile);
    return path;
}

} // namespace

DWORD getServerPath(std::u16string& out)
{
    CRegistryKey key;
    // Unlike ServerFolderFromRegistry, this asks only for query access, and it logs each failing
    // step at level 69.
    DWORD error = key.Open(HKEY_LOCAL_MACHINE, SERVER_INFORMATION_KEY, KEY_QUERY_VALUE | OS::DEFAULT_REGISTRY_VIEW);
    if (error != ERROR_SUCCESS) {
        WriteDebugLogNoSource(69, u"getServerPath::RegOpenKeyEx(%d)", static_cast<int>(error));
        return error;
    }
    error = OS::ReadPathValue(key, u"Local_Path", out);
    if (error != ERROR_SUCCESS)
        WriteDebugLogNoSource(69, u"Query registry get path failed(%d)", static_cast<int>(error));
    return error;
}

std::u16string GetHostServerLocalPath()
{
    OS::CRegKey key;
    std::u16string path;
    // Any failure, open or read, collapses into "" without logging, so callers cannot tell a
    // missing key from an unreadable one.
    if (key.Open(HKEY_LOCAL_MACHINE, SERVER_INFORMATION_KEY) != ERROR_SUCCESS ||
        OS::ReadPathValue(key.Key(), u"Local_Path", path) != ERROR_SUCCESS)
        return std::u16string();
    return path;
}

std::u16string GetHostServerRootPath()
{
    std::u16string path = GetHostServerLocalPath();
    // find, not rfind: the first "GANTSRV\" is removed, so "C:\Q\GANTSRV\" gives "C:\Q\"; a path
    // without it is returned unchanged.
    const size_t position = path.find(SERVER_FOLDER_NAME);
    if (position != std::u16string::npos)
        path.erase(position, std::char_traits<char16_t>::length(SERVER_FOLDER_NAME));
    return path;
}

namespace OS {

std::u16string CombinePath(const char16_t* first, const char16_t* second)
{
    const std::u16string head = MakeWString(first);
    const std::u16string tail = MakeWString(second);
    std::u16string path;
    // Exactly one "\" goes between the parts: "a\" + "b" and "a" + "\b" are joined as they are,
    // "a\" + "\b" drops the second "\", and "a" + "b" gets one inserted; an empty part yields the
    // other unchanged.
    if (head.empty())
        path = tail;
    else if (tail.empty())
        path = head;
    else if ((head.back() == u'\\') != (tail.front() == u'\\'))
        path = head + tail;
    else if (head.back() == u'\\')
        path = head + tail.substr(1);
    else
        path = head + u'\\' + tail;
    // The limit leaves room for a NUL in a MAX_PATH_UNITS buffer, so a result of MAX_PATH_UNITS -
    // 1 units is still accepted.
    if (path.size() < MAX_PATH_UNITS)
        return path;
    WriteDebugLogNoSource(69, u"CombinePath: %s and %s make a path longer than %d characters", head.c_str(),
                          tail.c_str(), static_cast<int>(MAX_PATH_UNITS - 1));
    return std::u16string();
}

} // namespace OS

namespace {

std::u16string WindowsModulePath(const std::string& file)
{
    std::u16string path;
    if (WindowsPathOf(file, path) != ERROR_SUCCESS)
        return std::u16string();
    // The long-path prefix "\\?\" is removed so the result can be searched and combined like an
    // ordinary Windows path.
    if (path.compare(0, 4, u"\\\\?\\") == 0)
        path.erase(0, 4);
    return path;
}

} // namespace

std::u16string GetModuleWindowsPath()
{
    return WindowsModulePath(GetModuleFileName());
}

std::u16string GetModuleWindowsPathOf(const void* address)
{
    return WindowsModulePath(GetModuleFileNameOf(address));
}

size_t FindLastServerFolder(const char16_t* path)
{
    // A null path is searched as "" and so yields npos.
    return std::u16string_view(path ? path : u"").rfind(SERVER_FOLDER_NAME);
}

void GetHostServerFolder(char16_t* out, size_t size, bool useRegistryPath)
{
    // The folder is built as a string first and then copied into out whole or not at all.
    CopyWhole(useRegistryPath ? ServerFolderFromRegistry() : ServerFolderFromModulePath(), out, size);
}

void GetHostServerFolderA(char* out, size_t size, bool useRegistryPath)
{
    // The wide folder is fetched into a full MAX_PATH_UNITS buffer, whatever size is, and only
    // then converted and fitted.
    char16_t folder[OS::MAX_PATH_UNITS];
    GetHostServerFolder(folder, OS::MAX_PATH_UNITS, useRegistryPath);
    const std::string text = Utf16ToUtf8(folder);
    if (!out || size == 0)
        return;
    // size counts UTF-8 bytes, which may exceed the UTF-16 units of the same path, so a folder
    // that fits GetHostServerFolder may still come out as "" here.
    const size_t length = text.size() < size ? text.size() : 0;
    std::copy_n(text.begin(), length, out);
    out[length] = '\0';
}

void GetIniFilePath(char16_t* out, size_t size, const char16_t* iniFile)
{
    std::u16string path;
    // A given iniFile is used as it is, without checking that it exists or lies in the server
    // folder.
    if (iniFile) {
        path = iniFile;
    } else {
        const std::u16string folder = ServerFolderFromModulePath();
        // Without a server folder the path stays "", which CopyWhole accepts, so only an overlong
        // path is logged.
        if (!folder.empty())
            path = folder + SERVER_INI_FILE;
    }
    if (!CopyWhole(path, out, size))
        WriteDebugLogNoSource(69, u"The INI file path %s does not fit %d characters", path.c_str(),
                              static_cast<int>(size) - 1);
}

int GetIniInt(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* iniFile)
{
    std::u16string defaultText;
    // The default goes through the text read, so a missing key or file ends in _wtoi of the
    // default's digits: default 5 gives "5" and then 5.
    OS::Format(defaultText, u"%d", defaultValue);
    char16_t value[256];
    // 256 units bound the text; _wtoi reads leading digits, so "12abc" gives 12 and text without
    // digits gives 0.
    GetIniString(value, section, key, defaultText.c_str(), 256, iniFile);
    return _wtoi(value);
}

DWORD GetIniString(char16_t* out, const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                   DWORD size, const char16_t* iniFile)
{
    // The INI path is resolved on each call, so the server folder is looked up again every time no
    // iniFile is given.
    return GetPrivateProfileString(section, key, defaultValue, out, size, IniFilePath(iniFile).c_str());
}

BOOL WriteIniString(const char16_t* section, const char16_t* key, const char16_t* value, const char16_t* iniFile)
{
    return WritePrivateProfileString(section, key, value, IniFilePath(iniFile).c_str());
}

BOOL WriteIniStringA(const char* section, const char* key, const char* value, const char* iniFile)
{
    // The converted file name must outlive the call, hence its own variable; a null iniFile stays
    // null so the default INI file is used.
    const std::u16string file = iniFile ? Utf8ToUtf16(iniFile) : std::u16string();
    // A null section, key or value is passed on as "" rather than as null.
    return WriteIniString(Utf8ToUtf16(section ? section : "").c_str(), Utf8ToUtf16(key ? key : "").c_str(),
                          Utf8ToUtf16(value ? value : "").c_str(), iniFile ? file.c_str() : nullptr);
}
