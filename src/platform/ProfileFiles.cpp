/*
 * Reads and writes Windows-style profile text by splitting it into lines that keep their UTF-8
 * byte ranges. A lookup finds the first matching section and then the first matching key in it. A
 * change splices one new line into the original bytes, so every other line stays as it was. The
 * Win32 functions map the Windows file name and read the whole file; a write then sends the
 * changed text to a temporary file that replaces the target, with one process-wide mutex held from
 * the read to the replacement.
 */
#include "platform/ProfileFiles.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

bool IsBlank(char16_t c)
{
    // Only space and tab count as blanks; other whitespace stays part of a name or value.
    return c == u' ' || c == u'\t';
}

std::u16string_view Trimmed(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::u16string_view Unquoted(std::u16string_view value)
{
    // Both ends must carry the same quote character: "'a'" gives "a", while a value opening with a
    // double quote and closing with a single one, or a lone "'", stays as it is.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// One line of a profile text: where it lies (line end included) and what it says.
struct CProfileLine {
    // Byte offsets into the UTF-8 text; end is one past the line's '\n', or the text's size for a
    // last line without one.
    size_t start = 0;
    size_t end = 0;
    // BLANK covers empty and blank-only lines; name is set for SECTION and ENTRY, value only for
    // ENTRY.
    enum Kind { BLANK, SECTION, ENTRY } kind = BLANK;
    std::u16string name;
    std::u16string value;
};

CProfileLine ParseLine(std::string_view text, size_t start, size_t end)
{
    CProfileLine line;
    line.start = start;
    line.end = end;
    std::string_view bytes = text.substr(start, end - start);
    // CR and LF are cut before the UTF-16 conversion, so neither can end up in a name or value.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.remove_suffix(1);
    const std::u16string wide = Utf8ToUtf16(bytes);
    const std::u16string_view content = Trimmed(wide);
    if (content.empty())
        return line;
    if (content.front() == u'[') {
        const size_t close = content.find(u']');
        line.kind = CProfileLine::SECTION;
        // The name is what lies between '[' and the first ']', trimmed, and anything after ']' is
        // ignored: "[ A ]x" gives "A". Without a ']' the rest of the line is the name.
        line.name = Trimmed(content.substr(1, close == std::u16string_view::npos ? close : close - 1));
        return line;
    }
    // There is no comment syntax: any other line, ";note" included, is an entry, and one without
    // '=' is an entry named by the whole trimmed line with an empty value.
    const size_t equals = content.find(u'=');
    line.kind = CProfileLine::ENTRY;
    line.name = Trimmed(content.substr(0, equals));
    if (equals != std::u16string_view::npos)
        line.value = Unquoted(Trimmed(content.substr(equals + 1)));
    return line;
}

std::vector<CProfileLine> ParseLines(std::string_view text)
{
    std::vector<CProfileLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        // "a\nb" gives the ranges [0,2) and [2,3); an empty text gives no lines at all.
        const size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.push_back(ParseLine(text, start, end));
        start = end;
    }
    return lines;
}

// Where the first section of the name starts and ends in lines (its header
// included); false when there is none.
bool FindSection(const std::vector<CProfileLine>& lines, std::u16string_view section, size_t& first, size_t& last)
{
    // On false, first equals lines.size(). last becomes the index of the next header or
    // lines.size(), so entries before the first header belong to no section and are never found.
    for (first = 0; first < lines.size(); ++first) {
        if (lines[first].kind == CProfileLine::SECTION && EqualsIgnoringCase(lines[first].name, section))
            break;
    }
    if (first == lines.size())
        return false;
    for (last = first + 1; last < lines.size() && lines[last].kind != CProfileLine::SECTION; ++last) {
    }
    return true;
}

// The line of the key in the section [first, last); last when it is missing.
size_t FindKey(const std::vector<CProfileLine>& lines, size_t first, size_t last, std::u16string_view key)
{
    // Starts one past first to skip the section's header line.
    for (size_t i = first + 1; i < last; ++i) {
        if (lines[i].kind == CProfileLine::ENTRY && EqualsIgnoringCase(lines[i].name, key))
            return i;
    }
    return last;
}

std::u16string_view TextOrEmpty(const char16_t* text)
{
    return text ? std::u16string_view(text) : std::u16string_view();
}

DWORD ReadProfileFile(const char16_t* fileName, std::string& linuxPath, std::string& text)
{
    // linuxPath is filled before the read, so a writer still has the target path when the file
    // does not exist.
    DWORD error = MapWindowsPath(TextOrEmpty(fileName), linuxPath);
    if (error != ERROR_SUCCESS)
        return error;
    const int readError = ReadTextFile(linuxPath, text);
    if (readError == ENOENT)
        return ERROR_FILE_NOT_FOUND;  // the folder's absence shows when the file is written
    return readError == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(readError);
}

bool ReadProfileValue(const char16_t* section, const char16_t* key, const char16_t* fileName,
                      std::u16string& value)
{
    std::string linuxPath;
    std::string text;
    // A null section or key is looked up as the empty name.
    return ReadProfileFile(fileName, linuxPath, text) == ERROR_SUCCESS &&
           FindProfileValue(text, TextOrEmpty(section), TextOrEmpty(key), value);
}

// The text into a new file beside the target, which then replaces it.
int ReplaceFile(const std::string& path, const std::string& text)
{
    // mkstemp overwrites the six X characters in temporary itself, so temporary then names the
    // created file for the move and for the unlink.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0)
        return errno;
    // A failed write reports errno; the flush result counts only after a complete write.
    int error = WriteAll(descriptor, text) ? FlushFileBuffers(descriptor) : errno;
    close(descriptor);
    if (error == 0)
        error = MoveFileReplaceWriteThrough(temporary, path);
    // After any failure past mkstemp the temporary file is removed.
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}

// Writers of one process take turns, so no change is lost between a read and
// the replacement.
std::mutex g_writeLock;

} // namespace

