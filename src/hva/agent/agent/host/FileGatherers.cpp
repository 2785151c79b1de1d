/*
 * Answers four host-metadata queries from the file system and the process environment. Each public
 * gatherer checks its argument count, appends entries to the result through AppendEntry, sets the
 * result's command version and returns whether the result is to be answered. Every path arrives as
 * a wxString and goes through ToNativePath before any system call. File info combines statx,
 * readlink and the version-resource reader. File contents opens only a regular file, reads it
 * within a byte limit, decodes it with wxConvAuto and keeps the lines that a compiled extended
 * expression matches.
 */
#include "host/FileGatherers.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/log.h>

#include "host/HostMetaDataQueries.h"
#include "host/NativePaths.h"
#include "platform/Files.h"
#include "platform/TextFiles.h"
#include "platform/VersionInfo.h"
#include "rpc/base/ExtendedRegEx.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"

// The process environment as NAME=value strings ending in a null pointer; GetEnvironment walks it
// when no names are given.
extern char** environ;

namespace ZorAgent {

namespace {

// The number of bytes getFileContents reads when argument 3 gives no number; a larger file fails
// the query.
constexpr std::uint64_t DEFAULT_CONTENTS_LIMIT = 1000000;
// The number of UTF-16 units kept from each version string per translation, before the language
// prefix is added.
constexpr size_t VERSION_TEXT_LIMIT = 64;

// The version strings, by the query of one translation (language, code page).
const struct {
    const wchar_t* query;
    const wchar_t* attribute;
} VERSION_STRINGS[] = {
    {L"\\StringFileInfo\\%04x%04x\\FileVersion", L"fileVersionOVI"},
    {L"\\StringFileInfo\\%04x%04x\\ProductVersion", L"productVersionOVI"},
    {L"\\StringFileInfo\\%04x%04x\\Comments", L"comments"},
    {L"\\StringFileInfo\\%04x%04x\\CompanyName", L"companyName"},
    {L"\\StringFileInfo\\%04x%04x\\FileDescription", L"fileDescription"},
    {L"\\StringFileInfo\\%04x%04x\\InternalName", L"internalName"},
    {L"\\StringFileInfo\\%04x%04x\\OriginalFileName", L"originalFilename"},
    {L"\\StringFileInfo\\%04x%04x\\ProductName", L"productName"},
    {L"\\StringFileInfo\\%04x%04x\\PrivateBuild", L"privateBuild"},
    {L"\\StringFileInfo\\%04x%04x\\SpecialBuild", L"specialBuild"},
};

// Owns one file descriptor and closes it when it leaves scope. A negative value, as from a failed
// open, is never closed. Copying is deleted so that the descriptor is closed only once.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : m_Descriptor(descriptor) {}
    ~CDescriptor()
    {
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_Descriptor; }

private:
    int m_Descriptor;
};

// Turns seconds into decimal milliseconds, e.g. 90 gives "90000"; callers pass only tv_sec, so
// parts of a second are dropped.
wxString Millis(std::int64_t seconds)
{
    return ZorRpc::Format(L"%I64d", static_cast<long long>(seconds) * 1000);
}

// The root and the entries directly under it get no times.
bool LiesDirectlyUnderRoot(std::string path)
{
    // Trailing slashes are stripped first, so "/etc/" is tested like "/etc", and the loop keeps a
    // lone "/". Then "/" and "/etc" give 0 and true, "/etc/passwd" gives 4 and false, and a
    // relative name with no slash gives npos and false.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path.rfind('/') == 0;
}

wxString VersionText(ZorPlatform::DWORD mostSignificant, ZorPlatform::DWORD leastSignificant)
{
    return ZorRpc::Format(L"%u.%u.%u.%u", mostSignificant >> 16, mostSignificant & 0xFFFF, leastSignificant >> 16,
                          leastSignificant & 0xFFFF);
}

// At most the limit's UTF-16 units, without half a surrogate pair at the end.
std::u16string Shortened(std::u16string text, size_t limit)
{
    if (text.size() > limit) {
        text.resize(limit);
        // With limit 64, if unit 64 is a high surrogate it is dropped, leaving 63 units, so the
        // later conversion never meets an unpaired half.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back();
    }
    return text;
}

void AppendVersionAttributes(ZorRpc::CHostMetaData& entry, const std::string& path)
{
    ZorPlatform::CFileVersionInfo info;
    // A file without a loadable version resource gets no version attributes at all.
    if (info.Load(path) != ZorPlatform::ERROR_SUCCESS)
        return;
    ZorPlatform::VS_FIXEDFILEINFO fixed{};
    if (info.QueryFixedInfo(fixed)) {
        entry.AppendAttribute(L"fileVersion", VersionText(fixed.dwFileVersionMS, fixed.dwFileVersionLS));
        entry.AppendAttribute(L"productVersion", VersionText(fixed.dwProductVersionMS, fixed.dwProductVersionLS));
    }
    std::vector<ZorPlatform::DWORD> translations;
    if (!info.QueryTranslations(translations))
        return;
    // Each attribute joins the values from every translation; e.g. language 0x0001 with the value
    // "2.0" yields "0001:2.0;". An attribute that no translation has stays empty and is left out.
    for (const auto& row : VERSION_STRINGS) {
        wxString text;
        for (ZorPlatform::DWORD translation : translations) {
            // The low 16 bits are the language and the high 16 bits the code page, filled into the
            // two %04x fields in that order.
            const unsigned language = translation & 0xFFFF;
            std::u16string value;
            if (info.QueryString(ZorRpc::ToUtf16(ZorRpc::Format(row.query, language, translation >> 16)), value))
                text += ZorRpc::Format(L"%04x:%s;", language,
                                       ZorRpc::FromUtf16(Shortened(value, VERSION_TEXT_LIMIT)));
        }
        AppendIfNotEmpty(entry, row.attribute, text);
    }
}

void AddFileInfo(ZorRpc::CHostMetaDataQueryResult& result, const wxString& name)
{
    const std::string path = ToNativePath(name);
    struct statx status {};
    // statx follows a symbolic link, so the type, times and size are those of the target. A
    // missing path or a failed call adds no entry and logs nothing.
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return;
    const bool isDirectory = S_ISDIR(status.stx_mode);
    // Sockets, FIFOs, devices and other kinds of file are skipped without an entry.
    if (!isDirectory && !S_ISREG(status.stx_mode))
        return;
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"fileInfo", name);
    entry.AppendAttribute(L"type", isDirectory ? L"directory" : L"file");
    if (!LiesDirectlyUnderRoot(path)) {
        entry.AppendAttribute(L"lastAccess", Millis(status.stx_atime.tv_sec));
        entry.AppendAttribute(L"lastModified", Millis(status.stx_mtime.tv_sec));
        // Only where the file system records a birth time (some give 0 for none).
        if ((status.stx_mask & STATX_BTIME) && (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0))
            entry.AppendAttribute(L"created", Millis(status.stx_btime.tv_sec));
    }
    // Size and mode are written for every entry; the mode is octal with a leading 0, e.g.
    // "0100644" for a regular file with permissions 644.
    entry.AppendAttribute(L"size", ZorRpc::Format(L"%I64d", static_cast<long long>(status.stx_size)));
    entry.AppendAttribute(L"mode", ZorRpc::Format(L"%#o", static_cast<unsigned>(status.stx_mode)));
    // A symbolic link is the Linux form of a shell shortcut.
    char target[4096];
    // readlink fails on a path that is not a link, so only links get linkTo; a result that fills
    // the whole buffer may be cut short and is dropped.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length > 0 && static_cast<size_t>(length) < sizeof target)
        entry.AppendAttribute(L"linkTo", ZorRpc::FromUtf8Lossy(std::string(target, static_cast<size_t>(length))));
    // Directories are not read for a version resource.
    if (!isDirectory)
        AppendVersionAttributes(entry, path);
}

