// DES as FIPS 46-3 publishes it, deciphering single 8-byte blocks
// (electronic code book), in the bit order of the stored values: within
// every byte of the key and of the blocks the standard's bit 1 is the byte's
// lowest bit (0x01), so each byte is bit-reversed on the way in and out. The
// key's parity bits are ignored.
#pragma once

#include <array>
#include <cstdint>

class CDesDecryptor {
public:
    explicit CDesDecryptor(const std::uint8_t key[8]);
    void DecryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;

private:
    std::array<std::uint64_t, 16> m_subkeys{};
};
