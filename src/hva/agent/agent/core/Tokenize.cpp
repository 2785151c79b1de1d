/*
 * Splits text at any of the delimiter characters by repeated find_first_of and appends each
 * non-empty piece; the array form tokenizes into a temporary list and copies the pieces over.
 */
#include "core/Tokenize.h"

namespace ZorAgent {

void TokenizeToList(std::list<wxString>& list, const wxString& text, const wxString& delimiters)
{
    size_t start = 0;
    while (start < text.length()) {
        size_t end = text.find_first_of(delimiters, start);
        if (end == wxString::npos)
            end = text.length();
        if (end > start)
            list.push_back(text.Mid(start, end - start));
        // Steps past the delimiter. For "a,,b" split at ",", the gap between the two commas gives
        // end == start, so no empty piece is added.
        start = end + 1;
    }
}

void TokenizeToArray(const wxString& text, const wxString& delimiters, wxArrayString& array)
{
    std::list<wxString> list;
    TokenizeToList(list, text, delimiters);
    for (const wxString& piece : list)
        array.Add(piece);
}

} // namespace ZorAgent
