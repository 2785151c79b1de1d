/*
 * Reads per-file attributes for the scanners. Times and size come from a first-file search.
 * Executable detection reads the first 1024 bytes and checks them as a PE or ELF header through
 * CHeaderBytes, whose reads fail outside the bytes actually read. Named data streams come from the
 * file's stream information, parsed into CStreamRecord name/size pairs. The stream functions
 * exclude the default "::$DATA" stream and match or strip the ":$DATA" suffix.
 */
#include "host/FileAttributes.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>

#include <unistd.h>

#include "host/NativePaths.h"
#include "platform/FileStreams.h"
#include "platform/FindFile.h"
#include "platform/Security.h"
#include "platform/Utf16.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

constexpr size_t IMAGE_HEADER_READ = 1024;
// With the header offset at most 759, the furthest field read (2 bytes at offset + 92) ends at
// byte 853, inside the 1024 bytes read.
constexpr DWORD PE_HEADER_OFFSET_LIMIT = 760;
// The stream buffer grows by this step after each overflow: 16384 bytes, then 32768, and so on.
constexpr ULONG STREAM_BUFFER_STEP = 16384;
const wxString DEFAULT_STREAM = wxS("::$DATA");
const wxString DATA_SUFFIX = wxS(":$DATA");

// The bytes read from the start of a file; a field beyond them matches nothing.
class CHeaderBytes {
public:
    // Only borrows the bytes, which must outlive the object, and never reads past count.
    CHeaderBytes(const BYTE* bytes, size_t count) : m_Bytes(bytes), m_Count(count) {}
    bool Word(size_t offset, WORD& value) const
    {
        // With 1024 bytes read, a word at offset 1023 is refused, since 1023 + 2 > 1024.
        if (offset + 2 > m_Count)
            return false;
        value = ReadWord(m_Bytes + offset);
        return true;
    }
    bool Dword(size_t offset, DWORD& value) const
    {
        if (offset + 4 > m_Count)
            return false;
        value = ReadDword(m_Bytes + offset);
        return true;
    }
    bool WordIs(size_t offset, std::initializer_list<WORD> accepted) const
    {
        WORD value = 0;
        if (!Word(offset, value))
            return false;
        for (WORD candidate : accepted) {
            if (value == candidate)
                return true;
        }
        return false;
    }
    const BYTE* Bytes() const { return m_Bytes; }
    size_t Count() const { return m_Count; }

private:
    const BYTE* m_Bytes;
    size_t m_Count;
};

bool IsWindowsImage(const CHeaderBytes& header)
{
    constexpr WORD MZ = 0x5A4D;
    constexpr DWORD PE = 0x00004550;
    constexpr WORD I386 = 0x14C;
    constexpr WORD AMD64 = 0x8664;
    constexpr WORD PE32 = 0x10B;
    constexpr WORD PE32_PLUS = 0x20B;
    DWORD offset = 0;
    DWORD signature = 0;
    WORD machine = 0;
    WORD optionalSize = 0;
    WORD magic = 0;
    // Each read in this chain returns false past the bytes read, so a short or truncated file is
    // simply not an image.
    if (!header.WordIs(0, {MZ}) || !header.Dword(0x3C, offset) || offset >= PE_HEADER_OFFSET_LIMIT ||
        !header.Dword(offset, signature) || signature != PE || !header.Word(offset + 4, machine) ||
        (machine != I386 && machine != AMD64) || !header.Word(offset + 20, optionalSize) ||
        !header.Word(offset + 24, magic))
        return false;
    // PE32+ images, and 32-bit (PE32) images of i386.
    bool optionalHeaderFits = (magic == PE32_PLUS && optionalSize >= 240) ||
                              (magic == PE32 && machine == I386 && optionalSize >= 224);
    // Native, Windows GUI, Windows console, POSIX console, native Windows.
    return optionalHeaderFits && header.WordIs(offset + 92, {1, 2, 3, 7, 8});
}

