// RAND_set_rand_method stands in for a failing random source.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "MachineStandIn.h"
#include "rpc/keys/Fingerprint.h"
#include "support/LogCapture.h"

using namespace ZorRpc;
using HvaTest::CMachineStandIn;
using HvaTest::SampleMachine;

namespace {

// The blob layout with 15 slots.
constexpr size_t SLOTS = 15;
// The slots and the length block are 32 bytes each. With 15 slots the length block starts at 8 +
// 480 = 488 and the payload at 40 + 480 = 520, right after it. A blob longer than PAYLOAD holds
// that many payload bytes.
constexpr size_t LENGTH_BLOCK = 8 + 32 * SLOTS;
constexpr size_t PAYLOAD = 40 + 32 * SLOTS;
// Slot 0 starts at byte 4, after the first marker. Every later slot starts at 8 + 32 * slot, so
// slot 1 is at 40 and slot 14 at 456, ending where the length block begins. Byte 36, between slot
// 0 and slot 1, is where the second marker is tampered below.
size_t SlotOffset(size_t slot) { return slot == 0 ? 4 : 8 + 32 * slot; }

// The blob with its masked length changed from what was wrapped to the claim.
std::string WithClaimedLength(std::string blob, std::uint32_t wrapped, std::uint32_t claimed)
{
    // The stored length is the real length XOR a mask. XORing in wrapped ^ claimed turns it into
    // mask ^ claimed without knowing the mask. Byte i takes bits 8i to 8i+7, least significant
    // first. For wrapped 40 and claimed 0 only the first of the four bytes changes, by 40.
    for (int i = 0; i < 4; ++i)
        blob[LENGTH_BLOCK + 7 + i] ^= static_cast<char>((wrapped ^ claimed) >> (8 * i));
    return blob;
}

// Wraps through the library and copies the result into a string. It returns an empty string when
// wrapping fails, so callers can test with empty().
std::string Wrap(const std::string& data)
{
    // The length is in and out: it holds the input size on the call and the blob size on return.
    size_t length = data.size();
    unsigned char* blob = FingerprintWrap(reinterpret_cast<const unsigned char*>(data.data()), &length);
    if (!blob)
        return std::string();
    std::string copy(reinterpret_cast<char*>(blob), length);
    // The blob is wiped as well as freed once it is copied.
    OPENSSL_clear_free(blob, length);
    return copy;
}

// What one unwrap gave: whether a pointer came back, the bytes it held, and the flag the call sets
// when not every slot opened.
struct CUnwrapped {
    bool opened = false;
    std::string data;
    bool notAllSlots = false;
};

CUnwrapped Unwrap(const std::string& blob)
{
    CUnwrapped result;
    result.notAllSlots = true;  // must be cleared by the call
    size_t length = blob.size();
    unsigned char* data = FingerprintUnwrap(reinterpret_cast<const unsigned char*>(blob.data()), &length,
                                            &result.notAllSlots);
    // Only a non-null result counts as opened. The length was updated in place to the data size,
    // and the data is wiped and freed after the copy.
    if (data) {
        result.opened = true;
        result.data.assign(reinterpret_cast<char*>(data), length);
        OPENSSL_clear_free(data, length);
    }
    return result;
}

// Copies one collected part, FINGERPRINT_PART_SIZE raw bytes, so parts can be compared as strings.
std::string Part(const CFingerprintContext& context, int position)
{
    return std::string(reinterpret_cast<const char*>(context.parts[position]), FINGERPRINT_PART_SIZE);
}

std::string PartOf(const CMachineProperties& machine, int position)
{
    CMachineStandIn standIn(machine);
    CFingerprintContext context;
    EXPECT_EQ(FingerprintCollect(context), FINGERPRINT_OK);
    return Part(context, position);
}

// Derives the machine key from the installed properties. 128 is the only size these tests show
// succeeding; 256 and 0 fail.
std::string MachineKey()
{
    unsigned char key[FINGERPRINT_KEY_SIZE];
    EXPECT_EQ(FingerprintMachineKey(key, 128), FINGERPRINT_OK);
    return std::string(reinterpret_cast<char*>(key), sizeof key);
}

// A recognisable pattern 1, 8, 15, ... (i * 7 + 1, cut to a byte), so a shifted or lost byte shows
// in the comparison.
std::string ByteRange(size_t length)
{
    std::string data;
    for (size_t i = 0; i < length; ++i)
        data += static_cast<char>(i * 7 + 1);
    return data;
}

} // namespace

