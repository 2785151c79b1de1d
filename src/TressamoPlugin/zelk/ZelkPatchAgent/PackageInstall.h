// The install steps that put the add-on on the antivirus server: its
// installer package with the database passwords, the copies of the install
// settings, the uninstaller and the client package, the client package's
// items published into the download folder through the update library, and
// the registration of the server plug-in with the add-on manager. Paths come
// from PatchAgentState() and are Windows texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

// The package's installer code (0 when it is installed already) with its
// product version and product code; or the installer's error.
ZorPlatform::UINT InstallZelk(const char16_t* adminPassword, const char16_t* addonPassword, std::u16string& productVersion,
                              std::u16string& productCode);
// The shell's copy from one path to another, the destination deleted first
// when asked; false when the copy fails.
bool CopyFiles(const std::u16string& from, const std::u16string& to, bool deleteDestinationFirst);
// The client package into the install folder, then its three items into the
// download folder; false when the copy or any item fails (each item is tried).
bool CopyAndDuplicateClientFiles();
// 0, -1 when a folder has no ANSI form, or the update library's result.
std::int32_t DuplicateClientPackage(const std::u16string& source, const std::u16string& target, ZorPlatform::DWORD itemClass,
                                    ZorPlatform::DWORD itemType);
// Loads the plug-in from the install folder and calls its registration
// entry: 1 registered, 0 not.
std::int32_t RegisterZelkServerPlugin(const std::u16string& productVersion, const std::u16string& productCode);

// The plug-in's file and the decorated name of its registration entry.
constexpr const char16_t* ZELK_PLUGIN_FILE = u"zelk_plugin.dll";
constexpr const char* REGISTER_VANTOR_EXPORT = "?RegisterVantor@@YAKPB_W0@Z";
