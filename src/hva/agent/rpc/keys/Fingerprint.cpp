/*
 * Seals data to the machine it runs on. FingerprintHashSlots reads machine properties into parts,
 * FingerprintSelect builds rows that say which parts to combine, and the CSha0 digest of each row
 * becomes one slot key. FingerprintWrap encrypts a random master key under every slot key, and the
 * data under the master key. FingerprintUnwrap recomputes the slot keys, takes the master key from
 * the first slot that opens, and decrypts. Because each row leaves out some properties, a change
 * of a few properties can still leave slots that open, and notAllSlots reports that some did not.
 */
#include "rpc/keys/Fingerprint.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "rpc/keys/FingerprintParts.h"
#include "rpc/keys/Sha0.h"
#include "rpc/base/Trace.h"

namespace ZorRpc {

namespace {

constexpr size_t AES_BLOCK = 16;
constexpr size_t SLOT_SIZE = 32;
constexpr size_t MARKER_SIZE = 4;
constexpr size_t LENGTH_AT = 7;  // where the masked length sits in the length block

// The program's own constants: they must never change, or wrapped blobs stop opening.
constexpr std::uint32_t FIRST_MARKER = 0x381EAD78u;
constexpr std::uint32_t SECOND_MARKER = 0x19962487u;
constexpr std::uint32_t LENGTH_MASK = 0x6956896Du;
const unsigned char KEY_BLOCK_MARKER[8] = {'Z', 'o', 'r', 'K', 'e', 'y', 0x5A, 0xC3};

// Properties that a slot row may leave out, and the pattern-only parts every row takes.
const int PROPERTY_PARTS[] = {0, 3, 4, 6, 7, 8};
const int CONSTANT_PARTS[] = {1, 5, 9};
constexpr int PROPERTY_COUNT = sizeof PROPERTY_PARTS / sizeof PROPERTY_PARTS[0];
constexpr int SELECTION_MIN = 2;
constexpr int SELECTION_MAX = 13;

// Lengths that keep every size of the blob within the 32-bit length field and
// within what one cipher call takes.
constexpr size_t WRAP_LENGTH_MAX = 0x7FFF0000u;

// The blob starts with the first marker at 0 and slot 0 at 4. The second marker sits just before
// slot 1, followed by one 32-byte slot per key, a 32-byte length block and the payload. With 3
// slots: slot 0 at 4, the marker at 36, slots 1 and 2 at 40 and 72, the length block at 104 and
// the payload at 136.
size_t SlotOffset(size_t slot) { return slot == 0 ? MARKER_SIZE : 2 * MARKER_SIZE + SLOT_SIZE * slot; }
size_t LengthBlockOffset(size_t slots) { return 2 * MARKER_SIZE + SLOT_SIZE * slots; }
size_t PayloadOffset(size_t slots) { return LengthBlockOffset(slots) + SLOT_SIZE; }
// For example, 20 rounds up to 32, 33 to 48, and 32 stays 32.
size_t RoundUpToBlock(std::uint64_t length) { return static_cast<size_t>((length + AES_BLOCK - 1) / AES_BLOCK * AES_BLOCK); }

void WriteLittleEndian(unsigned char* bytes, std::uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 24);
}

// The fixed initialisation vector of every cipher operation of the scheme.
const unsigned char* FixedIv()
{
    static const auto iv = [] {
        std::array<unsigned char, AES_BLOCK> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(0x9F + 0x5A * i);
        return bytes;
    }();
    return iv.data();
}

// AES-128-CBC with the fixed vector over whole blocks, in either direction.
bool AesCbc(const unsigned char* key, const unsigned char* input, unsigned char* output, size_t length, bool encrypt)
{
    // Padding is off, so only whole blocks are accepted, and EVP takes the length as an int.
    if (length % AES_BLOCK != 0 || length > INT_MAX)
        return false;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0, finalWritten = 0;
    bool ok = cipher && EVP_CipherInit_ex(cipher, EVP_aes_128_cbc(), nullptr, key, FixedIv(), encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(cipher, 0) == 1 &&
              EVP_CipherUpdate(cipher, output, &written, input, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(cipher, output + written, &finalWritten) == 1;
    EVP_CIPHER_CTX_free(cipher);
    return ok;
}

bool RandomBytes(unsigned char* bytes, size_t count)
{
    return count <= INT_MAX && RAND_bytes(bytes, static_cast<int>(count)) == 1;
}

// Writes the 20-byte digest into a 16-byte key: bytes 16 to 19 replace bytes 0 to 3.
void KeyFromDigest(const unsigned char* digest, unsigned char key[FINGERPRINT_KEY_SIZE])
{
    for (size_t l = 0; l < FINGERPRINT_DIGEST_SIZE; ++l)
        key[l % FINGERPRINT_KEY_SIZE] = digest[l];
}

int PopCount(unsigned value)
{
    int count = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 0b101101 gives 4.
    for (; value; value &= value - 1)
        ++count;
    return count;
}

void WriteMarkers(unsigned char* blob)
{
    WriteLittleEndian(blob, FIRST_MARKER);
    WriteLittleEndian(blob + SlotOffset(1) - MARKER_SIZE, SECOND_MARKER);
}

bool MarkersPresent(const unsigned char* blob)
{
    // Both markers must be in place before any slot is tried.
    return ReadLittleEndian(blob) == FIRST_MARKER && ReadLittleEndian(blob + SlotOffset(1) - MARKER_SIZE) == SECOND_MARKER;
}

// Marker, master key, zeros.
void MakeKeyBlock(const unsigned char* masterKey, unsigned char block[SLOT_SIZE])
{
    memset(block, 0, SLOT_SIZE);
    memcpy(block, KEY_BLOCK_MARKER, sizeof KEY_BLOCK_MARKER);
    memcpy(block + sizeof KEY_BLOCK_MARKER, masterKey, FINGERPRINT_KEY_SIZE);
}

// Random bytes around the masked length.
bool MakeLengthBlock(std::uint32_t length, unsigned char block[SLOT_SIZE])
{
    if (!RandomBytes(block, SLOT_SIZE))
        return false;
    // Only the four bytes at LENGTH_AT carry meaning: the length XORed with LENGTH_MASK. The rest
    // of the block is random, and the block is stored unencrypted.
    WriteLittleEndian(block + LENGTH_AT, length ^ LENGTH_MASK);
    return true;
}

// Encrypts the key block into every slot. A slot whose key does not work stays random.
void FillSlots(unsigned char* blob, const CFingerprintKeys& keys, const unsigned char* keyBlock)
{
    unsigned char encrypted[SLOT_SIZE];
    for (size_t slot = 0; slot < keys.Count(); ++slot) {
        if (AesCbc(keys.Key(slot), keyBlock, encrypted, SLOT_SIZE, true))
            memcpy(blob + SlotOffset(slot), encrypted, SLOT_SIZE);
    }
    OPENSSL_cleanse(encrypted, sizeof encrypted);
}

// The data completed to whole blocks with zeros, encrypted under the master key.
bool EncryptPayload(const unsigned char* masterKey, const unsigned char* data, size_t length, unsigned char* payload)
{
    size_t padded = RoundUpToBlock(length);
    // A zeroed heap copy supplies the padding, because the data may not reach a block end; the
    // copy is wiped before it is freed.
    auto* block = static_cast<unsigned char*>(OPENSSL_zalloc(padded));
    if (!block)
        return false;
    memcpy(block, data, length);
    bool ok = AesCbc(masterKey, block, payload, padded, true);
    OPENSSL_clear_free(block, padded);
    return ok;
}

unsigned char* Wrap(const unsigned char* data, size_t* length)
{
    size_t dataLength = *length;
    // spread is a random value from 0 to 255 that adds that many random bytes after the data
    // before rounding. For example, 20 bytes with spread 13 round 33 up to 48.
    unsigned char spread = 0;
    CFingerprintKeys keys;
    if (!RandomBytes(&spread, 1) || FingerprintSlotKeys(keys) == 0)
        return nullptr;
    size_t slots = keys.Count();
    unsigned char masterKey[FINGERPRINT_KEY_SIZE];
    unsigned char keyBlock[SLOT_SIZE];
    unsigned char lengthBlock[SLOT_SIZE];
    // With 3 slot keys and 20 bytes at spread 13, the blob is 136 + 48 = 184 bytes.
    size_t size = PayloadOffset(slots) + RoundUpToBlock(std::uint64_t(dataLength) + spread);
    auto* blob = static_cast<unsigned char*>(OPENSSL_malloc(size));
    // The whole blob is first filled with random bytes, so the spread tail and any slot whose key
    // fails to encrypt stay random.
    bool ok = blob && RandomBytes(masterKey, sizeof masterKey) &&
              MakeLengthBlock(static_cast<std::uint32_t>(dataLength), lengthBlock) && RandomBytes(blob, size);
    if (ok) {
        MakeKeyBlock(masterKey, keyBlock);
        WriteMarkers(blob);
        FillSlots(blob, keys, keyBlock);
        memcpy(blob + LengthBlockOffset(slots), lengthBlock, SLOT_SIZE);
        ok = EncryptPayload(masterKey, data, dataLength, blob + PayloadOffset(slots));
    }
    // The master key and the key block are wiped on every path, and on failure the blob is wiped
    // before it is freed.
    OPENSSL_cleanse(masterKey, sizeof masterKey);
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    if (!ok) {
        OPENSSL_clear_free(blob, blob ? size : 0);
        return nullptr;
    }
    Zor_Fingerprint_Debug("FingerprintWrap() - %Iu bytes wrapped into %Iu", dataLength, size);
    *length = size;
    return blob;
}

// The master key from the first slot that opens; sets the flag for every slot that does not.
bool OpenSlots(const unsigned char* blob, const CFingerprintKeys& keys, unsigned char* masterKey, bool& notAllSlots)
{
    bool found = false;
    size_t opened = 0;
    unsigned char keyBlock[SLOT_SIZE];
    for (size_t slot = 0; slot < keys.Count(); ++slot) {
        // A slot opens when its decryption starts with KEY_BLOCK_MARKER.
        bool fits = AesCbc(keys.Key(slot), blob + SlotOffset(slot), keyBlock, SLOT_SIZE, false) &&
                    memcmp(keyBlock, KEY_BLOCK_MARKER, sizeof KEY_BLOCK_MARKER) == 0;
        if (!fits) {
            notAllSlots = true;
            continue;
        }
        ++opened;
        // Every slot is still tried after the first match, so notAllSlots and the count cover all
        // of them.
        if (!found)
            memcpy(masterKey, keyBlock + sizeof KEY_BLOCK_MARKER, FINGERPRINT_KEY_SIZE);
        found = true;
    }
    OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    Zor_Fingerprint_Debug("FingerprintUnwrap() - %Iu of %Iu slots opened", opened, keys.Count());
    return found;
}

unsigned char* Unwrap(const unsigned char* blob, size_t* length, bool& notAllSlots)
{
    CFingerprintKeys keys;
    if (FingerprintSlotKeys(keys) == 0)
        return nullptr;
    size_t slots = keys.Count();
    // The smallest blob holds one payload block.
    if (*length < PayloadOffset(slots) + AES_BLOCK || !MarkersPresent(blob))
        return nullptr;
    unsigned char masterKey[FINGERPRINT_KEY_SIZE];
    bool opened = OpenSlots(blob, keys, masterKey, notAllSlots);
    // The slot keys are wiped as soon as the slots have been tried.
    keys.Clear();
    if (!opened)
        return nullptr;
    std::uint32_t dataLength = ReadLittleEndian(blob + LengthBlockOffset(slots) + LENGTH_AT) ^ LENGTH_MASK;
    size_t padded = RoundUpToBlock(dataLength);
    unsigned char* data = nullptr;
    // A zero length, or one whose blocks would reach past the blob, yields nothing. Only the
    // blocks that the length needs are decrypted, so the random spread tail is never read.
    if (dataLength != 0 && padded <= *length - PayloadOffset(slots)) {
        data = static_cast<unsigned char*>(OPENSSL_malloc(padded));
        if (data && !AesCbc(masterKey, blob + PayloadOffset(slots), data, padded, false)) {
            OPENSSL_clear_free(data, padded);
            data = nullptr;
        }
    }
    OPENSSL_cleanse(masterKey, sizeof masterKey);
    if (!data)
        return nullptr;
    // The zero padding past the data is wiped; the caller gets dataLength meaningful bytes in a
    // buffer of padded size.
    OPENSSL_cleanse(data + dataLength, padded - dataLength);
    *length = dataLength;
    return data;
}

} // namespace

CFingerprintContext::CFingerprintContext()
{
    memset(parts, 0, sizeof parts);
    memset(fold, 0, sizeof fold);
}

CFingerprintContext::~CFingerprintContext()
{
    FingerprintFree(*this);
}

void CFingerprintContext::SlotKey(size_t slot, unsigned char key[FINGERPRINT_KEY_SIZE]) const
{
    KeyFromDigest(SlotDigest(slot), key);
}

void CFingerprintContext::RecomputeFold()
{
    // fold becomes the XOR of all row digests, 20 bytes each.
    memset(fold, 0, sizeof fold);
    for (const auto& digest : digests) {
        for (size_t i = 0; i < FINGERPRINT_DIGEST_SIZE; ++i)
            fold[i] ^= digest[i];
    }
}

void CFingerprintContext::CopyFold(unsigned char target[FINGERPRINT_DIGEST_SIZE]) const
{
    memcpy(target, fold, sizeof fold);
}

CFingerprintKeys::~CFingerprintKeys()
{
    Clear();
}

void CFingerprintKeys::Add(const unsigned char key[FINGERPRINT_KEY_SIZE])
{
    // Grown by hand so that no copy of the keys is left behind unwiped.
    std::vector<unsigned char> grown;
    // The new vector is reserved to its final size first, so the appends never reallocate and
    // leave a stray copy. The old buffer is then wiped by Clear before the swap.
    grown.reserve(m_bytes.size() + FINGERPRINT_KEY_SIZE);
    grown.assign(m_bytes.begin(), m_bytes.end());
    grown.insert(grown.end(), key, key + FINGERPRINT_KEY_SIZE);
    Clear();
    m_bytes.swap(grown);
}

void CFingerprintKeys::Clear()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    // Swapping with an empty vector releases the capacity, not just the size.
    std::vector<unsigned char>().swap(m_bytes);
}

unsigned char* FingerprintWrap(const unsigned char* data, size_t* length)
{
    // Null pointers, empty input and lengths over WRAP_LENGTH_MAX are refused. A failed allocation
    // also yields null rather than an exception.
    if (!data || !length || *length == 0 || *length > WRAP_LENGTH_MAX)
        return nullptr;
    try {
        return Wrap(data, length);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

unsigned char* FingerprintUnwrap(const unsigned char* blob, size_t* length, bool* notAllSlots)
{
    bool someSlotFailed = false;
    // The flag is reset before any check, so it is false after an early failure and otherwise
    // reports what Unwrap saw fail.
    if (notAllSlots)
        *notAllSlots = false;
    if (!blob || !length || *length == 0)
        return nullptr;
    unsigned char* data = nullptr;
    try {
        data = Unwrap(blob, length, someSlotFailed);
    } catch (const std::bad_alloc&) {
        data = nullptr;
    }
    if (notAllSlots)
        *notAllSlots = someSlotFailed;
    return data;
}

int FingerprintMachineKey(unsigned char* key, size_t bits)
{
    if (!key || bits != 8 * FINGERPRINT_KEY_SIZE)
        return FINGERPRINT_FAILED;
    CFingerprintContext context;
    if (FingerprintHashSlots(FINGERPRINT_MACHINE_SELECTION, context) != FINGERPRINT_OK)
        return FINGERPRINT_FAILED;
    // The machine key comes from the fold of all row digests, not from any single slot.
    KeyFromDigest(context.fold, key);
    return FINGERPRINT_OK;
}

size_t FingerprintSlotKeys(CFingerprintKeys& keys)
{
    keys.Clear();
    CFingerprintContext context;
    if (FingerprintHashSlots(FINGERPRINT_SLOT_SELECTION, context) != FINGERPRINT_OK)
        return 0;
    unsigned char key[FINGERPRINT_KEY_SIZE];
    // One key is made per row of the table, in table order; wrapping and unwrapping pair keys with
    // slots by that order.
    for (size_t slot = 0; slot < context.SlotCount(); ++slot) {
        context.SlotKey(slot, key);
        keys.Add(key);
    }
    OPENSSL_cleanse(key, sizeof key);
    return keys.Count();
}

int FingerprintHashSlots(int parameter, CFingerprintContext& context)
{
    try {
        // Earlier parts, digests and rows are wiped first, so a reused context never mixes two
        // runs.
        FingerprintFree(context);
        if (FingerprintCollect(context) != FINGERPRINT_OK || FingerprintSelect(parameter, context) != FINGERPRINT_OK)
            return FINGERPRINT_FAILED;
        // Reserved so that no digest is left behind unwiped by a reallocation.
        context.digests.reserve(context.table.size());
        for (const auto& row : context.table) {
            CSha0 digest(CSha0::Start::Zero);
            for (int position = 0; position < FINGERPRINT_PARTS; ++position) {
                // Only the parts that the row selects enter its digest, in position order.
                if (row[position])
                    digest.Update(context.parts[position], FINGERPRINT_PART_SIZE);
            }
            context.digests.emplace_back();
            digest.Final(context.digests.back().data());
        }
        context.RecomputeFold();
        return FINGERPRINT_OK;
    } catch (const std::bad_alloc&) {
        // On allocation failure the context is wiped and left empty.
        FingerprintFree(context);
        return FINGERPRINT_FAILED;
    }
}

int FingerprintCollect(CFingerprintContext& context)
{
    CollectFingerprintParts(MachinePropertySource().Read(), context.parts);
    return FINGERPRINT_OK;
}

int FingerprintSelect(int parameter, CFingerprintContext& context)
{
    context.table.clear();
    if (parameter < SELECTION_MIN || parameter > SELECTION_MAX)
        return FINGERPRINT_FAILED;
    // Every combination of as many properties as the parameter asks (at most all
    // of them), in a fixed order: a change of a few properties leaves the rows
    // that do not take them intact.
    int taken = parameter < PROPERTY_COUNT ? parameter : PROPERTY_COUNT;
    for (unsigned combination = 0; combination < (1u << PROPERTY_COUNT); ++combination) {
        if (PopCount(combination) != taken)
            continue;
        std::array<bool, FINGERPRINT_PARTS> row{};
        for (int constant : CONSTANT_PARTS)
            row[constant] = true;
        for (int i = 0; i < PROPERTY_COUNT; ++i)
            row[PROPERTY_PARTS[i]] = (combination >> i) & 1;
        context.table.push_back(row);
    }
    return FINGERPRINT_OK;
}

void FingerprintFree(CFingerprintContext& context)
{
    // Secrets are wiped before the vectors release their memory.
    OPENSSL_cleanse(context.parts, sizeof context.parts);
    OPENSSL_cleanse(context.fold, sizeof context.fold);
    for (auto& digest : context.digests)
        OPENSSL_cleanse(digest.data(), digest.size());
    std::vector<std::array<unsigned char, FINGERPRINT_DIGEST_SIZE>>().swap(context.digests);
    std::vector<std::array<bool, FINGERPRINT_PARTS>>().swap(context.table);
}

void Zor_Fingerprint_Debug(const char* format, ...)
{
    // Nothing is formatted unless the FPrint trace is on. The narrow format is widened before it
    // is passed on with the arguments.
    if (!format || !LogTraceIsEnabled(wxS("FPrint")))
        return;
    wxString wideFormat = wxString::FromUTF8(format);
    va_list args;
    va_start(args, format);
    LogTraceV(wxS("FPrint"), wideFormat.wc_str(), args);
    va_end(args);
}

} // namespace ZorRpc
