/*
 * Lists the set-up log files that exist and reads the kernel's message buffer. Missing folders or
 * files are left out, not reported, because every filesystem call takes an error_code.
 */
#include "platform/DeviceSetupLogs.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <sys/klog.h>

namespace ZorPlatform {

namespace {

const char INSTALLER_LOGS[] = "/var/log/installer";
const char PACKAGE_LOG[] = "/var/log/dpkg.log";
// klogctl's actions (syslog(2)).
constexpr int KLOG_READ_ALL = 3;
constexpr int KLOG_SIZE_BUFFER = 10;

} // namespace

std::vector<std::string> DeviceSetupLogFiles()
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(INSTALLER_LOGS, error)) {
        if (entry.is_regular_file(error))
            files.push_back(entry.path().string());
    }
    // Sorted so that the order does not depend on the directory's listing order.
    std::sort(files.begin(), files.end());
    if (std::filesystem::is_regular_file(PACKAGE_LOG, error))
        files.push_back(PACKAGE_LOG);
    return files;
}

bool ReadKernelMessages(std::string& text)
{
    const int size = klogctl(KLOG_SIZE_BUFFER, nullptr, 0);
    if (size < 0)
        return false;
    text.assign(static_cast<size_t>(size), '\0');
    // Reading all messages does not clear the buffer; text is then cut to the bytes actually
    // returned.
    const int got = klogctl(KLOG_READ_ALL, text.data(), size);
    if (got < 0)
        return false;
    text.resize(static_cast<size_t>(got));
    return true;
}

} // namespace ZorPlatform