bool FindProfileValue(std::string_view text, std::u16string_view section, std::u16string_view key,
                      std::u16string& value)
{
    // Only the first section of that name is searched, even when a later section of the same name
    // holds the key.
    const std::vector<CProfileLine> lines = ParseLines(text);
    size_t first = 0;
    size_t last = 0;
    if (!FindSection(lines, section, first, last))
        return false;
    const size_t line = FindKey(lines, first, last, key);
    if (line == last)
        return false;
    value = lines[line].value;
    return true;
}

std::string SetProfileValue(std::string_view text, std::u16string_view section, std::u16string_view key,
                            std::u16string_view value)
{
    const std::vector<CProfileLine> lines = ParseLines(text);
    // The new line always ends in CR LF, whatever line ends the file itself uses.
    const std::string entry = Utf16ToUtf8(key) + "=" + Utf16ToUtf8(value) + "\r\n";
    std::string result;
    size_t first = 0;
    size_t last = 0;
    if (!FindSection(lines, section, first, last)) {
        // The section is missing, so it goes at the end with the entry, after a CR LF when the
        // text does not end in '\n': "[a]\nx=1" with section b, key y and value 2 gives
        // "[a]\nx=1\r\n[b]\r\ny=2\r\n".
        result = text;
        if (!result.empty() && result.back() != '\n')
            result += "\r\n";
        return result + "[" + Utf16ToUtf8(section) + "]\r\n" + entry;
    }
    const size_t line = FindKey(lines, first, last, key);
    if (line != last) {
        // The key's line is replaced within its byte range; when it was a last line with no line
        // end, the entry's CR LF is dropped so the file gains none.
        const std::string_view oldLine = text.substr(lines[line].start, lines[line].end - lines[line].start);
        const bool hadLineEnd = !oldLine.empty() && oldLine.back() == '\n';
        result = std::string(text.substr(0, lines[line].start)) + entry;
        if (!hadLineEnd)
            result.resize(result.size() - 2);
        return result + std::string(text.substr(lines[line].end));
    }
    // After the section's last line that is not blank.
    size_t after = last;
    // Trailing blank lines stay after the new entry: for "[a]", "x=1", "", "[b]" it goes after
    // "x=1", before the blank line. after never drops below first + 1, so an empty section gets
    // the entry right after its header.
    while (after > first + 1 && lines[after - 1].kind == CProfileLine::BLANK)
        --after;
    const size_t position = lines[after - 1].end;
    result = std::string(text.substr(0, position));
    // An insertion point at the end of a text without a final '\n' gets a CR LF first, so the
    // entry starts a line of its own.
    if (!result.empty() && result.back() != '\n')
        result += "\r\n";
    return result + entry + std::string(text.substr(position));
}

DWORD GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                              char16_t* out, DWORD size, const char16_t* fileName)
{
    // A null out or a zero size returns 0 without writing anything.
    if (!out || size == 0)
        return 0;
    std::u16string value;
    if (!ReadProfileValue(section, key, fileName, value)) {
        // Only the default loses trailing blanks; a value taken from the file was already trimmed
        // by ParseLine.
        value = TextOrEmpty(defaultValue);
        while (!value.empty() && IsBlank(value.back()))
            value.pop_back();
    }
    // With size 4 and the value "hello", "hel" is copied, then the NUL, and 3 is returned.
    const size_t copied = std::min<size_t>(value.size(), size - 1);
    std::copy_n(value.begin(), copied, out);
    out[copied] = u'\0';
    return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileInt(const char16_t* section, const char16_t* key, int defaultValue, const char16_t* fileName)
{
    std::u16string value;
    // A value without digits, such as "abc" or "+", is not empty, so it gives 0 and not the
    // default.
    if (!ReadProfileValue(section, key, fileName, value) || value.empty())
        return static_cast<UINT>(defaultValue);
    size_t i = 0;
    const bool negative = value[0] == u'-';
    if (value[0] == u'-' || value[0] == u'+')
        ++i;
    UINT number = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i)
        number = number * 10 + static_cast<UINT>(value[i] - u'0');
    return negative ? 0u - number : number;
}

BOOL WritePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* fileName)
{
    // A null section, key or value fails here, before any file is read or written.
    if (!section || !key || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::lock_guard<std::mutex> turn(g_writeLock);
    std::string linuxPath;
    std::string text;
    DWORD error = ReadProfileFile(fileName, linuxPath, text);
    // A missing file is not an error: text stays empty, and the write creates a file holding only
    // the new section and entry.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        SetLastError(error);
        return 0;
    }
    // The lock is still held here, so another writer of this process reads the file only after
    // this replacement.
    const int writeError = ReplaceFile(linuxPath, SetProfileValue(text, section, key, value));
    if (writeError != 0) {
        SetLastError(Win32ErrorFromErrno(writeError));
        return 0;
    }
    return 1;
}

} // namespace ZorPlatform
