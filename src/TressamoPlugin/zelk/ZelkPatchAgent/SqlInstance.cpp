#include "zelk/ZelkPatchAgent/SqlInstance.h"

using namespace ZorPlatform;

DWORD SqlInstanceExists(bool& exists)
{
    exists = false;
    return ERROR_NOT_SUPPORTED;
}

DWORD InstallOrRemoveSqlInstance(const char16_t*, bool)
{
    return ERROR_NOT_SUPPORTED;
}

bool IsRestartRequest(DWORD result)
{
    const DWORD low = result & 0xFFFF;
    return low == ERROR_SUCCESS_REBOOT_INITIATED || low == ERROR_SUCCESS_REBOOT_REQUIRED;
}

bool InstallDatabaseInstance(const char16_t*)
{
    return false;
}
