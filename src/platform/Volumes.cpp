/*
 * Lists mounted block-device volumes and answers volume queries from the host's file systems.
 * EnumerateVolumes reads /proc/self/mountinfo. ParseMountInfo turns each well-formed line into a
 * CMountEntry with kernel escapes decoded, and VolumesOf folds the entries into one CVolume per
 * device number. GetDriveType reads the device's removable flag under /sys, and
 * GetVolumeInformation combines statvfs with the /dev/disk link names. GetDiskFreeSpaceEx uses
 * statvfs unless a source has been set through SetDiskFreeSpaceSource.
 */
#include "platform/Volumes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

constexpr unsigned SCSI_CDROM_MAJOR = 11;

// Atomic, so it can be set and read from any thread without a lock; GetDiskFreeSpaceEx loads it
// once per call.
std::atomic<DiskFreeSpaceSource> s_freeSpaceSource{nullptr};

// Decodes escapes of an introducer and a fixed number of digits in a base.
std::string Unescape(const std::string& text, const std::string& introducer, size_t digits, int base)
{
    auto isDigit = [base](char c) {
        return base == 8 ? c >= '0' && c <= '7' : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs the introducer followed by exactly the given number of valid digits;
        // otherwise the character is copied as is. So a\040b in octal gives "a b", and a lone
        // backslash stays.
        size_t start = i + introducer.size();
        bool escape = text.compare(i, introducer.size(), introducer) == 0 && start + digits <= text.size() &&
                      std::all_of(text.begin() + start, text.begin() + start + digits, isDigit);
        if (escape) {
            out += static_cast<char>(std::strtoul(text.substr(start, digits).c_str(), nullptr, base));
            // Skips past the digits; the loop's increment then moves to the next character.
            i = start + digits - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The kernel writes blanks, tabs, newlines and backslashes as "\ooo".
std::string UnescapeOctal(const std::string& text) { return Unescape(text, "\\", 3, 8); }

// udev names links with "\xHH" for characters that may not stand in a file name.
std::string UnescapeHex(const std::string& text) { return Unescape(text, "\\x", 2, 16); }

bool ParseMountLine(const std::string& line, CMountEntry& entry)
{
    std::istringstream fields(line);
    std::string id, parent, device, options, field;
    // The mountinfo fields come in this order: mount id, parent id, major:minor, root, mount point
    // and mount options, then optional fields and a lone "-". After those come the file system
    // type, the source and the super options, which are not read.
    if (!(fields >> id >> parent >> device >> entry.root >> entry.mountPoint >> options))
        return false;
    // Optional fields run up to a lone "-".
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> entry.fileSystem >> entry.source))
        return false;
    // The device field must be two unsigned numbers joined by a colon, such as 8:1.
    if (std::sscanf(device.c_str(), "%u:%u", &entry.major, &entry.minor) != 2)
        return false;
    entry.root = UnescapeOctal(entry.root);
    entry.mountPoint = UnescapeOctal(entry.mountPoint);
    entry.source = UnescapeOctal(entry.source);
    return true;
}

bool BlockDeviceOf(const CMountEntry& entry, unsigned& major, unsigned& minor)
{
    struct stat node{};
    // Prefers the device number of a source path that is a block device node. Otherwise it uses
    // the mount's own number, and a major of 0 counts as no block device.
    if (!entry.source.empty() && entry.source[0] == '/' && stat(entry.source.c_str(), &node) == 0 &&
        S_ISBLK(node.st_mode)) {
        major = ::major(node.st_rdev);
        minor = ::minor(node.st_rdev);
        return true;
    }
    major = entry.major;
    minor = entry.minor;
    return major != 0;
}

std::string SysBlockPath(const CVolume& volume)
{
    // Device 8:1 gives /sys/dev/block/8:1.
    return "/sys/dev/block/" + std::to_string(volume.major) + ":" + std::to_string(volume.minor);
}

// The name of the /dev/disk/<kind> link that points at the volume's device.
std::string DiskLinkName(const CVolume& volume, const char* kind)
{
    std::string directory = std::string("/dev/disk/") + kind;
    DIR* links = opendir(directory.c_str());
    if (!links)
        return std::string();
    std::string found;
    // stat follows each link; the first link, other than dot entries, that resolves to a block
    // device with the volume's number is taken. A directory that cannot be opened gives an empty
    // name.
    while (dirent* link = readdir(links)) {
        struct stat node{};
        std::string path = directory + "/" + link->d_name;
        if (link->d_name[0] != '.' && stat(path.c_str(), &node) == 0 && S_ISBLK(node.st_mode) &&
            ::major(node.st_rdev) == volume.major && ::minor(node.st_rdev) == volume.minor) {
            // Link names carry \x escapes, such as \x20 for a blank in a label.
            found = UnescapeHex(link->d_name);
            break;
        }
    }
    closedir(links);
    return found;
}

} // namespace