bool IsElfImage(const CHeaderBytes& header)
{
    constexpr BYTE ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
    constexpr size_t TYPE_OFFSET = 16;
    constexpr WORD EXECUTABLE = 2;
    constexpr WORD SHARED_OBJECT = 3;
    const BYTE* bytes = header.Bytes();
    // Needs at least 18 bytes: the 4-byte magic plus the 2-byte type at offset 16.
    if (header.Count() < TYPE_OFFSET + 2 || !std::equal(std::begin(ELF_MAGIC), std::end(ELF_MAGIC), bytes))
        return false;
    bool validClass = bytes[4] == 1 || bytes[4] == 2;
    bool littleEndian = bytes[5] == 1;
    bool bigEndian = bytes[5] == 2;
    // bytes[5] gives the byte order for the type word: 1 reads it little-endian, anything else
    // high byte first. The last line then also requires bytes[5] to be 1 or 2.
    WORD type = littleEndian ? ReadWord(bytes + TYPE_OFFSET)
                             : static_cast<WORD>((bytes[TYPE_OFFSET] << 8) | bytes[TYPE_OFFSET + 1]);
    return validClass && (littleEndian || bigEndian) && (type == EXECUTABLE || type == SHARED_OBJECT);
}

struct CStreamRecord {
    wxString name;
    ULONGLONG size;
};

// Owns the handle that OpenFileForQuery writes through Get's reference, and closes it when it
// leaves scope. Copying is deleted so it cannot be closed twice.
class CQueryHandle {
public:
    CQueryHandle() = default;
    ~CQueryHandle()
    {
        if (m_Handle)
            CloseHandle(m_Handle);
    }
    CQueryHandle(const CQueryHandle&) = delete;
    CQueryHandle& operator=(const CQueryHandle&) = delete;
    HANDLE& Get() { return m_Handle; }

private:
    HANDLE m_Handle = nullptr;
};

// Opens the path for attribute queries and reads the stream information of
// its file; false when it cannot be opened or read.
bool QueryStreams(const wxString& path, std::vector<CStreamRecord>& records)
{
    CQueryHandle file;
    if (OpenFileForQuery(ToNativePath(path), file.Get()) != ERROR_SUCCESS)
        return false;
    ULONG length = STREAM_BUFFER_STEP;
    std::unique_ptr<BYTE[]> buffer;
    NTSTATUS status = STATUS_BUFFER_OVERFLOW;
    // Each pass allocates a fresh zeroed buffer, one step larger after every overflow, until the
    // query reports anything other than overflow. A failed allocation returns false.
    while (status == STATUS_BUFFER_OVERFLOW) {
        buffer.reset(new (std::nothrow) BYTE[length]());
        if (!buffer)
            return false;
        status = NtQueryInformationFile(file.Get(), buffer.get(), length, FileStreamInformation);
        if (status == STATUS_BUFFER_OVERFLOW)
            length += STREAM_BUFFER_STEP;
    }
    if (status != STATUS_SUCCESS)
        return false;
    // Each record holds the next record's offset at 0, the name's length in bytes at 4, the size
    // as low and high DWORDs at 8 and 12, and the name itself. The walk stops at a next offset of
    // 0, at an empty name, or at a name that would run past the buffer.
    for (ULONG offset = 0; offset + FILE_STREAM_INFORMATION_NAME_OFFSET <= length;) {
        const BYTE* record = buffer.get() + offset;
        ULONG nameLength = ReadDword(record + 4);
        if (nameLength == 0 || offset + FILE_STREAM_INFORMATION_NAME_OFFSET + nameLength > length)
            break;
        std::string units(reinterpret_cast<const char*>(record + FILE_STREAM_INFORMATION_NAME_OFFSET), nameLength);
        // A low DWORD of 5 with a high DWORD of 1 gives 4294967301.
        ULONGLONG size = ReadDword(record + 8) | (static_cast<ULONGLONG>(ReadDword(record + 12)) << 32);
        records.push_back(CStreamRecord{ZorRpc::FromUtf16(FromUtf16LeBytes(units)), size});
        ULONG next = ReadDword(record);
        if (next == 0)
            break;
        offset += next;
    }
    return true;
}

