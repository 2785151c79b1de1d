// Installer packages and transforms as they arrive: the signed-data wrapper
// around the installer database. No input may give content unless it
// verified, and every input must end with one of the verification's codes.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/InstallerDatabase.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string content;
    const DWORD result =
        VerifyInstallerPackageBytes(std::string(reinterpret_cast<const char*>(data), size), content);
    const bool known = result == ERROR_SUCCESS || result == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
                       result == static_cast<DWORD>(TRUST_E_BAD_DIGEST) ||
                       result == static_cast<DWORD>(CERT_E_EXPIRED) ||
                       result == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    if (!known || (result != ERROR_SUCCESS && !content.empty()))
        __builtin_trap();
    return 0;
}
