// A manager's SSL credential as the agent makes its RSA key of it: PEM or
// PKCS#12 content with a pass phrase. The first byte chooses the type, the
// next gives the pass phrase's length; the pass phrase and the content follow.
#include <algorithm>
#include <memory>

#include "FuzzSupport.h"
#include "core/RSAKey.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SSLConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 2, input) || input.size == 0)
        return 0;
    const std::string rest = input.Bytes();
    const std::size_t passphraseLength = std::min<std::size_t>(static_cast<std::uint8_t>(rest[0]), rest.size() - 1);
    const std::string passphrase = rest.substr(1, passphraseLength);
    const std::string content = rest.substr(1 + passphraseLength);
    ZorRpc::CSSLCredential credential;
    credential.SetCredentialType(input.kind == 0 ? wxS("PEM") : wxS("P12"));
    credential.SetCredential(ZorRpc::toBase64String(content));
    credential.SetPassphrase(wxString::FromUTF8(passphrase.c_str()));
    int error = 0;
    std::unique_ptr<ZorAgent::CRSAKey> key(ZorAgent::CRSAKey::Create(credential, error));
    return 0;
}
