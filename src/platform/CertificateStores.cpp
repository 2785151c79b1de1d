#include "platform/CertificateStores.h"

#include <algorithm>
#include <filesystem>

#include "platform/Environment.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

bool OpenSystemStoreReadOnly(const std::string& name, std::vector<std::string>& files, unsigned& error)
{
    files.clear();
    error = 0;
    // A store name is one path component.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    std::error_code failure;
    const std::filesystem::path directory = PlatformPath("certstores/" + name);
    if (!std::filesystem::is_directory(directory, failure)) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
        if (entry.is_regular_file(failure))
            files.push_back(entry.path().string());
    }
    if (failure) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    std::sort(files.begin(), files.end());
    return true;
}

} // namespace ZorPlatform
