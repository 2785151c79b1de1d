/*
 * Reads this machine's properties through the platform layer and lets another source be installed
 * in its place. Read marks adapters, memory and each volume's information as read only when the
 * platform call returns 0, and it keeps at most two volumes. The installed pointer is atomic;
 * MachinePropertySource returns it, or the built-in platform source when it is null.
 */
#include "rpc/keys/MachineProperties.h"

#include <atomic>

#include "platform/Memory.h"

namespace ZorRpc {

namespace {

// Only volumes 0 and 1 are queried, matching the two volume parts of the fingerprint.
constexpr size_t VOLUMES_READ = 2;

const CMachinePropertySource s_platformSource;
std::atomic<const CMachinePropertySource*> s_source{nullptr};

} // namespace

CMachinePropertySource::~CMachinePropertySource() = default;

CMachineProperties CMachinePropertySource::Read() const
{
    CMachineProperties properties;
    properties.adaptersRead = ZorPlatform::GetAdaptersInfo(properties.adapters) == 0;
    properties.memoryRead = ZorPlatform::GetTotalPhysicalMemory(properties.totalPhysicalMemory) == 0;
    ZorPlatform::GetSystemInfo(properties.systemInfo);
    std::vector<ZorPlatform::CVolume> volumes;
    ZorPlatform::EnumerateVolumes(volumes);
    // Volumes after the second are never queried for drive type or information.
    for (size_t i = 0; i < volumes.size() && i < VOLUMES_READ; ++i) {
        CVolumeProperties volume;
        volume.volume = volumes[i];
        volume.driveType = ZorPlatform::GetDriveType(volume.volume);
        volume.informationRead = ZorPlatform::GetVolumeInformation(volume.volume, volume.information) == 0;
        properties.volumes.push_back(std::move(volume));
    }
    // No sound system is no audio device.
    ZorPlatform::GetWaveOutDevices(properties.audioDevices);
    return properties;
}

void SetMachinePropertySource(const CMachinePropertySource* source)
{
    s_source = source;
}

const CMachinePropertySource& MachinePropertySource()
{
    // Loaded once, so the null check and the returned reference use the same pointer.
    const CMachinePropertySource* source = s_source;
    return source ? *source : s_platformSource;
}

} // namespace ZorRpc
