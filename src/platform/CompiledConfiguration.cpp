/*
 * Writes and reads the byte layout of the compiled configuration. ToBytes appends the fixed
 * header, then each setting as two length-prefixed texts, then the rules. Parse walks the same
 * layout with CReader, which refuses any read longer than what remains, and accepts the input only
 * when it ends exactly after the rules.
 */
#include "platform/CompiledConfiguration.h"

#include <limits>

#include "platform/Devices.h"

namespace ZorPlatform {

namespace {

constexpr char MAGIC[4] = {'H', 'V', 'C', 'C'};
constexpr DWORD FORMAT_VERSION = 1;

void AppendLE(std::string& bytes, DWORD value, size_t width)
{
    // Writes the least significant byte first: 0x0102 with width 2 appends 0x02 and then 0x01.
    for (size_t i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool AppendText(std::string& bytes, const std::string& text)
{
    // Names and values carry 16-bit lengths, so any text longer than 65535 bytes makes the whole
    // of ToBytes return empty.
    if (text.size() > std::numeric_limits<WORD>::max())
        return false;
    AppendLE(bytes, static_cast<DWORD>(text.size()), 2);
    bytes += text;
    return true;
}

// Reads the file front to back; every read checks what is left.
class CReader {
public:
    CReader(const BYTE* bytes, size_t size) : m_next(bytes), m_left(size) {}

    bool Word(DWORD& value)
    {
        // Every read checks m_left before calling Skip, so Skip never moves past the end and
        // m_left never wraps.
        if (m_left < 4)
            return false;
        value = ReadLE32(m_next);
        Skip(4);
        return true;
    }
    bool Text(std::string& text, size_t length)
    {
        if (m_left < length)
            return false;
        text.assign(reinterpret_cast<const char*>(m_next), length);
        Skip(length);
        return true;
    }
    bool ShortText(std::string& text)
    {
        if (m_left < 2)
            return false;
        const WORD length = ReadLE16(m_next);
        Skip(2);
        return Text(text, length);
    }
    bool AtEnd() const { return m_left == 0; }

private:
    void Skip(size_t count)
    {
        m_next += count;
        m_left -= count;
    }

    const BYTE* m_next;
    size_t m_left;
};

} // namespace

std::string CCompiledConfiguration::ToBytes() const
{
    std::string bytes(MAGIC, sizeof MAGIC);
    AppendLE(bytes, FORMAT_VERSION, 4);
    AppendLE(bytes, static_cast<DWORD>(settings.size()), 4);
    for (const CCompiledSetting& setting : settings) {
        if (!AppendText(bytes, setting.name) || !AppendText(bytes, setting.value))
            return std::string();
    }
    if (rules.size() > std::numeric_limits<DWORD>::max())
        return std::string();
    AppendLE(bytes, static_cast<DWORD>(rules.size()), 4);
    return bytes + rules;
}

bool CCompiledConfiguration::Parse(const BYTE* bytes, size_t size)
{
    CReader reader(bytes, size);
    std::string magic;
    DWORD version = 0;
    DWORD count = 0;
    if (!reader.Text(magic, sizeof MAGIC) || magic != std::string(MAGIC, sizeof MAGIC) || !reader.Word(version) ||
        version != FORMAT_VERSION || !reader.Word(count))
        return false;
    // Parsing into a separate object keeps *this unchanged when any later read fails.
    CCompiledConfiguration read;
    // count comes from the file; a count larger than the data can supply stops at the first
    // setting whose lengths or bytes are missing.
    for (DWORD i = 0; i < count; ++i) {
        CCompiledSetting setting;
        if (!reader.ShortText(setting.name) || !reader.ShortText(setting.value))
            return false;
        read.settings.push_back(std::move(setting));
    }
    DWORD rulesLength = 0;
    if (!reader.Word(rulesLength) || !reader.Text(read.rules, rulesLength) || !reader.AtEnd())
        return false;
    *this = std::move(read);
    return true;
}

} // namespace ZorPlatform
