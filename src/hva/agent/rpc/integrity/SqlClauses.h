// The include and exclude clauses of the entity sets as rows of the integrity
// database: one row per clause ("IncludeExcludes"), per key pattern ("Patterns")
// and per feature ("Features"), and the views that read patterns and features
// with their clause ("IncludeExcludePatterns", "IncludeExcludeFeatures"). A
// pattern row read from the view prepares itself for matching: it compiles its
// extended regular expression and splits its pattern into path components.
#pragma once

#include <memory>

#include <wx/arrstr.h>
#include <wx/regex.h>

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// How patterns and features compare; stored as an int. Any other value is taken
// as csFileSystem.
enum _CaseSensitivity : int {
    csIgnoreCase = 0,
    csCaseSensitive = 1,
    csFileSystem = 2  // as the platform compares file names: case-sensitively here
};

// Appends the non-empty "/"-separated components of the text to the array.
ZORRPC_API void SplitPathComponents(wxArrayString& components, const wxString& text);

class ZORRPC_API CSqlIncludeExclude : public XMLObject {
public:
    CSqlIncludeExclude();
    CSqlIncludeExclude& operator=(const CSqlIncludeExclude& other);
    ZOR_XML_ELEMENT(L"IncludeExclude")

    ZOR_XML_INT64(IncludeExcludeId, m_IncludeExcludeId)
    // With the set id, names the entity-set row that owns the clause.
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)
    // True for an exclude clause.
    ZOR_XML_BOOL(Exclude, m_Exclude)

private:
    std::int64_t m_IncludeExcludeId = 0;
    wxString m_EntityType;
    std::int64_t m_EntitySetId = 0;
    bool m_Exclude = false;
};

class ZORRPC_API CSqlPattern : public XMLObject {
public:
    CSqlPattern();
    CSqlPattern& operator=(const CSqlPattern& other);
    ZOR_XML_ELEMENT(L"Pattern")

    ZOR_XML_INT64(IncludeExcludeId, m_IncludeExcludeId)
    ZOR_XML_STRING(Pattern, m_Pattern)
    // The pattern as an extended regular expression.
    ZOR_XML_STRING(RegExPattern, m_RegExPattern)
    ZOR_XML_ENUM(CaseSensitivity, m_CaseSensitive, _CaseSensitivity)

private:
    std::int64_t m_IncludeExcludeId = 0;
    wxString m_Pattern;
    wxString m_RegExPattern;
    int m_CaseSensitive = csIgnoreCase;
};

class ZORRPC_API CSqlFeature : public XMLObject {
public:
    CSqlFeature();
    CSqlFeature& operator=(const CSqlFeature& other);
    ZOR_XML_ELEMENT(L"Feature")

    ZOR_XML_INT64(IncludeExcludeId, m_IncludeExcludeId)
    ZOR_XML_STRING(Name, m_Name)
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_ENUM(CaseSensitivity, m_CaseSensitive, _CaseSensitivity)

private:
    std::int64_t m_IncludeExcludeId = 0;
    wxString m_Name;
    wxString m_Value;
    int m_CaseSensitive = csIgnoreCase;
};

// A feature with its clause's columns.
class ZORRPC_API CSqlIncludeExcludeFeature : public XMLObject {
public:
    CSqlIncludeExcludeFeature();
    CSqlIncludeExcludeFeature& operator=(const CSqlIncludeExcludeFeature& other);
    ZOR_XML_ELEMENT(L"IncludeExcludeFeature")

    ZOR_XML_INT64(IncludeExcludeId, m_IncludeExcludeId)
    ZOR_XML_STRING(Name, m_Name)
    ZOR_XML_STRING(Value, m_Value)
    ZOR_XML_ENUM(CaseSensitivity, m_CaseSensitive, _CaseSensitivity)
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)
    ZOR_XML_BOOL(Exclude, m_Exclude)

private:
    std::int64_t m_IncludeExcludeId = 0;
    wxString m_Name;
    wxString m_Value;
    int m_CaseSensitive = csIgnoreCase;
    wxString m_EntityType;
    std::int64_t m_EntitySetId = 0;
    bool m_Exclude = false;
};

// A key pattern with its clause's columns, prepared for matching at the end of
// every XML read or row load. Not copied: CopyFrom takes another row's values
// and prepares them again.
class ZORRPC_API CSqlIncludeExcludePattern : public XMLObject {
public:
    CSqlIncludeExcludePattern();
    CSqlIncludeExcludePattern& operator=(const CSqlIncludeExcludePattern&) = delete;
    ZOR_XML_ELEMENT(L"IncludeExcludePattern")

    ZOR_XML_INT64(IncludeExcludeId, m_IncludeExcludeId)
    ZOR_XML_STRING(Pattern, m_Pattern)
    ZOR_XML_ENUM(CaseSensitivity, m_CaseSensitive, _CaseSensitivity)
    ZOR_XML_STRING(RegExPattern, m_RegExPattern)
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)
    ZOR_XML_BOOL(Exclude, m_Exclude)

    // The compiled "regExPattern"; null when it is empty or does not compile.
    std::unique_ptr<wxRegEx> m_RegEx;
    // The non-empty "/"-separated components of "pattern".
    wxArrayString m_PathComponents;

protected:
    bool EndElement() override;

private:
    std::int64_t m_IncludeExcludeId = 0;
    wxString m_Pattern;
    int m_CaseSensitive = csIgnoreCase;
    wxString m_RegExPattern;
    wxString m_EntityType;
    std::int64_t m_EntitySetId = 0;
    bool m_Exclude = false;
};

// Lenient and wrapped; each list's element names its table or view.
class ZORRPC_API CSqlIncludeExcludes : public XMLNamedList<CSqlIncludeExcludes, CSqlIncludeExclude> {
public:
    CSqlIncludeExcludes() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"IncludeExcludes"; }
};

class ZORRPC_API CSqlPatterns : public XMLNamedList<CSqlPatterns, CSqlPattern> {
public:
    CSqlPatterns() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Patterns"; }
};

class ZORRPC_API CSqlFeatures : public XMLNamedList<CSqlFeatures, CSqlFeature> {
public:
    CSqlFeatures() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Features"; }
};

class ZORRPC_API CSqlIncludeExcludeFeatures
    : public XMLNamedList<CSqlIncludeExcludeFeatures, CSqlIncludeExcludeFeature> {
public:
    CSqlIncludeExcludeFeatures() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"IncludeExcludeFeatures"; }
};

class ZORRPC_API CSqlIncludeExcludePatterns
    : public XMLNamedList<CSqlIncludeExcludePatterns, CSqlIncludeExcludePattern> {
public:
    CSqlIncludeExcludePatterns() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"IncludeExcludePatterns"; }
};

} // namespace ZorRpc
