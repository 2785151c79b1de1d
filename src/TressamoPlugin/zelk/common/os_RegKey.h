// A registry key of the add-on modules, with enumeration of its subkeys and
// of its text and number values through callbacks. The add-on modules are
// 32-bit programs on Windows, so their default registry view is the 32-bit
// one (HKLM\SOFTWARE is HKLM\SOFTWARE\WOW6432Node there); Open looks in the
// native view first.
#pragma once

#include <string>

#include "platform/Registry.h"
#include "zelk/common/CVar.h"

namespace OS {

// The view of a key opened without asking for one.
constexpr ZorPlatform::REGSAM DEFAULT_REGISTRY_VIEW = ZorPlatform::KEY_WOW64_32KEY;
// The room of the paths and names the add-on libraries read, NUL included.
constexpr size_t MAX_PATH_UNITS = 260;

class CRegKey {
public:
    using DWORD = ZorPlatform::DWORD;
    using RegistryRoot = ZorPlatform::RegistryRoot;

    class CReadKeyCallback {
    public:
        virtual ~CReadKeyCallback() = default;
        // False ends the enumeration.
        virtual bool OnKey(const std::u16string& name) = 0;
    };

    class CReadKeyValueCallback {
    public:
        virtual ~CReadKeyValueCallback() = default;
        virtual void OnValue(const std::u16string& name, const CVar& value) = 0;
    };

    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // For reading: the native view first, then the default view; the second
    // error when both fail. On success the key held before is replaced.
    DWORD Open(RegistryRoot parent, const char16_t* subKey);
    DWORD Open(const CRegKey& parent, const char16_t* subKey);
    // Creates or opens with full access in the default view.
    DWORD Create(RegistryRoot parent, const char16_t* subKey);
    DWORD Create(const CRegKey& parent, const char16_t* subKey);
    // 0 also when no key was open.
    DWORD Close();

    // The text value "Local_Path"; out is assigned only on success.
    DWORD QueryLocalPath(std::u16string& out);

    // Each subkey name in order, until the callback says no, a name does not
    // fit MAX_PATH_UNITS or the list ends.
    void EnumerateSubKeys(CReadKeyCallback& callback);
    // Each text value (VT_BSTR, the text up to its first NUL, so the first
    // string of a multi-string) and each REG_DWORD (VT_I4); other types, and
    // values that cannot be read, are skipped.
    void EnumerateValues(CReadKeyValueCallback& callback);

    // The open key, for the reads and writes of its values.
    ZorPlatform::CRegistryKey& Key() { return m_key; }
    const ZorPlatform::CRegistryKey& Key() const { return m_key; }

private:
    template <typename Parent>
    DWORD OpenForReading(const Parent& parent, const char16_t* subKey);
    template <typename Parent>
    DWORD CreateWithFullAccess(const Parent& parent, const char16_t* subKey);

    ZorPlatform::CRegistryKey m_key;
};

// The text of a REG_SZ value that fits MAX_PATH_UNITS with its NUL:
// ERROR_MORE_DATA (logged) for a longer one, never cut.
ZorPlatform::DWORD ReadPathValue(const ZorPlatform::CRegistryKey& key, const char16_t* name, std::u16string& text);

} // namespace OS
