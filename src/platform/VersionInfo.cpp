/*
 * Finds and queries a file's version resource. Load takes the raw resource in one of two ways:
 * from an ELF module's version section, or, for a PE image, through CImage. CImage reads the DOS
 * and PE headers, the section table and three levels of the resource directory. Only a successful
 * load replaces m_Resource, which is cleared first. QueryValue then walks the stored bytes as a
 * tree of blocks, each parsed on demand by ParseBlock, following the names PathNames splits from
 * the path. QueryFixedInfo, QueryTranslations and QueryString are readers over the bytes
 * QueryValue returns.
 */
#include "platform/VersionInfo.h"

#include <algorithm>

#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

constexpr DWORD RT_VERSION = 16;
constexpr DWORD VS_VERSION_INFO = 1;
constexpr DWORD HIGH_BIT = 0x80000000u;
// Caps on offsets and counts read from the file keep every read they drive bounded: the PE header
// must start within 1 << 24 bytes, and at most 96 sections (3840 bytes of table) and 4096
// directory entries are read.
constexpr std::uint32_t MAX_HEADER_OFFSET = 1 << 24;
constexpr unsigned MAX_SECTIONS = 96;
constexpr unsigned MAX_DIRECTORY_ENTRIES = 4096;

// Little-endian 16-bit read at a byte offset; the caller must keep at + 1 inside the string.
std::uint32_t Word(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Little-endian 32-bit read built from two words, low word first.
std::uint32_t Dword(const std::string& bytes, size_t at)
{
    return Word(bytes, at) | (Word(bytes, at + 2) << 16);
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8; version blocks and their values start on
// such boundaries.
size_t Align4(size_t offset)
{
    return (offset + 3) & ~static_cast<size_t>(3);
}

// One section-table entry, holding what ReadRva needs to turn a relative virtual address into a
// file offset.
struct CSection {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// The parts of a PE image that lead to its version resource.
class CImage {
public:
    explicit CImage(const ImageReader& read) : m_Read(read) {}

    // Descends the resource directory by type, name and language. Type RT_VERSION must be present;
    // name VS_VERSION_INFO is taken, or else the first name; language 0 is taken, or else the
    // first. The first two levels must point at subdirectories (high bit set), the last at a data
    // entry (high bit clear).
    DWORD FindVersionResource(std::string& resource)
    {
        DWORD error = ReadHeaders();
        if (error != ERROR_SUCCESS)
            return error;
        if (m_ResourceRva == 0)
            return ERROR_RESOURCE_TYPE_NOT_FOUND;
        std::uint32_t names = 0;
        if (!FindEntry(0, RT_VERSION, false, names) || !(names & HIGH_BIT))
            return ERROR_RESOURCE_TYPE_NOT_FOUND;
        std::uint32_t languages = 0;
        if (!FindEntry(names & ~HIGH_BIT, VS_VERSION_INFO, true, languages) || !(languages & HIGH_BIT))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        std::uint32_t data = 0;
        std::string entry;
        if (!FindEntry(languages & ~HIGH_BIT, 0, true, data) || (data & HIGH_BIT) ||
            !ReadRva(m_ResourceRva + static_cast<std::uint64_t>(data), 16, entry))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        // The 16-byte data entry holds the data's RVA at 0 and its size at 4; that RVA is not
        // relative to the resource directory, so it goes straight to ReadRva.
        const std::uint32_t size = Dword(entry, 4);
        if (size > CFileVersionInfo::MAX_RESOURCE || !ReadRva(Dword(entry, 0), size, resource))
            return ERROR_RESOURCE_DATA_NOT_FOUND;
        return ERROR_SUCCESS;
    }

private:
    // Reads the DOS header, the PE file header, the optional header and the section table in that
    // order, each position taken from the one before, and fills m_ResourceRva and m_Sections.
    DWORD ReadHeaders()
    {
        std::string dos, file, optional, sections;
        if (!m_Read(0, 64, dos) || dos.compare(0, 2, "MZ") != 0)
            return ERROR_BAD_EXE_FORMAT;
        // The DOS header's dword at 0x3C is the file offset of the PE signature checked next.
        const std::uint32_t peOffset = Dword(dos, 0x3C);
        if (peOffset > MAX_HEADER_OFFSET || !m_Read(peOffset, 24, file) || file.compare(0, 4, std::string("PE\0\0", 4)))
            return ERROR_BAD_EXE_FORMAT;
        // The 24 bytes read are the signature plus the file header, whose word at 6 is the section
        // count and word at 20 the optional header's size.
        const std::uint32_t sectionCount = Word(file, 6);
        const std::uint32_t optionalSize = Word(file, 20);
        if (sectionCount > MAX_SECTIONS || optionalSize < 2 || !m_Read(peOffset + 24, optionalSize, optional))
            return ERROR_BAD_EXE_FORMAT;
        size_t countAt = 0;
        switch (Word(optional, 0)) {
        case 0x10B: countAt = 92; break;   // PE32
        case 0x20B: countAt = 108; break;  // PE32+
        default: return ERROR_BAD_EXE_FORMAT;
        }
        // The resource table is the third data directory, after the count.
        const size_t resourceAt = countAt + 4 + 2 * 8;
        // For PE32 the directory count sits at 92 and the resource entry at 112; a short optional
        // header or fewer than 3 directories leaves m_ResourceRva at 0, which FindVersionResource
        // reports as no resource type.
        if (optional.size() >= resourceAt + 8 && Dword(optional, countAt) >= 3)
            m_ResourceRva = Dword(optional, resourceAt);
        // The section table follows the optional header; each 40-byte entry has virtual size at 8,
        // virtual address at 12, raw size at 16 and raw offset at 20.
        if (!m_Read(static_cast<std::uint64_t>(peOffset) + 24 + optionalSize, sectionCount * 40, sections))
            return ERROR_BAD_EXE_FORMAT;
        for (size_t at = 0; at < sections.size(); at += 40)
            m_Sections.push_back(
                CSection{Dword(sections, at + 12), Dword(sections, at + 8), Dword(sections, at + 16), Dword(sections, at + 20)});
        return ERROR_SUCCESS;
    }

    // Bytes at a relative virtual address, from the section that holds them.
    bool ReadRva(std::uint64_t rva, std::size_t size, std::string& bytes) const
    {
        // The first section whose raw data covers the whole range is used; the 64-bit sums keep
        // rva + size from wrapping.
        for (const CSection& section : m_Sections) {
            const std::uint64_t start = section.virtualAddress;
            if (rva < start || rva + size > start + section.rawSize)
                continue;
            return m_Read(section.rawOffset + (rva - start), size, bytes);
        }
        return false;
    }

    // The entry with the number in the resource directory at the offset; with
    // orFirst, the first entry when none has the number.
    bool FindEntry(std::uint32_t directory, std::uint32_t id, bool orFirst, std::uint32_t& target) const
    {
        std::string header, entries;
        // Offsets in directory entries are relative to the start of the resource directory, so
        // each is added to m_ResourceRva.
        const std::uint64_t at = static_cast<std::uint64_t>(m_ResourceRva) + directory;
        if (!ReadRva(at, 16, header))
            return false;
        // The header's words at 12 and 14 count named and numbered entries; both kinds follow as
        // 8-byte pairs of identifier and target, and all of them are searched.
        const std::uint32_t count = Word(header, 12) + Word(header, 14);
        if (count == 0 || count > MAX_DIRECTORY_ENTRIES || !ReadRva(at + 16, count * 8, entries))
            return false;
        for (size_t entry = 0; entry < entries.size(); entry += 8) {
            if (Dword(entries, entry) == id) {
                target = Dword(entries, entry + 4);
                return true;
            }
        }
        if (!orFirst)
            return false;
        // The fallback is the target of the first entry, such as the only language of a resource
        // built for one language.
        target = Dword(entries, 4);
        return true;
    }

    // Held by reference, so the reader must outlive this object; Load builds a temporary CImage
    // for each call.
    const ImageReader& m_Read;
    std::uint32_t m_ResourceRva = 0;
    std::vector<CSection> m_Sections;
};

// One block of a version resource: its key, its value and its children.
struct CBlock {
    std::u16string key;
    // Offsets index the whole resource; ParseBlock clamps them so valueAt <= childrenAt <= end.
    size_t valueAt = 0;
    size_t valueSize = 0;
    bool isText = false;
    size_t childrenAt = 0;
    size_t end = 0;
};

// Reads the header at the given offset: total length, value length, and a type word in which 1
// marks text. Fails when the 6-byte header or the stated length does not fit before limit, or when
// the length is under 6.
bool ParseBlock(const std::string& resource, size_t at, size_t limit, CBlock& block)
{
    if (at + 6 > limit)
        return false;
    const size_t length = Word(resource, at);
    const size_t valueLength = Word(resource, at + 2);
    block.isText = Word(resource, at + 4) == 1;
    block.end = at + length;
    if (length < 6 || block.end > limit)
        return false;
    block.key.clear();
    size_t keyAt = at + 6;
    // The key is UTF-16 up to its zero unit, bounded by the block's end.
    for (; keyAt + 2 <= block.end; keyAt += 2) {
        const char16_t unit = static_cast<char16_t>(Word(resource, keyAt));
        if (unit == 0)
            break;
        block.key += unit;
    }
    // Example: a root key "VS_VERSION_INFO" (15 units) leaves keyAt at 36, and its zero fills
    // 36..38, so the value starts at Align4(38) = 40. A 52-byte binary value then puts the
    // children at Align4(92) = 92.
    block.valueAt = std::min(Align4(keyAt + 2), block.end);
    // A text value's length counts characters.
    block.valueSize = std::min(block.isText ? 2 * valueLength : valueLength, block.end - block.valueAt);
    block.childrenAt = std::min(Align4(block.valueAt + block.valueSize), block.end);
    return true;
}

// Splits a path on backslashes and drops empty names: "\" gives no names, meaning the root block,
// and "\A\\B" gives A and B.
std::vector<std::u16string> PathNames(const std::u16string& subBlock)
{
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start <= subBlock.size()) {
        size_t separator = subBlock.find(u'\\', start);
        if (separator == std::u16string::npos)
            separator = subBlock.size();
        if (separator > start)
            names.push_back(subBlock.substr(start, separator - start));
        start = separator + 1;
    }
    return names;
}

} // namespace

DWORD CFileVersionInfo::Load(const std::string& path)
{
    // Hands the reader-based Load to ReadImageFile and returns what that returns.
    return ReadImageFile(path, [this](const ImageReader& read) { return Load(read); });
}

DWORD CFileVersionInfo::Load(const ImageReader& read)
{
    // Cleared first, so after a failed load every query fails at the root block.
    m_Resource.clear();
    std::string resource;
    DWORD error = IsElfImage(read) ? ReadElfSection(read, VERSION_SECTION, resource)
                                   : CImage(read).FindVersionResource(resource);
    if (error == ERROR_SUCCESS)
        m_Resource = std::move(resource);
    return error;
}

bool CFileVersionInfo::QueryValue(const std::u16string& subBlock, std::string& value, bool& isText) const
{
    CBlock block;
    if (!ParseBlock(m_Resource, 0, m_Resource.size(), block))
        return false;
    // Each name picks the first child, in stored order, whose key matches it without regard to
    // case; that child becomes the block searched for the next name.
    for (const std::u16string& name : PathNames(subBlock)) {
        CBlock child;
        bool found = false;
        // Children follow one another on 4-byte boundaries from childrenAt up to the parent's end;
        // a block that does not parse ends the scan.
        for (size_t at = block.childrenAt; !found && ParseBlock(m_Resource, at, block.end, child);
             at = Align4(child.end))
            found = EqualsIgnoringCase(child.key, name);
        if (!found)
            return false;
        block = child;
    }
    // With no names the root's own value is returned, which for the fixed info is the
    // VS_FIXEDFILEINFO bytes.
    value = m_Resource.substr(block.valueAt, block.valueSize);
    isText = block.isText;
    return true;
}

bool CFileVersionInfo::QueryFixedInfo(VS_FIXEDFILEINFO& info) const
{
    std::string value;
    bool isText = false;
    // The value must hold all 13 dwords and begin with the signature before any field is written,
    // so info is untouched on failure.
    if (!QueryValue(u"\\", value, isText) || value.size() < sizeof(VS_FIXEDFILEINFO) ||
        Dword(value, 0) != VS_FIXED_INFO_SIGNATURE)
        return false;
    static constexpr DWORD VS_FIXEDFILEINFO::*FIELDS[] = {
        &VS_FIXEDFILEINFO::dwSignature,      &VS_FIXEDFILEINFO::dwStrucVersion,     &VS_FIXEDFILEINFO::dwFileVersionMS,
        &VS_FIXEDFILEINFO::dwFileVersionLS,  &VS_FIXEDFILEINFO::dwProductVersionMS, &VS_FIXEDFILEINFO::dwProductVersionLS,
        &VS_FIXEDFILEINFO::dwFileFlagsMask,  &VS_FIXEDFILEINFO::dwFileFlags,        &VS_FIXEDFILEINFO::dwFileOS,
        &VS_FIXEDFILEINFO::dwFileType,       &VS_FIXEDFILEINFO::dwFileSubtype,      &VS_FIXEDFILEINFO::dwFileDateMS,
        &VS_FIXEDFILEINFO::dwFileDateLS};
    // Field i, in declaration order, is read from byte 4 * i.
    for (size_t i = 0; i < sizeof FIELDS / sizeof FIELDS[0]; ++i)
        info.*FIELDS[i] = Dword(value, 4 * i);
    return true;
}

bool CFileVersionInfo::QueryTranslations(std::vector<DWORD>& translations) const
{
    std::string value;
    bool isText = false;
    if (!QueryValue(u"\\VarFileInfo\\Translation", value, isText))
        return false;
    translations.clear();
    // A trailing part of fewer than 4 bytes is ignored; an empty value gives an empty list and
    // true.
    for (size_t at = 0; at + 4 <= value.size(); at += 4)
        translations.push_back(Dword(value, at));
    return true;
}

bool CFileVersionInfo::QueryString(const std::u16string& subBlock, std::u16string& text) const
{
    std::string value;
    bool isText = false;
    if (!QueryValue(subBlock, value, isText))
        return false;
    // The value bytes are UTF-16LE; an odd trailing byte and everything from the first zero unit
    // on are dropped.
    text = UpToFirstZero(FromUtf16LeBytes(value));
    return true;
}

} // namespace ZorPlatform
