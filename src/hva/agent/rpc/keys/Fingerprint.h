// Machine-bound protection of secrets. A block is wrapped under keys derived
// from properties of this machine (its network adapters, memory, processors,
// volumes, audio devices): 15 key slots each open the block's master key, and
// each slot depends on a different combination of properties, so the block
// still opens after a few properties change. The unwrapper learns when some
// slots no longer fit, so that the block can be wrapped anew.
//
// Blocks come from OPENSSL_malloc; the caller frees them with OPENSSL_clear_free.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "rpc/base/Export.h"

namespace ZorRpc {

constexpr int FINGERPRINT_PARTS = 17;
constexpr size_t FINGERPRINT_PART_SIZE = 20;
constexpr size_t FINGERPRINT_DIGEST_SIZE = 20;
constexpr size_t FINGERPRINT_KEY_SIZE = 16;

// Selection parameters: the key slots of wrapped blocks, and the machine key.
constexpr int FINGERPRINT_SLOT_SELECTION = 4;
constexpr int FINGERPRINT_MACHINE_SELECTION = 8;

// Status codes of the family.
constexpr int FINGERPRINT_OK = 1;
constexpr int FINGERPRINT_FAILED = 2;

// One fingerprint computation: the parts, the selection table (which parts
// feed each slot digest), the slot digests and their fold (XOR). Everything is
// wiped when it is freed.
struct ZORRPC_API CFingerprintContext {
    CFingerprintContext();
    ~CFingerprintContext();
    CFingerprintContext(const CFingerprintContext&) = delete;
    CFingerprintContext& operator=(const CFingerprintContext&) = delete;

    size_t SlotCount() const { return digests.size(); }
    const unsigned char* SlotDigest(size_t slot) const { return digests[slot].data(); }
    void SlotKey(size_t slot, unsigned char key[FINGERPRINT_KEY_SIZE]) const;
    void RecomputeFold();
    void CopyFold(unsigned char fold[FINGERPRINT_DIGEST_SIZE]) const;

    unsigned char parts[FINGERPRINT_PARTS][FINGERPRINT_PART_SIZE];
    std::vector<std::array<bool, FINGERPRINT_PARTS>> table;
    std::vector<std::array<unsigned char, FINGERPRINT_DIGEST_SIZE>> digests;
    unsigned char fold[FINGERPRINT_DIGEST_SIZE];
};

// The 16-byte slot keys of this machine, wiped when the list goes.
class ZORRPC_API CFingerprintKeys {
public:
    CFingerprintKeys() = default;
    ~CFingerprintKeys();
    CFingerprintKeys(const CFingerprintKeys&) = delete;
    CFingerprintKeys& operator=(const CFingerprintKeys&) = delete;

    size_t Count() const { return m_bytes.size() / FINGERPRINT_KEY_SIZE; }
    const unsigned char* Key(size_t slot) const { return m_bytes.data() + slot * FINGERPRINT_KEY_SIZE; }
    void Add(const unsigned char key[FINGERPRINT_KEY_SIZE]);
    void Clear();

private:
    std::vector<unsigned char> m_bytes;
};

// Wraps the data under this machine's fingerprint; *length becomes the blob's
// length. Null for empty data, when memory runs out, or when the random source
// fails (a blob is never made with predictable keys).
ZORRPC_API unsigned char* FingerprintWrap(const unsigned char* data, size_t* length);

// Unwraps a blob; *length becomes the data's length. The flag (may be null) is
// set when at least one slot did not open with this machine's keys. Null when
// no slot opens or the blob is not well formed.
ZORRPC_API unsigned char* FingerprintUnwrap(const unsigned char* blob, size_t* length, bool* notAllSlots);

// The 16-byte machine key; fails unless bits is 128.
ZORRPC_API int FingerprintMachineKey(unsigned char* key, size_t bits);

// Collects the parts and gives the slot keys; the count, 0 on failure.
ZORRPC_API size_t FingerprintSlotKeys(CFingerprintKeys& keys);

// Collects the parts into the (freed) context, builds the table for the
// parameter, computes the slot digests and their fold.
ZORRPC_API int FingerprintHashSlots(int parameter, CFingerprintContext& context);
// Runs the part collectors into zeroed parts.
ZORRPC_API int FingerprintCollect(CFingerprintContext& context);
// Builds the selection table; the parameter must lie between 2 and 13.
ZORRPC_API int FingerprintSelect(int parameter, CFingerprintContext& context);
ZORRPC_API void FingerprintFree(CFingerprintContext& context);

// Traces under "FPrint" when that mask is enabled; the 8-bit format is widened.
ZORRPC_API void Zor_Fingerprint_Debug(const char* format, ...);

} // namespace ZorRpc
