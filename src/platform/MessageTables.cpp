#include "platform/MessageTables.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/LineEscapes.h"
#include "platform/Utf16.h"

namespace ZorPlatform {

namespace {

const char CATALOGUE_HEADER[] = "HVA-MESSAGES";
constexpr std::uint64_t CATALOGUE_LIMIT = 16u << 20;

bool ParseHex(const std::string& text, DWORD& value)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

bool ParseEntry(const std::string& line, CMessageEntry& entry)
{
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos)
        return false;
    if (!ParseHex(line.substr(0, first), entry.id) || !ParseHex(line.substr(first + 1, second - first - 1), entry.language))
        return false;
    entry.text = Utf8ToUtf16(UnescapeLineText(line.substr(second + 1)));
    return true;
}

// The insert number at the position ("1" to "99"), or 0.
size_t InsertNumber(const std::u16string& pattern, size_t& at)
{
    if (at >= pattern.size() || pattern[at] < u'1' || pattern[at] > u'9')
        return 0;
    size_t number = pattern[at++] - u'0';
    if (at < pattern.size() && pattern[at] >= u'0' && pattern[at] <= u'9')
        number = number * 10 + (pattern[at++] - u'0');
    return number;
}

} // namespace

DWORD ParseMessageCatalogue(const std::string& bytes, std::vector<CMessageEntry>& entries)
{
    entries.clear();
    size_t start = 0;
    bool header = true;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        if (header) {
            if (line != CATALOGUE_HEADER)
                return ERROR_INVALID_DATA;
            header = false;
            continue;
        }
        CMessageEntry entry;
        if (!ParseEntry(line, entry))
            return ERROR_INVALID_DATA;
        entries.push_back(std::move(entry));
    }
    return header ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

DWORD CMessageFile::Load(const std::string& path)
{
    m_entries.clear();
    const int descriptor = OpenRegularFile(path);
    if (descriptor < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    std::string bytes;
    const bool read = ReadToEnd(descriptor, bytes, CATALOGUE_LIMIT);
    ::close(descriptor);
    if (!read)
        return ERROR_BAD_EXE_FORMAT;
    return ParseMessageCatalogue(bytes, m_entries) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

DWORD CMessageFile::Format(DWORD id, DWORD language, const std::vector<std::u16string>& inserts,
                           std::u16string& text) const
{
    const DWORD wanted[] = {language, language == LANG_NEUTRAL ? LANG_ENGLISH_US : language};
    bool found = false;
    for (DWORD candidate : wanted) {
        for (const CMessageEntry& entry : m_entries) {
            if (entry.id != id)
                continue;
            found = true;
            if (entry.language == candidate) {
                text = FormatMessageText(entry.text, inserts);
                return ERROR_SUCCESS;
            }
        }
    }
    return found ? ERROR_RESOURCE_LANG_NOT_FOUND : ERROR_MR_MID_NOT_FOUND;
}

std::u16string FormatMessageText(const std::u16string& pattern, const std::vector<std::u16string>& inserts)
{
    std::u16string text;
    for (size_t at = 0; at < pattern.size();) {
        const char16_t c = pattern[at++];
        if (c != u'%' || at == pattern.size()) {
            text += c;
            continue;
        }
        const size_t start = at;
        if (const size_t number = InsertNumber(pattern, at)) {
            if (number <= inserts.size())
                text += inserts[number - 1];
            else
                text += pattern.substr(start - 1, at - start + 1);
            continue;
        }
        const char16_t escape = pattern[at++];
        switch (escape) {
        case u'0': return text;
        case u'n': text += u"\r\n"; break;
        case u't': text += u'\t'; break;
        case u'r': text += u'\r'; break;
        case u'b': text += u' '; break;
        default: text += escape; break;
        }
    }
    return text;
}

} // namespace ZorPlatform
