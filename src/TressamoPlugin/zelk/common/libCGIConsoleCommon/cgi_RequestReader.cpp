/*
 * Reads the CGI request into a FormItemList of raw "name=value" texts, leaving decoding to the
 * parameter table. ReadRequest takes the method and content type from CRequestInput. It splits a
 * GET query or urlencoded POST body at "&" and line ends, and streams a multipart body through
 * CMultipartReader, which saves file parts to temporary files and keeps field values. Client items
 * are marked not own, while entries the reader writes itself, the temp-file path and the binary
 * block's file name, are own. MaxCGIPostSizeInK caches its limit for the process;
 * MaxUploadSizeInMB reads its limit on each call.
 */
#include "zelk/common/libCGIConsoleCommon/cgi_RequestReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/TextMode.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/IniCache.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace brix {

namespace {

const char16_t* const SOURCE = u"..\\libCGIConsoleCommon\\cgi_ConsoleCommon";
const char16_t* const SERVER_SECTION = u"INI_SERVER_SECTION";
constexpr int DEFAULT_POST_SIZE_IN_K = 5120;
constexpr int DEFAULT_UPLOAD_SIZE_IN_MB = 64;
constexpr size_t UPLOAD_BUFFER_SIZE = 4096;
constexpr size_t BOUNDARY_SIZE = 259;
constexpr size_t FILE_NAME_SIZE = 259;
constexpr size_t FIELD_NAME_SIZE = 255;
constexpr size_t FIELD_VALUE_SIZE = 259;
// What precedes a boundary in the body: the line end of the data and "--".
constexpr size_t DELIMITER_PREFIX_SIZE = 4;
const std::string BINARY_BLOCK_MARKER = "BinaryDataBlock=";

// A missing, non-numeric or non-positive value gives 0. Anything over INT32_MAX, or reported as
// ERANGE, is capped: "99999999999" gives 2147483647.
std::int32_t ContentLength(const CRequestInput& input)
{
    const char* text = input.Variable("CONTENT_LENGTH");
    if (!text)
        return 0;
    // Cleared so that an ERANGE left by an earlier call is not taken for this one.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value <= 0)
        return 0;
    return value > INT32_MAX || errno == ERANGE ? INT32_MAX : static_cast<std::int32_t>(value);
}

bool StartsWithIgnoringCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

struct CPlacedItem {
    // The item's start in the text it was cut from, used to locate the binary block's bytes in the
    // body.
    size_t offset;
    std::string text;
};

// The text cut at "&", CR and LF; empty items vanish.
std::vector<CPlacedItem> SplitItems(const std::string& text)
{
    std::vector<CPlacedItem> items;
    size_t start = 0;
    // Uses <= so a text ending in a separator gets one more pass; an empty tail adds nothing.
    while (start <= text.size()) {
        size_t end = text.find_first_of("&\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            items.push_back({start, text.substr(start, end - start)});
        start = end + 1;
    }
    return items;
}

void AddClientItems(const std::vector<CPlacedItem>& items, FormItemList& list)
{
    for (const CPlacedItem& item : items)
        list.items.push_back({item.text, false});
}

std::string BlanksForPluses(std::string text)
{
    // '+' becomes a blank before decoding, so an encoded "%2B" still ends up as '+'. Every byte
    // keeps its place, so offsets stay valid.
    std::replace(text.begin(), text.end(), '+', ' ');
    return text;
}

// An owner-only file of the server's TEMP folder, named by the prefix and a
// unique suffix; the client's names never reach the path.
class CTempFile {
public:
    explicit CTempFile(const char* prefix)
    {
        char16_t serverFolder[OS::MAX_PATH_UNITS];
        GetHostServerFolder(serverFolder, OS::MAX_PATH_UNITS, false);
        const std::u16string folder = OS::CombinePath(serverFolder, u"TEMP");
        std::string linuxFolder;
        // Without a server folder or a Linux mapping for it, m_fd stays -1 and IsOpen is false.
        if (!*serverFolder || folder.empty() || MapWindowsPath(folder, linuxFolder) != ERROR_SUCCESS)
            return;
        std::string name = linuxFolder + "/" + prefix + "XXXXXX";
        // mkstemp fills in the six X's and creates the file exclusively with owner-only
        // permissions.
        m_fd = mkstemp(name.data());
        if (m_fd < 0) {
            WriteDebugLog(4, SOURCE, __LINE__, u"[cgi upload]no temporary file in (%s), errno=%d", folder.c_str(), errno);
            return;
        }
        m_baseName = name.substr(name.rfind('/') + 1);
        // The path is rebuilt in the server's Windows form from the folder and the chosen base
        // name.
        m_path = OS::CombinePath(folder.c_str(), Utf8ToUtf16(m_baseName).c_str());
    }
    ~CTempFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The Windows path and the name without its folder.
    std::string Path() const { return Utf16ToUtf8(m_path); }
    const std::string& BaseName() const { return m_baseName; }

    void Write(const char* data, size_t size)
    {
        // A failed write is only logged; the file stays open and later writes are still tried.
        if (m_fd >= 0 && !WriteAll(m_fd, std::string(data, size)))
            WriteDebugLog(4, SOURCE, __LINE__, u"[cgi upload]writing (%s) failed, errno=%d", m_path.c_str(), errno);
    }

private:
    int m_fd = -1;
    std::u16string m_path;
    std::string m_baseName;
};

std::string ReadBody(CRequestInput& input, size_t length)
{
    // Sized to the content length up front, then shrunk to what arrived if the input ends early.
    std::string body(length, '\0');
    size_t fill = 0;
    while (fill < length) {
        const size_t read = input.Read(&body[fill], length - fill);
        // CStandardInput returns 0 for both end of input and a read error.
        if (read == 0)
            break;
        fill += read;
    }
    body.resize(fill);
    return body;
}

// A last item "BinaryDataBlock=" takes the bytes after its separator into a
// "Cfw" file and becomes "BinaryDataBlock=" with the file's name.
void StoreBinaryBlock(const std::string& body, const CPlacedItem& last, FormItemList& list)
{
    // Applies only when the last item is the bare marker, with nothing after "=".
    if (last.text != BINARY_BLOCK_MARKER)
        return;
    CTempFile file("Cfw");
    if (!file.IsOpen())
        return;
    // Skips the marker and the one separator that ended it. With offset 4 in
    // "a=1&BinaryDataBlock=&…", the data starts at 4 + 16 + 1 = 21. min gives an empty block when
    // nothing follows.
    const size_t start = std::min(body.size(), last.offset + BINARY_BLOCK_MARKER.size() + 1);
    file.Write(body.data() + start, body.size() - start);
    // Replaces the client's marker item with an own item, so the table accepts the reserved name.
    list.items.back() = {BINARY_BLOCK_MARKER + file.BaseName(), true};
}

std::int32_t ReadUrlEncodedBody(CRequestInput& input, FormItemList& list)
{
    const std::int32_t length = list.contentLength;
    if (length == 0)
        return CONSOLE_SUCCESS;
    // Multiplies in long long so K × 1024 cannot overflow. An over-limit body is left unread, and
    // the request still succeeds with no items.
    if (length > static_cast<long long>(MaxCGIPostSizeInK()) * 1024) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[cgi init]POST body of %d bytes over the limit", length);
        return CONSOLE_SUCCESS;
    }
    input.SwitchToBinary();
    const std::string body = ReadBody(input, static_cast<size_t>(length));
    // Only the text before the first NUL byte is split. The substitution keeps every byte in
    // place, so each item's offset still indexes the raw body.
    const std::vector<CPlacedItem> items = SplitItems(BlanksForPluses(body.substr(0, body.find('\0'))));
    AddClientItems(items, list);
    if (!items.empty())
        StoreBinaryBlock(body, items.back(), list);
    return CONSOLE_SUCCESS;
}

std::string StripQuotes(const std::string& token)
{
    // Trims blanks and double quotes at both ends, so " \"a.txt\"" gives "a.txt". A token made
    // only of those characters gives "".
    const size_t start = token.find_first_not_of(" \t\"");
    if (start == std::string::npos)
        return {};
    return token.substr(start, token.find_last_not_of(" \t\"") + 1 - start);
}

bool EqualsIgnoringCase(const std::string& token, const char* text)
{
    return StripQuotes(token).size() == std::strlen(text) && StartsWithIgnoringCase(StripQuotes(token).c_str(), text);
}

struct CPartHeader {
    std::string fieldName;
    std::string fileName;
};

// The field and file names of a part's header lines.
CPartHeader ParsePartHeader(const std::string& block)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start < block.size()) {
        // `name="f"; filename="a.txt"` yields the tokens " name", "\"f\"", " filename" and
        // "\"a.txt\"".
        size_t end = std::min(block.find_first_of(":;=\r\n", start), block.size());
        if (end > start)
            tokens.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    CPartHeader header;
    // Uses i + 1 so each keyword has a following token to take as its value.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        // Header keywords skip their value token. "filename" is tested before "name", which it
        // contains.
        if (EqualsIgnoringCase(token, "Content-type") || EqualsIgnoringCase(token, "content-disposition"))
            ++i;
        else if (token.find("filename") != std::string::npos)
            header.fileName = StripQuotes(tokens[++i]).substr(0, FILE_NAME_SIZE);
        else if (token.find("name") != std::string::npos)
            header.fieldName = StripQuotes(tokens[++i]).substr(0, FIELD_NAME_SIZE);
    }
    return header;
}

