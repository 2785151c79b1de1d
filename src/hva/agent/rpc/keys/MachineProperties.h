// The machine properties that the machine fingerprint is made of, and the
// source they are read from: this machine's platform layer, or a stand-in
// (tests use one to change single properties).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Adapters.h"
#include "platform/Audio.h"
#include "platform/SystemInfo.h"
#include "platform/Volumes.h"
#include "rpc/base/Export.h"

namespace ZorRpc {

struct CVolumeProperties {
    ZorPlatform::CVolume volume;
    ZorPlatform::DWORD driveType = ZorPlatform::DRIVE_UNKNOWN;
    bool informationRead = false;
    ZorPlatform::CVolumeInformation information;
};

struct CMachineProperties {
    bool adaptersRead = false;
    std::vector<ZorPlatform::CAdapterInfo> adapters;
    bool memoryRead = false;
    std::uint64_t totalPhysicalMemory = 0;
    ZorPlatform::CSystemInfo systemInfo;
    // The first two volumes of the enumeration: the fingerprint reads no more.
    std::vector<CVolumeProperties> volumes;
    std::vector<ZorPlatform::CWaveOutCaps> audioDevices;
};

class ZORRPC_API CMachinePropertySource {
public:
    virtual ~CMachinePropertySource();
    // This machine's properties; a property that cannot be read is marked so
    // (or left empty) rather than failing the whole.
    virtual CMachineProperties Read() const;
};

// The source the fingerprint reads; null restores this machine's. The source
// must outlive its use.
ZORRPC_API void SetMachinePropertySource(const CMachinePropertySource* source);
ZORRPC_API const CMachinePropertySource& MachinePropertySource();

} // namespace ZorRpc
