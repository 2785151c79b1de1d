#include "platform/TerminalSessions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <paths.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include "platform/LastError.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

std::string UtmpFile()
{
    const char* file = std::getenv(UTMP_FILE_VARIABLE);
    return file && *file ? file : _PATH_UTMP;
}

// A line names a device directly under /dev or one of its folders; the
// file is outside input, so nothing may lead elsewhere.
bool IsPlainLine(const std::string& line)
{
    if (line.empty() || line.front() == '/' || line.find("..") != std::string::npos)
        return false;
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

DWORD WTSEnumerateSessions(std::vector<WTS_SESSION_INFO>& sessions)
{
    sessions.clear();
    const int fd = open(UtmpFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    utmp record{};
    ssize_t got;
    while ((got = read(fd, &record, sizeof record)) == static_cast<ssize_t>(sizeof record)) {
        if (record.ut_type != USER_PROCESS)
            continue;
        WTS_SESSION_INFO session;
        session.SessionId = static_cast<DWORD>(record.ut_pid);
        session.WinStationName.assign(record.ut_line, strnlen(record.ut_line, sizeof record.ut_line));
        if (!session.WinStationName.empty())
            sessions.push_back(session);
    }
    const int error = got < 0 ? errno : 0;
    close(fd);
    return error ? Win32ErrorFromErrno(error) : ERROR_SUCCESS;
}

DWORD WTSSendMessage(const WTS_SESSION_INFO& session, const std::string& title, const std::string& message)
{
    if (!IsPlainLine(session.WinStationName))
        return ERROR_INVALID_NAME;
    const std::string device = "/dev/" + session.WinStationName;
    const int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        close(fd);
        return ERROR_INVALID_NAME;
    }
    // As wall writes: line ends as CR LF, since the terminal may be raw.
    const std::string text = WithCrLf("\n\a" + title + "\n\n" + message + "\n");
    size_t written = 0;
    int error = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A terminal that does not take the text now is not waited for.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    close(fd);
    return error ? Win32ErrorFromErrno(error) : ERROR_SUCCESS;
}

} // namespace ZorPlatform
