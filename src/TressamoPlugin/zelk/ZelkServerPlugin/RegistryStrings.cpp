/*
 * Reads the console UI request's registry values from HKEY_LOCAL_MACHINE: a string value as text,
 * and the protected password through ReadProtectedValue.
 */
#include "zelk/ZelkServerPlugin/RegistryStrings.h"

#include <algorithm>

#include "platform/Registry.h"
#include "platform/WideText.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

// The room the value is read into.
constexpr size_t VALUE_BYTES = 2050;

} // namespace

bool ReadRegistryString(const char16_t* subKey, const char16_t* valueName, std::u16string& out)
{
    out.clear();
    CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, subKey, KEY_QUERY_VALUE | OS::DEFAULT_REGISTRY_VIEW) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    std::string data;
    // A value larger than the reading room is refused, not cut.
    if (key.QueryValue(valueName, type, data) != ERROR_SUCCESS || data.size() > VALUE_BYTES)
        return false;
    // An odd trailing byte is dropped, as UTF-16 units come in byte pairs: 7 bytes give 3
    // characters.
    const std::u16string text = FromUtf16LeBytes(data.substr(0, data.size() & ~size_t{1}));
    // The text stops at the first NUL, so a string's terminator and anything after it are dropped;
    // then it is cut to 259 units.
    out = text.substr(0, std::min(text.find(u'\0'), OS::MAX_PATH_UNITS - 1));
    return true;
}

bool ReadZelkPassword(CWipingU16String& out)
{
    return ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, ZELK_PASSWORD_VALUE, out) == ERROR_SUCCESS;
}
