// Local-machine system certificate stores: each store is a directory
// certstores/{name} under the platform root, holding one certificate per file,
// PEM (the certificate, optionally followed by its private key) or PKCS#12
// without a pass phrase (.p12, .pfx).
#pragma once

#include <string>
#include <vector>

namespace ZorPlatform {

// The files of an existing store, sorted; false when the store does not
// exist (error receives ENOENT) or cannot be read (errno values).
bool OpenSystemStoreReadOnly(const std::string& name, std::vector<std::string>& files, unsigned& error);

} // namespace ZorPlatform
