// The eleven entity types of integrity monitoring and what identifies each:
// its name in the integrity rows, its scanner class, its row classes, its
// trace category and how its keys compare and split. Each scanner class
// answers its fixed operations (GetName, NewEntitySet, NewEntitySets,
// IsCaseSensitive, GetPathSeparator, GetChildEntityType, GetTraceCategory)
// from its row here, so the answers stand in one place.
//
// Also the three set texts that the scheduler and the scanners put into SQL
// and real-time change rows.
#pragma once

#include <wx/string.h>

#include "rpc/base/HashMap.h"

namespace ZorRpc {
class CSqlEntitySet;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

// How the keys of a type compare.
enum class EKeyCase {
    FileSystem, // as the file system compares names: case-sensitively here
    Sensitive,
    Insensitive,
};

struct CIntegrityEntityType {
    // The entity type as the rows store it ("Directory", ...).
    const wchar_t* entityType;
    // The scanner's class name, its thread name (GetName).
    const char* scannerClass;
    // The scanner's trace mask (GetTraceCategory).
    const wchar_t* traceCategory;
    EKeyCase keyCase;
    // What separates the components of a key; empty for types whose keys are
    // single names.
    const wchar_t* pathSeparator;
    // The type of the records below a renamed container; null when none.
    const wchar_t* childEntityType;
    // An empty entity-set row of the type, and an empty list of such rows
    // whose element is the type's set table ("DirectorySets"); the caller
    // deletes them.
    ZorRpc::CSqlEntitySet* (*newEntitySet)();
    ZorRpc::XMLObjectList* (*newEntitySets)();

    bool IsCaseSensitive() const;
    // The name of the type's set table.
    wxString SetTableName() const;
};

// The eleven types, in the order of the scanner class table.
const CIntegrityEntityType* IntegrityEntityTypesBegin();
const CIntegrityEntityType* IntegrityEntityTypesEnd();
// The type of that name, compared without regard to case; null for any other.
const CIntegrityEntityType* FindIntegrityEntityType(const wxString& entityType);

// "(" the ids in decimal, in the set's order, separated by "," ")"; "()" for
// an empty set. For SQL IN lists.
wxString Int64SetToSqlList(const ZorRpc::Int64Set& ids);
// The strings joined by line feeds, in the set's order, none at the end.
wxString StringSetToLines(const ZorRpc::WxStringSet& strings);
// Reads Int64SetToSqlList's text back into the emptied set. An empty text is
// the empty set. False for a text of fewer than three characters, one not
// enclosed in parentheses, or at the first item that is not a decimal 64-bit
// number (the ids before it stay in the set).
bool ParseInt64SetList(const wxString& text, ZorRpc::Int64Set& ids);

} // namespace ZorAgent
