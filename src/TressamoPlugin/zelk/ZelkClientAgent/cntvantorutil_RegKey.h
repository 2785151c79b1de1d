// The antivirus client's registry values that the add-on's client modules
// read (HKEY_LOCAL_MACHINE, the modules' default view): the MSXML version
// that its add-on service uses, as the version check stores it (DWORD
// "VantorMSXMLVer" under VANTOR_KEY), and the readers of the client plug-in.
// Failures go to the add-on debug log ("cntvantorutil_RegKey").
#pragma once

#include <cstddef>
#include <string>

#include "platform/WinTypes.h"

constexpr char16_t ANTIVIRUS_CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion";
constexpr char16_t VANTOR_KEY[] = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor";

// 1 when the value was read as four bytes, else 0 (value 0; logged).
int GetRegDWSetting(ZorPlatform::DWORD& value);
// 1 when the value was written, else 0; a missing key is created first.
int PutRegSetting(ZorPlatform::DWORD value);
// 1 when the key's value was read as four bytes (of any type), else 0
// (value 0; logged at level 4).
int GetRegDWSetting(const char16_t* keyPath, const char16_t* valueName, ZorPlatform::DWORD& value);
// 1 when the key's value was read (of any type; cut to units - 1
// characters), else 0 with out empty; only a key that cannot be opened is
// logged (level 4).
// The antivirus client's text value (REG_SZ) of ANTIVIRUS_CLIENT_KEY; ""
// when the key or the value is missing or of another type.
std::u16string ReadAntivirusClientText(const char16_t* valueName);
int GetRegStrSetting(const char16_t* keyPath, const char16_t* valueName, char16_t* out, size_t units);