TEST(Fingerprint, WrapsAndUnwrapsOnThisMachine)
{
    for (size_t length : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(128), size_t(1000)}) {
        std::string data = ByteRange(length);
        std::string blob = Wrap(data);
        ASSERT_FALSE(blob.empty()) << length;
        // Everything after the fixed 520 bytes is payload area.
        size_t payload = blob.size() - PAYLOAD;
        // The payload area hides the exact length: up to 255 more bytes, whole blocks.
        EXPECT_EQ(payload % 16, 0u);
        // For length 17 the area must lie between 32 and (17 + 255 + 15) / 16 * 16 = 272 bytes.
        EXPECT_GE(payload, (length + 15) / 16 * 16);
        EXPECT_LE(payload, (length + 255 + 15) / 16 * 16);
        // Unwrapping on an unchanged machine must open every slot, so the flag has to come back
        // false.
        CUnwrapped unwrapped = Unwrap(blob);
        ASSERT_TRUE(unwrapped.opened) << length;
        EXPECT_EQ(unwrapped.data, data);
        EXPECT_FALSE(unwrapped.notAllSlots);
    }
}

TEST(Fingerprint, TwoWrapsOfTheSameDataDiffer)
{
    CMachineStandIn machine(SampleMachine());
    std::string data = "the same pass phrase";
    std::string first = Wrap(data);
    std::string second = Wrap(data);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    // Not one slot or payload block is alike: new master key, new fill.
    EXPECT_NE(first.substr(SlotOffset(0), 32), second.substr(SlotOffset(0), 32));
    // Only the first 16 bytes of the payload area are compared; even that first block must differ.
    EXPECT_NE(first.substr(PAYLOAD, 16), second.substr(PAYLOAD, 16));
    EXPECT_EQ(Unwrap(first).data, data);
    EXPECT_EQ(Unwrap(second).data, data);
}

TEST(Fingerprint, OneChangedPropertyStillUnwrapsAndAsksForARewrap)
{
    struct CChange {
        const char* name;
        void (*apply)(CMachineProperties&);
    };
    // Each change touches exactly one property that the slots draw on.
    const CChange changes[] = {
        {"memory", [](CMachineProperties& m) { m.totalPhysicalMemory += 1 << 20; }},
        {"adapter address", [](CMachineProperties& m) { m.adapters[0].address[5] ^= 1; }},
        {"adapter added", [](CMachineProperties& m) { m.adapters.push_back({"eth1", "igb", {2, 0, 0, 0, 0, 1}}); }},
        {"adapter list unreadable", [](CMachineProperties& m) { m.adaptersRead = false; }},
        {"processor count", [](CMachineProperties& m) { m.systemInfo.numberOfProcessors = 16; }},
        {"first volume label", [](CMachineProperties& m) { m.volumes[0].information.label = "renamed"; }},
        {"second volume serial", [](CMachineProperties& m) { m.volumes[1].information.serialNumber ^= 1; }},
        {"second volume removed", [](CMachineProperties& m) { m.volumes.resize(1); }},
        {"audio device unplugged", [](CMachineProperties& m) { m.audioDevices.clear(); }},
    };
    std::string data = "pass phrase";
    for (const CChange& change : changes) {
        CMachineStandIn machine(SampleMachine());
        std::string blob = Wrap(data);
        ASSERT_FALSE(blob.empty());
        change.apply(machine.Properties());
        CUnwrapped unwrapped = Unwrap(blob);
        EXPECT_TRUE(unwrapped.opened) << change.name;
        EXPECT_EQ(unwrapped.data, data) << change.name;
        // Some slot leaves the changed property out and still opens, but not every slot does, so
        // the flag asks for a rewrap.
        EXPECT_TRUE(unwrapped.notAllSlots) << change.name;
    }
}

TEST(Fingerprint, TwoChangedPropertiesStillUnwrapThreeDoNot)
{
    CMachineStandIn machine(SampleMachine());
    std::string blob = Wrap("secret");
    // Memory and the first volume are two properties. Every selection row takes four of the six,
    // and all fifteen four-of-six choices are present, so one row takes exactly the four unchanged
    // ones.
    machine.Properties().totalPhysicalMemory *= 2;
    machine.Properties().volumes[0].information.serialNumber ^= 0xFF;
    CUnwrapped unwrapped = Unwrap(blob);
    EXPECT_TRUE(unwrapped.opened);
    EXPECT_TRUE(unwrapped.notAllSlots);
    // No slot leaves out three properties: the blob belongs to another machine now.
    machine.Properties().audioDevices.clear();
    unwrapped = Unwrap(blob);
    EXPECT_FALSE(unwrapped.opened);
    // The flag is set on a failed unwrap too, because not every slot opened.
    EXPECT_TRUE(unwrapped.notAllSlots);
}

