/*
 * Turns security-configuration values into display text and static labels for the configuration
 * panels. Label rows go two cells at a time into a caller's sizer, and each cell is a wxStaticText
 * whose minimum size allows for a bold font. Hex strings become quoted text or text with dots
 * marking bytes that cannot be shown. Codes become names through small code-to-text tables, with
 * the number as the fallback, and times and severities get fixed formats. References to rules and
 * other objects are resolved through REFERENCE_KINDS, which pairs each code with a display prefix
 * and a lookup on the configuration.
 */
#include "config/DisplayFunctions.h"

#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "config/AgentConfigApp.h"
#include "rpc/base/Format.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"
#include "rpc/config/TextTables.h"

namespace ZorAgent {

namespace {

// The ASCII printable range; HexToText shows bytes outside it as '.', unless they are kept line
// breaks.
constexpr int FIRST_PRINTABLE = 32;
constexpr int LAST_PRINTABLE = 126;
// These are kept as a line feed or turned into a space only when HexToText is asked to keep line
// feeds.
constexpr int LINE_FEED = 10;
constexpr int CARRIAGE_RETURN = 13;

void AddText(wxWindow* parent, wxSizer* grid, const wxString& text, const wxFont* font)
{
    // Each cell is vertically centred in its grid row.
    grid->Add(NewStaticText(parent, text, font), 0, wxALIGN_CENTER_VERTICAL);
}

// Only the upper-case digits "0123456789ABCDEF".
bool IsHexDigits(const wxString& value)
{
    // An empty string passes, so AddHexOrTextRow shows it as a pair of quotes. Lower-case digits
    // fail, and such a value shows as given.
    for (wxUniChar character : value) {
        if (!(character >= '0' && character <= '9') && !(character >= 'A' && character <= 'F'))
            return false;
    }
    return true;
}

// Code-to-text tables for FindCodeText. A code missing from a table falls back to its number, or,
// for service states, to "Unknown".
const ZorRpc::CCodeText SEVERITY_LEVELS[] = {
    {1, L"1 - Low"}, {2, L"2 - Medium"}, {3, L"3 - High"}, {4, L"4 - Critical"}};
const ZorRpc::CCodeText CHANGE_TYPES[] = {{1, L"Created"}, {2, L"Updated"}, {3, L"Deleted"}, {4, L"Renamed"}};
const ZorRpc::CCodeText SERVICE_STATES[] = {
    {assNotInstalled, L"Not installed"}, {assStopped, L"Stopped"}, {assRunning, L"Running"}};

// The kinds of objects that a reference names, and how the configuration
// finds one by its id (none: the reference shows the id).
using Configuration = ZorRpc::CSecurityConfiguration;
using NameLookup = const ZorRpc::CIdNameObject* (*)(const Configuration&, int);

// Adapts each typed Find member to the single NameLookup signature so that one table can hold
// them. The returned pointer converts to CIdNameObject, so Object must derive from it.
template <typename Object, const Object* (Configuration::*Find)(int) const>
const ZorRpc::CIdNameObject* Lookup(const Configuration& configuration, int id)
{
    return (configuration.*Find)(id);
}

struct CReferenceKind {
    int code;
    const wchar_t* prefix;
    NameLookup lookup;
};

// Interface has no lookup, so RuleNameIn shows its raw id even when a configuration is given.
const CReferenceKind REFERENCE_KINDS[] = {
    {1, L"DPI Filter: ", Lookup<ZorRpc::CPayloadFilter, &Configuration::FindPayloadFilter>},
    {3, L"Firewall Rule: ", Lookup<ZorRpc::CPacketFilter, &Configuration::FindPacketFilter>},
    {5, L"Log Inspection Rule: ", Lookup<ZorRpc::CLogInspectionRule, &Configuration::FindLogInspectionRule>},
    {7, L"Integrity Monitoring Rule: ", Lookup<ZorRpc::CIntegrityRule, &Configuration::FindIntegrityRule>},
    {1000, L"Application Type: ", Lookup<ZorRpc::CConnectionType, &Configuration::FindConnectionType>},
    {1001, L"Interface: ", nullptr},
};

const CReferenceKind* FindReferenceKind(int code)
{
    // Linear search; an unknown code gives null.
    for (const CReferenceKind& kind : REFERENCE_KINDS) {
        if (kind.code == code)
            return &kind;
    }
    return nullptr;
}

} // namespace

// The toolkit measures a label in a new font only once it has drawn it;
// the font's own extent of the text is known at once.
wxStaticText* NewStaticText(wxWindow* parent, const wxString& text, const wxFont* font)
{
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    if (!font)
        return label;
    label->SetFont(*font);
    // The minimum size is the larger of the font's extent and the best size in each dimension, so
    // the bold text is not clipped.
    wxSize size = label->GetTextExtent(text);
    size.IncTo(label->GetBestSize());
    label->SetMinSize(size);
    return label;
}

void AddLabelRow(wxWindow* parent, wxSizer* grid, const wxFont& labelFont, const wxString& label,
                 const wxString& value)
{
    AddText(parent, grid, label, &labelFont);
    AddText(parent, grid, value, nullptr);
}

void AddHexOrTextRow(wxWindow* parent, wxSizer* grid, const wxFont& labelFont, const wxString& label,
                     const wxString& value)
{
    if (!IsHexDigits(value)) {
        AddLabelRow(parent, grid, labelFont, label, value);
        return;
    }
    wxString text;
    // For example, "414243" shows as "ABC" in quotes, while "4100" holds a non-printable byte and
    // shows as "4100 (A.)". Line feeds are not kept here.
    const bool printable = HexToText(value, text, false);
    AddLabelRow(parent, grid, labelFont, label,
                printable ? wxS("\"") + text + wxS("\"") : value + wxS(" (") + text + wxS(")"));
}

// Made on first use, when the display's fonts are known; the function's
// static is made once even when two threads ask at the same time.
const wxFont& GetBoldFont()
{
    // Takes the normal GUI font's point size.
    static const wxFont bold(wxFontInfo(wxNORMAL_FONT->GetPointSize()).Family(wxFONTFAMILY_DEFAULT).Bold());
    return bold;
}

int HexDigitValue(wxUniChar digit)
{
    const int code = static_cast<int>(digit.GetValue());
    // Digits map to 0-9 and anything else is read as upper-case A-F: 'A' gives 10 and 'F' gives
    // 15.
    return code >= '0' && code <= '9' ? code - '0' : code - ('A' - 10);
}

bool HexToText(const wxString& hex, wxString& text, bool keepLineFeeds)
{
    // An odd length cannot be split into byte pairs, so the hex itself is returned as the text and
    // reported as not printable.
    if (hex.length() % 2 != 0) {
        text = hex;
        return false;
    }
    text.clear();
    text.reserve(hex.length() / 2);
    bool printable = true;
    for (size_t index = 0; index < hex.length(); index += 2) {
        // Two digits make one byte: "4A" gives 4 * 16 + 10 = 74.
        const int byte = HexDigitValue(hex[index]) * 16 + HexDigitValue(hex[index + 1]);
        if (byte >= FIRST_PRINTABLE && byte <= LAST_PRINTABLE) {
            text += static_cast<wchar_t>(byte);
        } else if (keepLineFeeds && byte == LINE_FEED) {
            text += wxS('\n');
        } else if (keepLineFeeds && byte == CARRIAGE_RETURN) {
            text += wxS(' ');
        } else {
            text += wxS('.');
            printable = false;
        }
    }
    return printable;
}

wxString Int64ToText(std::int64_t value)
{
    return ZorRpc::Format(L"%I64d", value);
}

wxString FormatTimeMillis(std::int64_t milliseconds, bool withMilliseconds)
{
    // A wxDateTime built from wxLongLong takes milliseconds since the epoch, and Format shows
    // local time.
    const wxDateTime time{wxLongLong(milliseconds)};
    return time.Format(withMilliseconds ? wxS("%Y-%m-%d %H:%M:%S.%l") : wxS("%Y-%m-%d %H:%M:%S"));
}

wxString SeverityBandText(int severity)
{
    // Only 0 to 15 fall into bands of four: 9 / 4 = 2 gives "9 - High". Anything else shows as the
    // bare number.
    if (severity < 0 || severity > 15)
        return ZorRpc::toString(severity);
    static const wchar_t* const BANDS[] = {L"%d - Low", L"%d - Medium", L"%d - High", L"%d - Critical"};
    return ZorRpc::Format(BANDS[severity / 4], severity);
}

wxString SeverityLevelText(int level)
{
    const wchar_t* text = ZorRpc::FindCodeText(SEVERITY_LEVELS, level);
    return text ? Tr(text) : ZorRpc::toString(level);
}

wxString ChangeTypeText(int changeType)
{
    const wchar_t* text = ZorRpc::FindCodeText(CHANGE_TYPES, changeType);
    return text ? Tr(text) : ZorRpc::toString(changeType);
}

wxString ServiceStateText(int state)
{
    const wchar_t* text = ZorRpc::FindCodeText(SERVICE_STATES, state);
    return Tr(text ? text : L"Unknown");
}

bool IsAccountTimeAttribute(const wxString& name)
{
    // Exact, case-sensitive names.
    return name == wxS("created") || name == wxS("lastAccessed") || name == wxS("passwordExpiry") ||
           name == wxS("passwordLastChanged");
}

const wxString& YesNoText(bool value)
{
    // The values are computed through Tr on the first call and kept. Returning references to these
    // statics lets callers hold them.
    static const wxString yes = Tr(L"Yes");
    static const wxString no = Tr(L"No");
    return value ? yes : no;
}

wxString XmlDecodeErrorText()
{
    return Tr(L"Error decoding XML received from agent.");
}

bool RuleNameIn(const ZorRpc::CSecurityConfiguration* configuration, int code, int id, wxString& text,
                bool withPrefix)
{
    // text is cleared first, so it is empty when the function returns false.
    text.clear();
    const CReferenceKind* kind = FindReferenceKind(code);
    // Only the prefixed form needs a known kind. Without the prefix, an unknown code still shows
    // the id and returns true.
    if (withPrefix) {
        if (!kind)
            return false;
        text = Tr(kind->prefix);
    }
    const ZorRpc::CIdNameObject* named =
        configuration && kind && kind->lookup ? kind->lookup(*configuration, id) : nullptr;
    text += named ? named->GetName() : ZorRpc::toString(id);
    return true;
}

} // namespace ZorAgent
