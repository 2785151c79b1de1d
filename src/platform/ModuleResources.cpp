/*
 * Reads named sections out of little-endian 32- or 64-bit ELF files without loading them, through
 * a reader over an open descriptor. The section table and the section-name table are parsed, and
 * the section whose name matches exactly is returned, within a size cap. String tables are looked
 * up record by record. The same file also builds the bytes put in those sections: a string table
 * and a VS_VERSIONINFO record made of nested, four-byte-aligned blocks.
 */
#include "platform/ModuleResources.h"

#include <cerrno>
#include <string_view>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

constexpr std::string_view ELF_MAGIC = "\177ELF";
// Caps the section count, and with it the size of the table read.
constexpr unsigned MAX_SECTIONS = 4096;
// A section of this type takes no bytes in the file, so it is never read.
constexpr std::uint32_t SHT_NOBITS = 8;
constexpr DWORD FIXED_INFO_VERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x3F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr std::uint32_t US_ENGLISH_UNICODE = (1200u << 16) | 0x0409;

// width bytes from at, least significant first: the bytes 01 02 give 0x0201. The caller must make
// sure at + width lies inside bytes.
std::uint64_t LittleEndian(const std::string& bytes, size_t at, size_t width)
{
    std::uint64_t value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void AppendLittleEndian(std::string& bytes, std::uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i, value >>= 8)
        bytes += static_cast<char>(value & 0xFF);
}

