// The registry values that the console UI request reads (HKEY_LOCAL_MACHINE,
// 32-bit view): the antivirus server's folder and the add-on's account with
// the add-on's manager.
#pragma once

#include <string>

constexpr const char16_t* ZELK_ACCOUNT_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\Addon\\ZELK";
constexpr const char16_t* ZELK_USER_VALUE = u"ZELKUSER";
constexpr const char16_t* ZELK_PASSWORD_VALUE = u"ZELKPASS";

// The value's text (its type not checked), up to its first NUL and at most
// 259 characters; false, with out "", when the key or value cannot be read or
// the value is larger than 2050 bytes.
bool ReadRegistryString(const char16_t* subKey, const char16_t* valueName, std::u16string& out);

// The add-on's password as the deployment agent stored it; false, with out
// "", when it cannot be read.
bool ReadZelkPassword(std::u16string& out);
