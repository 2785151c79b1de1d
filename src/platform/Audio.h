// Wave-out audio devices and their capabilities, from the sound system's
// /proc tables. Linux does not publish the supported formats or the support
// flags of a device that is not open; they read as 0.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

// Room of the product name, its terminating zero included.
constexpr size_t MAXPNAMELEN = 32;

struct CWaveOutCaps {
    WORD manufacturerId = 0;  // USB vendor id, when the card is a USB device
    WORD productId = 0;       // USB product id, likewise
    std::string productName;  // at most MAXPNAMELEN - 1 bytes
    DWORD formats = 0;
    DWORD support = 0;
};

// A playback device of a /proc/asound/pcm text.
struct CPcmPlayback {
    int card = 0;
    std::string name;
};

std::vector<CPcmPlayback> ParseAsoundPcm(const std::string& text);

// 0, or the errno value when the sound system's tables cannot be read
// (ENOENT on a machine without sound).
int GetWaveOutDevices(std::vector<CWaveOutCaps>& devices);

} // namespace ZorPlatform
