// The part collectors of the machine fingerprint (internal to the library).
#pragma once

#include "rpc/keys/Fingerprint.h"
#include "rpc/keys/MachineProperties.h"

namespace ZorRpc {

// Fills every part from the properties: zero, the part's pattern when it has
// one, then what its collector folds in. Parts 10 to 16 stay zero.
void CollectFingerprintParts(const CMachineProperties& properties,
                             unsigned char parts[FINGERPRINT_PARTS][FINGERPRINT_PART_SIZE]);

} // namespace ZorRpc
