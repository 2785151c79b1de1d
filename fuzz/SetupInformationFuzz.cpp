// Setup information files and the network configuration's state file. The
// input is read as both; what reads as a setup information file is asked for
// its models and their files, what reads as a state is written back and must
// read again as the same text.
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/NetworkConfiguration.h"
#include "platform/SetupInformation.h"

using namespace ZorPlatform;

namespace {

void ReadSetupInformation(const std::string& bytes)
{
    CSetupInformation inf;
    if (!inf.Parse(bytes))
        return;
    for (const std::string& id : inf.HardwareIds()) {
        std::string installSection;
        if (inf.FindModel(id, installSection))
            (void)inf.CopyFiles(installSection);
    }
    (void)inf.Value("Version", "Class");
}

void ReadNetConfigState(const std::string& text)
{
    CNetConfigState state;
    if (!ParseNetConfigState(text, state))
        return;
    const std::string written = SerializeNetConfigState(state);
    CNetConfigState reread;
    if (!ParseNetConfigState(written, reread) || SerializeNetConfigState(reread) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadSetupInformation(bytes);
    ReadNetConfigState(bytes);
    return 0;
}
