/*
 * Stores the simulated Windows version as one "major.minor.build" line; GetVersionEx parses what
 * SetWindowsVersion writes.
 */
#include "platform/WindowsVersion.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

constexpr DWORD DEFAULT_MAJOR = 10;
constexpr DWORD DEFAULT_MINOR = 0;
constexpr DWORD DEFAULT_BUILD = 19045;

std::string VersionFile()
{
    return PlatformPath("windows/version");
}

} // namespace

bool GetVersionEx(OSVERSIONINFO& info)
{
    info = OSVERSIONINFO();
    std::string text;
    const int error = ReadTextFile(VersionFile(), text);
    // Only a missing file yields the defaults 10.0.19045; any other read error reaches the false
    // return with the record left zeroed.
    if (error == ENOENT) {
        info = {DEFAULT_MAJOR, DEFAULT_MINOR, DEFAULT_BUILD, VER_PLATFORM_WIN32_NT};
        return true;
    }
    unsigned major = 0, minor = 0, build = 0;
    char rest = 0;
    // rest takes one character after the build: "10.0.19045\n" passes with rest '\n', "10.0.19045"
    // scans three fields and passes with rest 0, and "10.0.19045 x" fails on ' '.
    if (error != 0 || std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &rest) < 3 ||
        (rest != 0 && rest != '\n'))
        return false;
    info = {major, minor, build, VER_PLATFORM_WIN32_NT};
    return true;
}

int SetWindowsVersion(DWORD major, DWORD minor, DWORD build)
{
    if (const int error = MakeOwnerDirectories(PlatformPath("windows")))
        return error;
    return WriteFileFlushed(VersionFile(),
                            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "\n");
}

} // namespace ZorPlatform