TEST(Fingerprint, MalformedOrTamperedBlobsAreRefused)
{
    CMachineStandIn machine(SampleMachine());
    // The data is 40 bytes, so the masked length the tampers start from is 40.
    const std::string data = ByteRange(40);
    const std::string blob = Wrap(data);
    ASSERT_FALSE(blob.empty());
    // The padded size of the payload area, handed to the tampers that claim lengths relative to
    // it.
    const size_t payload = blob.size() - PAYLOAD;

    struct CTamper {
        const char* name;
        std::string (*apply)(std::string, size_t payload);
        bool opens;
    };
    // Each tamper takes a copy of the good blob and says whether it must still open. One changed
    // slot leaves fourteen good ones. Every slot changed, either marker changed, a length past the
    // area or zero, and a cut blob must all be refused. 0x01000028 keeps the low byte 40 and adds
    // bit 24. The cut inside the payload leaves 15 bytes of the first block, not a whole block.
    const CTamper tampers[] = {
        {"untouched", [](std::string b, size_t) { return b; }, true},
        {"one slot changed", [](std::string b, size_t) { b[SlotOffset(3) + 5] ^= 0x10; return b; }, true},
        {"every slot changed",
         [](std::string b, size_t) {
             // Flipping the first byte of each of the 15 slots leaves none that opens.
             for (size_t slot = 0; slot < SLOTS; ++slot)
                 b[SlotOffset(slot)] ^= 0x01;
             return b;
         },
         false},
        {"first marker changed", [](std::string b, size_t) { b[0] ^= 0x01; return b; }, false},
        {"second marker changed", [](std::string b, size_t) { b[36] ^= 0x01; return b; }, false},
        // The masked length sits at bytes 7 to 10 of the length block.
        {"length far beyond the payload area",
         [](std::string b, size_t) { return WithClaimedLength(b, 40, 0x01000028); }, false},
        {"length one byte beyond the payload area",
         [](std::string b, size_t payload) { return WithClaimedLength(b, 40, static_cast<std::uint32_t>(payload + 1)); },
         false},
        {"length filling the payload area exactly",
         [](std::string b, size_t payload) { return WithClaimedLength(b, 40, static_cast<std::uint32_t>(payload)); },
         true},
        {"length zero", [](std::string b, size_t) { return WithClaimedLength(b, 40, 0); }, false},
        {"cut inside the payload", [](std::string b, size_t) { return b.substr(0, PAYLOAD + 16 - 1); }, false},
        {"cut before the length block", [](std::string b, size_t) { return b.substr(0, LENGTH_BLOCK); }, false},
    };
    for (const CTamper& tamper : tampers) {
        // apply receives a copy, so every round starts from the same untouched blob.
        CUnwrapped unwrapped = Unwrap(tamper.apply(blob, payload));
        EXPECT_EQ(unwrapped.opened, tamper.opens) << tamper.name;
        if (unwrapped.opened) {
            // When the claimed length fills the whole area, the result is longer than the data, so
            // only its first 40 bytes are compared.
            EXPECT_EQ(unwrapped.data.substr(0, data.size()), data) << tamper.name;
        }
    }
}

TEST(Fingerprint, EmptyInputIsRefused)
{
    // Zero length, null data and a null length pointer are each refused by wrapping.
    size_t length = 0;
    const unsigned char byte = 1;
    EXPECT_EQ(FingerprintWrap(&byte, &length), nullptr);
    EXPECT_EQ(FingerprintWrap(nullptr, &length), nullptr);
    EXPECT_EQ(FingerprintWrap(&byte, nullptr), nullptr);
    bool notAllSlots = true;
    // Unwrapping a zero-length input fails, yet it still clears the flag preset to true.
    EXPECT_EQ(FingerprintUnwrap(&byte, &length, &notAllSlots), nullptr);
    EXPECT_FALSE(notAllSlots);
    length = 1;
    // A null blob with a null flag pointer must return null.
    EXPECT_EQ(FingerprintUnwrap(nullptr, &length, nullptr), nullptr);
}

