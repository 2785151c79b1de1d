/*
 * Wraps a platform registry key. Opening tries the native 64-bit view and falls back to the
 * default view, creating asks for full access, and a new key replaces the held one only on
 * success. Enumeration walks subkeys or values by index until the platform reports an error, and
 * hands names and converted values to the caller's callback. Values too big for the first buffer
 * are read again into a larger block. Text data are decoded from UTF-16LE bytes and cut at the
 * first NUL.
 */
#include "zelk/common/os_RegKey.h"

#include <vector>

#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace OS {

namespace {

// The longest value name with its NUL, and the first data buffer.
constexpr DWORD VALUE_NAME_UNITS = 32767;
// For data larger than this, RegEnumValue answers ERROR_MORE_DATA with the needed size, which
// sends EnumerateValues to ReadLargeValue.
constexpr DWORD FIRST_DATA_BYTES = 65534;

std::u16string TextOf(const BYTE* data, DWORD size)
{
    return UpToFirstZero(FromUtf16LeBytes(std::string_view(reinterpret_cast<const char*>(data), size)));
}

// The value as the callback gets it; false for a type that is skipped.
bool ToVariant(DWORD type, const BYTE* data, DWORD size, CVar& value)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
        value = TextOf(data, size);
        return true;
    case REG_DWORD: {
        DWORD number = 0;
        // A REG_DWORD whose data RegDwordFromData rejects is skipped, like an unknown type.
        if (!RegDwordFromData(type, std::string(reinterpret_cast<const char*>(data), size), number))
            return false;
        // The unsigned number is reinterpreted as signed, so 0xFFFFFFFF arrives as -1.
        value = static_cast<std::int32_t>(number);
        return true;
    }
    default:
        return false;
    }
}

// Reads a value whose data did not fit the first buffer: once more at the
// index into a block twice the reported size, then by name should it have
// grown again meanwhile.
DWORD ReadLargeValue(const CRegistryKey& key, DWORD index, std::vector<char16_t>& name, DWORD& type,
                     std::vector<BYTE>& block, DWORD& size)
{
    // Doubling the reported size and adding two bytes leaves room should the value grow between
    // calls; for example, 70000 reported bytes give a 140002-byte block.
    block.assign(size * 2 + 2, 0);
    DWORD nameLength = VALUE_NAME_UNITS;
    size = static_cast<DWORD>(block.size());
    // Any result other than ERROR_MORE_DATA, success included, is returned with size and type as
    // this call left them.
    DWORD error = RegEnumValue(key, index, name.data(), &nameLength, &type, block.data(), &size);
    if (error != ERROR_MORE_DATA)
        return error;
    block.assign(size * 2 + 2, 0);
    size = static_cast<DWORD>(block.size());
    // The query goes by the name from the last enumeration call rather than by index, with the
    // block doubled again from the newly reported size.
    return RegQueryValueEx(key, std::u16string(name.data(), nameLength), &type, block.data(), &size);
}

} // namespace

template <typename Parent>
DWORD CRegKey::OpenForReading(const Parent& parent, const char16_t* subKey)
{
    CRegistryKey opened;
    const std::u16string path = subKey ? subKey : u"";
    DWORD error = opened.Open(parent, path, KEY_READ | KEY_WOW64_64KEY);
    // Any failure in the native view, not only a missing key, leads to the second attempt in the
    // default view.
    if (error != ERROR_SUCCESS)
        error = opened.Open(parent, path, KEY_READ | DEFAULT_REGISTRY_VIEW);
    if (error == ERROR_SUCCESS)
        m_key = std::move(opened);
    return error;
}

template <typename Parent>
DWORD CRegKey::CreateWithFullAccess(const Parent& parent, const char16_t* subKey)
{
    CRegistryKey created;
    DWORD error = created.Create(parent, subKey ? subKey : u"", KEY_ALL_ACCESS | DEFAULT_REGISTRY_VIEW);
    if (error == ERROR_SUCCESS)
        m_key = std::move(created);
    return error;
}

DWORD CRegKey::Open(RegistryRoot parent, const char16_t* subKey)
{
    return OpenForReading(parent, subKey);
}

