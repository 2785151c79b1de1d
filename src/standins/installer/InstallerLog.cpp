/*
 * Writes the installer's log lines either to an exclusively locked UTF-16LE file or, after
 * OpenRecords, as 'L' records to a descriptor. Line picks the destination, and Message adds the
 * installer's timestamped prefix before calling it.
 */
#include "standins/installer/InstallerLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

std::tm LocalTime(std::time_t seconds)
{
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

} // namespace

CInstallerLog::CInstallerLog() = default;

CInstallerLog::~CInstallerLog()
{
    Close();
}

bool CInstallerLog::Open(const std::string& path)
{
    // Emptied only once it is held, so that no reader sees half a log.
    m_file = std::make_unique<CLockedFile>(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY, LOCK_EX);
    const int descriptor = m_file->Fd();
    // There is no O_TRUNC: the file is emptied only once the lock is held, and then the UTF-16LE
    // byte-order mark is written. Any failure drops the file, so later lines write nothing.
    if (descriptor < 0 || ::ftruncate(descriptor, 0) != 0 || !WriteAll(descriptor, "\xFF\xFE")) {
        m_file.reset();
        return false;
    }
    return true;
}

void CInstallerLog::OpenRecords(int descriptor)
{
    // Close drops any open file first, so lines never go to both the file and the descriptor.
    Close();
    m_records = descriptor;
}

void CInstallerLog::Line(const std::string& text)
{
    if (m_records >= 0)
        WriteAll(m_records, CUSTOM_ACTION_LINE_RECORD + text.substr(0, text.find('\0')) + '\0');
    else if (m_file)
        WriteAll(m_file->Fd(), Utf16LeBytes(Utf8ToUtf16(text + "\r\n")));
}

void CInstallerLog::Message(const std::string& text)
{
    const auto now = std::chrono::system_clock::now();
    const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(now));
    // Milliseconds within the current second: 1234567 ms since the epoch gives 567.
    const long long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "MSI (s) (%ld) [%02d:%02d:%02d:%03lld]: ", static_cast<long>(getpid()),
                  local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    Line(prefix + text);
}

void CInstallerLog::Close()
{
    m_file.reset();
    // The records descriptor is only forgotten here; it is not closed.
    m_records = -1;
}

std::string LogBannerTime()
{
    const std::tm local = LocalTime(std::time(nullptr));
    char text[32];
    // Two spaces separate the date from the time, as the banner format has it.
    std::strftime(text, sizeof text, "%Y/%m/%d  %H:%M:%S", &local);
    return text;
}

} // namespace ZorPlatform