// The file's bytes, when it has no more than the limit.
bool ReadWithin(int descriptor, std::uint64_t limit, std::string& bytes)
{
    // The size check rejects a file that is too large before any read; a limit of 0 accepts only
    // an empty file.
    struct stat status {};
    // A file that grows beyond the limit while it is read fails too.
    return ::fstat(descriptor, &status) == 0 && static_cast<std::uint64_t>(status.st_size) <= limit &&
           ZorPlatform::ReadToEnd(descriptor, bytes, limit);
}

// Lines end at a line feed, a carriage return or the pair; a last line
// without an end counts when it is not empty.
std::vector<wxString> Lines(const wxString& text)
{
    std::vector<wxString> lines;
    wxString line;
    // Example: "a\r\nb\n\nc" gives "a", "b", "" and "c"; a trailing line feed adds no empty last
    // line.
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (*it == '\r' || *it == '\n') {
            // A CR followed by an LF counts as one line end, so Windows text gets no empty lines
            // between its lines.
            if (*it == '\r' && it + 1 != text.end() && *(it + 1) == '\n')
                ++it;
            lines.push_back(line);
            line.clear();
        } else {
            line += *it;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void AddVariable(ZorRpc::CHostMetaDataQueryResult& result, const wxString& name, const wxString& value)
{
    AppendEntry(result, L"environmentVariable", name).AppendAttribute(L"value", value);
}

} // namespace

bool GetFileInfo(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    if (count < 1)
        return false;
    // A path that fails, or that is neither a directory nor a regular file, adds no entry, yet the
    // query still answers true.
    for (int i = 0; i < count; ++i)
        AddFileInfo(result, arguments[i]);
    result.SetCommandVersion(2);
    return true;
}

bool GetDirectoryListing(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    if (count < 1)
        return false;
    // closedir runs when the pointer leaves scope, on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(ToNativePath(arguments[0]).c_str()), ::closedir);
    if (!directory)
        return false;
    wxString entries;
    // Names come in readdir order, unsorted; an empty directory still yields an entry whose
    // entries attribute is empty.
    while (const dirent* item = ::readdir(directory.get())) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            entries += ZorRpc::FromUtf8Lossy(name) + wxS("|");
    }
    AppendEntry(result, L"directoryListing", arguments[0]).AppendAttribute(L"entries", entries);
    result.SetCommandVersion(1);
    return true;
}

