/*
 * Reads and writes the add-on manager's message items and keeps each add-on's registration record
 * in its own folder. The writers append 32-bit integers and NUL-terminated UTF-16LE texts.
 * ReadVantorRecord parses a whole record in wire order through a local reader that adds text and
 * list items to CByteReader. Records are stored under a folder named by the id. LoadVantorRecord
 * checks the id with IsValidVantorId before building any path, then reads the file and parses it,
 * while KeepVantorRecord writes a ".part" file and renames it over the record.
 */
#include "VantorRecords.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/ByteStreams.h"
#include "platform/Environment.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"

namespace ZorPlatform::Standins {

namespace {

constexpr size_t MAX_ID_LENGTH = 64;

// Adds a record's two compound items, NUL-terminated texts and counted lists, to CByteReader. Each
// method returns false at the first item it cannot read, leaving the reader part way through.
class CRecordReader : public CByteReader {
public:
    using CByteReader::CByteReader;

    // Reads a byte count, then that many bytes as UTF-16LE, and drops the final NUL. For example,
    // count 6 with the bytes 'a',0,'b',0,0,0 gives u"ab".
    bool Text(std::u16string& text)
    {
        std::int32_t count = 0;
        std::string bytes;
        // A count below 2 could not hold the NUL, and an odd count would split a UTF-16 unit, so
        // both are refused before any bytes are taken. A count of at least 2 also gives text a
        // unit for back() to read.
        if (!Get(count) || count < 2 || count % 2 != 0 || !GetBytes(static_cast<size_t>(count), bytes))
            return false;
        text = FromUtf16LeBytes(bytes);
        // A text whose last unit is not NUL is refused, even though its bytes were already
        // consumed.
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
        // A negative count is refused. Zero gives no entries and reads nothing more; entries are
        // appended to whatever the vector already holds.
        if (!Get(count) || count < 0)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            Entry entry;
            if (!readEntry(entry))
                return false;
            entries.push_back(std::move(entry));
        }
        return true;
    }
};

} // namespace

void AppendMessageInteger(std::string& message, std::int32_t value)
{
    CByteWriter(message).Put(value);
}

void AppendMessageText(std::string& message, const std::u16string& text)
{
    // The count is in bytes and covers the NUL: u"ab" gives (2 + 1) * 2 = 6, which is even and at
    // least 2, as CRecordReader::Text requires.
    AppendMessageInteger(message, static_cast<std::int32_t>((text.size() + 1) * sizeof(char16_t)));
    message += Utf16LeBytes(text + u'\0');
}

bool ReadVantorRecord(const std::string& bytes, CVantorRecord& record, size_t& size)
{
    CRecordReader reader(bytes);
    // Cleared first because List appends to the vectors, so a previous record's entries would
    // otherwise remain.
    record = CVantorRecord();
    // The && chain reads the items in wire order and stops at the first one that fails.
    bool read = reader.Get(record.messageId) && reader.Text(record.vantorId) && reader.Text(record.version) &&
                reader.Text(record.folder1) && reader.Text(record.folder2) && reader.Text(record.modulePath) &&
                reader.Text(record.uninstallCommand) &&
                reader.List(record.triples,
                            [&reader](CVantorRecord::CTriple& triple) {
                                return reader.Text(triple.first) && reader.Text(triple.second) &&
                                       reader.Get(triple.third);
                            }) &&
                reader.List(record.extensions,
                            [&reader](CVantorRecord::CUIExtension& extension) {
                                return reader.Text(extension.groupId) && reader.Text(extension.extensionFileName) &&
                                       reader.Text(extension.description) && reader.Get(extension.allowed) &&
                                       reader.Get(extension.deletable);
                            }) &&
                reader.List(record.links, [&reader](CVantorRecord::CLink& link) {
                    return reader.Text(link.name) && reader.Text(link.url);
                });
    // Set whether or not the read succeeded, so on failure it tells how far reading got.
    size = reader.Position();
    return read;
}

bool IsValidVantorId(const std::u16string& id)
{
    // "." and ".." pass the character check below, but they would name the add-on folder itself or
    // its parent.
    if (id.empty() || id.size() > MAX_ID_LENGTH || id == u"." || id == u"..")
        return false;
    for (char16_t c : id) {
        // Only ASCII letters, digits, '_', '-' and '.' pass, so no '/' or '\\' can enter a path:
        // "my.addon-1" passes, while "a/b" fails at '/'.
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
    // The bytes go to a ".part" file first and are then renamed over the record, so the record
    // file is replaced by a finished file rather than rewritten in place.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(temporary, path, error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD RemoveVantorRecord(const std::u16string& id)
{
    std::error_code error;
    std::filesystem::remove_all(VantorFolder(id), error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

DWORD LoadVantorRecord(const std::u16string& id, CVantorRecord& record)
{
    // The id is checked before it becomes part of a path; a refused id reads as not registered.
    if (!IsValidVantorId(id))
        return ERROR_FILE_NOT_FOUND;
    std::string bytes;
    // Any failure to read the file, including its absence, counts as not registered.
    if (ReadTextFile(VantorRecordFile(id), bytes) != 0)
        return ERROR_FILE_NOT_FOUND;
    size_t size = 0;
    // The returned size is not used here, so bytes after a whole record do not make the load fail.
    return ReadVantorRecord(bytes, record, size) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

} // namespace ZorPlatform::Standins
