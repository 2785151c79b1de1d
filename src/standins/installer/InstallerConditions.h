// The installer's two small languages over an installation's properties:
// formatted text, in which "[NAME]" stands for the property's value and
// "[\c]" for the character c, and conditions, which decide whether an action
// of the sequence runs:
//   condition  := or
//   or         := and { "OR" and }
//   and        := not { "AND" not }
//   not        := "NOT" not | comparison
//   comparison := term [ ("=" | "<>" | "<" | ">" | "<=" | ">=") term ]
//   term       := "(" or ")" | property name | "quoted text" | integer
// Keywords are read without regard to case. A term alone is true when its
// value is not empty (an integer when it is not 0); two integers compare as
// numbers, anything else as text. An empty condition is true.
#pragma once

#include <map>
#include <string>

namespace ZorPlatform {

using InstallerProperties = std::map<std::string, std::string>;

// The text with its property references replaced; a property that is not set
// is empty, brackets around anything else are kept as they are.
std::string FormatInstallerText(const std::string& text, const InstallerProperties& properties);

// False (and value untouched) for text that is no condition.
bool EvaluateInstallerCondition(const std::string& condition, const InstallerProperties& properties, bool& value);

} // namespace ZorPlatform