// The stream's name without the trailing ":$DATA".
wxString StreamName(const wxString& recordName)
{
    // ":foo:$DATA" becomes ":foo"; a name without the suffix is returned unchanged.
    return recordName.EndsWith(DATA_SUFFIX) ? recordName.Left(recordName.length() - DATA_SUFFIX.length())
                                            : recordName;
}

} // namespace

bool GetFileTimes(const wxString& path, ULONGLONG* lastAccess, ULONGLONG* lastWrite, ULONGLONG* creation,
                  ULONGLONG* size, struct stat* status)
{
    // Outputs are zeroed first, so a failed search leaves every requested output at 0.
    for (ULONGLONG* output : {lastAccess, lastWrite, creation, size}) {
        if (output)
            *output = 0;
    }
    const std::string native = ToNativePath(path);
    if (status)
        ::stat(native.c_str(), status);
    WIN32_FIND_DATA found{};
    if (FindFirstFile(native, found) != ERROR_SUCCESS)
        return false;
    if (lastAccess)
        *lastAccess = FromFileTime(found.ftLastAccessTime);
    if (lastWrite)
        *lastWrite = FromFileTime(found.ftLastWriteTime);
    if (creation)
        *creation = FromFileTime(found.ftCreationTime);
    if (size)
        *size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) + found.nFileSizeLow;
    return true;
}

std::int64_t FileTimeToUnixMillis(ULONGLONG fileTime)
{
    // Any count before the epoch, and the epoch itself, gives 0. FILETIME counts 100 ns units, so
    // dividing by 10000 gives milliseconds: the epoch plus 25000 gives 2.
    if (fileTime <= FILETIME_UNIX_EPOCH - 1)
        return 0;
    return static_cast<std::int64_t>((fileTime - FILETIME_UNIX_EPOCH) / 10000);
}

bool IsExecutableImage(const wxString& path, int file)
{
    // The file is rewound first, and its position is left just after the bytes read.
    if (file < 0 || ::lseek(file, 0, SEEK_SET) != 0)
        return false;
    BYTE bytes[IMAGE_HEADER_READ];
    size_t count = 0;
    // Reads until 1024 bytes are in or end of file comes, retrying a read interrupted by EINTR. A
    // short file gives fewer bytes, and CHeaderBytes bounds every check by them.
    while (count < sizeof bytes) {
        ssize_t got = ::read(file, bytes + count, sizeof bytes - count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ZorRpc::LogSysError(L"ReadFile() on %s", path);
            return false;
        }
        if (got == 0)
            break;
        count += static_cast<size_t>(got);
    }
    CHeaderBytes header(bytes, count);
    return IsWindowsImage(header) || IsElfImage(header);
}

bool GetAlternateDataStreams(const wxString& path, std::vector<wxString>& names)
{
    names.clear();
    std::vector<CStreamRecord> records;
    // MayHaveNamedStreams is checked first, so paths where it answers no never open or query the
    // file.
    if (!MayHaveNamedStreams(ToNativePath(path)) || !QueryStreams(path, records))
        return false;
    for (const CStreamRecord& record : records) {
        if (record.name != DEFAULT_STREAM)
            names.push_back(StreamName(record.name));
    }
    // True only when at least one stream other than the default was found.
    return !names.empty();
}

bool GetAlternateDataStreamSize(const wxString& streamPath, ULONGLONG& size)
{
    size = 0;
    std::vector<CStreamRecord> records;
    if (!QueryStreams(streamPath, records))
        return false;
    for (const CStreamRecord& record : records) {
        if (record.name == DEFAULT_STREAM)
            continue;
        // Only the stream name is lower-cased, not the path. A stream ":Foo" therefore matches
        // only a path ending in ":foo", and the first matching stream wins.
        if (streamPath.EndsWith(StreamName(record.name).Lower())) {
            size = record.size;
            return true;
        }
    }
    return false;
}

} // namespace ZorAgent
