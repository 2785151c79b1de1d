// Little-endian fields of the platform's binary formats (call frames, type
// libraries): a writer appends them to a string, a reader takes them from one
// and never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class CByteWriter {
public:
    explicit CByteWriter(std::string& out) : m_out(out) {}

    template <typename T> void Put(T value)
    {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            m_out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
    }
    void PutGuid(const GUID& guid)
    {
        Put(guid.Data1);
        Put(guid.Data2);
        Put(guid.Data3);
        m_out.append(reinterpret_cast<const char*>(guid.Data4), sizeof guid.Data4);
    }

protected:
    std::string& m_out;
};

class CByteReader {
public:
    explicit CByteReader(const std::string& in) : m_in(in) {}

    // False, with nothing taken, when fewer bytes are left than the field has.
    template <typename T> bool Get(T& value)
    {
        if (Remaining() < sizeof(T))
            return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= std::uint64_t{static_cast<std::uint8_t>(m_in[m_pos + i])} << (8 * i);
        m_pos += sizeof(T);
        value = static_cast<T>(bits);
        return true;
    }
    bool GetGuid(GUID& guid)
    {
        if (!Get(guid.Data1) || !Get(guid.Data2) || !Get(guid.Data3) || Remaining() < sizeof guid.Data4)
            return false;
        std::memcpy(guid.Data4, m_in.data() + m_pos, sizeof guid.Data4);
        m_pos += sizeof guid.Data4;
        return true;
    }
    // The next size bytes as they are.
    bool GetBytes(std::size_t size, std::string& bytes)
    {
        if (Remaining() < size)
            return false;
        bytes.assign(m_in, m_pos, size);
        m_pos += size;
        return true;
    }
    std::size_t Remaining() const { return m_in.size() - m_pos; }
    // How many bytes were taken.
    std::size_t Position() const { return m_pos; }

private:
    const std::string& m_in;
    std::size_t m_pos = 0;
};

} // namespace ZorPlatform
