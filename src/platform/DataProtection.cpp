/*
 * Seals bytes with AES-256-GCM under a machine key that is loaded, or made first, on every call. A
 * blob is magic (4), key id (8), nonce (12), ciphertext, then tag (16); the 24-byte header is
 * authenticated as associated data, so a 10-byte text gives a 50-byte blob. The key id is the
 * first 8 bytes of the key's SHA-256, which lets a blob under another key be refused before
 * decryption.
 */
#include "platform/DataProtection.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CryptRandom.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/WipingString.h"

namespace ZorPlatform {

namespace {

constexpr char BLOB_MAGIC[4] = {'H', 'V', 'D', 'P'};
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr std::size_t HEADER_SIZE = sizeof(BLOB_MAGIC) + KEY_ID_SIZE + NONCE_SIZE;

// A key's bytes, wiped when it goes.
struct CMachineKey {
    unsigned char bytes[KEY_SIZE] = {};
    unsigned char id[KEY_ID_SIZE] = {};
    // Wiping in the destructor covers every early return of the functions that hold a key.
    ~CMachineKey() { WipeMemory(bytes, sizeof(bytes)); }
};

DWORD ReadKeyFile(const std::string& path, CMachineKey& key)
{
    const int descriptor = OpenRegularFileNoLinks(path);
    if (descriptor < 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    CWipingNarrowString bytes;
    // One byte more than a key is asked for, so that a longer file reads more than 32 bytes and is
    // refused along with a shorter one.
    bytes.resize(KEY_SIZE + 1);
    const ssize_t read = ReadFileAt(descriptor, bytes.data(), bytes.size(), 0);
    ::close(descriptor);
    if (read != static_cast<ssize_t>(KEY_SIZE))
        return ERROR_INVALID_DATA;
    std::memcpy(key.bytes, bytes.data(), KEY_SIZE);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key.bytes, KEY_SIZE, digest);
    std::memcpy(key.id, digest, KEY_ID_SIZE);
    return ERROR_SUCCESS;
}

// A new key goes in under a name of its own and is linked into place, so two
// processes that make it at once end up using the one that got there first.
DWORD CreateKeyFile(const std::string& path)
{
    CMachineKey key;
    if (!CryptGenRandom(KEY_SIZE, key.bytes))
        return ERROR_GEN_FAILURE;
    // The draft's name carries this process's id so two processes never write the same draft; a
    // stale one from an earlier run is removed first.
    const std::string draft = path + "." + std::to_string(::getpid()) + ".new";
    ::unlink(draft.c_str());
    const int descriptor = CreateNewFile(draft);
    if (descriptor < 0)
        return Win32ErrorFromErrno(errno);
    const bool written = WriteAll(descriptor, std::string(reinterpret_cast<const char*>(key.bytes), KEY_SIZE)) &&
                         FlushFileBuffers(descriptor) == 0;
    ::close(descriptor);
    // errno is taken here because the unlink that follows may change it; link fails with EEXIST
    // when another process put its key in place first.
    const int linked = written && ::link(draft.c_str(), path.c_str()) != 0 ? errno : 0;
    ::unlink(draft.c_str());
    if (!written)
        return ERROR_WRITE_FAULT;
    // EEXIST counts as success: the caller then reads back whichever key won.
    return linked == 0 || linked == EEXIST ? ERROR_SUCCESS : Win32ErrorFromErrno(linked);
}

DWORD LoadMachineKey(CMachineKey& key)
{
    const std::string path = MachineKeyPath();
    DWORD result = ReadKeyFile(path, key);
    if (result != ERROR_FILE_NOT_FOUND)
        return result;
    const std::string folder = PlatformPath("crypto");
    if (::mkdir(PlatformRoot().c_str(), 0755) != 0 && errno != EEXIST)
        return Win32ErrorFromErrno(errno);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Win32ErrorFromErrno(errno);
    result = CreateKeyFile(path);
    // The key is read back from its final name rather than kept from CreateKeyFile, so a process
    // that lost the race uses the winner's key.
    return result == ERROR_SUCCESS ? ReadKeyFile(path, key) : result;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Seals or opens the bytes under the key and nonce, the header as associated data.
bool RunCipher(bool encrypt, const CMachineKey& key, const unsigned char* header, const unsigned char* input,
               std::size_t size, unsigned char* output, unsigned char* tag)
{
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char* nonce = header + sizeof(BLOB_MAGIC) + KEY_ID_SIZE;
    int length = 0;
    // The header goes in as associated data, with no output; an empty text skips the data step.
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), nullptr, &length, header, HEADER_SIZE) != 1 ||
        (size > 0 && EVP_CipherUpdate(context.get(), output, &length, input, static_cast<int>(size)) != 1))
        return false;
    // On opening, the expected tag is set before the final step, which then fails on any change to
    // header, ciphertext or tag.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) != 1)
        return false;
    // GCM writes nothing at the final step; output + size only marks where it would.
    if (EVP_CipherFinal_ex(context.get(), output + size, &length) != 1)
        return false;
    return !encrypt || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, tag) == 1;
}

} // namespace

