/*
 * Every loader entry point returns a fixed value and does nothing else: loading gives
 * QKU_LOAD_NOT_LOADED, duplicating and last-error give QKU_NOT_LOADED_RESULT, the load count 0,
 * context creation null.
 */
#include "zelk/ZelkPatchAgent/QKuLoader.h"

using namespace ZorPlatform;

DWORD QKuLoader_Load(const char*, const char*)
{
    return QKU_LOAD_NOT_LOADED;
}

void QKuLoader_Release() {}

unsigned QKuLoader_LoadCount()
{
    return 0;
}

void QKuLoader_MakeVersionBuildString(DWORD, DWORD, DWORD, char*, DWORD) {}

QKU_VERSION QKuLoader_MakeVersionBuild(const char*)
{
    return {};
}

DWORD QKuLoader_DuplicateEx(BYTE*, DWORD, BYTE*, DWORD, QKuProgress, DWORD, void*, DWORD)
{
    return QKU_NOT_LOADED_RESULT;
}

DWORD QKuLoader_GetLastError(BYTE*, void*)
{
    return QKU_NOT_LOADED_RESULT;
}

void* QKuCreateContext(DWORD)
{
    return nullptr;
}

void QKuReleaseContext(void*) {}

// Returns 1 for any input, with out emptied only when size leaves room for one unit.
std::size_t QKuLoader_JoinPath(const char*, const char*, char* out, std::size_t size)
{
    if (size > 0)
        out[0] = '\0';
    return 1;
}
