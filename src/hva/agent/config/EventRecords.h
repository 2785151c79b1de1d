// What the event pages read from the agent's answers, without a window: the
// fields of a firewall or DPI log line, the comparison by which the lists
// sort, the attribute changes of an integrity event's description and the
// text of a packet's hex dump.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/arrstr.h>
#include <wx/string.h>

namespace ZorAgent {

// The fields of a log line split at commas: a run of commas is one
// separator, and commas at either end give no empty field.
void SplitCommaFields(wxArrayString& fields, const wxString& line);
// The record kind's leading decimal number; 0 when it has none.
long LeadingNumber(const wxString& field);
// A MAC address as six upper-case hexadecimal pairs separated by blanks
// gets colons for its blanks; any other text stays as it is.
wxString ColonSeparatedMac(const wxString& field);
// A GUID in braces, "{xxxxxxxx-...}", 38 characters long.
bool IsBracedGuid(const wxString& field);
// A signed decimal number or nothing.
bool IsEmptyOrNumber(const wxString& text);
// How two list texts order: as signed numbers when both are numbers (or
// empty), as IPv4 addresses byte by byte when both hold one, else as text.
int CompareFieldTexts(const wxString& first, const wxString& second);
// An unsigned number in decimal, hexadecimal after "0x" or octal after a
// leading zero, the whole text.
bool ParseUnsignedNumber(const wxString& text, unsigned long& value);

// One attribute change of an integrity event: the values decoded from
// Base64 and read as UTF-8.
struct IntegrityChange {
    wxString attribute;
    wxString oldValue;
    wxString newValue;
};
// The description's change lines "name:old_new"; lines without a colon
// piece or without an underscore are left out.
std::vector<IntegrityChange> ParseIntegrityDescription(const wxString& description);

// The hex dump of packet data (two hexadecimal digits a byte) with the
// width's bytes a line: the offset, the bytes spaced, two blanks, the text.
wxString HexDumpText(const wxString& hex, int width);
// Where a byte shows in that dump: the first of its two hex digits and its
// text character, as character positions.
struct HexDumpMark {
    long hex;
    long text;
};
HexDumpMark HexDumpMarkAt(std::uint32_t position, int width);

} // namespace ZorAgent