bool GetFileContents(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    if (count < 1)
        return false;
    // An empty or absent argument 2 makes every line match, through the ".*" used below.
    const wxString expression = count >= 2 ? arguments[1] : wxString();
    std::uint64_t limit = DEFAULT_CONTENTS_LIMIT;
    if (count >= 3)
        ZorPlatform::ParseDecimal(std::string(arguments[2].utf8_str()), limit);  // no number: the default
    // Only a regular file is opened: a FIFO or a device would hold the
    // connection, and opening some devices acts on them.
    CDescriptor file(ZorPlatform::OpenRegularFile(ToNativePath(arguments[0])));
    std::string bytes;
    // A path that is not a regular file, cannot be opened or exceeds the limit fails the whole
    // query, and no entry is added.
    if (file.Get() < 0 || !ReadWithin(file.Get(), limit, bytes))
        return false;
    std::unique_ptr<wxRegEx> matcher;
    {
        wxLogNull quiet;  // a bad expression only fails the query
        matcher = ZorRpc::CompileExtendedRegEx(expression.empty() ? wxString(wxS(".*")) : expression, true);
    }
    if (!matcher)
        return false;
    // The byte-order mark tells the encoding; without one, UTF-8, else 8-bit.
    const wxString text(bytes.data(), wxConvAuto(), bytes.size());
    wxString matched;
    for (const wxString& line : Lines(text)) {
        if (matcher->Matches(line))
            matched += line + wxS("\r\n");
    }
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"fileContents", arguments[0]);
    entry.AppendAttribute(L"matchedStrings", matched);
    // The expression as given, which is empty when none was given, not the ".*" used in its place.
    entry.AppendAttribute(L"searchString", expression);
    result.SetCommandVersion(1);
    return true;
}

bool GetEnvironment(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    // Set first, so both branches answer version 1.
    result.SetCommandVersion(1);
    if (count > 0) {
        for (int i = 0; i < count; ++i) {
            const wxString& name = arguments[i];
            // An empty name, or one that contains '=', is never looked up. An unset name adds no
            // entry, and a name given twice adds two entries.
            const char* value = name.empty() || name.Contains(wxS("=")) ? nullptr : std::getenv(name.utf8_str());
            if (value)
                AddVariable(result, name, ZorRpc::FromUtf8Lossy(value));
        }
        return true;
    }
    // Without names every variable is listed in environ order; a string without '=' becomes a name
    // with an empty value.
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        const size_t equals = text.find('=');
        AddVariable(result, ZorRpc::FromUtf8Lossy(text.substr(0, equals)),
                    equals == std::string::npos ? wxString() : ZorRpc::FromUtf8Lossy(text.substr(equals + 1)));
    }
    return true;
}

} // namespace ZorAgent
