// The "file" appender type: lines appended to "<directory>\<instance>_0.log",
// rotated through files 1 to count - 1 once file 0 reaches the maximum size.
// The file is written as a Windows text-mode file writes it (each line feed
// as CR LF), so the sizes that rotation compares are those of Windows; wide
// prints are written as narrow text too. Directories are Windows paths,
// opened under the sandbox root.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"

namespace {

// Results of the type's functions.
constexpr int FILE_OPEN_FAILED = -1;
constexpr int NO_PROPERTIES = -2;
constexpr int QUERY_FAILED = -3;
constexpr int NO_MEMORY = -4;
constexpr int NO_INSTANCE = -5;
constexpr int NO_FILE_NAME = -6;
constexpr int CLOSE_FAILED = -8;
constexpr int TOO_MANY_FIELDS = -9;

constexpr unsigned int PROPERTY_FIELDS = 4;
constexpr size_t NUMBER_DIGITS = 20;
constexpr unsigned int COUNT_LIMIT = 100;
constexpr long long SIZE_MINIMUM = 1024;
// Windows' MAX_PATH, its terminator included.
constexpr size_t FILE_NAME_SIZE = 260;

const unsigned int FILE_TYPE_PROPS[] = {LOG4X_SERIALISED};

struct CFileProperties {
    std::u16string directory;
    unsigned int count = 1;
    // 0: the file never rotates.
    long long maxSize = 0;
    bool timeStamp = false;
};

struct CFileAppender {
    int file = -1;
    std::u16string directory;
    std::u16string name;
    unsigned int count = 1;
    long long maxSize = 0;
    bool timeStamp = false;
    // The line being written, kept to reuse its storage.
    std::string line;
};

// A decimal number with an optional leading minus sign, at most 20 digits
// (19 after the sign); anything else is 0. Far too large values stand at the
// largest one.
long long FieldNumber(std::u16string_view field)
{
    const bool negative = !field.empty() && field[0] == u'-';
    if (negative)
        field.remove_prefix(1);
    if (field.empty() || field.size() > NUMBER_DIGITS - (negative ? 1 : 0))
        return 0;
    unsigned long long value = 0;
    for (char16_t c : field) {
        if (c < u'0' || c > u'9')
            return 0;
        const unsigned digit = c - u'0';
        value = value > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : value * 10 + digit;
    }
    const long long magnitude = value > LLONG_MAX ? LLONG_MAX : static_cast<long long>(value);
    return negative ? -magnitude : magnitude;
}

// The fields up to the last semicolon: directory; count; maximum size;
// time-stamp switch. A fifth field is refused.
int ReadProperties(std::u16string_view text, CFileProperties& properties)
{
    unsigned int field = 0;
    for (size_t end = text.find(u';'); end != std::u16string_view::npos; end = text.find(u';'), ++field) {
        if (field >= PROPERTY_FIELDS)
            return TOO_MANY_FIELDS;
        const std::u16string_view value = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (field == 0) {
            properties.directory.assign(value);
        } else if (field == 1) {
            const long long count = FieldNumber(value);
            // Negative counts are taken as large ones.
            properties.count = count == 0 ? 1 : count < 0 || count > COUNT_LIMIT ? COUNT_LIMIT
                                                                                   : static_cast<unsigned int>(count);
        } else if (field == 2) {
            properties.maxSize = std::max(FieldNumber(value), SIZE_MINIMUM);
        } else {
            properties.timeStamp = FieldNumber(value) > 0;
        }
    }
    return 0;
}

std::u16string PropertyText(const void* bytes, unsigned int length)
{
    std::u16string text(length / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes, text.size() * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
}

// The blob (a UTF-16 text) read into properties.
int ReadPropertyBytes(const void* bytes, unsigned int length, CFileProperties& properties)
{
    if (!bytes || length == 0)
        return NO_PROPERTIES;
    try {
        return ReadProperties(PropertyText(bytes, length), properties);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

void ApplyRotation(CFileAppender& appender, const CFileProperties& properties)
{
    appender.count = properties.count;
    appender.maxSize = properties.maxSize;
    appender.timeStamp = properties.timeStamp;
}

// "<directory>\<name>_<n>.log", or without the directory and the backslash
// when the directory is empty.
bool FileName(const CFileAppender& appender, unsigned int number, std::u16string& name)
{
    name = appender.directory;
    if (!name.empty())
        name += u'\\';
    name += appender.name;
    name += u'_';
    name += ZorPlatform::Utf8ToUtf16(std::to_string(number));
    name += u".log";
    return name.size() < FILE_NAME_SIZE;
}

bool LinuxFileName(const CFileAppender& appender, unsigned int number, std::string& path)
{
    std::u16string name;
    return FileName(appender, number, name) && ZorPlatform::MapWindowsPath(name, path) == ZorPlatform::ERROR_SUCCESS;
}

int OpenFirstFile(CFileAppender& appender)
{
    std::string path;
    if (!LinuxFileName(appender, 0, path))
        return FILE_OPEN_FAILED;
    appender.file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return appender.file >= 0 ? 0 : FILE_OPEN_FAILED;
}

// Drops the last file, moves each other one up a number and starts file 0
// anew. A file that cannot be renamed is deleted.
int Rotate(CFileAppender& appender)
{
    const int closed = ::close(appender.file);
    appender.file = -1;
    if (closed != 0)
        return CLOSE_FAILED;
    std::string source;
    std::string target;
    if (!LinuxFileName(appender, appender.count - 1, target))
        return NO_FILE_NAME;
    ::unlink(target.c_str());
    for (unsigned int number = appender.count - 1; number-- > 0;) {
        if (!LinuxFileName(appender, number, source))
            return NO_FILE_NAME;
        ::rename(source.c_str(), target.c_str());
        ::unlink(source.c_str());
        target = source;
    }
    return OpenFirstFile(appender);
}

int RotateIfFull(CFileAppender& appender)
{
    if (appender.file < 0)
        return OpenFirstFile(appender);
    if (appender.count <= 1 || appender.maxSize <= 0)
        return 0;
    struct stat status {};
    if (::fstat(appender.file, &status) != 0)
        return NO_MEMORY;
    return status.st_size >= appender.maxSize ? Rotate(appender) : 0;
}

// Appends text with each line feed as CR LF.
void AppendTextMode(std::string& line, std::string_view text)
{
    for (size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1)) {
        line.append(text.data(), feed);
        line += "\r\n";
    }
    line.append(text.data(), text.size());
}

// UTF-16 as narrow text in the ANSI code page; "?" for what it cannot hold
// (a lone surrogate).
void AppendTextMode(std::string& line, std::u16string_view text)
{
    std::string narrow;
    for (size_t i = 0; i < text.size();) {
        const std::uint32_t codePoint = ZorPlatform::NextUtf16(text.data(), text.size(), i);
        if (ZorPlatform::IsSurrogate(codePoint))
            narrow += '?';
        else
            ZorPlatform::AppendUtf8(narrow, codePoint);
    }
    AppendTextMode(line, narrow);
}

template <typename C>
bool RecordText(log4x_elem_query query, void* record, int textId, int lengthId, std::basic_string_view<C>& text)
{
    void* data = nullptr;
    void* length = nullptr;
    if (query(record, textId, &data) != 0 || query(record, lengthId, &length) != 0 || !data || !length)
        return false;
    text = std::basic_string_view<C>(static_cast<const C*>(data), *static_cast<unsigned int*>(length));
    return true;
}

bool WriteLine(int file, const std::string& line)
{
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t count = ::write(file, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

void ReportWriteFailure(const CFileAppender& appender)
{
    std::u16string name;
    FileName(appender, 0, name);
    log4x_diagnostic("appender [%s] write failed: [%d]\n", ZorPlatform::Utf16ToUtf8(name).c_str(), FILE_OPEN_FAILED);
}

// "time [domain] text" or "[domain] text", in the characters of C.
template <typename C>
int WriteRecord(log4x_elem_query query, void* record)
{
    void* instance = nullptr;
    if (!query || query(record, LOG4X_REC_INSTANCE, &instance) != 0 || !instance)
        return NO_INSTANCE;
    CFileAppender& appender = *static_cast<CFileAppender*>(instance);
    if (int rc = RotateIfFull(appender))
        return rc;
    std::basic_string_view<C> domain, text, time;
    if (!RecordText(query, record, LOG4X_REC_DOMAIN, LOG4X_REC_DOMAIN_LENGTH, domain) ||
        !RecordText(query, record, LOG4X_REC_TEXT, LOG4X_REC_TEXT_LENGTH, text) ||
        (appender.timeStamp && !RecordText(query, record, LOG4X_REC_TIME, LOG4X_REC_TIME_LENGTH, time)))
        return QUERY_FAILED;
    std::string& line = appender.line;
    line.clear();
    if (appender.timeStamp) {
        AppendTextMode(line, time);
        line += ' ';
    }
    line += '[';
    AppendTextMode(line, domain);
    line += "] ";
    AppendTextMode(line, text);
    if (!WriteLine(appender.file, line)) {
        ReportWriteFailure(appender);
        return FILE_OPEN_FAILED;
    }
    return 0;
}

bool Properties(log4x_elem_query query, void* context, const void*& bytes, unsigned int& length)
{
    void* data = nullptr;
    void* size = nullptr;
    if (query(context, LOG4X_CTX_PROPS, &data) != 0 || query(context, LOG4X_CTX_PROPS_LENGTH, &size) != 0 || !size)
        return false;
    bytes = data;
    length = *static_cast<unsigned int*>(size);
    return true;
}

CFileAppender* Instance(log4x_elem_query query, void* context)
{
    void* instance = nullptr;
    return query(context, LOG4X_CTX_INSTANCE, &instance) == 0 ? static_cast<CFileAppender*>(instance) : nullptr;
}

int OpenFileAppender(log4x_elem_query query, void* context, const char* name, void** instanceData)
{
    if (!instanceData || !name)
        return FILE_OPEN_FAILED;
    const void* bytes = nullptr;
    unsigned int length = 0;
    if (!query || !Properties(query, context, bytes, length))
        return QUERY_FAILED;
    CFileProperties properties;
    if (int rc = ReadPropertyBytes(bytes, length, properties))
        return rc;
    try {
        auto appender = std::make_unique<CFileAppender>();
        appender->directory = properties.directory;
        // Byte by byte, as the library widens its names.
        for (const char* c = name; *c; ++c)
            appender->name += static_cast<char16_t>(static_cast<unsigned char>(*c));
        ApplyRotation(*appender, properties);
        if (int rc = OpenFirstFile(*appender))
            return rc;
        *instanceData = appender.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
}

int CloseFileAppender(log4x_elem_query query, void* context)
{
    CFileAppender* appender = query ? Instance(query, context) : nullptr;
    if (!appender)
        return NO_INSTANCE;
    const bool closed = appender->file < 0 || ::close(appender->file) == 0;
    delete appender;
    return closed ? 0 : CLOSE_FAILED;
}

int GetFileProperties(log4x_elem_query query, void* context, char16_t* buffer, unsigned int* size)
{
    const void* bytes = nullptr;
    unsigned int length = 0;
    if (!query || !size || !Properties(query, context, bytes, length) || (!bytes && length))
        return QUERY_FAILED;
    const std::u16string text = bytes ? PropertyText(bytes, length) : std::u16string();
    const unsigned int needed = static_cast<unsigned int>(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        return FILE_OPEN_FAILED;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
    *size = needed;
    return 0;
}

// The directory stays the one the files were opened in; count, size and
// switch take the new values.
int SetFileProperties(log4x_elem_query query, void* context, const void* bytes, unsigned int length)
{
    CFileAppender* appender = query ? Instance(query, context) : nullptr;
    if (!appender)
        return NO_INSTANCE;
    CFileProperties properties;
    if (int rc = ReadPropertyBytes(bytes, length, properties))
        return rc;
    ApplyRotation(*appender, properties);
    return 0;
}

} // namespace

int __file_app_query(int id, void* out)
{
    if (!out)
        return LOG4X_BAD_ARGUMENT;
    switch (id) {
    case LOG4X_TYPE_OPEN: *static_cast<log4x_open_fn*>(out) = OpenFileAppender; return 0;
    case LOG4X_TYPE_CLOSE: *static_cast<log4x_close_fn*>(out) = CloseFileAppender; return 0;
    case LOG4X_TYPE_GET: *static_cast<log4x_get_fn*>(out) = GetFileProperties; return 0;
    case LOG4X_TYPE_SET: *static_cast<log4x_set_fn*>(out) = SetFileProperties; return 0;
    case LOG4X_TYPE_WRITE: *static_cast<log4x_write_fn*>(out) = WriteRecord<char>; return 0;
    case LOG4X_TYPE_WRITE_W: *static_cast<log4x_write_fn*>(out) = WriteRecord<char16_t>; return 0;
    case LOG4X_TYPE_NAME: *static_cast<const char**>(out) = "file"; return 0;
    case LOG4X_TYPE_PROPS: *static_cast<const unsigned int**>(out) = FILE_TYPE_PROPS; return 0;
    default: return LOG4X_QUERY_NOT_SUPPORTED;
    }
}
