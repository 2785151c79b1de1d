// A machine whose properties a test chooses: installed as the fingerprint's
// property source while it lives.
#pragma once

#include "rpc/keys/MachineProperties.h"

namespace HvaTest {

// Serves fixed properties to the fingerprint code and registers itself as the property source for
// its whole lifetime. Tests edit the stored properties between calls.
class CMachineStandIn : public ZorRpc::CMachinePropertySource {
public:
    explicit CMachineStandIn(const ZorRpc::CMachineProperties& properties) : m_properties(properties)
    {
        ZorRpc::SetMachinePropertySource(this);
    }
    // Unregisters by setting the source to null.
    ~CMachineStandIn() override { ZorRpc::SetMachinePropertySource(nullptr); }
    // Copying is deleted, since each copy would register and unregister itself.
    CMachineStandIn(const CMachineStandIn&) = delete;
    CMachineStandIn& operator=(const CMachineStandIn&) = delete;

    // Returns a copy, so edits made through Properties() show up at the next Read.
    ZorRpc::CMachineProperties Read() const override { return m_properties; }
    ZorRpc::CMachineProperties& Properties() { return m_properties; }

private:
    ZorRpc::CMachineProperties m_properties;
};

// A machine with something in every property: two adapters, two fixed volumes
// and an audio device.
inline ZorRpc::CMachineProperties SampleMachine()
{
    using namespace ZorPlatform;
    ZorRpc::CMachineProperties machine;
    machine.adaptersRead = true;
    machine.adapters = {{"eth0", "e1000e", {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E}},
                        {"wlan0", "iwlwifi", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}}};
    machine.memoryRead = true;
    // This is 2^34 + 4096 bytes, whose low 32 bits come to 4096.
    machine.totalPhysicalMemory = 17179869184ull + 4096;
    machine.systemInfo = {8, PROCESSOR_AMD_X86_64, 4096, 0xA701};
    ZorRpc::CVolumeProperties root;
    root.volume = {"/", 8, 1, "ext4"};
    root.driveType = DRIVE_FIXED;
    root.informationRead = true;
    root.information = {"system", 0x1A2B3C4D, FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES, "ext4"};
    // The data volume starts as a copy of root, keeping its fixed drive type and readable
    // information. Only volume and information are replaced.
    ZorRpc::CVolumeProperties data = root;
    data.volume = {"/srv/data", 8, 17, "xfs"};
    data.information = {"data", 0x55667788, FILE_CASE_SENSITIVE_SEARCH, "xfs"};
    machine.volumes = {root, data};
    machine.audioDevices = {{0x0D8C, 0x0014, "USB Audio Device", 0, 0}};
    return machine;
}

} // namespace HvaTest
