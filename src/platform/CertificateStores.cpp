#include "platform/CertificateStores.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/Environment.h"

namespace ZorPlatform {

bool OpenSystemStoreReadOnly(const std::string& name, std::vector<std::string>& files, unsigned& error)
{
    files.clear();
    error = 0;
    // A store name is one path component.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = EINVAL;
        return false;
    }
    std::error_code failure;
    const std::filesystem::path directory = PlatformPath("certstores/" + name);
    if (!std::filesystem::is_directory(directory, failure)) {
        error = ENOENT;
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        if (entry.is_regular_file(failure))
            files.push_back(entry.path().string());
    }
    if (failure) {
        error = EACCES;
        return false;
    }
    std::sort(files.begin(), files.end());
    return true;
}

} // namespace ZorPlatform
