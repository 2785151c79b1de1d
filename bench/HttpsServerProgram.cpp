// The loopback HTTPS server of the transport benchmark, run as a process of
// its own so that its threads and its heap (each compressed answer allocates
// and frees the compressor's buffers) weigh on no client that is measured.
//
// Arguments: the server's certificate file and key file (PEM). It prints
// "port N" when it listens; for each line "served" on its standard input it
// prints the connections and requests served so far ("N M"); it ends at the
// end of its input.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <openssl/pem.h>
#include <wx/init.h>
#include <wx/log.h>

#include "rpc/base/OpenSSLSupport.h"
#include "rpc/net/SSLContext.h"
#include "support/TestHttpServer.h"
#include "support/TestPKI.h"

namespace {

using HvaTest::CContextPtr;

// A server context with the certificate and key of the files; null when they
// do not make a pair.
CContextPtr NewServerContext(const char* certificateFile, const char* keyFile)
{
    CContextPtr context(ZorRpc::CSSLContext::New(TLS_server_method()));
    FILE* file = std::fopen(keyFile, "r");
    EVP_PKEY* key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file)
        std::fclose(file);
    const bool paired = context && key && context->UseCertificateChainFile(wxString(certificateFile)) == 1 &&
                        context->UsePrivateKey(key) == 1 && context->CheckPrivateKey() == 1;
    EVP_PKEY_free(key);
    return paired ? std::move(context) : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CERTIFICATE_FILE KEY_FILE\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    // Clients that close without a TLS shutdown (s_time, the handshake loop)
    // make the server log each reset; the timings are what matters here.
    wxLog::EnableLogging(false);
    ZorRpc::OpenSSLThreadSetup();
    int status = 1;
    if (CContextPtr context = NewServerContext(argv[1], argv[2])) {
        HvaTest::CTestHttpServer server(context.get());
        std::cout << "port " << server.Port() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "served")
                std::cout << server.Connections() << ' ' << server.RequestCount() << std::endl;
        }
        status = 0;
    } else {
        std::fprintf(stderr, "%s and %s are no certificate and key pair\n", argv[1], argv[2]);
    }
    ZorRpc::OpenSSLThreadShutdown();
    return status;
}
