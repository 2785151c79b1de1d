// What the SDK server's tests share.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

namespace WrapperTest {

struct CHandleCase {
    const char* name;
    ZorPlatform::ULONGLONG handle;
    ZorPlatform::HRESULT expected;
};

// The forms of an open session's handle and what a session method answers for
// each: the SDK sees the low 32 bits only.
inline std::vector<CHandleCase> HandleCases(ZorPlatform::ULONGLONG handle)
{
    return {
        {"the handle itself", handle, ZorPlatform::S_OK},
        {"other high 32 bits", (handle & 0xFFFFFFFFu) ^ 0x1234567800000000u, ZorPlatform::S_OK},
        {"low 32 bits of 0", 0xFFFFFFFF00000000u, ZorPlatform::E_FAIL},
        {"0", 0, ZorPlatform::E_INVALIDARG},
    };
}

} // namespace WrapperTest
