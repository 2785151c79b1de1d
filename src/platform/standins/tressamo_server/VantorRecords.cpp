/*
 * Reads, writes and removes add-on registrations, each kept as one file at
 * tressamo/vantor/<id>/record under the platform folder. ReadVantorRecord walks the record's bytes
 * through CRecordReader in a fixed order: a message id, six texts, then three lists of triples, UI
 * extensions and links. Integers are 32-bit little-endian; a text is a byte count followed by
 * UTF-16LE ending in a NUL. LoadVantorRecord checks the id before building a path and reports
 * results as Win32 errors.
 */
#include "VantorRecords.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/Environment.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

constexpr size_t MAX_ID_LENGTH = 64;

class CRecordReader {
public:
    explicit CRecordReader(const std::string& bytes) : m_bytes(bytes) {}

    size_t Position() const { return m_position; }

    bool Integer(std::int32_t& value)
    {
        // Subtracting from the size rather than adding to the position cannot overflow, and the
        // position never passes the end because every advance is checked first.
        if (m_bytes.size() - m_position < 4)
            return false;
        std::uint32_t bits = 0;
        // Built from the last byte down, so bytes 01 00 00 00 give 1 and FF FF FF FF gives -1.
        for (int i = 3; i >= 0; --i)
            bits = bits << 8 | static_cast<unsigned char>(m_bytes[m_position + i]);
        value = static_cast<std::int32_t>(bits);
        m_position += 4;
        return true;
    }

    bool Text(std::u16string& text)
    {
        std::int32_t count = 0;
        // The count covers the closing NUL, so "ab" is stored as 6 followed by 61 00 62 00 00 00,
        // and 2 is the least a text can take.
        if (!Integer(count) || count < 2 || count % 2 != 0 || m_bytes.size() - m_position < static_cast<size_t>(count))
            return false;
        text = FromUtf16LeBytes(std::string_view(m_bytes).substr(m_position, static_cast<size_t>(count)));
        m_position += static_cast<size_t>(count);
        // The bytes of a text refused here are already consumed, so parsing cannot go on after a
        // false.
        if (text.back() != u'\0')
            return false;
        text.pop_back();
        return true;
    }

    // A list's count and its entries; every entry takes bytes, so a count
    // larger than the bytes left ends with the bytes.
    template <typename Entry, typename ReadEntry>
    bool List(std::vector<Entry>& entries, ReadEntry readEntry)
    {
        std::int32_t count = 0;
        // A negative count is refused; zero gives an empty list.
        if (!Integer(count) || count < 0)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            Entry entry;
            if (!readEntry(entry))
                return false;
            entries.push_back(std::move(entry));
        }
        return true;
    }

private:
    const std::string& m_bytes;
    size_t m_position = 0;
};

std::string ReadFile(const std::string& path, bool& found)
{
    std::ifstream file(path, std::ios::binary);
    found = static_cast<bool>(file);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

bool ReadVantorRecord(const std::string& bytes, CVantorRecord& record, size_t& size)
{
    CRecordReader reader(bytes);
    // Clearing first means a record that fails partway holds only what was read in this call.
    record = CVantorRecord();
    bool read = reader.Integer(record.messageId) && reader.Text(record.vantorId) && reader.Text(record.version) &&
                reader.Text(record.folder1) && reader.Text(record.folder2) && reader.Text(record.modulePath) &&
                reader.Text(record.uninstallCommand) &&
                reader.List(record.triples,
                            [&reader](CVantorRecord::CTriple& triple) {
                                return reader.Text(triple.first) && reader.Text(triple.second) &&
                                       reader.Integer(triple.third);
                            }) &&
                reader.List(record.extensions,
                            [&reader](CVantorRecord::CUIExtension& extension) {
                                return reader.Text(extension.groupId) && reader.Text(extension.extensionFileName) &&
                                       reader.Text(extension.description) && reader.Integer(extension.allowed) &&
                                       reader.Integer(extension.deletable);
                            }) &&
                reader.List(record.links, [&reader](CVantorRecord::CLink& link) {
                    return reader.Text(link.name) && reader.Text(link.url);
                });
    // Set even on failure, where it gives the offset at which reading stopped.
    size = reader.Position();
    return read;
}

bool IsValidVantorId(const std::u16string& id)
{
    // The limit counts UTF-16 units, and the character set below keeps '/' and '\' out of the path
    // built from the id.
    if (id.empty() || id.size() > MAX_ID_LENGTH || id == u"." || id == u"..")
        return false;
    for (char16_t c : id) {
        bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                       c == u'-' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

std::string VantorFolder(const std::u16string& id)
{
    return PlatformPath("tressamo/vantor/" + Utf16ToUtf8(id));
}

std::string VantorRecordFile(const std::u16string& id)
{
    return VantorFolder(id) + "/record";
}

DWORD KeepVantorRecord(const std::u16string& id, const std::string& bytes)
{
    std::error_code error;
    std::filesystem::create_directories(VantorFolder(id), error);
    const std::string path = VantorRecordFile(id);
    const std::string temporary = path + ".part";
    // Writing to ".part" and renaming it over the record means a reader finds the old record or
    // the new one whole, never half of it.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(temporary, path, error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD RemoveVantorRecord(const std::u16string& id)
{
    std::error_code error;
    // remove_all on a missing folder is not an error, so removing an absent id succeeds.
    std::filesystem::remove_all(VantorFolder(id), error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD LoadVantorRecord(const std::u16string& id, CVantorRecord& record)
{
    // An id that could not be stored is reported as not found.
    if (!IsValidVantorId(id))
        return ERROR_FILE_NOT_FOUND;
    bool found = false;
    const std::string bytes = ReadFile(VantorRecordFile(id), found);
    size_t size = 0;
    if (!found)
        return ERROR_FILE_NOT_FOUND;
    // Bytes after the last list are not checked; the consumed size goes unused here.
    return ReadVantorRecord(bytes, record, size) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

} // namespace ZorPlatform::Standins