bool ReadFileAt(int descriptor, std::uint64_t offset, std::size_t size, std::string& bytes)
{
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        // Reads are repeated until size bytes are in, retrying on EINTR; end of file before that
        // gives false.
        ssize_t got = ::pread(descriptor, &bytes[done], size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Where the fields of the ELF header and of a section header are, by class.
struct CElfLayout {
    size_t addressWidth;
    size_t sectionTableOffsetAt;
    size_t sectionCountAt;
    size_t sectionHeaderSize;
    size_t sectionOffsetAt;
};

// The offsets of the section-table offset, the section count and the section header size, and
// where a section header's offset field sits, for the 32-bit and 64-bit classes; the size follows
// the offset directly.
constexpr CElfLayout ELF32{4, 0x20, 0x30, 40, 16};
constexpr CElfLayout ELF64{8, 0x28, 0x3C, 64, 24};

struct CElfSection {
    std::uint32_t nameAt;
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t size;
};

DWORD ReadSectionTable(const ImageReader& read, std::vector<CElfSection>& sections, size_t& namesIndex)
{
    std::string header;
    // 64 bytes, the size of a 64-bit header, are read even for 32-bit files. Byte 5 must be 1
    // (little-endian), and byte 4 gives the class.
    if (!read(0, 64, header) || header.compare(0, ELF_MAGIC.size(), ELF_MAGIC) != 0 || header[5] != 1)
        return ERROR_BAD_EXE_FORMAT;
    const CElfLayout* layout = header[4] == 1 ? &ELF32 : header[4] == 2 ? &ELF64 : nullptr;
    if (layout == nullptr)
        return ERROR_BAD_EXE_FORMAT;
    const std::uint64_t tableAt = LittleEndian(header, layout->sectionTableOffsetAt, layout->addressWidth);
    const size_t count = LittleEndian(header, layout->sectionCountAt, 2);
    // The index of the section-name table is the two bytes right after the section count.
    namesIndex = LittleEndian(header, layout->sectionCountAt + 2, 2);
    std::string table;
    // With no sections namesIndex is never below count, and the result is
    // ERROR_RESOURCE_TYPE_NOT_FOUND rather than a bad format.
    if (count > MAX_SECTIONS || namesIndex >= count || !read(tableAt, count * layout->sectionHeaderSize, table))
        return count == 0 ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_BAD_EXE_FORMAT;
    for (size_t at = 0; at < table.size(); at += layout->sectionHeaderSize) {
        const size_t offsetAt = at + layout->sectionOffsetAt;
        // Each entry gives the name offset at 0 and the type at 4, then the file offset and the
        // size at the class's positions.
        sections.push_back(CElfSection{static_cast<std::uint32_t>(LittleEndian(table, at, 4)),
            static_cast<std::uint32_t>(LittleEndian(table, at + 4, 4)),
            LittleEndian(table, offsetAt, layout->addressWidth),
            LittleEndian(table, offsetAt + layout->addressWidth, layout->addressWidth)});
    }
    return ERROR_SUCCESS;
}

bool ReadSectionBytes(const ImageReader& read, const CElfSection& section, std::string& bytes)
{
    return section.type != SHT_NOBITS && section.size <= MAX_RESOURCE_SECTION &&
        read(section.offset, static_cast<size_t>(section.size), bytes);
}

DWORD ReadModuleSection(const std::string& path, const char* name, std::string& bytes)
{
    return ReadImageFile(path, [&](const ImageReader& read) { return ReadElfSection(read, name, bytes); });
}

// One block of a version record: its key, its value and its children, each
// child starting on a four-byte boundary.
std::string VersionBlock(std::u16string_view key, const std::string& value, bool isText, size_t valueLength,
    const std::vector<std::string>& children)
{
    // Six header bytes are kept free and filled in once the block's length is known; the key is
    // UTF-16LE with a terminating NUL, padded to four bytes.
    std::string block(6, '\0');
    block += Utf16LeBytes(key);
    block.append(2, '\0');
    block.resize((block.size() + 3) & ~size_t{3}, '\0');
    block += value;
    for (const std::string& child : children) {
        block.resize((block.size() + 3) & ~size_t{3}, '\0');
        block += child;
    }
    std::string header;
    // The header holds the whole block's length, the value length (UTF-16 units for text, bytes
    // for binary) and the type (1 text, 0 binary).
    AppendLittleEndian(header, block.size(), 2);
    AppendLittleEndian(header, valueLength, 2);
    AppendLittleEndian(header, isText ? 1 : 0, 2);
    return block.replace(0, 6, header);
}

std::string FixedInfo(const CVersionRecord& record)
{
    // fileVersion {1, 2, 3, 4} gives a high DWORD of 0x00010002 and a low one of 0x00030004.
    auto high = [](const std::uint16_t (&version)[4]) { return (DWORD{version[0]} << 16) | version[1]; };
    auto low = [](const std::uint16_t (&version)[4]) { return (DWORD{version[2]} << 16) | version[3]; };
    std::string info;
    // Thirteen fields of four bytes each make a 52-byte fixed-info value.
    for (DWORD field : {VS_FIXED_INFO_SIGNATURE, FIXED_INFO_VERSION, high(record.fileVersion), low(record.fileVersion),
             high(record.productVersion), low(record.productVersion), VS_FFI_FILEFLAGSMASK, DWORD{0}, VOS_NT_WINDOWS32,
             record.fileType, DWORD{0}, DWORD{0}, DWORD{0}})
        AppendLittleEndian(info, field, 4);
    return info;
}

} // namespace

DWORD ReadImageFile(const std::string& path, const std::function<DWORD(const ImageReader&)>& use)
{
    const int descriptor = OpenRegularFile(path);
    if (descriptor < 0)
        return errno == EINVAL ? ERROR_BAD_EXE_FORMAT : Win32ErrorFromErrno(errno);
    // The reader uses the descriptor, which is closed when use returns, so use must not keep the
    // reader.
    DWORD error = use([descriptor](std::uint64_t offset, std::size_t size, std::string& bytes) {
        return ReadFileAt(descriptor, offset, size, bytes);
    });
    ::close(descriptor);
    return error;
}

bool IsElfImage(const ImageReader& read)
{
    std::string magic;
    return read(0, ELF_MAGIC.size(), magic) && magic == ELF_MAGIC;
}

DWORD ReadElfSection(const ImageReader& read, const std::string& name, std::string& bytes)
{
    std::vector<CElfSection> sections;
    size_t namesIndex = 0;
    DWORD error = ReadSectionTable(read, sections, namesIndex);
    if (error != ERROR_SUCCESS)
        return error;
    std::string names;
    if (!ReadSectionBytes(read, sections[namesIndex], names))
        return ERROR_BAD_EXE_FORMAT;
    // The terminating NUL makes the match exact: ".hva.strings" does not match a section named
    // ".hva.stringsX".
    const std::string wanted = name + '\0';
    for (const CElfSection& section : sections) {
        if (section.nameAt >= names.size() || names.compare(section.nameAt, wanted.size(), wanted) != 0)
            continue;
        // The first section with the name is used, even when a later one of the same name could be
        // read.
        return ReadSectionBytes(read, section, bytes) ? ERROR_SUCCESS : ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

bool FindTableString(const std::string& table, UINT id, std::u16string& text)
{
    for (size_t at = 0; at + 6 <= table.size();) {
        // Each record is a 6-byte head (id, then length in UTF-16 units) followed by twice that
        // many bytes; a record running past the end ends the search with false.
        const size_t length = 2 * LittleEndian(table, at + 4, 2);
        if (length > table.size() - at - 6)
            return false;
        if (LittleEndian(table, at, 4) == id) {
            text = FromUtf16LeBytes(std::string_view(table).substr(at + 6, length));
            return true;
        }
        at += 6 + length;
    }
    return false;
}

DWORD LoadModuleString(const std::string& path, UINT id, std::u16string& text)
{
    std::string table;
    DWORD error = ReadModuleSection(path, STRING_TABLE_SECTION, table);
    if (error != ERROR_SUCCESS)
        return error;
    return FindTableString(table, id, text) ? ERROR_SUCCESS : ERROR_RESOURCE_NAME_NOT_FOUND;
}

DWORD LoadModuleTypeLibrary(const std::string& path, std::string& bytes)
{
    return ReadModuleSection(path, TYPE_LIBRARY_SECTION, bytes);
}

std::string EncodeVersionRecord(const CVersionRecord& record)
{
    std::vector<std::string> strings;
    for (const auto& [key, text] : record.values)
        strings.push_back(VersionBlock(key, Utf16LeBytes(text + u'\0'), true, text.size() + 1, {}));
    std::string translation;
    // Code page 1200 in the high half and language 0x0409 in the low half, the one translation
    // listed.
    AppendLittleEndian(translation, US_ENGLISH_UNICODE, 4);
    const std::string stringFileInfo =
        VersionBlock(u"StringFileInfo", {}, true, 0, {VersionBlock(u"040904b0", {}, true, 0, strings)});
    const std::string varFileInfo =
        VersionBlock(u"VarFileInfo", {}, true, 0, {VersionBlock(u"Translation", translation, false, 4, {})});
    const std::string fixed = FixedInfo(record);
    // The root block carries the 52-byte fixed info as binary, then the string and translation
    // blocks.
    return VersionBlock(u"VS_VERSION_INFO", fixed, false, fixed.size(), {stringFileInfo, varFileInfo});
}

std::string EncodeStringTable(const std::map<UINT, std::u16string>& strings)
{
    std::string table;
    for (const auto& [id, text] : strings) {
        AppendLittleEndian(table, id, 4);
        // The length is written as 16 bits, so it counts UTF-16 units, not bytes, the way
        // FindTableString reads it.
        AppendLittleEndian(table, text.size(), 2);
        table += Utf16LeBytes(text);
    }
    return table;
}

} // namespace ZorPlatform
