// Text kept on one line of the platform's own files (event logs, message
// files): a backslash, a tab, a line feed and a carriage return are written as
// "\\", "\t", "\n" and "\r".
#pragma once

#include <string>

namespace ZorPlatform {

std::string EscapeLineText(const std::string& text);
// Any other character after a backslash stands for itself; a last lone
// backslash is kept.
std::string UnescapeLineText(const std::string& text);

} // namespace ZorPlatform