namespace {

// A random source that fails on one chosen call and otherwise gives fixed bytes.
int s_randomCalls = 0;
// Calls are counted from 1, so a failing call of 0 never matches and lets every call succeed.
int s_failingCall = 0;

// Counts each request and fails only the chosen one; every other request gets its buffer filled
// with one fixed byte value.
int StandInRandomBytes(unsigned char* bytes, int count)
{
    if (++s_randomCalls == s_failingCall)
        return 0;
    memset(bytes, 0x5C, static_cast<size_t>(count));
    return 1;
}

int StandInRandomStatus() { return 1; }

// The same function serves both the bytes and the pseudo-random bytes entries, so either kind of
// request is counted. The seed, cleanup and add entries stay null.
RAND_METHOD s_standInRandom = {nullptr, StandInRandomBytes, nullptr, nullptr, StandInRandomBytes, StandInRandomStatus};

std::string WrapWithRandomFailingAt(int call)
{
    const RAND_METHOD* previous = RAND_get_rand_method();
    s_randomCalls = 0;
    s_failingCall = call;
    RAND_set_rand_method(&s_standInRandom);
    std::string blob = Wrap("pass phrase");
    // The counter is left as it is after restoring, so the caller can read how many random calls
    // one wrap made.
    RAND_set_rand_method(previous);
    return blob;
}

} // namespace

TEST(Fingerprint, WrappingFailsWhenTheRandomSourceFails)
{
    CMachineStandIn machine(SampleMachine());
    // A run where no call fails counts the random calls that one wrap makes.
    ASSERT_FALSE(WrapWithRandomFailingAt(0).empty());
    const int calls = s_randomCalls;
    // The spread byte, the master key, the length block and the fill at least.
    ASSERT_GE(calls, 4);
    // Failing any single one of those calls must make the whole wrap fail.
    for (int call = 1; call <= calls; ++call)
        EXPECT_TRUE(WrapWithRandomFailingAt(call).empty()) << "random call " << call << " failed";
    // With the previous method restored, wrapping works again.
    EXPECT_FALSE(Wrap("pass phrase").empty());
}

TEST(Fingerprint, SelectionTables)
{
    // Positions 1, 5 and 9 are in every row and positions 2 and 10 onward in none. Only the six
    // property positions 0, 3, 4, 6, 7 and 8 vary.
    CFingerprintContext context;
    ASSERT_EQ(FingerprintSelect(FINGERPRINT_SLOT_SELECTION, context), FINGERPRINT_OK);
    ASSERT_EQ(context.table.size(), 15u);
    std::set<std::string> distinct;
    for (const auto& row : context.table) {
        std::string marks;
        int properties = 0;
        for (int position = 0; position < FINGERPRINT_PARTS; ++position) {
            marks += row[position] ? '1' : '0';
            bool property = position == 0 || position == 3 || position == 4 || (position >= 6 && position <= 8);
            properties += property && row[position] ? 1 : 0;
            if (position == 1 || position == 5 || position == 9) {
                EXPECT_TRUE(row[position]);
            }
            if (position == 2 || position >= 10) {
                EXPECT_FALSE(row[position]);
            }
        }
        // Each row takes four of the six properties, and there are 6 * 5 / 2 = 15 such choices, so
        // fifteen distinct rows are all of them. That is why any two changed properties leave one
        // slot open and any three leave none.
        EXPECT_EQ(properties, 4) << marks;
        distinct.insert(marks);
    }
    EXPECT_EQ(distinct.size(), 15u);

    ASSERT_EQ(FingerprintSelect(FINGERPRINT_MACHINE_SELECTION, context), FINGERPRINT_OK);
    ASSERT_EQ(context.table.size(), 1u);
    // The machine selection is one row taking all nine used positions.
    for (int position : {0, 1, 3, 4, 5, 6, 7, 8, 9})
        EXPECT_TRUE(context.table[0][position]) << position;

    // Of the parameters tried, 2 and 13 are accepted and -1, 0, 1 and 14 are refused.
    for (int parameter : {2, 13})
        EXPECT_EQ(FingerprintSelect(parameter, context), FINGERPRINT_OK) << parameter;
    for (int parameter : {-1, 0, 1, 14})
        EXPECT_EQ(FingerprintSelect(parameter, context), FINGERPRINT_FAILED) << parameter;
}

