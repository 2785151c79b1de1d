// The process environment as Windows programs see it, and where the platform
// layer keeps the state of facilities Linux does not have.
#pragma once

#include <string>

namespace ZorPlatform {

// The directory named by HVA_PLATFORM_ROOT, by default /var/lib/hva/platform.
std::string PlatformRoot();

// PlatformRoot() joined with a relative path.
std::string PlatformPath(const std::string& relative);

// A time in milliseconds that a test may shorten through the environment
// variable: its decimal value, else the default.
unsigned MillisecondsSetting(const char* variable, unsigned defaultMilliseconds);

// ExpandEnvironmentStrings: every "%NAME%" whose variable is set becomes its
// value; any other "%" stays as it is.
std::u16string ExpandEnvironmentStrings(const std::u16string& text);

} // namespace ZorPlatform
