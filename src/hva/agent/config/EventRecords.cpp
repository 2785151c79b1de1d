/*
 * Converts agent texts into what the event views show and sort by, working on wxString values and
 * converting to a UTF-8 std::string wherever a C library call or std::regex reads them.
 * CompareFieldTexts chooses among three orderings through the anonymous helpers and tries the
 * numeric reading before the IPv4 one, so a text that is both, such as "10", orders as a number.
 * HexDumpText and HexDumpMarkAt share one line layout, so a mark agrees with a dump only when both
 * are computed with the same width.
 */
#include "config/EventRecords.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <regex>

#include <wx/tokenzr.h>

#include "config/DisplayFunctions.h"
#include "rpc/base/Helpers.h"

namespace ZorAgent {

namespace {

// Six pairs and five blanks: 6 * 2 + 5 = 17.
constexpr size_t MAC_TEXT_LENGTH = 17;
// Two braces around the 36 characters of a GUID; the first dash follows the brace and eight
// digits, at index 9.
constexpr size_t GUID_TEXT_LENGTH = 38;
constexpr size_t GUID_FIRST_DASH = 9;
// Offset "%3X: ", the spaced hex, two blanks, the text, the line feed.
constexpr int DUMP_OFFSET_WIDTH = 5;

// Checks characters one by one, not their positions, so any 17-character text of blanks, digits
// and upper-case A to F passes the test in ColonSeparatedMac.
bool IsMacCharacter(wxUniChar character)
{
    return character == ' ' || (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F');
}

// strtoll with automatic base over the whole text; 0 when it does not read.
long long AutoBaseNumber(const wxString& text)
{
    const std::string narrow(text.utf8_str());
    // Base 0 reads "0x" as hexadecimal and a leading zero as octal, so in the comparison "010"
    // counts as 8; strtoll clamps a value beyond long long.
    return std::strtoll(narrow.c_str(), nullptr, 0);
}

// A dotted quad somewhere in the text.
bool HoldsIPv4(const wxString& text)
{
    static const std::regex quad("([[:digit:]]+[.]){3}[[:digit:]]+", std::regex::extended);
    const std::string narrow(text.utf8_str());
    return std::regex_search(narrow, quad);
}

// The text as an address in network order, as the classic conversion reads
// it (all ones when it does not).
in_addr_t IPv4Address(const wxString& text)
{
    return inet_addr(text.utf8_str());
}

int Order(long long first, long long second)
{
    return first < second ? -1 : (first > second ? 1 : 0);
}

wxString DecodedValue(const wxString& base64)
{
    return wxString::FromUTF8(ZorRpc::fromBase64String(base64));
}

} // namespace

void SplitCommaFields(wxArrayString& fields, const wxString& line)
{
    // wxTOKEN_STRTOK drops empty tokens, so "a,,b" gives two fields, and a field left empty in the
    // line keeps no place: the fields after it move down one index.
    fields = wxStringTokenize(line, wxS(","), wxTOKEN_STRTOK);
}

// A number too large for a long reads as the largest one.
long LeadingNumber(const wxString& field)
{
    const std::string narrow(field.utf8_str());
    // A leading sign or blank gives 0 rather than a number; "12abc" gives 12, since strtol stops
    // at the first non-digit.
    if (narrow.empty() || !std::isdigit(static_cast<unsigned char>(narrow[0])))
        return 0;
    return std::strtol(narrow.c_str(), nullptr, 10);
}

wxString ColonSeparatedMac(const wxString& field)
{
    // Example: "00 1A 2B 3C 4D 5E" becomes "00:1A:2B:3C:4D:5E"; lower-case digits or another
    // length leave the text unchanged.
    if (field.length() != MAC_TEXT_LENGTH)
        return field;
    for (wxUniChar character : field) {
        if (!IsMacCharacter(character))
            return field;
    }
    wxString mac(field);
    mac.Replace(wxS(" "), wxS(":"));
    return mac;
}

bool IsBracedGuid(const wxString& field)
{
    // Only the length, the braces and the first dash are checked, not the digits between them.
    return field.length() == GUID_TEXT_LENGTH && field[0] == '{' && field.Last() == '}' &&
           field[GUID_FIRST_DASH] == '-';
}

bool IsEmptyOrNumber(const wxString& text)
{
    size_t start = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        start = 1;
    // Reached with nothing after the optional sign: the empty text counts as a number, a lone "-"
    // or "+" does not.
    if (start == text.length())
        return text.empty();
    for (size_t index = start; index < text.length(); ++index) {
        if (text[index] < '0' || text[index] > '9')
            return false;
    }
    return true;
}

int CompareFieldTexts(const wxString& first, const wxString& second)
{
    // An empty text against a number reads as 0 below, so "" equals "0" and sorts after "-5".
    if (first.empty() && second.empty())
        return 0;
    if (IsEmptyOrNumber(first) && IsEmptyOrNumber(second))
        return Order(AutoBaseNumber(first), AutoBaseNumber(second));
    if (HoldsIPv4(first) && HoldsIPv4(second)) {
        const in_addr_t a = IPv4Address(first);
        const in_addr_t b = IPv4Address(second);
        return std::memcmp(&a, &b, sizeof a);
    }
    return first.compare(second);
}

bool ParseUnsignedNumber(const wxString& text, unsigned long& value)
{
    const std::string narrow(text.utf8_str());
    // Requiring a digit first keeps strtoul from taking a leading sign or blanks.
    if (narrow.empty() || !std::isdigit(static_cast<unsigned char>(narrow[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(narrow.c_str(), &end, 0);
    // errno catches overflow and *end catches trailing characters: "0x1F" gives 31, while "08"
    // fails, because 8 is no octal digit and end stops there.
    return errno == 0 && *end == '\0';
}

std::vector<IntegrityChange> ParseIntegrityDescription(const wxString& description)
{
    std::vector<IntegrityChange> changes;
    // Empty lines are skipped; only the first two colon pieces count, so a line that starts with a
    // colon has one piece and is dropped.
    for (const wxString& line : wxStringTokenize(description, wxS("\n"), wxTOKEN_STRTOK)) {
        const wxArrayString pieces = wxStringTokenize(line, wxS(":"), wxTOKEN_STRTOK);
        if (pieces.size() < 2)
            continue;
        // wxTOKEN_RET_EMPTY_ALL keeps empty values, so "name:_x" gives an empty old value; pieces
        // after a second underscore are ignored.
        const wxArrayString values = wxStringTokenize(pieces[1], wxS("_"), wxTOKEN_RET_EMPTY_ALL);
        if (values.size() < 2)
            continue;
        changes.push_back({pieces[0], DecodedValue(values[0]), DecodedValue(values[1])});
    }
    return changes;
}

wxString HexDumpText(const wxString& hex, int width)
{
    // Two hex digits a byte: width 16 takes 32 digits a line.
    const size_t chunk = static_cast<size_t>(width) * 2;
    wxString dump;
    for (size_t start = 0; start < hex.length(); start += chunk) {
        const wxString digits = hex.Mid(start, chunk);
        wxString text;
        HexToText(digits, text, false);
        wxString spaced;
        // The last line is padded with blanks so its spaced column keeps the 3 * width - 1
        // characters of the others. Example: 5 bytes at width 4 give two lines, the second with
        // offset "  4" and one pair followed by blanks.
        const wxString padded = digits + wxString(' ', chunk - digits.length());
        for (size_t index = 0; index < padded.length(); index += 2) {
            if (index > 0)
                spaced += ' ';
            spaced += padded.Mid(index, 2);
        }
        if (start > 0)
            dump += '\n';
        // The offset is the line's first byte, start / 2, in hexadecimal right-aligned in three
        // places; lines are joined without a trailing line feed.
        dump += wxString::Format(wxS("%3X: "), static_cast<unsigned>(start / 2)) + spaced + wxS("  ") + text;
    }
    return dump;
}

HexDumpMark HexDumpMarkAt(std::uint32_t position, int width)
{
    // A dump line is 5 offset characters, 3 * width - 1 of spaced hex, two blanks, width text
    // characters and a line feed: 4 * width + 7, counting one text character a byte.
    const long line = static_cast<long>(position / static_cast<std::uint32_t>(width));
    const long column = static_cast<long>(position % static_cast<std::uint32_t>(width));
    const long lineLength = 4L * width + DUMP_OFFSET_WIDTH + 2;
    return {line * lineLength + DUMP_OFFSET_WIDTH + 3 * column, line * lineLength + 3L * width + 6 + column};
}

} // namespace ZorAgent
