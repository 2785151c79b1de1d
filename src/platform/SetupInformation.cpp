/*
 * Reads a setup information file into an ordered list of sections and answers lookups on it. Parse
 * decodes the bytes to UTF-8, cuts them into trimmed lines, opens a section at each bracketed name
 * and hands every other line to SplitLine for its key and values. Every query reaches a section
 * through Section, which walks m_sections in file order, so a name given twice is found only at
 * its first header. ModelSections turns the [Manufacturer] lines into the models sections that
 * FindModel and HardwareIds search.
 */
#include "platform/SetupInformation.h"

#include <algorithm>
#include <cctype>

#include <strings.h>

#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Trimmed(const std::string& text)
{
    // Only spaces, tabs and carriage returns count as blanks, so CRLF line ends vanish; an
    // all-blank text gives the empty string.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// One value as it is read: quoted text stays as it stands, the blanks
// around it go.
struct CField {
    std::string text;
    bool quoted = false;
    // Length of text at the last closing quote; blanks up to here came from inside quotes and are
    // kept by Value.
    size_t literalEnd = 0;

    std::string Value() const
    {
        if (!quoted)
            return Trimmed(text);
        const size_t last = text.find_last_not_of(" \t\r");
        // For   " a b "   the text is " a b " plus trailing blanks, with literalEnd 5; the last
        // non-blank is at 3, below 5, so " a b " is returned with its inner blanks.
        return text.substr(0, last == std::string::npos || last < literalEnd ? literalEnd : last + 1);
    }
};

// The line without its comment, split at "=" and commas outside quotes, the
// quotes removed; false for an unclosed quote.
bool SplitLine(const std::string& line, CInfLine& parsed, bool& empty)
{
    std::vector<CField> fields(1);
    bool inQuote = false;
    bool hasKey = false;
    for (char c : line) {
        // Taken anew each pass, since emplace_back of a field may move the vector's elements.
        CField& field = fields.back();
        if (inQuote) {
            if (c == '"') {
                inQuote = false;
                field.literalEnd = field.text.size();
            } else {
                field.text += c;
            }
            continue;
        }
        if (c == ';')
            break;
        if (c == '"') {
            inQuote = true;
            // Blanks before an opening quote are dropped, so a quoted field's leading blanks come
            // from inside the quotes.
            if (!field.quoted && Trimmed(field.text).empty())
                field.text.clear();
            field.quoted = true;
        } else if (c == '=' && !hasKey && fields.size() == 1) {
            hasKey = true;
            parsed.key = field.Value();
            field = CField();
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            field.text += c;
        }
    }
    if (inQuote)
        return false;
    if (!hasKey)
        parsed.key.clear();
    parsed.values.clear();
    for (const CField& field : fields)
        parsed.values.push_back(field.Value());
    // Blank and comment-only lines count as empty; a lone "" does not and gives one empty value.
    // Every line has at least one value.
    empty = !hasKey && fields.size() == 1 && parsed.values[0].empty() && !fields[0].quoted;
    return true;
}

// The file's text as UTF-8.
bool DecodedText(const std::string& bytes, std::string& text)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0)
            return false;
        text = Utf16ToUtf8(FromUtf16LeBytes(std::string_view(bytes).substr(2)));
    } else {
        const bool bom = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
        text = bom ? bytes.substr(3) : bytes;
    }
    // A NUL left in the decoded text marks bytes that are no text.
    return text.find('\0') == std::string::npos;
}

} // namespace

bool CSetupInformation::Parse(const std::string& bytes)
{
    // After a failed parse it holds the sections read before the failing line.
    m_sections.clear();
    std::string text;
    if (!DecodedText(bytes, text))
        return false;
    size_t start = 0;
    // Runs once more at start == size, so a last line without a newline is read; a trailing
    // newline gives an empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos)
                return false;
            // Text after the first "]" is ignored.
            m_sections.emplace_back(Trimmed(line.substr(1, close - 1)), std::vector<CInfLine>());
            continue;
        }
        CInfLine parsed;
        bool empty = false;
        if (!SplitLine(line, parsed, empty))
            return false;
        if (empty)
            continue;
        // A line with content before any section header fails the whole parse.
        if (m_sections.empty())
            return false;
        m_sections.back().second.push_back(std::move(parsed));
    }
    return true;
}

const std::vector<CInfLine>* CSetupInformation::Section(const std::string& name) const
{
    for (const auto& section : m_sections) {
        if (SameName(section.first, name))
            return &section.second;
    }
    return nullptr;
}

std::string CSetupInformation::Value(const std::string& section, const std::string& key) const
{
    if (const std::vector<CInfLine>* lines = Section(section)) {
        for (const CInfLine& line : *lines) {
            if (SameName(line.key, key) && !line.values.empty())
                return line.values[0];
        }
    }
    return std::string();
}

std::vector<std::string> CSetupInformation::ModelSections() const
{
    std::vector<std::string> names;
    // A [Manufacturer] line "%Mfg% = Models, NTamd64" gives Models and Models.NTamd64; its key is
    // not used.
    const std::vector<CInfLine>* manufacturers = Section("Manufacturer");
    if (!manufacturers)
        return names;
    for (const CInfLine& line : *manufacturers) {
        if (line.values.empty() || line.values[0].empty())
            continue;
        names.push_back(line.values[0]);
        for (size_t i = 1; i < line.values.size(); ++i)
            names.push_back(line.values[0] + "." + line.values[i]);
    }
    return names;
}

bool CSetupInformation::FindModel(const std::string& hardwareId, std::string& installSection) const
{
    for (const std::string& name : ModelSections()) {
        const std::vector<CInfLine>* models = Section(name);
        if (!models)
            continue;
        for (const CInfLine& line : *models) {
            // A models line is "description = install section, hardware id"; the first match in
            // ModelSections order wins.
            if (line.values.size() >= 2 && SameName(line.values[1], hardwareId)) {
                installSection = line.values[0];
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> CSetupInformation::HardwareIds() const
{
    std::vector<std::string> ids;
    for (const std::string& name : ModelSections()) {
        if (const std::vector<CInfLine>* models = Section(name)) {
            for (const CInfLine& line : *models) {
                if (line.values.size() >= 2 && !line.values[1].empty())
                    ids.push_back(line.values[1]);
            }
        }
    }
    return ids;
}

std::vector<std::string> CSetupInformation::CopyFiles(const std::string& installSection) const
{
    std::vector<std::string> files;
    const std::vector<CInfLine>* install = Section(installSection);
    if (!install)
        return files;
    for (const CInfLine& line : *install) {
        if (!SameName(line.key, "CopyFiles"))
            continue;
        for (const std::string& value : line.values) {
            // "@name" names one file; any other value names a file-list section, and one naming no
            // section adds nothing.
            if (!value.empty() && value[0] == '@') {
                files.push_back(value.substr(1));
                continue;
            }
            if (const std::vector<CInfLine>* list = Section(value)) {
                for (const CInfLine& entry : *list) {
                    // Only keyless lines of a file list give files, each its first value.
                    if (entry.key.empty() && !entry.values.empty() && !entry.values[0].empty())
                        files.push_back(entry.values[0]);
                }
            }
        }
    }
    return files;
}

} // namespace ZorPlatform
