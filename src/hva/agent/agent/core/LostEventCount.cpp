#include "core/LostEventCount.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/file.h>

#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// Every count takes the same bytes, so that a new one overwrites the old in
// place and the file never grows.
constexpr size_t COUNT_DIGITS = 20;
constexpr size_t FILE_SIZE = COUNT_DIGITS + 1;
// Far more events than any run can lose: a larger count is damage.
constexpr long long MAX_COUNT = 1000000000000LL;

std::string FixedWidth(long long count)
{
    std::string text = std::to_string(std::clamp(count, 0LL, MAX_COUNT));
    return std::string(COUNT_DIGITS - text.size(), '0') + text + "\n";
}

// The count that the bytes hold; -1 when they are not 20 digits and a line
// feed or hold more than a run can lose.
long long ParseCount(const char* bytes, size_t size)
{
    if (size != FILE_SIZE || bytes[COUNT_DIGITS] != '\n')
        return -1;
    long long count = 0;
    for (size_t i = 0; i < COUNT_DIGITS; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return -1;
        count = count * 10 + (bytes[i] - '0');
        if (count > MAX_COUNT)
            return -1;
    }
    return count;
}

// Opens the file for reading and writing without following a link and keeps
// it only when it is a regular file of the agent's own user: whatever else
// stands under its name is never read or written. False, with the reason
// (none when the file is missing), when it is not open.
bool OpenOwnFile(const wxString& name, int createFlags, wxFile& file, wxString& refusal)
{
    const int descriptor =
        ::open(name.utf8_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | createFlags, S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        if (errno == ELOOP)
            refusal = wxS("a symbolic link");
        else if (errno != ENOENT)
            refusal = ZorRpc::ErrnoToString(errno);
        return false;
    }
    file.Attach(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        refusal = wxS("not a regular file of the agent's user");
        file.Close();
        return false;
    }
    return true;
}

// The count in the open file; -1 when it is damaged.
long long CountIn(wxFile& file)
{
    // One byte more than a whole file: a longer one is damaged too.
    char bytes[FILE_SIZE + 1];
    const ssize_t size = file.Read(bytes, sizeof bytes);
    return size < 0 ? -1 : ParseCount(bytes, static_cast<size_t>(size));
}

} // namespace

CLostEventCount::CLostEventCount(const wxString& databaseFile) : m_file(databaseFile + wxS("-lost")) {}

long long CLostEventCount::Read() const
{
    wxFile file;
    wxString refusal;
    if (!OpenOwnFile(m_file, 0, file, refusal)) {
        if (!refusal.empty())
            ZorRpc::LogWarning(L"!3010!The lost-event count %s is not used (%s).", m_file, refusal);
        return 0;
    }
    const long long count = CountIn(file);
    if (count < 0)
        ZorRpc::LogWarning(L"!3010!The lost-event count %s is damaged: it is read as no count.", m_file);
    return std::max(count, 0LL);
}

bool CLostEventCount::Write(long long count) const
{
    wxFile file;
    wxString refusal;
    if (!OpenOwnFile(m_file, 0, file, refusal) && refusal.empty())
        OpenOwnFile(m_file, O_CREAT | O_EXCL, file, refusal);
    if (!file.IsOpened())
        return false;
    // In place: a stop on a full volume has no room for a new block.
    const std::string text = FixedWidth(count);
    return file.Write(text.data(), text.size()) == text.size() && ::ftruncate(file.fd(), FILE_SIZE) == 0 &&
           file.Flush();
}

void CLostEventCount::Reserve() const
{
    wxFile file;
    wxString refusal;
    const bool holdsCount = OpenOwnFile(m_file, 0, file, refusal) && CountIn(file) >= 0;
    file.Close();
    if (!holdsCount)
        Write(0);
}

} // namespace ZorAgent
