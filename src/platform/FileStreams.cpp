/*
 * Presents a file's "user." extended attributes as named streams beside the unnamed "::$DATA"
 * stream of a regular file. When a path does not exist as a whole, a final "file:stream" part is
 * matched without regard to case against those attributes; OpenFileForQuery then opens the file
 * behind it with O_PATH and wraps the descriptor in a handle. NtQueryInformationFile lists the
 * streams of a handle's file through its /proc/self/fd name and packs them into
 * FILE_STREAM_INFORMATION records. ReadStream returns an attribute's bytes as the stream's
 * contents.
 */
#include "platform/FileStreams.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Security.h"
#include "platform/Utf16.h"

namespace ZorPlatform {

namespace {

const std::string STREAM_PREFIX = "user.";
const std::string DATA_SUFFIX = ":$DATA";

class COpenFile : public CKernelObject {
public:
    explicit COpenFile(int descriptor) : m_Descriptor(descriptor) {}
    // The object owns the descriptor and closes it when the last reference to it goes.
    ~COpenFile() override { ::close(m_Descriptor); }
    COpenFile(const COpenFile&) = delete;
    COpenFile& operator=(const COpenFile&) = delete;

    int Descriptor() const { return m_Descriptor; }
    // A name through which the path calls reach the open file itself.
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(m_Descriptor); }

private:
    int m_Descriptor;
};

struct CStream {
    std::u16string name;
    LONGLONG size;
};

// The "user." attribute names of the file.
bool ListStreamAttributes(const std::string& path, std::vector<std::string>& names)
{
    std::vector<char> list;
    for (;;) {
        ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        // A file system without extended attributes gives true with no names, so the file simply
        // has no named streams.
        if (size < 0)
            return errno == ENOTSUP;
        list.resize(static_cast<size_t>(size));
        // The list may grow between the two calls; ERANGE then repeats the size query. A size of 0
        // skips the second call.
        size = size ? ::listxattr(path.c_str(), list.data(), list.size()) : 0;
        if (size >= 0) {
            list.resize(static_cast<size_t>(size));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    // The list is a run of NUL-terminated names; each step skips one name and its terminator.
    for (size_t at = 0; at < list.size(); at += std::strlen(list.data() + at) + 1) {
        std::string name(list.data() + at);
        if (name.compare(0, STREAM_PREFIX.size(), STREAM_PREFIX) == 0)
            names.push_back(name);
    }
    return true;
}

bool ListStreams(const COpenFile& file, std::vector<CStream>& streams)
{
    struct stat status;
    if (::fstat(file.Descriptor(), &status) != 0)
        return false;
    if (S_ISREG(status.st_mode))
        streams.push_back(CStream{u"::$DATA", static_cast<LONGLONG>(status.st_size)});
    std::vector<std::string> names;
    if (!ListStreamAttributes(file.ProcPath(), names))
        return false;
    for (const std::string& name : names) {
        ssize_t size = ::getxattr(file.ProcPath().c_str(), name.c_str(), nullptr, 0);
        // An attribute removed since it was listed is skipped rather than failing the whole query.
        if (size < 0)
            continue;
        // Example: "user.notes" becomes ":notes:$DATA".
        streams.push_back(CStream{Utf8ToUtf16(":" + name.substr(STREAM_PREFIX.size()) + DATA_SUFFIX), size});
    }
    return true;
}

DWORD OpenPath(const std::string& path, int& descriptor)
{
    // O_PATH opens without read access, which is enough to query the file.
    descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    return descriptor >= 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// The file and the attribute of a path "file:stream" whose file has the
// stream (names compared without regard to case).
bool FindStreamAttribute(const std::string& path, std::string& file, std::string& attribute)
{
    size_t colon = path.rfind(':');
    // The colon must not be first and no '/' may follow it, so "dir:x/file" is no stream path;
    // "a.txt:Notes" gives file "a.txt" and stream "Notes".
    if (colon == std::string::npos || colon == 0 || path.find('/', colon) != std::string::npos)
        return false;
    file = path.substr(0, colon);
    std::u16string stream = Utf8ToUtf16(path.substr(colon + 1));
    std::vector<std::string> names;
    if (!ListStreamAttributes(file, names))
        return false;
    for (const std::string& name : names) {
        // Example: the attribute "user.notes" matches a stream named "NOTES".
        if (EqualsIgnoringCase(Utf8ToUtf16(name.substr(STREAM_PREFIX.size())), stream)) {
            attribute = name;
            return true;
        }
    }
    return false;
}

// Opens the file of a path "file:stream" when the file has the stream.
DWORD OpenStreamPath(const std::string& path, int& descriptor)
{
    std::string file;
    std::string attribute;
    if (!FindStreamAttribute(path, file, attribute))
        return ERROR_FILE_NOT_FOUND;
    return OpenPath(file, descriptor);
}

} // namespace

DWORD OpenFileForQuery(const std::string& path, HANDLE& file)
{
    int descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor < 0) {
        // Only a missing path is retried as "file:stream"; any other error is returned as it is.
        if (errno != ENOENT)
            return Win32ErrorFromErrno(errno);
        if (DWORD error = OpenStreamPath(path, descriptor))
            return error;
    }
    file = CreateHandle(std::make_shared<COpenFile>(descriptor), 0);
    return ERROR_SUCCESS;
}

bool MayHaveNamedStreams(const std::string& path)
{
    // -1 on error is nonzero too, so a failing query answers true; only an empty list gives false.
    return ::listxattr(path.c_str(), nullptr, 0) != 0;
}

DWORD ReadStream(const std::string& path, std::string& bytes)
{
    bytes.clear();
    std::string file;
    std::string attribute;
    if (!FindStreamAttribute(path, file, attribute))
        return ERROR_FILE_NOT_FOUND;
    for (;;) {
        const ssize_t size = ::getxattr(file.c_str(), attribute.c_str(), nullptr, 0);
        if (size < 0)
            return Win32ErrorFromErrno(errno);
        bytes.resize(static_cast<size_t>(size));
        const ssize_t got = size ? ::getxattr(file.c_str(), attribute.c_str(), &bytes[0], bytes.size()) : 0;
        if (got >= 0) {
            bytes.resize(static_cast<size_t>(got));
            return ERROR_SUCCESS;
        }
        if (errno != ERANGE)
            return Win32ErrorFromErrno(errno);
    }
}

NTSTATUS NtQueryInformationFile(HANDLE file, void* buffer, ULONG length, ULONG informationClass)
{
    std::shared_ptr<COpenFile> object;
    if (ReferenceHandle(file, 0, object) != ERROR_SUCCESS)
        return STATUS_INVALID_HANDLE;
    if (informationClass != FileStreamInformation)
        return STATUS_INVALID_INFO_CLASS;
    std::vector<CStream> streams;
    if (!ListStreams(*object, streams))
        return STATUS_UNSUCCESSFUL;
    BYTE* out = static_cast<BYTE*>(buffer);
    ULONG at = 0;
    ULONG previous = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        ULONG nameBytes = static_cast<ULONG>(streams[i].name.size() * sizeof(char16_t));
        ULONG recordSize = FILE_STREAM_INFORMATION_NAME_OFFSET + nameBytes;
        if (at + recordSize > length)
            return STATUS_BUFFER_OVERFLOW;
        // Each record's first DWORD, the offset to the next record, is filled in only once that
        // next record fits, so the last one keeps the zero from memset, also when the loop stops
        // at STATUS_BUFFER_OVERFLOW.
        if (i > 0)
            WriteDword(out + previous, at - previous);
        BYTE* record = out + at;
        std::memset(record, 0, FILE_STREAM_INFORMATION_NAME_OFFSET);
        WriteDword(record + 4, nameBytes);
        // The stream size and the allocation size both get the same byte count.
        std::memcpy(record + 8, &streams[i].size, sizeof(LONGLONG));
        std::memcpy(record + 16, &streams[i].size, sizeof(LONGLONG));
        std::string units = Utf16LeBytes(streams[i].name);
        std::memcpy(record + FILE_STREAM_INFORMATION_NAME_OFFSET, units.data(), units.size());
        previous = at;
        // Records start on 8-byte boundaries: a record of 30 bytes advances at by 32.
        at += (recordSize + 7) & ~7u;
    }
    return STATUS_SUCCESS;
}

} // namespace ZorPlatform
