// The vocabulary of the integrity rule language.
//
// Rules are read tolerantly: where the language allows further names (entity-set
// elements in a rule, features on a clause, attributes in an attribute list), a
// name that this library does not handle is kept as read and written back with a
// mark. The vocabularies tell the two kinds apart: a name the language knows is
// "unsupported", any other name is "unknown".
#pragma once

#include <wx/string.h>
#include <wx/txtstrm.h>

#include "rpc/base/Export.h"
#include "rpc/base/HashMap.h"

namespace ZorRpc {

// Lower-case names, each between two tab characters.
extern ZORRPC_API const wchar_t* const KnownEntitySetElementNames;
extern ZORRPC_API const wchar_t* const KnownFeatureNames;
extern ZORRPC_API const wchar_t* const KnownAttributeNames;

// True when the vocabulary holds the whole name, compared without regard to case.
ZORRPC_API bool IsUnsupportedName(const wxString& name, const wchar_t* vocabulary);

// Puts the name, as read, into the set that the vocabulary sorts it into;
// true when the name went to the unknown set.
bool SortUnhandledName(const wxString& name, const wchar_t* vocabulary, WxStringSet& unsupported,
                       WxStringSet& unknown);

// ' name="value"' with the value escaped as any attribute value is.
void AppendAttributeText(wxString& line, const wxString& name, const wxString& value);

// ' name="mark"' for every name of the set.
void PrintMarkedNames(wxTextOutputStream& stream, const WxStringSet& names, const wchar_t* mark);

// One empty element per name of the set, each on its own line at the level,
// closed by the ending ("/>" or " />").
void PrintEmptyElements(wxTextOutputStream& stream, const WxStringSet& names, unsigned level,
                        const wchar_t* ending);

} // namespace ZorRpc