// The multipart body through a staging buffer of UPLOAD_BUFFER_SIZE bytes,
// never reading past the content length.
class CMultipartReader {
public:
    CMultipartReader(CRequestInput& input, std::int32_t contentLength, std::string boundary)
        : m_input(input), m_remaining(static_cast<size_t>(contentLength)), m_boundary(std::move(boundary))
    {
        m_buffer.reserve(UPLOAD_BUFFER_SIZE);
    }

    std::int32_t Read(FormItemList& list)
    {
        std::int32_t result = CONSOLE_SUCCESS;
        // An empty boundary, from a content type without "=", reads no parts.
        while (!m_boundary.empty()) {
            TopUp();
            // A part's header ends at the first blank line. If none fits in the buffer, reading
            // stops and the rest of the body is ignored.
            const size_t blockEnd = m_buffer.find("\r\n\r\n");
            if (blockEnd == std::string::npos)
                break;
            const CPartHeader header = ParsePartHeader(m_buffer.substr(0, blockEnd));
            m_buffer.erase(0, blockEnd + 4);
            if (!header.fileName.empty()) {
                // The part's data has already been consumed when the file fails; the error is
                // returned after the remaining parts are read.
                if (!ReadFile(header.fieldName, list))
                    result = CGI_ERROR_NO_TEMP_FILE;
            } else {
                ReadValue(header.fieldName, list);
            }
        }
        return result;
    }

private:
    void TopUp()
    {
        char chunk[UPLOAD_BUFFER_SIZE];
        // Each read is capped by both the free space and the remaining length, so nothing past the
        // content length is taken.
        while (m_buffer.size() < UPLOAD_BUFFER_SIZE && m_remaining > 0) {
            const size_t read = m_input.Read(chunk, std::min(UPLOAD_BUFFER_SIZE - m_buffer.size(), m_remaining));
            if (read == 0) {
                // A read of 0 ends the body early for every later step.
                m_remaining = 0;
                break;
            }
            m_buffer.append(chunk, read);
            m_remaining -= read;
        }
    }

