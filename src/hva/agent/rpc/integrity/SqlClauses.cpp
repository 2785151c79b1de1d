/*
 * Registers the columns of the clause, pattern and feature rows, and of the two views that join
 * them to their clause. It also prepares pattern rows read from the view for matching.
 * SplitPathComponents breaks a slash-separated pattern into its parts.
 * CSqlIncludeExcludePattern::EndElement calls it, together with the regex compiler, once all
 * attributes of a row are in.
 */
#include "rpc/integrity/SqlClauses.h"

#include <wx/filename.h>

#include "rpc/base/ExtendedRegEx.h"
#include "rpc/integrity/SqlRows.h"

namespace ZorRpc {

void SplitPathComponents(wxArrayString& components, const wxString& text)
{
    // Runs of slashes are skipped, so "//a/b//c/" gives "a", "b" and "c". An empty or all-slash
    // text adds nothing, and the array is appended to, never cleared.
    size_t position = 0;
    while (position < text.length()) {
        size_t start = text.find_first_not_of(wxS('/'), position);
        if (start == wxString::npos)
            return;
        size_t end = text.find(wxS('/'), start);
        if (end == wxString::npos) {
            components.Add(text.substr(start));
            return;
        }
        components.Add(text.substr(start, end - start));
        position = end + 1;
    }
}

CSqlIncludeExclude::CSqlIncludeExclude()
{
    AddAttribute(L"includeExcludeId", &m_IncludeExcludeId, 0, true);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, false);
    AddAttribute(L"exclude", &m_Exclude, false);
}

CSqlIncludeExclude& CSqlIncludeExclude::operator=(const CSqlIncludeExclude& other)
{
    return AssignRow(*this, other);
}

CSqlPattern::CSqlPattern()
{
    AddAttribute(L"includeExcludeId", &m_IncludeExcludeId, 0, false);
    AddAttribute(L"pattern", &m_Pattern, L"");
    AddAttribute(L"regExPattern", &m_RegExPattern, L"");
    AddAttribute(L"caseSensitive", &m_CaseSensitive, csIgnoreCase, false);
}

CSqlPattern& CSqlPattern::operator=(const CSqlPattern& other)
{
    return AssignRow(*this, other);
}

CSqlFeature::CSqlFeature()
{
    AddAttribute(L"includeExcludeId", &m_IncludeExcludeId, 0, false);
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, L"");
    AddAttribute(L"caseSensitive", &m_CaseSensitive, csIgnoreCase, false);
}

CSqlFeature& CSqlFeature::operator=(const CSqlFeature& other)
{
    return AssignRow(*this, other);
}

CSqlIncludeExcludeFeature::CSqlIncludeExcludeFeature()
{
    AddAttribute(L"includeExcludeId", &m_IncludeExcludeId, 0, false);
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, L"");
    AddAttribute(L"caseSensitive", &m_CaseSensitive, csIgnoreCase, false);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, false);
    AddAttribute(L"exclude", &m_Exclude, false);
}

CSqlIncludeExcludeFeature& CSqlIncludeExcludeFeature::operator=(const CSqlIncludeExcludeFeature& other)
{
    return AssignRow(*this, other);
}

CSqlIncludeExcludePattern::CSqlIncludeExcludePattern()
{
    AddAttribute(L"includeExcludeId", &m_IncludeExcludeId, 0, false);
    AddAttribute(L"pattern", &m_Pattern, L"");
    AddAttribute(L"caseSensitive", &m_CaseSensitive, csIgnoreCase, false);
    AddAttribute(L"regExPattern", &m_RegExPattern, L"");
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, false);
    AddAttribute(L"exclude", &m_Exclude, false);
}

bool CSqlIncludeExcludePattern::EndElement()
{
    // Only csCaseSensitive turns case sensitivity on, and only csIgnoreCase turns it off.
    // csFileSystem, or any other stored int such as 7, follows wxFileName::IsCaseSensitive() for
    // the running platform.
    bool caseSensitive = m_CaseSensitive == csCaseSensitive ||
                         (m_CaseSensitive != csIgnoreCase && wxFileName::IsCaseSensitive());
    m_RegEx = CompileExtendedRegEx(m_RegExPattern, caseSensitive);
    // Cleared first because SplitPathComponents appends: a row object read again would otherwise
    // keep the previous pattern's components ahead of the new ones.
    m_PathComponents.Clear();
    SplitPathComponents(m_PathComponents, m_Pattern);
    // The read is accepted whatever the compile result.
    return true;
}

} // namespace ZorRpc