std::vector<CMountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<CMountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        CMountEntry entry;
        // Lines that do not parse are dropped, so the good lines of a partly odd table still yield
        // entries.
        if (ParseMountLine(line, entry))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CVolume> VolumesOf(const std::vector<CMountEntry>& mounts)
{
    std::vector<CVolume> volumes;
    // Parallel to volumes: whether each volume's path came from a mount of the file system's root.
    std::vector<bool> rootMounted;
    for (const CMountEntry& entry : mounts) {
        CVolume volume;
        if (!BlockDeviceOf(entry, volume.major, volume.minor))
            continue;
        // Bind mounts and repeated mounts share a device number and fold into the first volume
        // that has it, so volumes keep mount-table order.
        auto known = std::find_if(volumes.begin(), volumes.end(), [&volume](const CVolume& v) {
            return v.major == volume.major && v.minor == volume.minor;
        });
        if (known == volumes.end()) {
            volume.path = entry.mountPoint;
            volume.fileSystem = entry.fileSystem;
            volumes.push_back(volume);
            rootMounted.push_back(entry.root == "/");
        } else if (entry.root == "/" && !rootMounted[known - volumes.begin()]) {
            // A bind mount of a subdirectory came first; the root mount names it.
            known->path = entry.mountPoint;
            rootMounted[known - volumes.begin()] = true;
        }
    }
    return volumes;
}

int EnumerateVolumes(std::vector<CVolume>& volumes)
{
    std::string text;
    if (int error = ReadTextFile("/proc/self/mountinfo", text))
        return error;
    volumes = VolumesOf(ParseMountInfo(text));
    return 0;
}

DWORD GetDriveType(const CVolume& volume)
{
    // Devices with the SCSI CD-ROM major count as CD drives without a look at sysfs.
    if (volume.major == SCSI_CDROM_MAJOR)
        return DRIVE_CDROM;
    std::string device = SysBlockPath(volume);
    // A partition's removable flag is its disk's.
    std::string flag = ReadFirstLine(device + "/removable");
    if (flag.empty())
        flag = ReadFirstLine(device + "/../removable");
    return flag == "1" ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

DWORD SerialNumberFromUuid(const std::string& uuid)
{
    DWORD serial = 0;
    int digits = 0;
    // Hex digits are taken in order, skipping any other character, until 8 have been read. So
    // "1a-2b" gives 0x1A2B, and a string without hex digits gives 0.
    for (char c : uuid) {
        if (digits == 8)
            break;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        serial = (serial << 4) | static_cast<DWORD>(value);
        ++digits;
    }
    return serial;
}

int GetVolumeInformation(const CVolume& volume, CVolumeInformation& info)
{
    struct statvfs status{};
    if (statvfs(volume.path.c_str(), &status) != 0)
        return errno;
    std::string uuid = DiskLinkName(volume, "by-uuid");
    // Without a by-uuid link the serial is statvfs's f_fsid cut to 32 bits.
    info.serialNumber = uuid.empty() ? static_cast<DWORD>(status.f_fsid) : SerialNumberFromUuid(uuid);
    info.label = DiskLinkName(volume, "by-label");
    // Case-sensitive search and preserved names are always reported; read-only comes from the
    // mount's ST_RDONLY flag.
    info.fileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES;
    if (status.f_flag & ST_RDONLY)
        info.fileSystemFlags |= FILE_READ_ONLY_VOLUME;
    info.fileSystemName = volume.fileSystem;
    return 0;
}

int GetDiskFreeSpaceEx(const std::string& path, std::uint64_t& freeBytesAvailable, std::uint64_t& totalBytes)
{
    if (DiskFreeSpaceSource source = s_freeSpaceSource)
        return source(path, freeBytesAvailable, totalBytes);
    struct statvfs status{};
    if (statvfs(path.c_str(), &status) != 0)
        return errno;
    // f_bavail counts blocks available to unprivileged callers and f_blocks all data blocks, both
    // in f_frsize units: 1000 blocks of 4096 bytes give 4096000.
    freeBytesAvailable = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    totalBytes = static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize;
    return 0;
}

int GetDiskFreeSpaceEx(const std::string& path, std::uint64_t& freeBytesAvailable)
{
    std::uint64_t totalBytes = 0;
    // The total is filled in and discarded.
    return GetDiskFreeSpaceEx(path, freeBytesAvailable, totalBytes);
}

void SetDiskFreeSpaceSource(DiskFreeSpaceSource source)
{
    s_freeSpaceSource = source;
}

} // namespace ZorPlatform
