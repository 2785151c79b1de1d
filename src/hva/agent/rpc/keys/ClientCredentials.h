// The agent's credentials as its local tools use them: a client TLS context
// that trusts the agent's certificate (and the manager's, when the agent has
// one) and proves itself with the agent's own certificate and private key,
// read from the agent's credentials file and its manager certificate file.
// The tools word the failures themselves; this says which step failed and why.
#pragma once

#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

class CSSLContext;

struct ZORRPC_API CClientCredentialsFailure {
    enum _Step {
        stNone,
        stManagerCertificate,    // the manager certificate does not validate
        stAgentVerifyLocation,   // the credentials file cannot be trusted as a verify location
        stAgentCertificate,      // the agent certificate does not validate
        stPrivateKey,            // no private key could be read
        stCredentials,           // certificate and key cannot be used together
    };
    _Step step = stNone;
    wxString path;       // the file of the failed step
    wxString errorText;  // OpenSSL's reason, or the text of the verification error
    // The key is encrypted and its pass phrase could not be opened on this
    // machine (the credentials were protected on another one).
    bool keyLocked = false;
};

// The manager certificate beside the credentials file: its name with "_hvm"
// added, the same extension.
ZORRPC_API wxString ManagerCertificatePath(const wxString& credentialsPath);

// Loads the credentials into the context: the manager certificate (when its
// file exists) and the agent certificate as trusted certificates, then the
// agent's certificate chain and private key. False with the failure filled.
ZORRPC_API bool LoadClientCredentials(CSSLContext* context, const wxString& credentialsPath,
                                      CClientCredentialsFailure& failure);

} // namespace ZorRpc
