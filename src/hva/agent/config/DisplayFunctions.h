// How the pages of hva_config show values, so that every page shows them
// alike: label and value rows of two-column grids, hexadecimal buffers that
// may hold text, times in milliseconds, severities, integrity change types,
// the agent service's state and references to rules by number.
#pragma once

#include <cstdint>

#include <wx/string.h>

class wxFont;
class wxSizer;
class wxStaticText;
class wxWindow;

namespace ZorRpc {
class CSecurityConfiguration;
}

namespace ZorAgent {

// A static text in the font (none: the parent's), sized for that font,
// which a wider font would otherwise find clipped to the first one's size.
wxStaticText* NewStaticText(wxWindow* parent, const wxString& text, const wxFont* font = nullptr);
// One row of a two-column grid: the label in the label font, then the value.
void AddLabelRow(wxWindow* parent, wxSizer* grid, const wxFont& labelFont, const wxString& label,
                 const wxString& value);
// A value of upper-case hexadecimal digits is decoded: printable text shows
// quoted, anything else as the digits with the decoded text (dots for the
// other bytes) in parentheses. Any other value shows as it is.
void AddHexOrTextRow(wxWindow* parent, wxSizer* grid, const wxFont& labelFont, const wxString& label,
                     const wxString& value);
// The program's one bold font, at the size of the normal font.
const wxFont& GetBoldFont();

// Decodes pairs of upper-case hexadecimal digits; bytes 32 to 126 become
// their characters, and with keepLineFeeds byte 10 a line feed and byte 13 a
// blank; any other byte becomes "." and makes the result false. A text of odd
// length is copied unchanged, with the result false.
bool HexToText(const wxString& hex, wxString& text, bool keepLineFeeds);
// A decimal digit's value, else the character's code minus 55 ("A" is 10).
int HexDigitValue(wxUniChar digit);

wxString Int64ToText(std::int64_t value);
// The local time of milliseconds since 1970 (UTC), "%Y-%m-%d %H:%M:%S", with
// ".%l" (the milliseconds) when asked.
wxString FormatTimeMillis(std::int64_t milliseconds, bool withMilliseconds);

// "%d - Low" (0 to 3), "Medium" (4 to 7), "High" (8 to 11), "Critical" (12
// to 15), else the number; not translated.
wxString SeverityBandText(int severity);
// "1 - Low" to "4 - Critical", else the number.
wxString SeverityLevelText(int level);
// The integrity change kinds 1 to 4, else the number.
wxString ChangeTypeText(int changeType);
// The AgentServiceState's text; "Unknown" outside it.
wxString ServiceStateText(int state);
// The account attributes of integrity events whose values are times.
bool IsAccountTimeAttribute(const wxString& name);
// The window's shared "Yes" and "No", translated once, at their first use.
const wxString& YesNoText(bool value);
// What a page shows for a reply that is no message it can read.
wxString XmlDecodeErrorText();

// A reference to a rule or an object by its type code and id: the type's
// prefix (with withPrefix; false for a code that has none), then the
// object's name where the configuration knows it, else the id.
bool RuleNameIn(const ZorRpc::CSecurityConfiguration* configuration, int code, int id, wxString& text,
                bool withPrefix);

} // namespace ZorAgent
