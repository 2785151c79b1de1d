/*
 * Holds one read-only descriptor and at most one private mapping of it. Open closes any previous
 * state first, Map maps from offset 0, and Close, also run by the destructor, unmaps before
 * closing.
 */
#include "platform/FileMapping.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZorPlatform {

int CFileMapping::Open(const std::string& path)
{
    Close();
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0)
        return errno;
    ::posix_fadvise(m_descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
}

int CFileMapping::Size(std::uint64_t& size) const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return errno;
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int CFileMapping::Map(std::uint64_t size)
{
    // On Linux mmap fails with EINVAL for size 0, so an empty file cannot be mapped.
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_descriptor, 0);
    if (view == MAP_FAILED)
        return errno;
    m_view = view;
    m_size = size;
    return 0;
}

void CFileMapping::Close()
{
    if (m_view)
        ::munmap(m_view, m_size);
    m_view = nullptr;
    m_size = 0;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

} // namespace ZorPlatform