TEST(Fingerprint, SlotDigestsFoldAndKeys)
{
    CMachineStandIn machine(SampleMachine());
    CFingerprintContext context;
    // Computes one digest per selection row, and their XOR as the fold.
    ASSERT_EQ(FingerprintHashSlots(FINGERPRINT_SLOT_SELECTION, context), FINGERPRINT_OK);
    ASSERT_EQ(context.SlotCount(), 15u);
    unsigned char fold[FINGERPRINT_DIGEST_SIZE] = {};
    std::set<std::string> digests;
    for (size_t slot = 0; slot < context.SlotCount(); ++slot) {
        const unsigned char* digest = context.SlotDigest(slot);
        digests.insert(std::string(reinterpret_cast<const char*>(digest), FINGERPRINT_DIGEST_SIZE));
        for (size_t i = 0; i < FINGERPRINT_DIGEST_SIZE; ++i)
            fold[i] ^= digest[i];
        // Bytes 16 to 19 of the digest replace bytes 0 to 3 of the key.
        unsigned char key[FINGERPRINT_KEY_SIZE];
        context.SlotKey(slot, key);
        EXPECT_EQ(memcmp(key, digest + 16, 4), 0);
        // Bytes 4 to 15 of the key are the digest's own bytes 4 to 15.
        EXPECT_EQ(memcmp(key + 4, digest + 4, 12), 0);
    }
    // Fifteen different rows must give fifteen different digests.
    EXPECT_EQ(digests.size(), 15u);
    unsigned char copied[FINGERPRINT_DIGEST_SIZE];
    context.CopyFold(copied);
    // CopyFold must hand back exactly the XOR of all the slot digests.
    EXPECT_EQ(memcmp(copied, fold, sizeof fold), 0);

    // The same machine gives the same digests on every computation.
    CFingerprintContext again;
    ASSERT_EQ(FingerprintHashSlots(FINGERPRINT_SLOT_SELECTION, again), FINGERPRINT_OK);
    EXPECT_EQ(memcmp(again.fold, context.fold, sizeof fold), 0);
    // Parameter 1 is refused here, as it is by the selection itself.
    EXPECT_EQ(FingerprintHashSlots(1, again), FINGERPRINT_FAILED);
    FingerprintFree(context);
    // Freeing leaves the context with no slots.
    EXPECT_EQ(context.SlotCount(), 0u);
}

TEST(Fingerprint, MachineKey)
{
    CMachineStandIn machine(SampleMachine());
    std::string key = MachineKey();
    // The key is computed again from the properties and must match.
    EXPECT_EQ(MachineKey(), key);
    CFingerprintContext context;
    ASSERT_EQ(FingerprintHashSlots(FINGERPRINT_MACHINE_SELECTION, context), FINGERPRINT_OK);
    // The machine key is built from the single-row fold the same way slot keys come from their
    // digests: fold bytes 16 to 19, then bytes 4 to 15.
    EXPECT_EQ(key.substr(4), std::string(reinterpret_cast<const char*>(context.fold) + 4, 12));
    EXPECT_EQ(key.substr(0, 4), std::string(reinterpret_cast<const char*>(context.fold) + 16, 4));

    unsigned char buffer[32];
    // Sizes 256 and 0 and a null buffer are each refused.
    EXPECT_EQ(FingerprintMachineKey(buffer, 256), FINGERPRINT_FAILED);
    EXPECT_EQ(FingerprintMachineKey(buffer, 0), FINGERPRINT_FAILED);
    EXPECT_EQ(FingerprintMachineKey(nullptr, 128), FINGERPRINT_FAILED);
    // Every property feeds the machine key.
    machine.Properties().audioDevices[0].productId ^= 1;
    EXPECT_NE(MachineKey(), key);
}

