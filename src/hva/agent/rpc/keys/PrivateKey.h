// Reading the private key of a credentials text: an encrypted PEM private key
// whose pass phrase is stored before it, wrapped under the machine fingerprint,
// in a PEM block labelled VENDOR_PEM_HEADER (with the optional header
// "Version: 1"); or a plain PEM private key.
#pragma once

#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

ZORRPC_API extern const char VENDOR_PEM_HEADER[];

// The key, or null. askedForPassPhrase tells that the key was stored encrypted;
// rewrap that the pass phrase opened with only some of the machine's slots and
// should be wrapped anew. Either flag may be null. The BIO is read from its
// start twice, so it must rewind (a file BIO or a read-only memory BIO). The
// caller frees the key with EVP_PKEY_free.
ZORRPC_API EVP_PKEY* GetPrivateKey(BIO* bio, bool* askedForPassPhrase, bool* rewrap);
ZORRPC_API EVP_PKEY* GetPrivateKey(const std::string& pemText, bool* askedForPassPhrase, bool* rewrap);

// The event 2001 of an agent whose private key cannot be read.
ZORRPC_API void LogPrivateKeyUnavailable();

} // namespace ZorRpc
