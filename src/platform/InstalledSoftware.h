// Installed software, as the dpkg database records it: the packages of its
// status file and the file lists under info/. The registry's Uninstall keys
// show it (Registry.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CInstalledPackage {
    std::string name;
    std::string architecture;
    std::string version;
    std::string maintainer;
    bool hasInstalledSize = false;
    std::uint64_t installedSizeKiB = 0;
};

// The packages of a status file's text whose state is "installed" (held
// packages and those marked for removal included: they are still there), in
// the file's order.
std::vector<CInstalledPackage> ParseDpkgStatus(const std::string& text);

// The dpkg architecture name of this build ("amd64" on x86_64).
std::string BuildArchitecture();

class CDpkgDatabase {
public:
    static constexpr const char* DEFAULT_DIRECTORY = "/var/lib/dpkg";

    explicit CDpkgDatabase(std::string directory = DEFAULT_DIRECTORY,
                           std::string nativeArchitecture = BuildArchitecture());

    const std::string& Directory() const { return m_Directory; }
    // The installed packages and the status file's modification time (seconds
    // since 1970); ERROR_SUCCESS, or the Win32 code of the failure to read it.
    DWORD ReadInstalled(std::vector<CInstalledPackage>& packages, std::int64_t& statusTime) const;
    // Of the native architecture, or of none ("all").
    bool IsNative(const CInstalledPackage& package) const;
    // The modification time of the package's file list (seconds since 1970);
    // false when it has none.
    bool FileListTime(const CInstalledPackage& package, std::int64_t& time) const;

private:
    std::string m_Directory;
    std::string m_NativeArchitecture;
};

// The dpkg directory that the registry's Uninstall keys show: the default
// unless set (tests set a fixture and set the default back).
void SetInstalledSoftwareDirectory(const std::string& directory);
std::string InstalledSoftwareDirectory();

} // namespace ZorPlatform
