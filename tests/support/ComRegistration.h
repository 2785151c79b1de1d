// What COM registration wrote under HKEY_CLASSES_ROOT, and the registration
// entries of a library.
#pragma once

#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/Registry.h"
#include "platform/Variant.h"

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

// An entry such as DllRegisterServer of the library; E_UNEXPECTED when the
// library or the entry cannot be found.
inline ZorPlatform::HRESULT CallLibraryEntry(const char* path, const char* name)
{
    const ZorPlatform::HMODULE library = ZorPlatform::LoadLibraryA(path);
    if (library == nullptr)
        return ZorPlatform::E_UNEXPECTED;
    const auto entry = reinterpret_cast<ZorPlatform::HRESULT (*)()>(ZorPlatform::GetProcAddress(library, name));
    const ZorPlatform::HRESULT result = entry != nullptr ? entry() : ZorPlatform::E_UNEXPECTED;
    ZorPlatform::FreeLibrary(library);
    return result;
}

} // namespace HvaTest
