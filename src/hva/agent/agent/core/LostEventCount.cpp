#include "core/LostEventCount.h"

#include <climits>
#include <string>

#include <wx/file.h>

namespace ZorAgent {

namespace {

// Every count takes the same bytes, so that a new one overwrites the old in
// place and the file never grows.
constexpr size_t COUNT_DIGITS = 20;

std::string FixedWidth(long long count)
{
    std::string text = std::to_string(count < 0 ? 0 : count);
    return std::string(COUNT_DIGITS - text.size(), '0') + text + "\n";
}

} // namespace

CLostEventCount::CLostEventCount(const wxString& databaseFile) : m_file(databaseFile + wxS("-lost")) {}

long long CLostEventCount::Read() const
{
    wxFile file;
    if (!wxFile::Exists(m_file) || !file.Open(m_file, wxFile::read))
        return 0;
    char text[COUNT_DIGITS] = {};
    if (file.Read(text, sizeof text) != static_cast<ssize_t>(sizeof text))
        return 0;
    long long count = 0;
    for (char digit : text) {
        // A damaged file: no count rather than a wrong one.
        if (digit < '0' || digit > '9' || count > (LLONG_MAX - (digit - '0')) / 10)
            return 0;
        count = count * 10 + (digit - '0');
    }
    return count;
}

bool CLostEventCount::Write(long long count) const
{
    wxFile file;
    // Owner-only, as the databases are.
    const bool opened = wxFile::Exists(m_file) ? file.Open(m_file, wxFile::read_write)
                                               : file.Create(m_file, false, wxS_IRUSR | wxS_IWUSR);
    if (!opened)
        return false;
    const std::string text = FixedWidth(count);
    return file.Write(text.data(), text.size()) == text.size() && file.Flush();
}

void CLostEventCount::Reserve() const
{
    if (!wxFile::Exists(m_file))
        Write(0);
}

} // namespace ZorAgent
