// Platform credentials: the certificates of the local machine's certificate
// stores (platform/CertificateStores.h) whose private keys could decrypt SSL
// connections, offered to the manager as SSL credentials of type "CAPI"; and
// the pass-phrase prompt that OpenSSL calls for an encrypted PEM credential.
// Traces use the mask "CAPI".
#pragma once

#include <wx/string.h>

namespace ZorRpc {
class CSSLCredentials;
}

namespace ZorAgent {

// Appends a credential per usable certificate of every store; the code and
// message stay untouched. Always true.
bool GetPlatformCredentials(ZorRpc::CSSLCredentials& credentials, int& code, wxString& message);

// The credentials of one store; false when it cannot be opened, which ends
// the enumeration of the stores.
bool GetPlatformCredentialsStoreCB(const wxString& storeName, ZorRpc::CSSLCredentials& credentials);

// OpenSSL's pass-phrase callback. The agent has no window: it asks on the
// controlling terminal (the prompt text is the user data, a C string) with
// echo off. Answers the number of bytes placed in the buffer, 0 (cancel)
// without a terminal or at the end of its input. What was typed is wiped
// from the prompt's own buffer once copied.
int CredentialPassphrasePrompt(char* buffer, int size, int readWrite, void* prompt);

} // namespace ZorAgent
