// Directory listing for tree walks that must not be led astray, the
// counterpart of the find-first/find-next enumeration: a directory is opened
// relative to its parent's descriptor, its entries are looked at without
// following links, and a link is followed only to learn whether it leads to
// a directory. Links and mount points are the reparse points of a walk.
#pragma once

#include <string>
#include <vector>

#include <sys/stat.h>

namespace ZorPlatform {

// Which file a name leads to: device and inode.
struct CFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const CFileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const CFileIdentity& other) const { return !(*this == other); }
};

struct CDirectoryEntry {
    std::string name;
    // The entry itself (a link is not followed).
    struct stat status {};
    bool isLink = false;
    // A directory, or a link that leads to one: the walk's subdirectories.
    bool isDirectory = false;
    // A directory on another device than the directory that lists it.
    bool isMountPoint = false;
    // The directory that opening the entry reaches (a link's target).
    CFileIdentity directory;

    bool IsReparsePoint() const { return isLink || isMountPoint; }
};

class CDirectory {
public:
    CDirectory() = default;
    ~CDirectory();
    CDirectory(const CDirectory&) = delete;
    CDirectory& operator=(const CDirectory&) = delete;

    // Opens the directory that the path names (links followed). 0 or errno.
    int Open(const std::string& path);
    // Opens the subdirectory that an entry of the parent's listing names; a
    // link is followed only there. ENOTDIR when the name leads elsewhere now
    // than when it was listed. 0 or errno.
    int OpenChild(const CDirectory& parent, const CDirectoryEntry& entry);
    bool IsOpen() const { return m_descriptor >= 0; }
    const CFileIdentity& Identity() const { return m_identity; }

    // Every entry but "." and ".."; entries that vanish while listed are left
    // out. 0 or errno.
    int List(std::vector<CDirectoryEntry>& entries) const;

private:
    int Adopt(int descriptor);
    void Close();

    int m_descriptor = -1;
    CFileIdentity m_identity;
};

CFileIdentity IdentityOf(const struct stat& status);

} // namespace ZorPlatform
