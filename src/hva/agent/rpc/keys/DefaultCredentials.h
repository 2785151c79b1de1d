// The default credentials of this installation: a self-signed certificate and
// its unencrypted private key, which an agent uses until a manager gives it
// its own. The pair is made once per installation, on first need, and kept in
// a file that only its owner may read under the platform root; no key ships
// inside the programs.
#pragma once

#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// Writes the default credentials (certificate, then key, PEM with CR LF line
// ends) to the file at the path, readable by its owner only. The file is
// replaced whole or not at all. False, with a logged error, on failure.
ZORRPC_API bool WriteDefaultCredentials(const wxString& path);

// The SHA-1 fingerprint of the default certificate as upper-case hexadecimal
// pairs joined by ':'; empty when the default credentials cannot be had.
ZORRPC_API wxString GetDefaultCredentialsFingerprint();

} // namespace ZorRpc
