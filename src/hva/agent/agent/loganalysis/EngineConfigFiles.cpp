// The log inspection engine's configuration files, written from the log
// inspection rules and decoders of the security configuration. The manager
// sends their content as Base64 of engine text: each decoder object holds
// decoder elements, each rule object its rule elements, the "localfile"
// elements of the logs it watches and the engine rule ids it defines.
//
// "LArules.xml": every rule text in configuration order, then "\n<!-- EOF -->".
// "LAconf.xml": a fixed head that includes "LArules.xml", the kept localfile
// elements, "</vordak_config>". "LAdecoders.xml": the distinct decoder
// elements. A repeated decoder element (the same text, with what preceded it)
// and a repeated log location (trimmed) are written once: the first rule that
// names a location decides how it is read.
#include <algorithm>
#include <set>
#include <vector>

#include <wx/tokenzr.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "loganalysis/LogAnalysisThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/config/LogInspRules.h"

namespace ZorAgent {

namespace {

const wxString CONFIGURATION_HEAD = wxS("<vordak_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n");
const wxString CONFIGURATION_TAIL = wxS("</vordak_config>");
const wxString RULES_TAIL = wxS("\n<!-- EOF -->");
const wxString DECODER_END = wxS("</decoder>");
const wxString LOCALFILE_END = wxS("</localfile>");
const wxString LOCATION_START = wxS("<location>");
const wxString LOCATION_END = wxS("</location>");

// An attribute's Base64 read as UTF-8; text that is not UTF-8 gives nothing.
wxString DecodedText(const wxString& base64)
{
    const std::string bytes = ZorRpc::fromBase64String(base64);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// The pieces of the text that each end with the closing tag, each with what
// preceded it since the previous one. Text after the last is dropped; a text
// that begins with the tag has no pieces.
std::vector<wxString> Pieces(wxString text, const wxString& closingTag)
{
    std::vector<wxString> pieces;
    for (;;) {
        const size_t found = text.find(closingTag);
        if (found == wxString::npos || found == 0)
            return pieces;
        const size_t end = found + closingTag.length();
        pieces.push_back(text.substr(0, end));
        text.erase(0, end);
    }
}

// The trimmed text between a piece's location tags; false without both.
bool LocationOf(const wxString& piece, wxString& location)
{
    const size_t start = piece.find(LOCATION_START);
    if (start == wxString::npos)
        return false;
    const size_t textStart = start + LOCATION_START.length();
    const size_t end = piece.find(LOCATION_END, textStart);
    if (end == wxString::npos)
        return false;
    location = piece.substr(textStart, end - textStart);
    location.Trim(true).Trim(false);
    return true;
}

// Each engine rule id that the rule names, mapped to the rule unless an
// earlier rule named it. A token that is not a whole decimal number names no
// rule: it is reported and left out (mapping it to 0 would give engine rule 0
// to this rule).
void MapEngineRuleIds(const ZorRpc::CLogInspectionRule& rule, EngineRuleMap& ruleMap)
{
    wxStringTokenizer tokens(rule.GetRuleIds(), wxS(","), wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens()) {
        wxString token = tokens.GetNextToken();
        token.Trim(true).Trim(false);
        if (token.empty())
            continue;
        unsigned long id = 0;
        const bool digitsOnly = token.find_first_not_of(wxS("0123456789")) == wxString::npos;
        if (!digitsOnly || !token.ToULong(&id, 10) || id > UINT32_MAX) {
            ZorRpc::LogError(L"CLogInspectionThread::BuildXMLConfigFiles() - log inspection rule %d names an engine "
                             L"rule id that is not a number: '%.64s'",
                             rule.GetID(), token);
            continue;
        }
        ruleMap.emplace(static_cast<std::int32_t>(id), rule.GetID());
    }
}

// Writes the text as UTF-8 and closes the stream; false when it failed.
bool WriteAndClose(wxOutputStream& stream, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    stream.Write(utf8.data(), utf8.length());
    const bool written = stream.IsOk();
    return stream.Close() && written;
}

wxString Joined(const std::vector<wxString>& pieces)
{
    wxString text;
    for (const wxString& piece : pieces)
        text += piece;
    return text;
}

} // namespace

int CLogInspectionThread::BuildXMLConfigFiles(wxOutputStream& configuration, wxOutputStream& decoders,
                                              wxOutputStream& rules, EngineRuleMap* ruleMap)
{
    ZorRpc::CLogInspectionRules ruleList;
    ZorRpc::CLogInspectionDecoders decoderList;
    if (CConfigUpdateThread* store = GetAgentApp().GetConfigUpdateThread())
        store->GetLogInspectionRules(ruleList, decoderList);
    return BuildXMLConfigFiles(ruleList, decoderList, configuration, decoders, rules, ruleMap);
}

int CLogInspectionThread::BuildXMLConfigFiles(const ZorRpc::CLogInspectionRules& ruleList,
                                              const ZorRpc::CLogInspectionDecoders& decoderList,
                                              wxOutputStream& configuration, wxOutputStream& decoders,
                                              wxOutputStream& rules, EngineRuleMap* ruleMap)
{
    // Without a rule map the files go into a diagnostic package.
    const bool leaveOutConfidential = ruleMap == nullptr;
    std::vector<wxString> decoderPieces;
    for (const ZorRpc::CLogInspectionDecoder* decoder : decoderList) {
        if (leaveOutConfidential && decoder->GetConfidential())
            continue;
        for (const wxString& piece : Pieces(DecodedText(decoder->GetDecoders()), DECODER_END)) {
            if (std::find(decoderPieces.begin(), decoderPieces.end(), piece) == decoderPieces.end())
                decoderPieces.push_back(piece);
        }
    }
    std::vector<wxString> localfilePieces;
    std::set<wxString> locations;
    wxString ruleTexts;
    for (const ZorRpc::CLogInspectionRule* rule : ruleList) {
        if (leaveOutConfidential && rule->GetConfidential())
            continue;
        if (ruleMap)
            MapEngineRuleIds(*rule, *ruleMap);
        for (const wxString& piece : Pieces(DecodedText(rule->GetFiles()), LOCALFILE_END)) {
            wxString location;
            if (LocationOf(piece, location) && locations.insert(location).second)
                localfilePieces.push_back(piece);
        }
        ruleTexts += DecodedText(rule->GetRules());
    }
    bool written = WriteAndClose(rules, ruleTexts + RULES_TAIL);
    written = WriteAndClose(configuration, CONFIGURATION_HEAD + Joined(localfilePieces) + CONFIGURATION_TAIL) && written;
    written = WriteAndClose(decoders, Joined(decoderPieces)) && written;
    return written ? 0 : 1;
}

} // namespace ZorAgent
