// What the configuration window's event pages read from the agent, without
// the window (which needs a display): the fields of a firewall or DPI log
// line as the pages convert and sort them, an integrity event's description,
// and the hex dump of packet data with its marked byte.
#include <iterator>

#include <wx/arrstr.h>
#include <wx/tokenzr.h>

#include "FuzzSupport.h"
#include "config/EventRecords.h"

namespace {

constexpr int KINDS = 3;
const int HEX_WIDTHS[] = {4, 8, 16, 32, 64};

void ReadLogLines(const wxString& body)
{
    wxArrayString previous;
    for (const wxString& line : wxStringTokenize(body, wxS("\n"))) {
        wxArrayString fields;
        ZorAgent::SplitCommaFields(fields, line);
        if (fields.empty())
            continue;
        (void)ZorAgent::LeadingNumber(fields[0]);
        for (wxString& field : fields) {
            field = ZorAgent::ColonSeparatedMac(field.Strip(wxString::both));
            (void)ZorAgent::IsBracedGuid(field);
            unsigned long position = 0;
            (void)ZorAgent::ParseUnsignedNumber(field, position);
        }
        for (size_t index = 0; index < fields.size() && index < previous.size(); ++index)
            (void)ZorAgent::CompareFieldTexts(fields[index], previous[index]);
        previous = fields;
    }
}

void DumpPacket(const wxString& hex, unsigned char choice)
{
    const int width = HEX_WIDTHS[choice % std::size(HEX_WIDTHS)];
    const wxString dump = ZorAgent::HexDumpText(hex, width);
    const std::uint32_t position = static_cast<std::uint32_t>(hex.length() / 2) / (choice + 1u);
    const ZorAgent::HexDumpMark mark = ZorAgent::HexDumpMarkAt(position, width);
    // The mark lies inside the dump whenever the byte does.
    if (position < hex.length() / 2 && hex.length() % 2 == 0 &&
        (mark.hex + 2 > static_cast<long>(dump.length()) || mark.text >= static_cast<long>(dump.length())))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, KINDS, input))
        return 0;
    const wxString text = HvaFuzz::InputText(input.data, input.size);
    switch (input.kind) {
    case 0: ReadLogLines(text); break;
    case 1: (void)ZorAgent::ParseIntegrityDescription(text); break;
    default: DumpPacket(text, input.size > 0 ? input.data[0] : 0); break;
    }
    return 0;
}
