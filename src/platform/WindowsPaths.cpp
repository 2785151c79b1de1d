/*
 * Turns Windows path texts into Linux paths under each drive's folder and back, resolving each
 * name's case against the folder's entries. The folder queries are answered with fixed texts or
 * with HKLM text values read through the registry. MapWindowsPath also backs WindowsPathExists and
 * GetShortPathName, and WindowsPathOf is its reverse.
 */
#include "platform/WindowsPaths.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsValidName(std::u16string_view name)
{
    // Separators are split off before this check, so "\" and "/" never reach it.
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\"*:<>?|").find(c) != std::u16string_view::npos)
            return false;
    return true;
}

// The entry of folder that equals name without case: name itself when it
// exists or nothing matches.
std::string EntryWithoutCase(const std::string& folder, std::u16string_view name)
{
    // The exact spelling is tried first with lstat, so a link matches without a listing of the
    // folder, even when its target is gone.
    std::string exact = Utf16ToUtf8(name);
    struct stat ignored{};
    if (lstat((folder + "/" + exact).c_str(), &ignored) == 0)
        return exact;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    if (!listing)
        return exact;
    // The first entry readdir gives whose upper-cased name matches wins; when two entries differ
    // only by case, which one that is depends on the listing order.
    std::u16string wanted = UpperCaseName(name);
    while (dirent* entry = readdir(listing.get())) {
        std::string candidate = entry->d_name;
        if (UpperCaseName(Utf8ToUtf16(candidate)) == wanted)
            return candidate;
    }
    return exact;
}

// A text value of an HKLM key (native view): ERROR_SUCCESS, the registry's
// failure, or ERROR_FILE_NOT_FOUND for a value that is no text.
DWORD ReadMachineText(const char16_t* subKey, const char16_t* name, std::u16string& text)
{
    CRegistryKey key;
    if (const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, subKey, KEY_QUERY_VALUE))
        return opened;
    DWORD type = REG_NONE;
    std::string data;
    if (const DWORD read = key.QueryValue(name, type, data))
        return read;
    // A value of another type, such as a number, counts as not set.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_FILE_NOT_FOUND;
    text = RegStringFromData(data);
    return ERROR_SUCCESS;
}

} // namespace

std::u16string GetWindowsDirectoryText()
{
    return u"C:\\Windows";
}

std::u16string GetSystemDirectoryText()
{
    return GetWindowsDirectoryText() + u"\\system32";
}

DWORD GetProgramFilesDirectoryText(std::u16string& path)
{
    return ReadMachineText(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir", path);
}

DWORD GetTempPathText(std::u16string& path)
{
    const char16_t* environment = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    for (const char16_t* variable : {u"TMP", u"TEMP"}) {
        // TMP wins over TEMP, and an empty value is skipped like a missing one, so path may be
        // left empty when neither is usable. For example, "C:\Temp" becomes "C:\Temp\".
        if (ReadMachineText(environment, variable, path) != ERROR_SUCCESS || path.empty())
            continue;
        if (!IsSeparator(path.back()))
            path += u'\\';
        return ERROR_SUCCESS;
    }
    return ERROR_ENVVAR_NOT_FOUND;
}

std::string DriveFolder(char16_t letter)
{
    // Only A–Z are lowered before the letter is narrowed to char, so 'C' gives "drives/c".
    char lower = static_cast<char>(letter >= u'A' && letter <= u'Z' ? letter - u'A' + u'a' : letter);
    return PlatformPath(std::string("drives/") + lower);
}

DWORD MapWindowsPath(std::u16string_view windowsPath, std::string& linuxPath)
{
    // "C:" alone is the drive's root, but "C:dir" with no separator after the colon is refused.
    if (windowsPath.size() < 2 || !IsDriveLetter(windowsPath[0]) || windowsPath[1] != u':' ||
        (windowsPath.size() > 2 && !IsSeparator(windowsPath[2])))
        return ERROR_INVALID_NAME;
    std::vector<std::u16string_view> names;
    size_t start = 2;
    // Starting at index 2 makes the separator after the colon an empty name, which is skipped;
    // "C:\a\.\..\b" keeps only "b" and maps to DriveFolder('C') + "/b".
    while (start < windowsPath.size()) {
        size_t end = start;
        while (end < windowsPath.size() && !IsSeparator(windowsPath[end]))
            ++end;
        std::u16string_view name = windowsPath.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == u".")
            continue;
        if (name == u"..") {
            if (names.empty())
                return ERROR_BAD_PATHNAME;
            names.pop_back();
            continue;
        }
        if (!IsValidName(name))
            return ERROR_INVALID_NAME;
        names.push_back(name);
    }
    std::string path = DriveFolder(windowsPath[0]);
    // Each name is resolved against the path built so far, so once one is missing, the names below
    // it keep their given case.
    for (std::u16string_view name : names)
        path += "/" + EntryWithoutCase(path, name);
    linuxPath = path;
    return ERROR_SUCCESS;
}

DWORD WindowsPathOf(const std::string& linuxPath, std::u16string& windowsPath)
{
    const std::string drives = PlatformPath("drives/");
    // A path equal to the prefix alone, with no letter after it, is outside every drive.
    if (linuxPath.compare(0, drives.size(), drives) != 0 || linuxPath.size() == drives.size())
        return ERROR_PATH_NOT_FOUND;
    const char letter = linuxPath[drives.size()];
    const std::string rest = linuxPath.substr(drives.size() + 1);
    // Only a lowercase letter followed by nothing or "/" is a drive. "drives/c" gives "C:\",
    // "drives/c/a/b" gives "C:\a\b", and "drives/cd" is refused; names keep the case they have on
    // disk.
    if (!(letter >= 'a' && letter <= 'z') || (!rest.empty() && rest[0] != '/'))
        return ERROR_PATH_NOT_FOUND;
    std::u16string path = std::u16string(1, static_cast<char16_t>(letter - 'a' + 'A')) + u":";
    path += rest.empty() ? u"\\" : Utf8ToUtf16(rest);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    windowsPath = path;
    return ERROR_SUCCESS;
}

bool WindowsPathExists(std::u16string_view path)
{
    std::string linuxPath;
    struct stat status{};
    return MapWindowsPath(path, linuxPath) == ERROR_SUCCESS && stat(linuxPath.c_str(), &status) == 0;
}

DWORD GetShortPathName(std::u16string_view longPath, std::u16string& shortPath)
{
    std::string path;
    if (DWORD error = MapWindowsPath(longPath, path))
        return error;
    // WindowsPathExists maps the path a second time; on success shortPath is the text exactly as
    // passed in, not normalised.
    if (!WindowsPathExists(longPath))
        return ERROR_FILE_NOT_FOUND;
    shortPath = longPath;
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
