// Path patterns of integrity rules as extended regular expressions, and the
// bases of path-keyed entity sets split into the literal folder or key where a
// walk starts and an expression for what lies below it.
//
// A pattern's components are separated by "/" (the Unix format of the rules)
// or by the separator of the paths it is matched against (the native format).
// In a component "*" stands for any run of characters and "?" for one, both
// within the component; a component "**" stands for any number of levels; a
// backslash keeps the next character as it is. "+" and "|" stay operators of
// the expression.
//
// Entry points for outside text (rule patterns and bases): PatternToRegEx and
// SplitBase.
#pragma once

#include <wx/string.h>

namespace ZorAgent {

// The paths of a kind of entity.
struct CPathSyntax {
    wxChar separator;
    // Absolute paths begin with the separator (file systems, not the registry).
    bool rooted;
    // A doubled separator is part of a name, not two boundaries (the value
    // names in the keys of registry values).
    bool doubledInNames;
};

extern const CPathSyntax FILE_SYSTEM_PATHS;    // "/", rooted
extern const CPathSyntax REGISTRY_PATHS;       // "\", not rooted
extern const CPathSyntax REGISTRY_VALUE_PATHS; // "\", not rooted, "\\" within a value name

enum class EPatternFormat { Unix, Native };

// The expression over paths of the syntax that matches what the pattern
// names; empty when not enabled. subtree: whatever lies below a match
// matches too, and a rooted path gets its leading separator.
wxString PatternToRegEx(const wxString& pattern, EPatternFormat format, bool subtree, bool enabled,
                        const CPathSyntax& syntax);

// True when the path component holds a wildcard ("*" or "?" not behind a backslash).
bool HasWildcard(const wxString& component);

struct CSplitBase {
    // The leading components without wildcards, joined by the separator, with
    // no separator at the end; "/" for the file system's root.
    wxString searchBase;
    // The expression for the whole base, when a component holds a wildcard;
    // empty otherwise.
    wxString regEx;
};

// Splits an expanded base. A file-system base must be absolute ("." and ".."
// are resolved and may not climb above the root); a component without a
// wildcard may not follow one that has one. False when the base cannot be used.
bool SplitBase(const wxString& base, const CPathSyntax& syntax, CSplitBase& split);

} // namespace ZorAgent