std::string MachineKeyPath()
{
    return PlatformPath("crypto/machine.key");
}

DWORD CryptProtectData(std::string_view plain, std::string& blob)
{
    blob.clear();
    // The cap keeps the size within the int that RunCipher passes to OpenSSL.
    if (plain.size() > (1u << 30))
        return ERROR_INVALID_PARAMETER;
    CMachineKey key;
    // blob was cleared first, so every failure leaves it empty.
    if (const DWORD result = LoadMachineKey(key))
        return result;
    std::string sealed(HEADER_SIZE + plain.size() + TAG_SIZE, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(bytes, BLOB_MAGIC, sizeof(BLOB_MAGIC));
    std::memcpy(bytes + sizeof(BLOB_MAGIC), key.id, KEY_ID_SIZE);
    // A fresh random nonce for each blob, so sealing the same text twice gives different blobs.
    if (!CryptGenRandom(NONCE_SIZE, bytes + sizeof(BLOB_MAGIC) + KEY_ID_SIZE))
        return ERROR_GEN_FAILURE;
    if (!RunCipher(true, key, bytes, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                   bytes + HEADER_SIZE, bytes + HEADER_SIZE + plain.size()))
        return ERROR_GEN_FAILURE;
    blob.swap(sealed);
    return ERROR_SUCCESS;
}

DWORD CryptUnprotectData(const std::string& blob, CWipingNarrowString& plain)
{
    plain.Wipe();
    // 40 bytes is the shortest blob, a header and tag around an empty text.
    if (blob.size() < HEADER_SIZE + TAG_SIZE || std::memcmp(blob.data(), BLOB_MAGIC, sizeof(BLOB_MAGIC)) != 0)
        return ERROR_INVALID_DATA;
    CMachineKey key;
    if (const DWORD result = LoadMachineKey(key))
        return result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    // A blob sealed under another key is refused here, before any decryption.
    if (std::memcmp(bytes + sizeof(BLOB_MAGIC), key.id, KEY_ID_SIZE) != 0)
        return ERROR_INVALID_DATA;
    const std::size_t size = blob.size() - HEADER_SIZE - TAG_SIZE;
    // One byte more than the text, so the pointer to the end handed to the final step stays inside
    // the buffer; the resize below trims it.
    plain.assign(size + 1, '\0');
    unsigned char tag[TAG_SIZE];
    std::memcpy(tag, bytes + HEADER_SIZE + size, TAG_SIZE);
    if (!RunCipher(false, key, bytes, bytes + HEADER_SIZE, size, reinterpret_cast<unsigned char*>(plain.data()), tag)) {
        // Bytes already decrypted are wiped when the tag does not match.
        plain.Wipe();
        return ERROR_INVALID_DATA;
    }
    plain.resize(size);
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