TEST(Fingerprint, PartsFollowTheirProperties)
{
    // The properties are kept in a local copy so that variants can be built from them.
    CMachineProperties machine = SampleMachine();
    CMachineStandIn standIn(machine);
    CFingerprintContext context;
    ASSERT_EQ(FingerprintCollect(context), FINGERPRINT_OK);
    const std::string zero(FINGERPRINT_PART_SIZE, '\0');
    // With the sample machine these positions stay all zero.
    for (int position : {2, 10, 11, 12, 13, 14, 15, 16})
        EXPECT_EQ(Part(context, position), zero) << position;
    // The positions every row includes hold something other than zeros.
    for (int position : {1, 5, 9})
        EXPECT_NE(Part(context, position), zero) << position;
    // The system information record as it is: processors, type, page size, type, revision.
    const unsigned char record[20] = {8, 0, 0, 0, 0xD8, 0x21, 0, 0, 0, 0x10, 0, 0, 0xD8, 0x21, 0, 0, 0x01, 0xA7, 0, 0};
    EXPECT_EQ(Part(context, 4), std::string(reinterpret_cast<const char*>(record), sizeof record));

    // Only the low 32 bits of the memory size count.
    CMachineProperties other = machine;
    // The sample memory is 17179869184 + 4096 = 2^34 + 4096, whose low 32 bits are 4096. So 4096
    // alone gives the same part and 8192 does not.
    other.totalPhysicalMemory = 4096;
    EXPECT_EQ(PartOf(other, 3), Part(context, 3));
    other.totalPhysicalMemory = 8192;
    EXPECT_NE(PartOf(other, 3), Part(context, 3));

    // Adapter texts count up to 99 bytes.
    other = machine;
    // The two names share their first 99 bytes and differ only in the 100th, which is not counted,
    // so the parts match. With 98 a's the names differ at byte 99, which is counted.
    machine.adapters[0].name = std::string(99, 'a') + "b";
    other.adapters[0].name = std::string(99, 'a') + "c";
    EXPECT_EQ(PartOf(machine, 0), PartOf(other, 0));
    other.adapters[0].name = std::string(98, 'a') + "cc";
    EXPECT_NE(PartOf(machine, 0), PartOf(other, 0));
}

TEST(Fingerprint, EachVolumeFeedsItsOwnPart)
{
    const CMachineProperties machine = SampleMachine();
    // The first volume feeds position 6 and the second volume position 7.
    const std::string first = PartOf(machine, 6);
    const std::string second = PartOf(machine, 7);

    CMachineProperties changed = machine;
    changed.volumes[1].information.label = "archive";
    EXPECT_EQ(PartOf(changed, 6), first);
    // A new label on the second volume moves only its own part.
    EXPECT_NE(PartOf(changed, 7), second);

    changed = machine;
    changed.volumes[0].information.serialNumber ^= 0x100;
    EXPECT_NE(PartOf(changed, 6), first);
    EXPECT_EQ(PartOf(changed, 7), second);

    // A volume that is not a fixed drive, or whose information cannot be read,
    // leaves its part at the pattern.
    CMachineProperties none = machine;
    none.volumes.clear();
    changed = machine;
    changed.volumes[0].driveType = ZorPlatform::DRIVE_REMOVABLE;
    changed.volumes[1].informationRead = false;
    // The removable first volume and the unreadable second one yield the same parts as no volume
    // at all, and these are still not all zeros.
    EXPECT_EQ(PartOf(changed, 6), PartOf(none, 6));
    EXPECT_EQ(PartOf(changed, 7), PartOf(none, 7));
    EXPECT_NE(PartOf(none, 6), std::string(FINGERPRINT_PART_SIZE, '\0'));
}

TEST(Fingerprint, TracesUnderFPrintOnlyWhenEnabled)
{
    CMachineStandIn machine(SampleMachine());
    {
        // Without the FPrint trace mask, wrapping logs nothing.
        HvaTest::CLogCapture capture;
        Wrap("12345");
        EXPECT_TRUE(capture.Records().empty());
    }
    wxLog::AddTraceMask(wxS("FPrint"));
    HvaTest::CLogCapture capture;
    std::string blob = Wrap("12345");
    // Both calls run with the mask on, so each leaves its trace record.
    Unwrap(blob);
    Zor_Fingerprint_Debug("slot %d of %hs", 3, "fifteen");
    // The mask is removed before the checks, so tracing stays off for later tests.
    wxLog::RemoveTraceMask(wxS("FPrint"));
    // The message carries the input size, 5 here, and the blob size.
    EXPECT_TRUE(capture.Contains(wxString::Format(wxS("[FPrint] FingerprintWrap() - 5 bytes wrapped into %zu"), blob.size())));
    EXPECT_TRUE(capture.Contains(wxS("[FPrint] FingerprintUnwrap() - 15 of 15 slots opened")));
    // Zor_Fingerprint_Debug formats its arguments and adds the same FPrint prefix.
    EXPECT_TRUE(capture.Contains(wxS("[FPrint] slot 3 of fifteen")));
}
