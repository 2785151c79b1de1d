// Where the platform layer keeps the state of facilities Linux does not have.
#pragma once

#include <string>

namespace ZorPlatform {

// The directory named by HVA_PLATFORM_ROOT, by default /var/lib/hva/platform.
std::string PlatformRoot();

// PlatformRoot() joined with a relative path.
std::string PlatformPath(const std::string& relative);

// Creates the directory (owner-only) unless it exists; false on failure.
bool MakePrivateDirectory(const std::string& path);
// The same for the directory and every missing parent.
bool MakePrivateDirectories(const std::string& path);

} // namespace ZorPlatform