    // Hands the part's data to the sink up to the line end before the next
    // boundary, and drops the boundary with its line end.
    void ReadPartData(const std::function<void(const char*, size_t)>& sink)
    {
        for (;;) {
            TopUp();
            const size_t boundary = m_buffer.find(m_boundary);
            if (boundary != std::string::npos) {
                // The search for the data's line end starts two bytes back, stepping over "--". In
                // "abc\r\n--XYZ" with boundary "XYZ", the boundary is at 7, rfind from 5 finds 3,
                // and "abc" is passed on.
                const size_t lineEnd = boundary >= 2 ? m_buffer.rfind("\r\n", boundary - 2) : std::string::npos;
                sink(m_buffer.data(), lineEnd == std::string::npos ? boundary : lineEnd);
                size_t consumed = boundary + m_boundary.size();
                // The line end after the boundary goes too, so the next header starts at the
                // buffer's front.
                if (m_buffer.compare(consumed, 2, "\r\n") == 0)
                    consumed += 2;
                m_buffer.erase(0, consumed);
                return;
            }
            // Holds back boundary size + 4 bytes, because a line end, "--" and the boundary may
            // straddle the next read. Once input is exhausted, everything left goes out.
            const size_t keep = m_boundary.size() + DELIMITER_PREFIX_SIZE;
            const size_t data = m_remaining == 0 ? m_buffer.size() : m_buffer.size() - std::min(keep, m_buffer.size());
            sink(m_buffer.data(), data);
            m_buffer.erase(0, data);
            if (m_remaining == 0)
                return;
        }
    }

    bool ReadFile(const std::string& fieldName, FormItemList& list)
    {
        CTempFile file("TRESSA");
        // The data is read even when the file did not open, so the reader stays in step with the
        // parts.
        ReadPartData([&file](const char* data, size_t size) { file.Write(data, size); });
        if (!file.IsOpen())
            return false;
        std::string path;
        for (char c : file.Path())
            path += c == '%' ? std::string("%25") : std::string(1, c);
        list.items.push_back({fieldName + "=" + path, false});
        list.items.push_back({Utf16ToUtf8(TEMP_FILE_NAME_ITEM) + "=" + path, true});
        return true;
    }

