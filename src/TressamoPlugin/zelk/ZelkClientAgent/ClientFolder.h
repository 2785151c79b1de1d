// The client folder: where the agent is installed on this client.
#pragma once

#include <string>

// The add-on's key under HKEY_LOCAL_MACHINE.
constexpr char16_t ZELK_CLIENT_KEY[] = u"SOFTWARE\\Quellmark\\Zelk Client";
// Room of a Windows path, NUL included.
constexpr size_t CLIENT_PATH_UNITS = 260;

// The installed client's "InstallationFolder" (64-bit view on XP and later,
// where the client's package writes it), no "\" at its end; false when it is
// missing, empty or no absolute path.
bool ReadInstallationFolder(std::u16string& folder);
// "<Program Files>\Quellmark\Zelk Client", with "C:\Program Files" when the
// Program Files folder cannot be read: where the client is removed from.
std::u16string GetRemovalFolder();

// The installed client's "InstallationFolder"; else the folder "Zelk Client"
// beside the antivirus client's "Application Path"; else
// "<Program Files>\Quellmark\Zelk Client". A value that is empty or no
// absolute path counts as missing. No "\" at the end.
std::u16string GetInstallationFolder();
