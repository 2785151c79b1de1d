/*
 * Reads message catalogues, either from a plain file or from a module's message-table section, and
 * formats their messages the way FormatMessage does. Parsing turns each line after the header into
 * an id, a language and unescaped UTF-16 text. Format picks the entry by id and language, falling
 * back to the locale's language and then US English for the neutral language. FormatMessageText
 * then expands the "%" inserts and escapes. Both Format and FormatMessageText turn plain text
 * inserts into typed ones, so one code path does the substitution.
 */
#include "platform/MessageTables.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/LineEscapes.h"
#include "platform/ModuleResources.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

const char CATALOGUE_HEADER[] = "HVA-MESSAGES";
// 16 MiB, the most bytes read from a catalogue file.
constexpr std::uint64_t CATALOGUE_LIMIT = 16u << 20;

bool ParseHex(const std::string& text, DWORD& value)
{
    // At most eight hex digits, so the value fits in a DWORD; empty text, a sign, a "0x" prefix or
    // spaces are rejected.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

bool ParseEntry(const std::string& line, CMessageEntry& entry)
{
    // An entry needs two tabs: "1F\t409\tHello" gives id 0x1F, language 0x409 and the text
    // "Hello"; any further tabs belong to the text.
    const size_t first = line.find('\t');
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos)
        return false;
    if (!ParseHex(line.substr(0, first), entry.id) || !ParseHex(line.substr(first + 1, second - first - 1), entry.language))
        return false;
    // Escapes are undone on the UTF-8 bytes before the conversion to UTF-16.
    entry.text = Utf8ToUtf16(UnescapeLineText(line.substr(second + 1)));
    return true;
}

// The insert number at the position ("1" to "99"), or 0.
size_t InsertNumber(const std::u16string& pattern, size_t& at)
{
    // The first digit must be 1 to 9, so "%0" is no insert, and at most two digits are taken:
    // "%123" is insert 12 followed by a literal "3".
    if (at >= pattern.size() || pattern[at] < u'1' || pattern[at] > u'9')
        return 0;
    size_t number = pattern[at++] - u'0';
    if (at < pattern.size() && pattern[at] >= u'0' && pattern[at] <= u'9')
        number = number * 10 + (pattern[at++] - u'0');
    return number;
}

// The printf conversion of an insert: "%" and what stands between the "!"
// after it ("%1!u!"), else "%s".
std::u16string InsertConversion(const std::u16string& pattern, size_t& at)
{
    // "!u!" gives "%u". An empty pair "!!", or a "!" with no closing one, leaves at where it was;
    // the default "%s" is used and the "!" characters are then copied as text.
    if (at < pattern.size() && pattern[at] == u'!') {
        const size_t close = pattern.find(u'!', at + 1);
        if (close != std::u16string::npos && close > at + 1) {
            std::u16string conversion = u"%" + pattern.substr(at + 1, close - at - 1);
            at = close + 1;
            return conversion;
        }
    }
    return u"%s";
}

std::vector<CFormatArg> TextInserts(const std::vector<std::u16string>& inserts)
{
    std::vector<CFormatArg> arguments;
    for (const std::u16string& insert : inserts)
        arguments.push_back(TextInsert(insert.c_str()));
    return arguments;
}

struct CLocaleLanguage {
    const char* name;
    DWORD language;
};

// Locale names ("ll" or "ll_CC") and their Windows language ids.
constexpr CLocaleLanguage LOCALE_LANGUAGES[] = {
    {"de", 1031}, {"en", 1033}, {"en_GB", 2057}, {"es", 3082}, {"fr", 1036}, {"it", 1040}, {"ja", 1041},
    {"ko", 1042}, {"nl", 1043}, {"pl", 1045}, {"pt", 2070}, {"pt_BR", 1046}, {"ru", 1049}, {"zh", 2052},
    {"zh_CN", 2052}, {"zh_HK", 3076}, {"zh_TW", 1028},
};

DWORD LanguageOfLocaleName(const std::string& locale)
{
    // The codeset and modifier are cut off, then the country: "de_DE.UTF-8" gives the name "de_DE"
    // and the language "de".
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::string language = name.substr(0, name.find('_'));
    DWORD found = 0;
    // A full-name match returns at once; otherwise the language alone decides: "zh_SG" gives 2052,
    // "de_AT" gives 1031, and "C" gives 0.
    for (const CLocaleLanguage& entry : LOCALE_LANGUAGES) {
        if (name == entry.name)
            return entry.language;
        if (language == entry.name)
            found = entry.language;
    }
    return found;
}

} // namespace

