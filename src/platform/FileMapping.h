// A read-only view of a whole file: open, size, map and release as separate
// steps, each with its own error, as the file-mapping calls report them.
#pragma once

#include <cstdint>
#include <string>

namespace ZorPlatform {

class CFileMapping {
public:
    CFileMapping() = default;
    ~CFileMapping() { Close(); }
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;

    // Opens an existing file for sequential reading; 0 or errno.
    int Open(const std::string& path);
    // The file's size; 0 or errno.
    int Size(std::uint64_t& size) const;
    // Maps the first size bytes read-only; 0 or errno.
    int Map(std::uint64_t size);
    const void* View() const { return m_view; }
    // Releases view and file.
    void Close();

private:
    int m_descriptor = -1;
    void* m_view = nullptr;
    std::uint64_t m_size = 0;
};

} // namespace ZorPlatform
