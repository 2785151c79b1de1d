// Helpers of the integrity-object tests: fixtures and the comparison of written
// documents whose name sets iterate in hash order.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <wx/tokenzr.h>

#include <gtest/gtest.h>

#include "rpc/base/HashMap.h"
#include "rpc/base/Helpers.h"
#include "support/FixtureText.h"

namespace HvaTest {

inline wxString ReadIntegrityFixture(const std::string& name) { return ReadFixtureText("integrity", name); }

// The document with every run of sibling lines that are empty elements without
// attributes (the written name sets) sorted. A set's iteration order depends on
// the order in which its names were inserted, so a document read back may list
// the same names in another order.
inline wxString SortNameRuns(const wxString& document)
{
    auto isBareName = [](const wxString& line) {
        wxString trimmed = wxString(line).Trim(false).Trim(true);
        return trimmed.StartsWith("<") && trimmed.EndsWith("/>") && !trimmed.Contains("=") &&
               !trimmed.StartsWith("</");
    };
    std::vector<wxString> lines;
    for (wxStringTokenizer tokens(document, "\n"); tokens.HasMoreTokens();)
        lines.push_back(tokens.GetNextToken());
    for (size_t start = 0; start < lines.size();) {
        size_t end = start;
        while (end < lines.size() && isBareName(lines[end]))
            ++end;
        std::sort(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end));
        start = end == start ? start + 1 : end;
    }
    wxString sorted;
    for (const wxString& line : lines)
        sorted << line << "\n";
    return sorted;
}

inline std::vector<wxString> Sorted(const ZorRpc::WxStringSet& set)
{
    std::vector<wxString> names(set.begin(), set.end());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<wxString> SortedNames(const wxString& commaList)
{
    ZorRpc::WxStringSet set;
    ZorRpc::AddStringsToSet(commaList, set);
    return Sorted(set);
}

} // namespace HvaTest
