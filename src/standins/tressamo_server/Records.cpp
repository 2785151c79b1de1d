/*
 * Files each received request and its message sizes under a folder per label, plus marker files
 * tests poll.
 */
#include "Records.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ZorPlatform::Standins {

namespace {

void WriteWhole(const std::string& path, const std::string& bytes)
{
    // Writing to ".part" and then renaming keeps a reader from seeing a half-written file.
    std::string temporary = path + ".part";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    std::rename(temporary.c_str(), path.c_str());
}

} // namespace

CRecords::CRecords(std::string folder) : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
}

void CRecords::Keep(const std::string& label, const CRequest& request)
{
    std::string folder = m_folder + "/" + label;
    std::filesystem::create_directories(folder);
    char name[16];
    // m_sequence is atomic, so pipe threads keeping requests at once get distinct numbers; 7 gives
    // "000007".
    std::snprintf(name, sizeof name, "%06u", ++m_sequence);
    std::string sizes;
    for (size_t size : request.messageSizes)
        sizes += (sizes.empty() ? "" : " ") + std::to_string(size);
    // The sizes file goes in place before the request file, so once a request appears its sizes
    // already exist.
    WriteWhole(folder + "/" + name + ".sizes", sizes + "\n");
    WriteWhole(folder + "/" + name, request.bytes);
}

void CRecords::Mark(const std::string& name, const std::string& content)
{
    WriteWhole(m_folder + "/" + name, content);
}

bool CRecords::HasMarker(const std::string& name) const
{
    return std::filesystem::exists(m_folder + "/" + name);
}

} // namespace ZorPlatform::Standins
