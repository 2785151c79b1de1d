/*
 * Lists the machine's playback devices from /proc/asound/pcm. Each line that names a playback
 * stream becomes one CWaveOutCaps carrying the stream's name, and the card's usbid file, when it
 * parses, supplies the USB vendor and product ids.
 */
#include "platform/Audio.h"

#include <cstdio>
#include <sstream>

#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

std::string Trimmed(const std::string& text)
{
    // Strips spaces and tabs at both ends; a text made only of those yields an empty string.
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "CC-DD: id : name : playback 1 : capture 1" split at " : " after "CC-DD: ".
bool ParsePcmLine(const std::string& line, CPcmPlayback& device)
{
    int number = 0;
    size_t start = line.find(": ");
    // Both the card-device pair and the ": " after it must be present; "00-01: ..." sets card to
    // 0, and the device number is read but not kept.
    if (start == std::string::npos || std::sscanf(line.c_str(), "%d-%d", &device.card, &number) != 2)
        return false;
    std::vector<std::string> fields;
    // Splits the rest at each " : "; the last field runs to the end of the line, so "id : name :
    // playback 1" gives three fields.
    for (size_t position = start + 2;;) {
        size_t separator = line.find(" : ", position);
        fields.push_back(Trimmed(line.substr(position, separator - position)));
        if (separator == std::string::npos)
            break;
        position = separator + 3;
    }
    bool playback = false;
    // Fields from index 2 on describe streams, and the line counts only when one of them starts
    // with "playback".
    for (size_t i = 2; i < fields.size(); ++i)
        playback = playback || fields[i].compare(0, 8, "playback") == 0;
    if (!playback || fields.size() < 2)
        return false;
    // Field 1 is the name, cut to 31 bytes so it fits MAXPNAMELEN with its terminator.
    device.name = fields[1].substr(0, MAXPNAMELEN - 1);
    return true;
}

void ReadUsbIds(int card, CWaveOutCaps& caps)
{
    unsigned vendor = 0, product = 0;
    // The file holds "vendor:product" in hex; when its first line does not hold two hex numbers,
    // both ids stay 0.
    std::string ids = ReadFirstLine("/proc/asound/card" + std::to_string(card) + "/usbid");
    if (std::sscanf(ids.c_str(), "%x:%x", &vendor, &product) == 2) {
        caps.manufacturerId = static_cast<WORD>(vendor);
        caps.productId = static_cast<WORD>(product);
    }
}

} // namespace

std::vector<CPcmPlayback> ParseAsoundPcm(const std::string& text)
{
    std::vector<CPcmPlayback> devices;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        CPcmPlayback device;
        if (ParsePcmLine(line, device))
            devices.push_back(std::move(device));
    }
    return devices;
}

int GetWaveOutDevices(std::vector<CWaveOutCaps>& devices)
{
    // Cleared first, so the list comes back empty on a read error; a card with several playback
    // streams gives several entries.
    devices.clear();
    std::string text;
    if (int error = ReadTextFile("/proc/asound/pcm", text))
        return error;
    for (const CPcmPlayback& playback : ParseAsoundPcm(text)) {
        CWaveOutCaps caps;
        caps.productName = playback.name;
        ReadUsbIds(playback.card, caps);
        devices.push_back(std::move(caps));
    }
    return 0;
}

} // namespace ZorPlatform
