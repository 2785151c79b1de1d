#include "zelk/ZelkPatchAgent/Prerequisites.h"

using namespace ZorPlatform;

std::int32_t CheckPrereqs()
{
    return 0;
}

bool RegistryVersionAtLeast(const char16_t*, const char16_t*, int, int)
{
    return false;
}

bool InstallerVersionAtLeast(int, int)
{
    return false;
}

bool DotNetServicePack2Installed()
{
    return false;
}

DWORD MissingComponentsForType1()
{
    return PREREQ_NO_SYSTEM_FOLDER;
}

DWORD MissingComponentsForType2()
{
    return PREREQ_NO_SYSTEM_FOLDER;
}

std::u16string ProgramFilesFolder()
{
    return u"C:\\Program Files";
}

std::u16string TemporaryFolder()
{
    return u"C:\\Windows";
}
