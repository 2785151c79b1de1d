// A small volume of the test's own, for what happens when a disk runs low: a
// tmpfs of the size mounted on a temporary directory, or, where the host
// refuses the mount, the directory with the platform's free-space query
// answering for a volume of that size (the size less what the directory
// holds). Unmounted, or the query restored, when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include "support/TempDir.h"

namespace HvaTest {

class CSmallVolume {
public:
    explicit CSmallVolume(std::uint64_t sizeBytes);
    ~CSmallVolume();
    CSmallVolume(const CSmallVolume&) = delete;
    CSmallVolume& operator=(const CSmallVolume&) = delete;

    // A tmpfs is mounted (else the query stands in for one).
    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_dir.Path(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    // The free bytes as the platform reports them.
    std::uint64_t FreeBytes() const;
    // Grows a filler file until fewer than the bytes are free.
    void FillUntilFree(std::uint64_t bytes);
    void RemoveFiller();

private:
    CTempDir m_dir;
    bool m_mounted = false;
};

} // namespace HvaTest
