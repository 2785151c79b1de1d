// Volume enumeration and volume information. A volume is a block device that
// holds a mounted file system, named by the mount point where its root is
// mounted (else its first mount), in the order of the mount table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Drive types, as the drive-type query reports them.
constexpr DWORD DRIVE_UNKNOWN = 0;
constexpr DWORD DRIVE_REMOVABLE = 2;
constexpr DWORD DRIVE_FIXED = 3;
constexpr DWORD DRIVE_CDROM = 5;

// File-system flags of the volume information.
constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

// One line of /proc/self/mountinfo, escapes decoded.
struct CMountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;
    std::string mountPoint;
    std::string fileSystem;
    std::string source;
};

struct CVolume {
    std::string path;
    unsigned major = 0;
    unsigned minor = 0;
    std::string fileSystem;
};

struct CVolumeInformation {
    std::string label;  // UTF-8; empty when the file system has none
    DWORD serialNumber = 0;
    DWORD fileSystemFlags = 0;
    std::string fileSystemName;
};

// Lines that do not have the mountinfo form are skipped.
std::vector<CMountEntry> ParseMountInfo(const std::string& text);

// The volumes among mount entries; a source that is a block device node gives
// the device number, otherwise the entry's own number when it is not anonymous.
std::vector<CVolume> VolumesOf(const std::vector<CMountEntry>& mounts);

// 0, or the errno value when the mount table cannot be read.
int EnumerateVolumes(std::vector<CVolume>& volumes);

DWORD GetDriveType(const CVolume& volume);

// The serial number comes from the file system's UUID when the system names
// one, otherwise from the file-system id. 0, or the errno value of the failure.
int GetVolumeInformation(const CVolume& volume, CVolumeInformation& info);

// The bytes free to the caller on the volume that holds the path (the first
// figure of GetDiskFreeSpaceEx), and the volume's size (the second). 0, or
// the errno value of the failure.
int GetDiskFreeSpaceEx(const std::string& path, std::uint64_t& freeBytesAvailable, std::uint64_t& totalBytes);
int GetDiskFreeSpaceEx(const std::string& path, std::uint64_t& freeBytesAvailable);

// Where GetDiskFreeSpaceEx takes its answer from; null (the default) is the
// file system. Tests on hosts that refuse to mount a small volume answer
// the query themselves.
using DiskFreeSpaceSource = int (*)(const std::string& path, std::uint64_t& freeBytesAvailable,
                                    std::uint64_t& totalBytes);
void SetDiskFreeSpaceSource(DiskFreeSpaceSource source);

// The first 32 bits of a UUID's hexadecimal digits ("ABCD-1234" gives 0xABCD1234).
DWORD SerialNumberFromUuid(const std::string& uuid);

} // namespace ZorPlatform
