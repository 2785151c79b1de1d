// Session key files as the tests write and read them: the key (32 bytes,
// NUL-padded), the stamp (32 bits, little-endian) and an optional digest.
#pragma once

#include <cstdint>
#include <string>

#include "support/TempDir.h"

namespace ConsoleTest {

inline std::string KeyFileBytes(const std::string& key, std::uint32_t stamp, const std::string& digest = "")
{
    std::string bytes = key;
    bytes.resize(32, '\0');
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(stamp >> (8 * i));
    return bytes + digest;
}

// The stamp of the key file at path; 0 when it holds no header.
inline std::uint32_t KeyFileStamp(const std::string& path)
{
    const std::string bytes = HvaTest::ReadFileBytes(path);
    std::uint32_t stamp = 0;
    for (int i = 0; bytes.size() >= 36 && i < 4; ++i)
        stamp |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[32 + i])) << (8 * i);
    return stamp;
}

inline void SetKeyFileStamp(const std::string& path, std::uint32_t stamp)
{
    std::string bytes = HvaTest::ReadFileBytes(path);
    for (int i = 0; bytes.size() >= 36 && i < 4; ++i)
        bytes[32 + i] = static_cast<char>(stamp >> (8 * i));
    HvaTest::WriteFileBytes(path, bytes);
}

} // namespace ConsoleTest
