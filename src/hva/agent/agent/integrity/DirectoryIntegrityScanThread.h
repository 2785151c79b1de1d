// The directory and file scanners: they walk the tree that each directory or
// file set describes, insert a record for every directory (directory scanner)
// or every file and named stream (file scanner) that the set's include and
// exclude entries admit, and later read each entity's monitored attributes:
// times, owner, group, permissions, attribute flags, the target of a link or
// mount point, and for files size, digests and growth.
//
// The walk in its Linux form: each directory is opened relative to its
// parent (openat) and its entries looked at without following links. A link
// that leads to a directory is a subdirectory, any other link a file; links
// and mount points are reparse points, which "followLinks" false does not
// enter, and a walk never enters a directory (device, inode) that it is
// already inside. It passes over the agent's own databases, which every scan
// rewrites. Files are read with pread, never mapped (a mapped file that
// another process truncates would kill the agent), and only when they are
// the regular file that was looked at: devices, FIFOs and sockets are never
// opened. Access times stay as they were where the agent may keep them.
#pragma once

#include <vector>

#include <sys/stat.h>

#include "integrity/IntegrityScanThread.h"
#include "platform/DirectoryWalk.h"
#include "platform/WinTypes.h"

namespace ZorAgent {

class CDirectoryIntegrityScanThread : public CIntegrityScanThread {
public:
    CDirectoryIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

    // Whether the path's directory lies in the set (within its search base,
    // and matching its expression when it has one).
    bool IsInEntitySet(const wxString& path, const ZorRpc::CSqlEntitySet& set) override;

    // The names of the set bits in the flag order, each but the last followed
    // by a comma ("Readonly,Archived").
    static wxString FlagNames(ZorPlatform::DWORD flags);

protected:
    // What GatherAttributes reads for a key.
    struct CNeeds {
        bool times = false;
        bool security = false;
        bool flags = false;
        bool reparseTarget = false;
        bool md5 = false;
        bool sha1 = false;
        bool sha256 = false;
        bool growth = false;
    };

    CDirectoryIntegrityScanThread(const CIntegrityEntityType& type, ZorRpc::CRunnable* owner,
                                  ZorRpc::CSqlSubscan* subscan);

    bool MatchSet(const ZorRpc::XMLObjectList& loadedSets, const ZorRpc::CSqlEntitySet& set,
                  const ZorRpc::CSqlIntegrityRule& rule, int depthLimit) override;
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override;
    void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) override;
    void ResetEntityState() override;

    virtual bool WantsExecutableAttribute() const { return false; }
    virtual bool IsDirectoryScanner() const { return true; }
    virtual bool IsFileScanner() const { return false; }
    // The file scanner's part of GatherAttributes: what it reads, whether the
    // key names a named stream, and its reads after the directory's.
    virtual void AddNeeds(const ZorRpc::MapStringToInt64Set& attributes, CNeeds& needs) const;
    virtual bool IsStreamKey(const wxString& key) const;
    virtual void GatherFileAttributes(const wxString& key, const CNeeds& needs, bool stream);

    // The target of the key when its flags show a reparse point.
    bool ReadReparseTarget(const wxString& path);

    // Attribute flags (all bits set: not read), the entity's status and what
    // its link or mount point leads to.
    ZorPlatform::DWORD m_flags = 0xFFFFFFFF;
    struct stat m_status {};
    wxString m_reparseTarget;

private:
    struct CWalk;

    bool MatchDir(CWalk& walk, const wxString& directory, const ZorPlatform::CDirectory& opened, int depth);
    bool MatchSubdirectories(CWalk& walk, const wxString& start, const ZorPlatform::CDirectory& opened,
                             const wxRegEx& expression, int depth);
    void InsertFile(CWalk& walk, const wxString& path, const ZorPlatform::CDirectoryEntry& entry);
    void InsertDirectory(CWalk& walk, const wxString& path);
    bool Descend(CWalk& walk, const wxString& directory, const ZorPlatform::CDirectory& opened,
                 std::vector<ZorPlatform::CDirectoryEntry>& subdirectories, int depth);
};

class CFileIntegrityScanThread : public CDirectoryIntegrityScanThread {
public:
    CFileIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);
    ~CFileIntegrityScanThread() override;

    // A file's content in regions: up to 1 MiB in regions of at most 512 KiB,
    // larger files in 8 KiB blocks, a named stream whole. A region that
    // cannot be read whole (the file shrank) is a read error.
    bool OpenContent(const wxString& key, void*& handle) override;
    bool NextContentRegion(const wxString& key, void* handle, std::uint64_t offset, const void*& address,
                           size_t& length) override;
    void CloseContent(const wxString& key, void* handle) override;

    // "executable": whether the open file is an executable image, compared
    // with the feature's value; the others as the base decides them.
    bool CheckRuleFeatures(const wxString& key, const wxString& relativeKey, const void* entity,
                           const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIncludeExcludeFeature& feature,
                           const ZorRpc::XMLObjectList* loadedSets) override;

protected:
    void OnExit() override;
    bool PrepareScan() override;
    void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) override;
    void ResetEntityState() override;
    bool WantsExecutableAttribute() const override;
    bool IsDirectoryScanner() const override { return false; }
    bool IsFileScanner() const override { return true; }
    void AddNeeds(const ZorRpc::MapStringToInt64Set& attributes, CNeeds& needs) const override;
    bool IsStreamKey(const wxString& key) const override;
    void GatherFileAttributes(const wxString& key, const CNeeds& needs, bool stream) override;

private:
    struct CFileContent;

    void ReadPreviousSize(const wxString& key);

    // The size found by the previous scan of the key; -1 when none is known.
    std::int64_t m_previousSize = -1;
    std::unique_ptr<ZorRpc::CSqlStatement> m_previousSizeStatement;
    // Where file regions are read.
    std::vector<unsigned char> m_region;
};

} // namespace ZorAgent
