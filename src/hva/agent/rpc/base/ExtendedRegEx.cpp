#include "rpc/base/ExtendedRegEx.h"

namespace ZorRpc {

namespace {

using Iterator = wxString::const_iterator;

bool IsAsciiAlnum(wxUniChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Copies "[:name:]", "[.x.]" or "[=x=]" up to its closing pair; `it` is at the
// inner "[". Returns the position of the closing "]" (or of the last character).
Iterator CopyBracketTerm(const wxString& text, Iterator it, wxString& out)
{
    wxUniChar kind = *(it + 1);
    out << *it << kind;
    for (it += 2; it != text.end(); ++it) {
        out << *it;
        if (*it == kind && it + 1 != text.end() && *(it + 1) == ']') {
            out << wxS(']');
            return it + 1;
        }
    }
    return it - 1;
}

// Copies a bracket expression; `it` is at its "[". Returns the position of the
// closing "]", or of the last character when it is missing (the text then fails
// to compile, as it should).
Iterator CopyBracket(const wxString& text, Iterator it, wxString& out)
{
    out << *it++;
    if (it != text.end() && *it == '^')
        out << *it++;
    // A "]" first in the list is a member.
    if (it != text.end() && *it == ']')
        out << *it++;
    for (; it != text.end(); ++it) {
        wxUniChar c = *it;
        if (c == ']') {
            out << c;
            return it;
        }
        bool term = c == '[' && it + 1 != text.end() &&
                    (*(it + 1) == ':' || *(it + 1) == '.' || *(it + 1) == '=');
        if (term)
            it = CopyBracketTerm(text, it, out);
        else if (c == '\\')
            out << wxS("\\\\");
        else
            out << c;
    }
    return it - 1;
}

} // namespace

wxString ExtendedToPcre(const wxString& expression)
{
    wxString out;
    out.reserve(expression.length() + 4);
    for (Iterator it = expression.begin(); it != expression.end(); ++it) {
        wxUniChar c = *it;
        if (c == '\\') {
            // A backslash at the end stays: it is an error in both dialects.
            if (it + 1 == expression.end()) {
                out << c;
                break;
            }
            ++it;
            if (!IsAsciiAlnum(*it))
                out << c;
            out << *it;
        } else if (c == '$') {
            out << wxS("\\z");
        } else if (c == '[') {
            it = CopyBracket(expression, it, out);
        } else {
            out << c;
        }
    }
    return out;
}

std::unique_ptr<wxRegEx> CompileExtendedRegEx(const wxString& expression, bool caseSensitive)
{
    if (expression.empty())
        return nullptr;
    auto regEx = std::make_unique<wxRegEx>();
    int flags = wxRE_EXTENDED | wxRE_NOSUB | (caseSensitive ? 0 : wxRE_ICASE);
    if (!regEx->Compile(ExtendedToPcre(expression), flags))
        return nullptr;
    return regEx;
}

} // namespace ZorRpc
