// Reading what registration wrote under HKEY_CLASSES_ROOT.
#pragma once

#include <string>

#include "platform/Registry.h"

namespace HvaTest {

// A text value of a key, or "<none>".
inline std::u16string ClassesValue(const std::u16string& path, const std::u16string& name = u"")
{
    std::u16string text;
    return ZorPlatform::RegGetStringValue(ZorPlatform::HKEY_CLASSES_ROOT, path, name, text) == ZorPlatform::ERROR_SUCCESS
               ? text
               : u"<none>";
}

inline bool ClassesKeyExists(const std::u16string& path)
{
    ZorPlatform::CRegistryKey key;
    return key.Open(ZorPlatform::HKEY_CLASSES_ROOT, path, ZorPlatform::KEY_READ) == ZorPlatform::ERROR_SUCCESS;
}

} // namespace HvaTest
