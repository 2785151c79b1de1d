// The add-on's database instance "ZELK": its service ("MSSQL$ZELK", a record
// of the platform's service manager) and its installation by the antivirus
// server's database setup program (CommonUtility.h), which runs with the
// command line's arguments, no shell, for at most the installation time-out
// and is left running past it.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

constexpr const char16_t* ZELK_SQL_INSTANCE = u"ZELK";
// The instance's service name.
constexpr const char* ZELK_SQL_SERVICE = "MSSQL$ZELK";

// 0 with exists set when the service is there; the service manager's Win32
// error when it cannot be asked.
ZorPlatform::DWORD SqlInstanceExists(bool& exists);
// Installs the instance unless its service exists (0 then, nothing run): 0 or
// the setup program's exit code; the command line's error; the start's Win32
// error; 258 when the program outlives the time-out; a failed wait's error.
// remove is not asked of this module: it gives ERROR_NOT_SUPPORTED.
ZorPlatform::DWORD InstallOrRemoveSqlInstance(const char16_t* adminPassword, bool remove);

// Whether a setup result asks for a restart (ERROR_SUCCESS_REBOOT_INITIATED or
// ERROR_SUCCESS_REBOOT_REQUIRED of Installer.h, also in its low 16 bits).
bool IsRestartRequest(ZorPlatform::DWORD result);
// EndItem's instance step: true when the instance is there; otherwise the
// restart or failure message is reported with the result as its code.
bool InstallDatabaseInstance(const char16_t* adminPassword);
