// Machine-bound data protection, as CryptProtectData and CryptUnprotectData
// give it with CRYPTPROTECT_LOCAL_MACHINE: bytes that only this machine can
// read back. The machine key is 32 random bytes in
// $HVA_PLATFORM_ROOT/crypto/machine.key (owner-only folder and file), made on
// first use; a blob is AES-256-GCM under it, tagged with the key's id, so a
// blob of another machine or one that was changed does not unprotect.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"
#include "platform/WipingString.h"

namespace ZorPlatform {

// ERROR_SUCCESS with the blob; otherwise the Win32 code of the failure to
// make or read the machine key (ERROR_INVALID_DATA for a key file that is not
// one).
DWORD CryptProtectData(std::string_view plain, std::string& blob);
// ERROR_SUCCESS with the bytes; ERROR_INVALID_DATA for a blob that this
// machine did not protect, or that was changed or cut; the key's failure
// otherwise. plain is wiped and emptied first.
DWORD CryptUnprotectData(const std::string& blob, CWipingNarrowString& plain);

// Where the machine key is kept.
std::string MachineKeyPath();

} // namespace ZorPlatform
