// Splitting a text at delimiter characters.
#pragma once

#include <list>

#include <wx/arrstr.h>
#include <wx/string.h>

namespace ZorAgent {

// Appends every non-empty run of characters between delimiters, in order;
// runs of delimiters and delimiters at either end give nothing.
void TokenizeToList(std::list<wxString>& list, const wxString& text, const wxString& delimiters);
// The same into an array.
void TokenizeToArray(const wxString& text, const wxString& delimiters, wxArrayString& array);

} // namespace ZorAgent
