// The compiled configuration: what the payload compiler writes and the filter
// driver loads with SET_CONFIG. The driver's variables travel in the clear,
// since the driver sets them without any key; the rule document itself, and so
// every rule code, stays under the cipher of the rule file it was compiled
// from. Numbers are little-endian:
//
//   "HVCC", format version (u32, 1), setting count (u32),
//   per setting: name length (u16), name, value length (u16), value,
//   rules length (u32), rules (the enciphered document).
//
// Nothing may follow the rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CCompiledSetting {
    std::string name;   // a configuration name of the driver's variable table
    std::string value;  // as the rule document gave it: decimal, "true" or "false"
};

struct CCompiledConfiguration {
    std::vector<CCompiledSetting> settings;
    std::string rules;

    // The file's bytes; empty when a name, value or the rules do not fit
    // their length fields.
    std::string ToBytes() const;
    // Reads a whole file; false (the object unchanged) for anything else.
    bool Parse(const BYTE* bytes, size_t size);
};

} // namespace ZorPlatform
