// What must hold before the deployment agent changes anything: a recent
// enough Brix Manager, free disk space for the add-on, its database instance
// and the setup's temporary files, and the Windows components the instance
// needs. The first failing check is reported (code 1) and ends the checks;
// missing components are reported together in one text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

// Missing-component bits.
constexpr ZorPlatform::DWORD PREREQ_WINDOWS_INSTALLER = 0x1;
constexpr ZorPlatform::DWORD PREREQ_MDAC = 0x2;
constexpr ZorPlatform::DWORD PREREQ_DOTNET = 0x4;
constexpr ZorPlatform::DWORD PREREQ_NO_SYSTEM_FOLDER = 0x40;

// Free space each drive must have, in bytes.
constexpr std::uint64_t INSTALL_DRIVE_MINIMUM = 0x60000000;
constexpr std::uint64_t PROGRAM_FILES_DRIVE_MINIMUM = 0x40000000;
constexpr std::uint64_t TEMP_DRIVE_MINIMUM = 0x10000000;

// 1 when every check passed, 0 when one failed (reported).
std::int32_t CheckPrereqs();

// Whether the HKLM subkey opens (valueName null), or its text value's first
// two dotted numbers are at least major.minor.
bool RegistryVersionAtLeast(const char16_t* subKey, const char16_t* valueName, int major, int minor);
// Whether "msi.dll" of the system folder has a product version of at least major.minor.
bool InstallerVersionAtLeast(int major, int minor);
// Whether .NET 2.0's service pack is 2 or later.
bool DotNetServicePack2Installed();
// The missing-component bits of the database type (1 or 2).
ZorPlatform::DWORD MissingComponentsForType1();
ZorPlatform::DWORD MissingComponentsForType2();

// The program-files and temporary folders (Windows texts), with their fallbacks.
std::u16string ProgramFilesFolder();
std::u16string TemporaryFolder();
