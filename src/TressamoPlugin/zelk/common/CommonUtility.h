// What the add-on's installation modules share: conversions between UTF-16
// and the ANSI code page, the version of the antivirus server's database
// setup program and the command line that installs the add-on's database
// instance with it, and the installation time-out from the registry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"
#include "platform/WipingString.h"

namespace zelk_common_utility {

// The text up to its first NUL, converted; 0 or the Win32 error of the
// conversion (out is cleared first).
ZorPlatform::DWORD __W2A(const std::u16string& text, std::string& out);
// The same for a secret: no copy of it is left in freed memory.
ZorPlatform::DWORD __W2A(std::u16string_view text, ZorPlatform::CWipingNarrowString& out);
ZorPlatform::DWORD __A2W(const std::string& text, std::u16string& out);

} // namespace zelk_common_utility

// The room of the setup command line, its NUL included.
constexpr std::size_t SQL_INSTALL_COMMAND_SIZE = 1024;
// The time-out when the registry gives none.
constexpr ZorPlatform::DWORD DEFAULT_SQL_INSTALL_TIME_MS = 900000;
// Where the time-out is kept (HKLM, default view), and its value.
constexpr const char16_t* ZELK_ADDON_KEY = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor\\TRESSA_ADDON_ZELK";
constexpr const char16_t* SQL_INSTALL_TIME_VALUE = u"MaxAllowedSQLInstallTime";

// The module's database setup program (a Windows path), which the module
// sets once it knows the server folder; GetFileVersion and
// GenSQLInstallCommand read it.
void SetSQLSetupProgramPath(const std::u16string& path);
const std::u16string& SQLSetupProgramPath();

// The setup program's file version: 0, or the Win32 error of reading it.
ZorPlatform::DWORD GetFileVersion(ZorPlatform::DWORD& major, ZorPlatform::DWORD& minor);
// The setup program's command line for the "ZELK" instance into command
// (SQL_INSTALL_COMMAND_SIZE units): 0; the error of the version read (command
// untouched); ERROR_INSUFFICIENT_BUFFER for a line that does not fit, never
// cut (command emptied). The logged line shows no password.
std::int32_t GenSQLInstallCommand(char16_t* command, const char16_t* password);
// The installation time-out in milliseconds.
ZorPlatform::DWORD GetRegDWORD();
