// A stand-in of the deployment agent's removal entry, built as
// "ZelkClientAgent.dll": the runner calls its UninstallW, which adds the line
// "UninstallW <command line>" to <platform root>/removal-started.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/WideText.h"

extern "C" __attribute__((visibility("default"))) void UninstallW(void*, void*, char16_t* commandLine, int)
{
    const char* root = std::getenv("HVA_PLATFORM_ROOT");
    std::ofstream(std::string(root ? root : ".") + "/removal-started", std::ios::app)
        << "UninstallW " << ZorPlatform::Utf16ToUtf8(commandLine ? commandLine : u"") << "\n";
}
