// The registry, kept under the platform root (registry/<hive>/...). Each key
// is a folder below its parent's, named by the key's name with ASCII letters
// lower-cased and every byte other than a lower-case letter, a digit, "-" or
// "_" written as "%XX", so names compare without regard to ASCII case and no
// name can lead outside its hive. A key's folder holds ".subkeys", the names
// of its subkeys as created (case kept) in creation order, and ".values", its
// values in creation order; both keep one item a line, texts in hexadecimal.
// Value data are the bytes Windows keeps: REG_SZ is UTF-16LE with its
// terminator. Names and texts are UTF-8 here; key paths use "\" separators.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// The predefined root keys.
using HKEY = DWORD;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

// The folder of a key; empty for an unknown root.
std::string RegistryKeyFolder(HKEY root, const std::string& subKey);

// A value's type and bytes. ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when the key or
// the value is missing; ERROR_INVALID_HANDLE for an unknown root;
// ERROR_INVALID_DATA when the key's values cannot be read.
DWORD RegQueryValueEx(HKEY root, const std::string& subKey, const std::string& valueName, DWORD& type,
                      std::string& data);

// Sets the value, creating the key and its missing parents; an existing value
// keeps its place in the order. ERROR_SUCCESS or the Win32 code of the failure.
DWORD RegSetValueEx(HKEY root, const std::string& subKey, const std::string& valueName, DWORD type,
                    const std::string& data);

// A REG_SZ or REG_EXPAND_SZ value as text, up to its first terminator.
// ERROR_UNSUPPORTED_TYPE for a value of another type; otherwise as
// RegQueryValueEx, and ERROR_INVALID_DATA for data that are not UTF-16LE.
DWORD RegGetStringValue(HKEY root, const std::string& subKey, const std::string& valueName, std::string& text);

// Sets a REG_SZ value of the text (stored as UTF-16LE with its terminator);
// ERROR_INVALID_DATA when the text is not UTF-8, otherwise as RegSetValueEx.
DWORD RegSetStringValue(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text);

} // namespace ZorPlatform