CFormatArg TextInsert(const char16_t* text)
{
    return FormatDetail::Capture(text);
}

CFormatArg NumberInsert(DWORD number)
{
    return FormatDetail::Capture(number);
}

DWORD ProcessLocaleLanguage()
{
    // The first variable that is set and not empty decides, even when its locale is unknown:
    // LC_ALL=C gives 0 without looking at LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return LanguageOfLocaleName(value);
    }
    return 0;
}

DWORD FormatMessageFromModule(const std::string& modulePath, DWORD id, DWORD language,
                              const std::vector<CFormatArg>& inserts, std::u16string& text)
{
    text.clear();
    CMessageFile file;
    const DWORD loaded = file.LoadModule(modulePath);
    // text is cleared first, so it stays empty on any failure.
    return loaded != ERROR_SUCCESS ? loaded : file.Format(id, language, inserts, text);
}

// Lines are split at "\n" alone, so a line ending in "\r" fails the header match. A final newline
// adds no empty entry, because the loop stops once start passes the end. An empty line in the
// middle fails ParseEntry and rejects the whole catalogue.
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
    // Empty bytes never see the header and are invalid.
    return header ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

DWORD CMessageFile::Load(const std::string& path)
{
    m_entries.clear();
    const int descriptor = OpenRegularFile(path);
    // A missing file gives ERROR_FILE_NOT_FOUND; other failures to open are mapped from errno.
    if (descriptor < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    std::string bytes;
    const bool read = ReadToEnd(descriptor, bytes, CATALOGUE_LIMIT);
    ::close(descriptor);
    // A failed read is reported as ERROR_BAD_EXE_FORMAT, the same as bytes that are no catalogue.
    if (!read)
        return ERROR_BAD_EXE_FORMAT;
    return ParseMessageCatalogue(bytes, m_entries) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

DWORD CMessageFile::LoadModule(const std::string& path)
{
    m_entries.clear();
    std::string bytes;
    const DWORD read = ReadImageFile(path, [&](const ImageReader& reader) {
        return ReadElfSection(reader, MESSAGE_TABLE_SECTION, bytes);
    });
    if (read != ERROR_SUCCESS)
        return read == ERROR_RESOURCE_DATA_NOT_FOUND ? ERROR_BAD_EXE_FORMAT : read;
    return ParseMessageCatalogue(bytes, m_entries) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

DWORD CMessageFile::Format(DWORD id, DWORD language, const std::vector<std::u16string>& inserts,
                           std::u16string& text) const
{
    return Format(id, language, TextInserts(inserts), text);
}

DWORD CMessageFile::Format(DWORD id, DWORD language, const std::vector<CFormatArg>& inserts,
                           std::u16string& text) const
{
    // Languages are tried in order, each across all entries: a neutral request under de_DE tries
    // 0, then 1031, then 0x409. Any other language is tried alone.
    std::vector<DWORD> wanted{language};
    if (language == LANG_NEUTRAL) {
        if (const DWORD local = ProcessLocaleLanguage())
            wanted.push_back(local);
        wanted.push_back(LANG_ENGLISH_US);
    }
    bool found = false;
    for (DWORD candidate : wanted) {
        for (const CMessageEntry& entry : m_entries) {
            if (entry.id != id)
                continue;
            // found is set on any entry with the id, so a missing language is told apart from a
            // missing id.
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
    return FormatMessageText(pattern, TextInserts(inserts));
}

std::u16string FormatMessageText(const std::u16string& pattern, const std::vector<CFormatArg>& inserts)
{
    std::u16string text;
    for (size_t at = 0; at < pattern.size();) {
        const char16_t c = pattern[at++];
        // A "%" at the very end of the pattern is kept as it is.
        if (c != u'%' || at == pattern.size()) {
            text += c;
            continue;
        }
        const size_t start = at;
        if (const size_t number = InsertNumber(pattern, at)) {
            const std::u16string conversion = InsertConversion(pattern, at);
            // An insert beyond those given is copied back as written, conversion included: with
            // two inserts, "%3!u!" stays "%3!u!".
            if (number <= inserts.size())
                text += FormatArgs(conversion.c_str(), {inserts[number - 1]});
            else
                text += pattern.substr(start - 1, at - start + 1);
            continue;
        }
        // at is below the pattern's size here, because the final "%" case was handled above.
        const char16_t escape = pattern[at++];
        switch (escape) {
        // "%0" ends the text at once; the rest of the pattern is dropped, so no line break is
        // added either.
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
