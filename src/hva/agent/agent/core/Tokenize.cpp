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
        start = end + 1;
    }
}

} // namespace ZorAgent
