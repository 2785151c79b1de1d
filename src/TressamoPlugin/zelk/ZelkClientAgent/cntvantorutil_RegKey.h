// The MSXML version that the antivirus client's add-on service uses, as the
// version check stores it: DWORD "VantorMSXMLVer" under HKEY_LOCAL_MACHINE
// "SOFTWARE\Quellmark\GantrelNTCorp\CurrentVersion\Vantor".
#pragma once

#include "platform/WinTypes.h"

// 1 when the value was read as four bytes, else 0 (value 0; logged).
int GetRegDWSetting(ZorPlatform::DWORD& value);
// 1 when the value was written, else 0; a missing key is created first.
int PutRegSetting(ZorPlatform::DWORD value);