DWORD CRegKey::Open(const CRegKey& parent, const char16_t* subKey)
{
    return OpenForReading(parent.m_key, subKey);
}

DWORD CRegKey::Create(RegistryRoot parent, const char16_t* subKey)
{
    return CreateWithFullAccess(parent, subKey);
}

DWORD CRegKey::Create(const CRegKey& parent, const char16_t* subKey)
{
    return CreateWithFullAccess(parent.m_key, subKey);
}

DWORD CRegKey::Close()
{
    m_key.Close();
    return ERROR_SUCCESS;
}

DWORD CRegKey::QueryLocalPath(std::u16string& out)
{
    DWORD size = 0;
    // The first query passes no buffer and asks only for the value's byte size.
    DWORD error = RegQueryValueEx(m_key, u"Local_Path", nullptr, nullptr, &size);
    if (error != ERROR_SUCCESS)
        return error;
    // The vector is sized from that answer; if the value grows before the second query, that query
    // returns an error and out stays unchanged.
    std::vector<BYTE> block(size);
    error = RegQueryValueEx(m_key, u"Local_Path", nullptr, block.data(), &size);
    if (error == ERROR_SUCCESS)
        out = TextOf(block.data(), size);
    return error;
}

void CRegKey::EnumerateSubKeys(CReadKeyCallback& callback)
{
    // length goes in as the buffer's room and comes back as the name's length without its NUL.
    char16_t name[MAX_PATH_UNITS];
    for (DWORD index = 0;; ++index) {
        DWORD length = MAX_PATH_UNITS;
        if (RegEnumKeyEx(m_key, index, name, &length) != ERROR_SUCCESS)
            return;
        if (!callback.OnKey(std::u16string(name, length)))
            return;
    }
}

void CRegKey::EnumerateValues(CReadKeyValueCallback& callback)
{
    std::vector<char16_t> name(VALUE_NAME_UNITS);
    std::vector<BYTE> data(FIRST_DATA_BYTES);
    std::vector<BYTE> block;
    // The index advances even past an unreadable large value, so one bad value does not stop the
    // rest.
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = VALUE_NAME_UNITS;
        DWORD type = REG_NONE;
        DWORD size = FIRST_DATA_BYTES;
        DWORD error = RegEnumValue(m_key, index, name.data(), &nameLength, &type, data.data(), &size);
        // bytes follows whichever buffer holds the data, so after a large read ToVariant reads the
        // block.
        const BYTE* bytes = data.data();
        if (error == ERROR_MORE_DATA) {
            error = ReadLargeValue(m_key, index, name, type, block, size);
            bytes = block.data();
            // This continue skips only this index, unlike the errors below, which end the walk.
            if (error != ERROR_SUCCESS)
                continue;
        }
        // The end of the list, or a key that cannot be enumerated at all.
        if (error != ERROR_SUCCESS)
            return;
        CVar value;
        if (ToVariant(type, bytes, size, value))
            callback.OnValue(std::u16string(name.data(), nameLength), value);
    }
}

DWORD ReadPathValue(const CRegistryKey& key, const char16_t* name, std::u16string& text)
{
    // This buffer holds MAX_PATH_UNITS UTF-16 units, 520 bytes; a bigger value makes
    // RegQueryValueEx answer ERROR_MORE_DATA.
    BYTE data[MAX_PATH_UNITS * sizeof(char16_t)];
    DWORD size = sizeof data;
    DWORD error = RegQueryValueEx(key, name, nullptr, data, &size);
    if (error == ERROR_SUCCESS) {
        std::u16string read = TextOf(data, size);
        // Data that fill the buffer without a NUL would make a path longer than it holds.
        if (read.size() < MAX_PATH_UNITS) {
            text = std::move(read);
            return ERROR_SUCCESS;
        }
        // Here text keeps its earlier content, exactly as for a value too big for the buffer.
        error = ERROR_MORE_DATA;
    }
    // Other errors, such as a missing value, are returned without a log.
    if (error == ERROR_MORE_DATA)
        WriteDebugLogNoSource(69, u"%s is longer than %d characters and not used", name,
                              static_cast<int>(MAX_PATH_UNITS - 1));
    return error;
}

} // namespace OS
