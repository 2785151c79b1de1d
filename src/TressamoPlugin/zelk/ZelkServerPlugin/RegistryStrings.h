// The registry values that the console UI request reads (HKEY_LOCAL_MACHINE,
// 32-bit view): the antivirus server's folder and the add-on's account with
// the add-on's manager.
#pragma once

#include <string>

#include "platform/WipingString.h"
#include "zelk/common/ProtectedValue.h"

// Beside the password, in ZELK_PASSWORD_STORE_KEY.
constexpr const char16_t* ZELK_USER_VALUE = u"ZELKUSER";

// The value's text (its type not checked), up to its first NUL and at most
// 259 characters; false, with out "", when the key or value cannot be read or
// the value is larger than 2050 bytes.
bool ReadRegistryString(const char16_t* subKey, const char16_t* valueName, std::u16string& out);

// The add-on's password as the deployment agent stored it, protected; false,
// with out "", when it cannot be read or unprotected.
bool ReadZelkPassword(ZorPlatform::CWipingU16String& out);