    void ReadValue(const std::string& fieldName, FormItemList& list)
    {
        std::string value;
        ReadPartData([&value](const char* data, size_t size) {
            // value never exceeds FIELD_VALUE_SIZE, so the subtraction cannot wrap. Bytes past the
            // limit are read and dropped.
            value.append(data, std::min(size, FIELD_VALUE_SIZE - value.size()));
        });
        if (!value.empty())
            list.items.push_back({fieldName + "=" + value, false});
    }

    CRequestInput& m_input;
    size_t m_remaining;
    std::string m_boundary;
    std::string m_buffer;
};

std::int32_t ReadMultipartBody(CRequestInput& input, const char* contentType, FormItemList& list)
{
    // The body must be read in binary mode before any part is parsed.
    if (!input.SwitchToBinary())
        return CGI_ERROR_BINARY_MODE;
    if (list.contentLength > static_cast<long long>(MaxUploadSizeInMB()) * 1048576) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[cgi upload]CONTENT_LENGTH=%d over the upload limit", list.contentLength);
        return CGI_ERROR_UPLOAD_TOO_LARGE;
    }
    const char* equals = std::strchr(contentType, '=');
    // The boundary is everything after the first "=" of the content type, cut to BOUNDARY_SIZE
    // characters.
    std::string boundary = equals ? std::string(equals + 1).substr(0, BOUNDARY_SIZE) : std::string();
    return CMultipartReader(input, list.contentLength, std::move(boundary)).Read(list);
}

} // namespace

const char* CStandardInput::Variable(const char* name) const
{
    return std::getenv(name);
}

bool CStandardInput::SwitchToBinary()
{
    return _setmode(STDIN_FILENO, _O_BINARY) != -1;
}

size_t CStandardInput::Read(char* out, size_t size)
{
    for (;;) {
        const ssize_t read = ::read(STDIN_FILENO, out, size);
        if (read >= 0)
            return static_cast<size_t>(read);
        // A read interrupted by a signal is retried; any other error counts as end of input.
        if (errno != EINTR)
            return 0;
    }
}

std::int32_t ReadRequest(CRequestInput& input, FormItemList& list)
{
    // Set before the method is checked, so both body readers see it.
    list.contentLength = ContentLength(input);
    const char* method = input.Variable("REQUEST_METHOD");
    if (!method)
        return CGI_ERROR_METHOD;
    if (std::strcmp(method, "GET") == 0) {
        const char* query = input.Variable("QUERY_STRING");
        // A query that is only CR LF counts as none.
        if (query && std::strcmp(query, "\r\n") != 0)
            AddClientItems(SplitItems(BlanksForPluses(query)), list);
        return CONSOLE_SUCCESS;
    }
    if (std::strcmp(method, "POST") != 0)
        return CGI_ERROR_METHOD;
    const char* contentType = input.Variable("CONTENT_TYPE");
    if (contentType && StartsWithIgnoringCase(contentType, "multipart/form-data"))
        return ReadMultipartBody(input, contentType, list);
    // A POST without a content type is read as urlencoded.
    if (contentType && !StartsWithIgnoringCase(contentType, "application/x-www-form-urlencoded"))
        return CGI_ERROR_CONTENT_TYPE;
    return ReadUrlEncodedBody(input, list);
}

int MaxCGIPostSizeInK()
{
    static std::optional<int> limit;
    // The limit is cached only once the settings file has been consulted. A missing local path
    // returns the default without caching, so later calls try again.
    if (limit)
        return *limit;
    std::u16string folder = GetHostServerLocalPath();
    if (folder.empty())
        return DEFAULT_POST_SIZE_IN_K;
    if (folder.back() != u'\\')
        folder += u'\\';
    CIniCache settings;
    settings.Open((folder + u"private\\plovserver.ini").c_str(), 0);
    limit = settings.GetInt(SERVER_SECTION, u"MaxCGIPostSizeInK", DEFAULT_POST_SIZE_IN_K, 0);
    return *limit;
}

int MaxUploadSizeInMB()
{
    const int limit = GetIniInt(SERVER_SECTION, u"MaxUploadSize", DEFAULT_UPLOAD_SIZE_IN_MB, nullptr);
    // A setting of zero or less falls back to the default of 64 MB.
    return limit > 0 ? limit : DEFAULT_UPLOAD_SIZE_IN_MB;
}

} // namespace brix
