/*
 * Builds a server installation under the platform root that the test has set: the constructor
 * writes the two ini files, creates the TEMP folder and records Local_Path in the registry, and
 * later calls add files or component records. Each Windows path is turned into a Linux path by
 * MapWindowsPath before any file work. Each registry key is created under HKEY_LOCAL_MACHINE in
 * the 32-bit view. A failed mapping or registry call throws a runtime_error that names the step
 * and the error code.
 */
#include "support/HostInstallation.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Registry.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;

namespace HvaTest {

namespace {

// The file is written in binary mode, so these CRLF line ends reach the disk unchanged.
const char* const SERVER_INI =
    "[Common]\r\n"
    "ServerName=gantsrv\r\n"
    "MaxCGIPostSizeInK=512\r\n"
    "\r\n"
    "[Zelk]\r\n"
    "Enable=1\r\n";
const char* const PRIVATE_INI =
    "[Server]\r\n"
    "Port=8080\r\n";

// Turns a failed step into an exception, so a test stops at the first setup step that went wrong.
void Check(DWORD error, const char* what)
{
    if (error != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(error));
}

// KEY_WOW64_32KEY puts the key in the 32-bit view.
CRegistryKey CreateKey(const std::u16string& path)
{
    CRegistryKey key;
    Check(key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_32KEY), "creating a key");
    return key;
}

} // namespace

CHostInstallation::CHostInstallation()
{
    WriteServerFile(u"plovscan.ini", SERVER_INI);
    WriteServerFile(u"private\\plovserver.ini", PRIVATE_INI);
    // SERVER_FOLDER ends with a backslash, so appending "TEMP" names a folder inside it.
    std::filesystem::create_directories(LinuxPath(std::u16string(SERVER_FOLDER) + u"TEMP"));
    SetLocalPath(SERVER_FOLDER);
}

std::string CHostInstallation::LinuxPath(const std::u16string& windowsPath)
{
    std::string path;
    Check(MapWindowsPath(windowsPath, path), "mapping a path");
    return path;
}

// Missing parent folders are created first, so a path such as "private\plovserver.ini" can be
// written into a fresh root.
std::string CHostInstallation::WriteServerFile(const std::u16string& relative, const std::string& text) const
{
    const std::string path = LinuxPath(SERVER_FOLDER + relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A missing file gives an empty text.
std::string CHostInstallation::ReadServerFile(const std::u16string& relative) const
{
    std::ifstream file(LinuxPath(SERVER_FOLDER + relative), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void CHostInstallation::SetLocalPath(const std::u16string& path)
{
    Check(CreateKey(INFORMATION_KEY).SetValue(u"Local_Path", REG_SZ, RegStringData(path)), "setting Local_Path");
}

// Values are set in the order given; the first one that fails throws, and those set before it
// stay.
void CHostInstallation::AddComponent(const std::u16string& id, const std::u16string& variant, const Values& values)
{
    CRegistryKey key = CreateKey(std::u16string(COMPONENT_ROOT) + u"\\" + id + u"\\" + variant);
    for (const auto& [name, value] : values)
        Check(key.SetValue(name, REG_SZ, RegStringData(value)), "setting a component value");
}

} // namespace HvaTest
