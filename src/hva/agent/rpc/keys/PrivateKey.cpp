/*
 * Loads a private key from PEM text whose pass phrase may be kept, wrapped under the machine
 * fingerprint, in an earlier PEM block. GetPrivateKey first scans the BIO for that block, rewinds
 * the BIO, and then lets OpenSSL's PEM reader decrypt the key. PassPhraseCallback unwraps the
 * block on demand and records whether it was asked and whether some slots failed to open.
 * CPassPhraseBlock owns the block's bytes and wipes them when it goes.
 */
#include "rpc/keys/PrivateKey.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "rpc/keys/Fingerprint.h"
#include "rpc/base/Log.h"

namespace ZorRpc {

const char VENDOR_PEM_HEADER[] = "Zor PARAMETERS";

namespace {

constexpr char VERSION_FIELD[] = "Version:";
constexpr char SUPPORTED_VERSION[] = "Version: 1";

// The wrapped pass phrase found in the text, and what the pass-phrase callback saw.
struct CPassPhraseBlock {
    unsigned char* data = nullptr;
    long length = 0;
    bool asked = false;
    bool notAllSlots = false;

    CPassPhraseBlock() = default;
    CPassPhraseBlock(const CPassPhraseBlock&) = delete;
    CPassPhraseBlock& operator=(const CPassPhraseBlock&) = delete;
    ~CPassPhraseBlock() { OPENSSL_clear_free(data, static_cast<size_t>(length)); }
};

// A header line that names a version must name exactly the one this reader knows.
bool VersionSupported(const char* header)
{
    // Lines are compared without a trailing CR. A header with no "Version:" line passes, while
    // "Version: 2" or "Version:1" fail because the comparison is exact.
    const char* line = header;
    while (line && *line) {
        const char* end = strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
        if (length > 0 && line[length - 1] == '\r')
            --length;
        bool namesVersion = strncmp(line, VERSION_FIELD, strlen(VERSION_FIELD)) == 0;
        if (namesVersion && std::string(line, length) != SUPPORTED_VERSION)
            return false;
        line = end ? end + 1 : nullptr;
    }
    return true;
}

// Reads PEM blocks up to the pass-phrase block; false when that block is of
// another version. Running out of blocks is no error: the key may be plain.
bool FindPassPhraseBlock(BIO* bio, CPassPhraseBlock& block)
{
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        // A failed read ends the scan, and the error queue is cleared so the key read that follows
        // does not see that failure.
        if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
            ERR_clear_error();
            return true;
        }
        bool ours = strcmp(name, VENDOR_PEM_HEADER) == 0;
        bool supported = ours && VersionSupported(header);
        OPENSSL_free(name);
        OPENSSL_free(header);
        if (ours && supported) {
            block.data = data;
            block.length = length;
            return true;
        }
        // Blocks with other names are wiped and skipped. The first block with the vendor name ends
        // the scan either way.
        OPENSSL_clear_free(data, static_cast<size_t>(length));
        if (ours)
            return false;
    }
}

int PassPhraseCallback(char* buffer, int size, int, void* userData)
{
    auto* block = static_cast<CPassPhraseBlock*>(userData);
    block->asked = true;
    // Returning 0 gives OpenSSL no pass phrase, so decrypting an encrypted key fails.
    if (!block->data || size <= 0)
        return 0;
    size_t length = static_cast<size_t>(block->length);
    bool notAllSlots = false;
    unsigned char* passPhrase = FingerprintUnwrap(block->data, &length, &notAllSlots);
    if (!passPhrase)
        return 0;
    block->notAllSlots = notAllSlots;
    // A pass phrase longer than OpenSSL's buffer is cut to size bytes.
    size_t count = std::min(length, static_cast<size_t>(size));
    memcpy(buffer, passPhrase, count);
    // The unwrapped copy is wiped at once; only OpenSSL's buffer still holds the pass phrase.
    OPENSSL_clear_free(passPhrase, length);
    return static_cast<int>(count);
}

} // namespace

EVP_PKEY* GetPrivateKey(BIO* bio, bool* askedForPassPhrase, bool* rewrap)
{
    // The flags are reset first so that they read false on every early return.
    if (askedForPassPhrase)
        *askedForPassPhrase = false;
    if (rewrap)
        *rewrap = false;
    if (!bio)
        return nullptr;
    ERR_clear_error();
    CPassPhraseBlock block;
    if (!FindPassPhraseBlock(bio, block))
        return nullptr;
    // The scan has consumed PEM blocks, so the BIO must be rewound for the key block to be found.
    BIO_reset(bio);
    // A plain key never calls the callback, so asked stays false for it.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, PassPhraseCallback, &block);
    if (askedForPassPhrase)
        *askedForPassPhrase = block.asked;
    if (rewrap)
        *rewrap = block.notAllSlots;
    // After a successful read, no errors are left queued from the scan or the callback.
    if (key)
        ERR_clear_error();
    return key;
}

EVP_PKEY* GetPrivateKey(const std::string& pemText, bool* askedForPassPhrase, bool* rewrap)
{
    // BIO_new_mem_buf takes an int length, so longer text is refused.
    if (pemText.size() > INT_MAX)
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    if (!bio)
        return nullptr;
    EVP_PKEY* key = GetPrivateKey(bio, askedForPassPhrase, rewrap);
    BIO_free(bio);
    return key;
}

void LogPrivateKeyUnavailable()
{
    LogError(L"!2001!Unable to access the private key. The agent will have to be removed and re-installed.");
}

} // namespace ZorRpc
