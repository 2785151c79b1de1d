/*
 * Windows drive paths are mapped onto directories under PlatformPath("drives/<letter>"), and
 * GetShortPathName's answer is checked. The mapper matches existing names without regard to case
 * and folds separators, "." and "..". It refuses paths that climb above a drive root, and it
 * refuses non-drive or illegal forms with a different error. On every failure the output argument
 * is left as it was.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

TEST(WindowsPaths, DrivePathsMapUnderTheSandboxRoot)
{
    // A mixed-case tree lets differently cased requests resolve to the names on disk. The new file
    // new.ini does not exist, so it keeps the case it was given.
    std::filesystem::create_directories(PlatformPath("drives/c/Program Files/Quellmark"));
    const std::string c = PlatformPath("drives/c");
    struct Case {
        const char16_t* windows;
        DWORD error;
        std::string linux;
    };
    const Case cases[] = {
        {u"C:\\", ERROR_SUCCESS, c},
        {u"c:\\PROGRAM FILES\\quellmark\\new.ini", ERROR_SUCCESS, c + "/Program Files/Quellmark/new.ini"},
        {u"C:/Program Files//./x\\..\\y", ERROR_SUCCESS, c + "/Program Files/y"},
        {u"D:\\data", ERROR_SUCCESS, PlatformPath("drives/d") + "/data"},
        {u"C:\\a\\..\\..\\etc\\passwd", ERROR_BAD_PATHNAME, ""},
        {u"C:\\..", ERROR_BAD_PATHNAME, ""},
        {u"/etc/passwd", ERROR_INVALID_NAME, ""},
        {u"\\\\server\\share\\x", ERROR_INVALID_NAME, ""},
        {u"relative\\x", ERROR_INVALID_NAME, ""},
        {u"C:relative", ERROR_INVALID_NAME, ""},
        {u"C:\\a\\b:stream", ERROR_INVALID_NAME, ""},
        {u"C:\\a\\b?", ERROR_INVALID_NAME, ""},
    };
    for (const Case& c : cases) {
        // Presetting "untouched" proves a failing call leaves the output alone.
        std::string mapped = "untouched";
        EXPECT_EQ(MapWindowsPath(c.windows, mapped), c.error) << Utf16ToUtf8(c.windows);
        EXPECT_EQ(mapped, c.error == ERROR_SUCCESS ? c.linux : "untouched") << Utf16ToUtf8(c.windows);
    }
    std::string embedded;
    // The explicit length 6 keeps the embedded NUL, which the const char16_t* constructor would
    // stop at.
    EXPECT_EQ(MapWindowsPath(std::u16string(u"C:\\a\0b", 6), embedded), ERROR_INVALID_NAME);
}

TEST(WindowsPaths, TheShortFormOfAnExistingPathIsThePathItself)
{
    std::filesystem::create_directories(PlatformPath("drives/c/Program Files/Zelk Client"));
    std::ofstream(PlatformPath("drives/c/Program Files/Zelk Client/plugin.dll")) << "plug-in";
    struct Case {
        const char16_t* path;
        DWORD error;
    };
    const Case cases[] = {
        {u"C:\\Program Files\\Zelk Client", ERROR_SUCCESS},
        {u"c:\\program files\\zelk client\\PLUGIN.DLL", ERROR_SUCCESS},
        {u"C:\\Program Files\\Zelk Client\\missing.dll", ERROR_FILE_NOT_FOUND},
        {u"C:\\..\\x", ERROR_BAD_PATHNAME},
        {u"relative", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        std::u16string shortPath = u"untouched";
        EXPECT_EQ(GetShortPathName(c.path, shortPath), c.error) << Utf16ToUtf8(c.path);
        // On success the output is the input exactly as given, so the caller's letter case is kept
        // rather than the case on disk.
        EXPECT_EQ(shortPath, c.error == ERROR_SUCCESS ? std::u16string(c.path) : u"untouched") << Utf16ToUtf8(c.path);
    }
    EXPECT_EQ(GetSystemDirectoryText(), u"C:\\Windows\\system32");
}
