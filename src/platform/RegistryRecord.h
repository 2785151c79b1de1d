// How the registry stores one key: a record file "key" in the key's directory,
// holding the key's class, last-write time, security descriptor, its subkeys
// (name and directory number) and its values, both in creation order.
//
// The record is UTF-8 text, one item a line, fields separated by one space:
//   HVAREG 1
//   class <name>
//   written <FILETIME count>
//   security <hex>
//   next <directory number of the next new subkey>
//   key <directory number> <name>
//   value <type> <name> <hex data>
// Names are escaped: the printable ASCII characters but "%" stand for
// themselves, every other UTF-16 unit is "%" and four hexadecimal digits. So a
// name holds no space, line end, "/" or NUL, and it never becomes a path: a
// subkey's directory is named by its number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CRegistrySubkeyRecord {
    std::uint64_t directory = 0;
    std::u16string name;
};

struct CRegistryValueRecord {
    std::u16string name;
    DWORD type = 0;
    std::string data;
};

struct CRegistryKeyRecord {
    std::u16string keyClass;
    std::uint64_t lastWriteTime = 0;
    std::string security;
    std::uint64_t nextDirectory = 1;
    std::vector<CRegistrySubkeyRecord> subkeys;
    std::vector<CRegistryValueRecord> values;

    // By name, without regard to case; null when there is none.
    const CRegistrySubkeyRecord* FindSubkey(const std::u16string& name) const;
    const CRegistryValueRecord* FindValue(const std::u16string& name) const;
    CRegistryValueRecord* FindValue(const std::u16string& name);
};

// Registry names compare as Windows compares them: each UTF-16 unit upper-cased.
bool SameRegistryName(const std::u16string& a, const std::u16string& b);

std::string EncodeRegistryName(const std::u16string& name);
bool DecodeRegistryName(const std::string& text, std::u16string& name);

std::string SerializeKeyRecord(const CRegistryKeyRecord& record);
// False (and the record in an unspecified state) for text that is no record.
bool ParseKeyRecord(const std::string& text, CRegistryKeyRecord& record);

} // namespace ZorPlatform
