// What a diagnostic package may not carry in the clear: the driver rule
// document and the files that hold secrets leave the host as PKCS#7 enveloped
// data that only the diagnostic recipient (the party that analyses packages)
// can open.
#pragma once

#include <string>

#include <wx/string.h>

namespace ZorAgent {

// The rule document of the current configuration, encrypted: bytes is the
// DER document (isText false), or the text of the error that prevented it
// (isText true). False when there is nothing to give (no configuration store
// thread, no cipher, a failed write of the document).
bool EncryptRuleDocument(std::string& bytes, bool& isText);

// Encrypts the file into a new file (created exclusively, owner-only). 0, or
// the errno value of a failed open or write (EPROTO when encryption failed,
// logged).
int EncryptFileForRecipient(const wxString& source, const wxString& target);

} // namespace ZorAgent
