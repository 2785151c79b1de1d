// What the "HTTPData" dump shows of a message body. Bodies carry pass phrases
// and private keys (an SSL credential, the agent's own credentials, a signed
// configuration), so the dump never shows them raw: the values that carry
// secrets are masked, leaving their length, and a body that the connection
// may not show (a peer that has not authenticated, a compressed answer) is
// dumped as its length alone.
#pragma once

#include <cstdint>
#include <string>

#include <openssl/bio.h>
#include <wx/string.h>

#include "rpc/base/Export.h"

namespace ZorRpc {

// The body with every value that carries a secret replaced by "(N bytes
// masked)": XML attributes "passphrase" and "credential" (in any letter
// case), the text of a "SignedSecurityConfiguration" element, and the content
// of every PEM block but certificates. A value that runs to the end of the
// body is masked to its end.
ZORRPC_API std::string MaskBodySecrets(const std::string& body);

// One body on its way through a server connection whose buffer BIO has the
// "HTTPData" dump attached: while the object lives that dump leaves the body's
// bytes alone, and when it goes the body is dumped once, masked, or as its
// length when hidden. Inert on a connection without the dump.
class ZORRPC_API CBodyDump {
public:
    // Bodies up to this size are dumped whole; of a longer one, its beginning.
    static constexpr size_t s_ShownBytes = 1024 * 1024;

    // head: the connection's buffer BIO; trace: the trace BIO that its dump
    // writes to, or null. direction: "read" or "write".
    CBodyDump(BIO* head, BIO* trace, const char* direction);
    ~CBodyDump();
    CBodyDump(const CBodyDump&) = delete;
    CBodyDump& operator=(const CBodyDump&) = delete;

    bool IsActive() const { return m_trace != nullptr; }
    void Append(const char* data, size_t size);
    // Only the length is dumped, with the reason.
    void Hide(const wxString& reason);

private:
    BIO* m_head;
    BIO* m_trace;
    BIO_callback_fn_ex m_callback = nullptr;
    const char* m_direction;
    std::string m_shown;
    std::uint64_t m_total = 0;
    wxString m_hiddenBecause;
};

} // namespace ZorRpc
