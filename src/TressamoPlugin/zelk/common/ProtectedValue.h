// Registry text values that hold a secret: the add-on's database passwords.
// A value is stored as REG_SZ text, the Base64 form of the machine-bound
// protection (platform/DataProtection.h) of the secret's UTF-16LE bytes, so
// neither the registry's files nor a copy of them on another machine give
// the secret away. Keys are opened as OS::CRegKey opens them (HKLM, native
// view first for reading, the default view for writing).
#pragma once

#include "platform/WinTypes.h"
#include "platform/WipingString.h"

// Where the add-on keeps its database passwords.
constexpr const char16_t* ZELK_PASSWORD_STORE_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\Addon\\ZELK";
// The add-on's database account and the instance's administrator.
constexpr const char16_t* ZELK_PASSWORD_VALUE = u"ZELKPASS";
constexpr const char16_t* SQL_SA_PASSWORD_VALUE = u"SQLSAPASS";

// ERROR_SUCCESS with the secret (an empty value reads as the empty secret);
// the registry's code when the key or value cannot be read
// (ERROR_FILE_NOT_FOUND when either is missing); ERROR_INVALID_DATA for a
// value that is no text or does not unprotect on this machine. value is
// emptied on every failure.
ZorPlatform::DWORD ReadProtectedValue(const char16_t* subKey, const char16_t* name, ZorPlatform::CWipingU16String& value);
// Creates the key when missing and writes the protected secret:
// ERROR_SUCCESS, or the code of the failure (nothing is written then).
ZorPlatform::DWORD WriteProtectedValue(const char16_t* subKey, const char16_t* name,
                                       const ZorPlatform::CWipingU16String& value);
