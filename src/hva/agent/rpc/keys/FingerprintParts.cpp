/*
 * Fills the 17 fingerprint parts of 20 bytes each from a set of machine properties. Each position
 * in PART_COLLECTORS pairs an optional fixed pattern with an optional collector:
 * CollectFingerprintParts zeroes the part, XORs in the pattern, then lets the collector XOR in
 * property bytes. Every step is an XOR into the part, so the order of the folds inside a part does
 * not change the result, and a property that was not read simply adds nothing. Positions beyond
 * the table's ten initialised entries get a null pattern and collector and stay zero.
 */
#include "rpc/keys/FingerprintParts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <wx/string.h>

#include "rpc/base/Helpers.h"

namespace ZorRpc {

namespace {

using Part = unsigned char*;
using ZorPlatform::DWORD;

// Room of the adapter texts of the IP helper's records, terminating zero included.
constexpr size_t ADAPTER_TEXT_ROOM = 100;
// Bytes of the volume texts that are mixed: the first half of a MAX_PATH buffer
// of 16-bit characters.
constexpr size_t VOLUME_MIX_BYTES = 260;
// At most this many UTF-16 units of each audio product name are mixed.
constexpr size_t AUDIO_NAME_CHARACTERS = 32;

// The program's own patterns; they must never change, or wrapped blobs stop opening.
const unsigned char PATTERN_1[FINGERPRINT_PART_SIZE] = {0x3C, 0x70, 0x0E, 0xF4, 0x5D, 0x66, 0x09, 0x29, 0x89, 0x1B,
                                                        0x06, 0xD3, 0x93, 0xEC, 0xA0, 0xA5, 0x27, 0xD7, 0x18, 0xC1};
const unsigned char PATTERN_3[FINGERPRINT_PART_SIZE] = {0x19, 0xA4, 0x9B, 0xE8, 0xDA, 0x66, 0xA5, 0xF9, 0x83, 0xFA,
                                                        0xE2, 0xB0, 0x56, 0xF4, 0x8A, 0x55, 0x42, 0x0C, 0xC8, 0x00};
const unsigned char PATTERN_5[FINGERPRINT_PART_SIZE] = {0x5A, 0x0D, 0xE8, 0xB9, 0x89, 0x13, 0x28, 0xE1, 0x9A, 0x0C,
                                                        0x0D, 0x5C, 0x17, 0x20, 0x56, 0xEE, 0x94, 0x37, 0x46, 0x19};
const unsigned char PATTERN_6[FINGERPRINT_PART_SIZE] = {0x81, 0x40, 0x62, 0xB8, 0x8F, 0xA2, 0x60, 0x54, 0x40, 0xEE,
                                                        0xF3, 0xB2, 0xF0, 0xA7, 0x24, 0x7F, 0xAD, 0x2C, 0xE8, 0x59};
const unsigned char PATTERN_7[FINGERPRINT_PART_SIZE] = {0x8C, 0x92, 0x15, 0x01, 0x0D, 0x8B, 0xEE, 0xEB, 0x87, 0x60,
                                                        0x02, 0xEB, 0x1E, 0x5A, 0x18, 0x82, 0xC5, 0x2D, 0x32, 0x77};
const unsigned char PATTERN_8[FINGERPRINT_PART_SIZE] = {0x68, 0x8B, 0x9E, 0x3B, 0xEA, 0xDB, 0xA7, 0x7B, 0xD3, 0x69,
                                                        0xAE, 0x4E, 0x05, 0x1D, 0xA3, 0x5D, 0xDF, 0x0D, 0x6E, 0xC9};
const unsigned char PATTERN_9[FINGERPRINT_PART_SIZE] = {0x63, 0x79, 0x35, 0x5B, 0xB9, 0x35, 0x11, 0x7A, 0x7A, 0x7B,
                                                        0xB0, 0x98, 0x1C, 0x88, 0x62, 0xDD, 0x5B, 0x73, 0x56, 0xE7};

// Byte i of the source goes into the part at position i modulo 20.
void Fold(Part part, const unsigned char* bytes, size_t length)
{
    // A 25-byte source puts bytes 0..19 at positions 0..19, then XORs bytes 20..24 again into
    // positions 0..4.
    for (size_t i = 0; i < length; ++i)
        part[i % FINGERPRINT_PART_SIZE] ^= bytes[i];
}

// Mixes at most room - 1 bytes, so with room 100 a 150-byte adapter name contributes only its
// first 99 bytes.
void FoldText(Part part, const std::string& text, size_t room)
{
    Fold(part, reinterpret_cast<const unsigned char*>(text.data()), std::min(text.size(), room - 1));
}

// XORs the low width bytes of value, least significant first, into part[0..width-1]. For example,
// 0x11223344 with width 4 XORs 0x44, 0x33, 0x22, 0x11; width 2 uses only the low 16 bits.
void XorLittleEndian(Part part, std::uint32_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        part[i] ^= static_cast<unsigned char>(value >> (8 * i));
}

std::u16string Utf16Of(const std::string& utf8)
{
    return ToUtf16(wxString::FromUTF8(utf8));
}

// The first bytes of the text's wide-character buffer (little-endian, zero beyond the text).
std::array<unsigned char, VOLUME_MIX_BYTES> WideBufferBytes(const std::string& utf8)
{
    // Zero-initialised, so the bytes past the end of the text stay zero and XOR nothing.
    std::array<unsigned char, VOLUME_MIX_BYTES> bytes{};
    std::u16string units = Utf16Of(utf8);
    // The loop stops once a unit's two bytes would not fit: 260 bytes hold 130 units, and any
    // longer text is cut there.
    for (size_t i = 0; i < units.size() && 2 * i + 1 < bytes.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i]);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    return bytes;
}

// Position 0 has no pattern, so if the adapters could not be read this part stays all zero. Every
// adapter's name, description and address fold into the same 20 bytes.
void CollectAdapters(const CMachineProperties& properties, Part part)
{
    if (!properties.adaptersRead)
        return;
    for (const ZorPlatform::CAdapterInfo& adapter : properties.adapters) {
        FoldText(part, adapter.name, ADAPTER_TEXT_ROOM);
        FoldText(part, adapter.description, ADAPTER_TEXT_ROOM);
        Fold(part, adapter.address.data(), adapter.address.size());
    }
}

void CollectMemory(const CMachineProperties& properties, Part part)
{
    // Only the low 32 bits of the total are mixed. For example, 0x1_2345_6789 contributes
    // 0x23456789.
    if (properties.memoryRead)
        XorLittleEndian(part, static_cast<std::uint32_t>(properties.totalPhysicalMemory), 4);
}

void CollectSystemInfo(const CMachineProperties& properties, Part part)
{
    const ZorPlatform::CSystemInfo& info = properties.systemInfo;
    // Five 4-byte fields at offsets 0, 4, 8, 12 and 16 fill the 20-byte part exactly, with no
    // overlap.
    const DWORD record[5] = {info.numberOfProcessors, info.processorType, info.pageSize, info.processorType,
                             info.processorRevision};
    for (size_t i = 0; i < 5; ++i)
        XorLittleEndian(part + 4 * i, record[i], 4);
}

void CollectVolume(const CMachineProperties& properties, size_t index, Part part)
{
    // Only a fixed drive whose information was read contributes. A missing index or any other
    // drive type leaves the part holding just its pattern.
    if (index >= properties.volumes.size())
        return;
    const CVolumeProperties& volume = properties.volumes[index];
    if (volume.driveType != ZorPlatform::DRIVE_FIXED || !volume.informationRead)
        return;
    // The serial number and the flags both land on bytes 0..3.
    XorLittleEndian(part, volume.information.serialNumber, 4);
    XorLittleEndian(part, volume.information.fileSystemFlags, 4);
    auto path = WideBufferBytes(volume.volume.path);
    auto label = WideBufferBytes(volume.information.label);
    auto fileSystem = WideBufferBytes(volume.information.fileSystemName);
    // The three 260-byte buffers are combined with XOR and then folded. Since 260 = 13 × 20, each
    // part position receives 13 bytes from each buffer.
    for (size_t k = 0; k < VOLUME_MIX_BYTES; ++k)
        part[k % FINGERPRINT_PART_SIZE] ^= path[k] ^ label[k] ^ fileSystem[k];
}

void CollectFirstVolume(const CMachineProperties& properties, Part part) { CollectVolume(properties, 0, part); }
void CollectSecondVolume(const CMachineProperties& properties, Part part) { CollectVolume(properties, 1, part); }

// All devices fold into the same 20 bytes. Only the low byte of each name unit is mixed, and the
// ids cover bytes 0..1. With no devices the part keeps only its pattern.
void CollectAudio(const CMachineProperties& properties, Part part)
{
    for (const ZorPlatform::CWaveOutCaps& device : properties.audioDevices) {
        std::u16string name = Utf16Of(device.productName);
        for (size_t i = 0; i < name.size() && i < AUDIO_NAME_CHARACTERS; ++i)
            part[i % FINGERPRINT_PART_SIZE] ^= static_cast<unsigned char>(name[i]);
        XorLittleEndian(part, device.formats, 4);
        XorLittleEndian(part, device.support, 4);
        XorLittleEndian(part, device.manufacturerId, 2);
        XorLittleEndian(part, device.productId, 2);
    }
}

// A null pattern adds nothing, and a null collect leaves the pattern alone in the part.
struct CPartCollector {
    const unsigned char* pattern;
    void (*collect)(const CMachineProperties&, Part);
};

// Position by position; positions 10 to 16 are zero.
const CPartCollector PART_COLLECTORS[FINGERPRINT_PARTS] = {
    {nullptr, CollectAdapters},       {PATTERN_1, nullptr},           {nullptr, nullptr},
    {PATTERN_3, CollectMemory},       {nullptr, CollectSystemInfo},   {PATTERN_5, nullptr},
    {PATTERN_6, CollectFirstVolume},  {PATTERN_7, CollectSecondVolume}, {PATTERN_8, CollectAudio},
    {PATTERN_9, nullptr},
};

} // namespace

void CollectFingerprintParts(const CMachineProperties& properties,
                             unsigned char parts[FINGERPRINT_PARTS][FINGERPRINT_PART_SIZE])
{
    for (int position = 0; position < FINGERPRINT_PARTS; ++position) {
        Part part = parts[position];
        // The zeroing must come first because every step is an XOR: without it, whatever the
        // caller's array held would mix into the part.
        memset(part, 0, FINGERPRINT_PART_SIZE);
        const CPartCollector& collector = PART_COLLECTORS[position];
        if (collector.pattern)
            Fold(part, collector.pattern, FINGERPRINT_PART_SIZE);
        if (collector.collect)
            collector.collect(properties, part);
    }
}

} // namespace ZorRpc
