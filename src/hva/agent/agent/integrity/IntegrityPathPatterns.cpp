/*
 * Turns the path patterns of integrity rules into anchored regular expressions, and splits
 * entity-set bases into a literal place where a walk starts plus an expression for what lies below
 * it. PatternToRegEx first handles whole-pattern special cases. It then strips trailing "**" forms
 * into a tail, converts each component through AppendComponent using the syntax's separator and
 * name-character class, and adds the subtree or trailing-separator part. SplitBase walks a base's
 * components and keeps the literal leading ones as the search base. Once a wildcard appears, it
 * feeds the whole normalized path back through PatternToRegEx in native format with subtree on.
 */
#include "integrity/IntegrityPathPatterns.h"

#include <vector>

namespace ZorAgent {

// File-system paths use "/", begin with it when absolute, and never hold a doubled separator
// inside a name.
const CPathSyntax FILE_SYSTEM_PATHS = {wxS('/'), true, false};
const CPathSyntax REGISTRY_PATHS = {wxS('\\'), false, false};
// For registry value keys, two backslashes in a row count as one character of a value name, not as
// two boundaries.
const CPathSyntax REGISTRY_VALUE_PATHS = {wxS('\\'), false, true};

namespace {

// The non-empty pieces of the text between separators.
std::vector<wxString> Components(const wxString& text, wxChar separator)
{
    // Runs of separators and a leading or trailing separator give no empty piece, so "/a//b/"
    // yields just "a" and "b".
    std::vector<wxString> components;
    wxString piece;
    for (wxChar c : text) {
        if (c == separator) {
            if (!piece.empty())
                components.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        components.push_back(piece);
    return components;
}

// The separator as the expression writes it.
wxString SeparatorRegEx(const CPathSyntax& syntax)
{
    // A backslash has to be escaped to stand for itself in the expression, so "\" becomes two
    // characters; "/" needs no escape.
    return syntax.separator == wxS('\\') ? wxString(wxS("\\\\")) : wxString(syntax.separator);
}

// One character of a name: anything but the separator, or the separator
// doubled where names hold it so.
wxString NameCharacterRegEx(const CPathSyntax& syntax)
{
    const wxString s = SeparatorRegEx(syntax);
    const wxString other = wxS("[^") + s + wxS("]");
    // For doubled-in-names syntax, the alternation tries the escaped separator pair first, so a
    // name character is either that pair or one non-separator character.
    return syntax.doubledInNames ? wxS("(") + s + s + wxS("|") + other + wxS(")") : other;
}

bool TakeSuffix(wxString& text, const wchar_t* suffix)
{
    // EndsWith with a rest pointer writes the text before the suffix into text itself, so the
    // suffix is removed only on a match and the text stays unchanged otherwise.
    return text.EndsWith(suffix, &text);
}

void AppendComponent(wxString& result, const wxString& component, const wxString& nameCharacter)
{
    // These are escaped to match literally; "+" and "|" are not in the list, so they stay
    // operators.
    static const wxString SPECIAL = wxS("$().[]^{}");
    for (size_t i = 0; i < component.length(); ++i) {
        const wxChar c = component[i];
        if (SPECIAL.Find(c) != wxNOT_FOUND) {
            result << wxS('\\') << c;
        } else if (c == wxS('*')) {
            // "*" becomes any run of name characters, including none, so it never crosses a
            // separator.
            result << wxS("(") << nameCharacter << wxS("*)");
        } else if (c == wxS('?')) {
            // "?" becomes exactly one name character.
            result << wxS("(") << nameCharacter << wxS("{1})");
        } else if (c == wxS('\\')) {
            // An escape keeps the next character; at the end it has none.
            if (i + 1 < component.length())
                result << c << component[++i];
        } else {
            result << c;
        }
    }
}

// Drops "." and resolves "..": false when ".." would climb above the root.
bool ResolveDots(std::vector<wxString>& components)
{
    // Example: "a", ".", "b", "..", "c" resolves to "a", "c"; a leading ".." returns false and
    // leaves the components untouched.
    std::vector<wxString> resolved;
    for (const wxString& component : components) {
        if (component == wxS("."))
            continue;
        if (component == wxS("..")) {
            if (resolved.empty())
                return false;
            resolved.pop_back();
            continue;
        }
        resolved.push_back(component);
    }
    components.swap(resolved);
    return true;
}

// On an empty path (unrooted syntax) the first component goes in without a leading separator.
void AppendPathComponent(wxString& path, const wxString& component, wxChar separator)
{
    // The root ends with the separator already.
    if (!path.empty() && path.Last() != separator)
        path += separator;
    path += component;
}

} // namespace

wxString PatternToRegEx(const wxString& pattern, EPatternFormat format, bool subtree, bool enabled,
                        const CPathSyntax& syntax)
{
    // A disabled rule gives the empty string, which differs from "^$", an expression matching only
    // the empty path.
    if (!enabled)
        return wxString();
    if (pattern.empty() || pattern == wxS("/"))
        return wxS("^$");
    // These forms match every path, so the result is left unanchored.
    if (pattern == wxS("**") || pattern == wxS("**/*") || pattern == wxS("*/**"))
        return wxS(".*");
    const wxString s = SeparatorRegEx(syntax);
    const wxString c = NameCharacterRegEx(syntax);
    if (pattern == wxS("**/"))
        return wxS("^(") + c + wxS("*") + s + wxS(")*$");

    wxString text = pattern;
    while (text.Replace(wxS("**/**"), wxS("**")) > 0) {
    }
    // Leading separators are dropped here; for rooted syntax the subtree branch below puts one
    // back.
    while (text.StartsWith(wxS("/")))
        text.erase(0, 1);
    const bool endsWithSeparator = text.EndsWith(wxS("/"));

    wxString rest = text;
    wxString tail;
    if (TakeSuffix(rest, wxS("*/**"))) {
        // A whole component "*" keeps its separator: "a/*/**" lies below "a/".
        tail = rest.EndsWith(wxS("/")) ? s + wxS(".*") : wxString(wxS(".*"));
    } else if (TakeSuffix(rest, wxS("/**")) || TakeSuffix(rest, wxS("/**/*"))) {
        tail = wxS("(") + s + wxS(".*)*");
    } else if (TakeSuffix(rest, wxS("/**/")) || TakeSuffix(rest, wxS("/**/*/"))) {
        tail = wxS("(") + c + wxS("*") + s + wxS(")+");
    }

    wxString result;
    bool afterAnyLevels = false;
    // Unix-format patterns always split on "/", even for registry syntax, while the expression
    // always uses the syntax's own separator.
    for (const wxString& component : Components(rest, format == EPatternFormat::Unix ? wxS('/') : syntax.separator)) {
        if (!result.empty() && !afterAnyLevels)
            result << s;
        afterAnyLevels = component == wxS("**");
        if (afterAnyLevels)
            result << wxS("(") << c << wxS("*") << s << wxS(")*");
        else
            AppendComponent(result, component, c);
    }

    if (subtree) {
        // Lets a match also cover anything below it: "/etc" with subtree on gives "^/etc(/.+)?$".
        result << wxS("(") << s << wxS(".+)?");
        if (syntax.rooted && !result.StartsWith(s))
            result = s + result;
    } else if (endsWithSeparator) {
        // Without subtree, a pattern written with a trailing "/" keeps that separator.
        result << s;
    }
    return wxS("^") + result + tail + wxS("$");
}

bool HasWildcard(const wxString& component)
{
    for (size_t i = 0; i < component.length(); ++i) {
        const wxChar c = component[i];
        // Only the character right before the wildcard is checked for a backslash.
        if ((c == wxS('*') || c == wxS('?')) && (i == 0 || component[i - 1] != wxS('\\')))
            return true;
    }
    return false;
}

bool SplitBase(const wxString& base, const CPathSyntax& syntax, CSplitBase& split)
{
    // Only rooted syntax requires a leading separator and resolves dots; registry bases keep "."
    // and ".." as components.
    std::vector<wxString> components = Components(base, syntax.separator);
    wxString start;
    if (syntax.rooted) {
        if (!base.StartsWith(wxString(syntax.separator)) || !ResolveDots(components))
            return false;
        start = syntax.separator;
    }
    // Both start as "/" for the file system and empty for the registry, so the search base stays
    // "/" when the first component is already wild.
    wxString searchBase = start;
    wxString path = start;
    bool wild = false;
    for (const wxString& component : components) {
        AppendPathComponent(path, component, syntax.separator);
        if (HasWildcard(component))
            wild = true;
        else if (wild)
            return false;
        else
            AppendPathComponent(searchBase, component, syntax.separator);
    }
    split.searchBase = searchBase;
    // The expression is built from the resolved path, so dots never reach it.
    split.regEx = wild ? PatternToRegEx(path, EPatternFormat::Native, true, true, syntax) : wxString();
    return true;
}

} // namespace ZorAgent
