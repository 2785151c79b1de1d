/*
 * Maps a whole file read-only through the platform file mapping. It refuses empty files and files
 * of 4 GiB or more, and logs each failure as an agent event. Create hands out the implementation,
 * which the caller owns; its destructor releases the view.
 */
#include "core/MappedFile.h"

#include <cstdint>
#include <memory>

#include "platform/FileMapping.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// The mapping limit: sizes must fit in 32 bits.
constexpr std::uint64_t MAPPED_FILE_LIMIT = 0x100000000ull;

class CMappedFileWindows : public CMappedFile {
public:
    ~CMappedFileWindows() override { Unmap(); }

    const void* Map(const wxString& path, size_t& size) override
    {
        // Any earlier view is released and size is zeroed first, so every failure below returns
        // null with size 0.
        Unmap();
        size = 0;
        if (int error = m_mapping.Open(std::string(path.utf8_str()))) {
            ZorRpc::LogSysErrorCode(error, L"3007|%.256s|", path);
            return nullptr;
        }
        std::uint64_t length = 0;
        if (int error = m_mapping.Size(length)) {
            ZorRpc::LogSysErrorCode(error, L"3006|GetFileSize|%.256s|", path);
            Unmap();
            return nullptr;
        }
        // Example: a file of 0 bytes, or one of exactly 0x100000000 bytes, is refused. So a length
        // that passes fits in 32 bits when it is cast to size_t below.
        if (length == 0 || length >= MAPPED_FILE_LIMIT) {
            ZorRpc::LogError(L"3603|%.256s", path);
            Unmap();
            return nullptr;
        }
        if (int error = m_mapping.Map(length)) {
            ZorRpc::LogSysErrorCode(error, L"3006|MapViewOfFile|%.256s|", path);
            Unmap();
            return nullptr;
        }
        m_view = m_mapping.View();
        size = static_cast<size_t>(length);
        return m_view;
    }

    bool Unmap() override
    {
        m_mapping.Close();
        m_view = nullptr;
        return true;
    }

private:
    ZorPlatform::CFileMapping m_mapping;
};

} // namespace

CMappedFile* CMappedFile::Create() { return new CMappedFileWindows(); }

} // namespace ZorAgent
