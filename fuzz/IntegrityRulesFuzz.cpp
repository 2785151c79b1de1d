// The integrity rule language as the manager sends it: the rules document
// read and written back; and a path pattern or base turned into the extended
// expression that the scanners compile, in both path syntaxes and formats.
#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "integrity/IntegrityPathPatterns.h"
#include "rpc/base/ExtendedRegEx.h"
#include "rpc/integrity/IntegrityRules.h"

using namespace ZorAgent;

namespace {

void ReadRules(const wxString& text)
{
    ZorRpc::CIntegrityRules rules;
    if (rules.FromXML(text) != 0 || !rules.ElementWasParsed())
        return;
    wxMemoryOutputStream out;
    rules.ToXML(out, 0);
}

void CompilePattern(const wxString& pattern, const CPathSyntax& syntax)
{
    for (EPatternFormat format : {EPatternFormat::Unix, EPatternFormat::Native}) {
        for (bool subtree : {false, true})
            ZorRpc::CompileExtendedRegEx(PatternToRegEx(pattern, format, subtree, true, syntax), subtree);
    }
    CSplitBase split;
    if (SplitBase(pattern, syntax, split))
        ZorRpc::CompileExtendedRegEx(split.regEx, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString text = HvaFuzz::InputText(data, size);
    ReadRules(text);
    // Patterns are short; a whole document as one would only slow the run.
    if (text.length() <= 256) {
        CompilePattern(text, FILE_SYSTEM_PATHS);
        CompilePattern(text, REGISTRY_PATHS);
    }
    return 0;
}
