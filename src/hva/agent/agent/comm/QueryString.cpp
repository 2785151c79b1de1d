/*
 * Splits a query on "&" and each piece on "=" before percent-decoding, so an encoded "&" or "="
 * stays inside its name or value.
 */
#include "comm/QueryString.h"

#include <list>

#include "core/Tokenize.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

wxString Decoded(wxString text)
{
    ZorRpc::URLDecode(text);
    return text;
}

} // namespace

bool ParseQueryString(const wxString& query, ZorRpc::MapStringToString& parameters)
{
    parameters.clear();
    std::list<wxString> pieces;
    TokenizeToList(pieces, query, wxS("&"));
    for (const wxString& piece : pieces) {
        std::list<wxString> parts;
        TokenizeToList(parts, piece, wxS("="));
        if (parts.empty())
            continue;  // "=" alone names nothing
        if (parts.size() > 2) {
            ZorRpc::LogWarning(L"ParseQueryString() - Badly formed parameters");
            return false;
        }
        wxString name = Decoded(parts.front());
        // A piece with one part maps its name to an empty value, so "a=1&b" gives a="1" and b="".
        // A repeated name overwrites the earlier entry.
        parameters[name] = parts.size() == 2 ? Decoded(parts.back()) : wxString();
    }
    return true;
}

} // namespace ZorAgent
