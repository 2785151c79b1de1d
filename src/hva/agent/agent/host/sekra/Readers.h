// Readers of security descriptors: a file's, a service's and a registry
// key's, each into a sekra::sd. When the system refuses for lack of
// SeSecurityPrivilege, the reader enables it once, retries, and sets it back
// to its previous state.
#pragma once

#include <functional>

#include <wx/string.h>

#include "host/sekra/Sd.h"
#include "platform/Registry.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::SECURITY_INFORMATION;

// One system call that writes the descriptor into the buffer: a Win32 code,
// with the length needed when the buffer is too small.
using SecurityDescriptorRead = std::function<DWORD(void* buffer, DWORD length, DWORD& lengthNeeded)>;

// The messages of one reader.
struct CSecurityReaderMessages {
    const char* cannotIdentifyPrivilege;
    const char* cannotRead;
};

// The loop that the three readers share: a 2048-byte buffer, one retry with
// the size asked for, one retry with the privilege enabled.
void ReadSecurityDescriptor(const CSecurityReaderMessages& messages, const SecurityDescriptorRead& read,
                            sd& descriptor);

void GetFileSecurity(const wxString& path, SECURITY_INFORMATION information, sd& descriptor);
// On Linux a service's security is its unit file's.
void QueryServiceObjectSecurity(const wxString& unitFile, SECURITY_INFORMATION information, sd& descriptor);
void RegGetKeySecurity(const ZorPlatform::CRegistryKey& key, SECURITY_INFORMATION information, sd& descriptor);

} // namespace sekra
} // namespace ZorAgent
