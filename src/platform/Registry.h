// The registry: hives of keys with typed values, one hive per root key, kept
// under $HVA_PLATFORM_ROOT/registry.
//
// Key and value names are compared without regard to case (upper-cased per
// UTF-16 unit, as Windows compares them) and keep the case they were created
// with; subkeys and values enumerate in creation order. Value data keep the
// bytes Windows keeps: REG_SZ and REG_EXPAND_SZ are UTF-16LE with their
// terminating zero, REG_MULTI_SZ adds the final empty string, REG_DWORD is
// four little-endian bytes. A key keeps its class, last-write time and
// security descriptor (owner and access list) as data.
//
// Two keys are a read-only view of the dpkg database (InstalledSoftware.h):
// HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall shows the packages
// of the native architecture and
// HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall those of
// foreign ones. Opening either, or a package under it, with a write right
// gives ERROR_ACCESS_DENIED.
//
// Every call answers ERROR_SUCCESS or a Win32 error code. Calls on one handle
// may run on several threads; hives may be shared with other processes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Security.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

// The predefined root keys.
enum RegistryRoot : DWORD {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
    HKEY_PERFORMANCE_DATA = 0x80000004u,
    HKEY_CURRENT_CONFIG = 0x80000005u,
    HKEY_DYN_DATA = 0x80000006u,
};

using REGSAM = DWORD;

// Access rights of a key handle, besides the standard and generic rights of
// Security.h.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// The registry views. HKLM\SOFTWARE of the 32-bit view is the native
// HKLM\SOFTWARE\WOW6432Node, as Windows keeps it for 32-bit programs; a key
// opened without either flag is in the native (64-bit) view.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
constexpr DWORD REG_QWORD = 11;

// What Create did.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The longest key name (one path component) and value name, in UTF-16 units.
constexpr size_t MAX_KEY_NAME = 255;
constexpr size_t MAX_VALUE_NAME = 16383;

// The root of a name in long ("HKEY_LOCAL_MACHINE") or short ("HKLM") form,
// without regard to case; false for any other name.
bool ParseRegistryRoot(const std::u16string& name, RegistryRoot& root);
// "HKEY_LOCAL_MACHINE", or "HKLM" in the short form.
std::u16string RegistryRootName(RegistryRoot root, bool shortForm);

// Value data as Windows stores them.
std::string RegStringData(const std::u16string& text);
std::string RegMultiStringData(const std::vector<std::u16string>& strings);
std::string RegDwordData(DWORD value);
// The text of REG_SZ, REG_EXPAND_SZ or REG_LINK data, up to its first zero unit.
std::u16string RegStringFromData(const std::string& data);
// The strings of REG_MULTI_SZ data, up to the first empty one.
std::vector<std::u16string> RegMultiStringFromData(const std::string& data);
// The number in REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN data; false
// for another type or data of another length.
bool RegDwordFromData(DWORD type, const std::string& data, DWORD& value);

struct CRegistryKeyRecord;

struct CRegistryKeyInfo {
    std::u16string keyClass;
    DWORD subKeys = 0;
    DWORD values = 0;
    // The length of the security descriptor the key keeps (0 for none).
    DWORD securityDescriptorSize = 0;
    FILETIME lastWriteTime{};
};

// An open key. Paths are key names joined by "\"; an empty path is the key
// itself.
class CRegistryKey {
public:
    CRegistryKey();
    ~CRegistryKey();
    CRegistryKey(CRegistryKey&& other) noexcept;
    CRegistryKey& operator=(CRegistryKey&& other) noexcept;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    bool IsOpen() const;
    void Close();
    // The rights the handle was opened with (generic rights expanded).
    REGSAM Access() const;
    // The root and the names from the root to this key, as they were opened.
    RegistryRoot Root() const;
    const std::vector<std::u16string>& Path() const;

    // Opens an existing key: ERROR_FILE_NOT_FOUND when it does not exist.
    DWORD Open(RegistryRoot root, const std::u16string& path, REGSAM access);
    DWORD Open(const CRegistryKey& parent, const std::u16string& path, REGSAM access);
    // Opens the key, creating it and any missing key above it; the new keys
    // get the class. The parent needs KEY_CREATE_SUB_KEY for a new key.
    DWORD Create(RegistryRoot root, const std::u16string& path, REGSAM access, DWORD* disposition = nullptr,
                 const std::u16string& keyClass = std::u16string());
    DWORD Create(const CRegistryKey& parent, const std::u16string& path, REGSAM access,
                 DWORD* disposition = nullptr, const std::u16string& keyClass = std::u16string());

    // The name of the subkey or value at the index in creation order;
    // ERROR_NO_MORE_ITEMS past the last one.
    DWORD EnumKey(DWORD index, std::u16string& name) const;
    DWORD EnumValue(DWORD index, std::u16string& name, DWORD* type = nullptr, std::string* data = nullptr) const;
    // The empty name is the key's default value.
    DWORD QueryValue(const std::u16string& name, DWORD& type, std::string& data) const;
    DWORD QueryInfo(CRegistryKeyInfo& info) const;

    DWORD SetValue(const std::u16string& name, DWORD type, const std::string& data);
    DWORD DeleteValue(const std::u16string& name);
    // Deletes a key below this one that has no subkeys (ERROR_ACCESS_DENIED
    // while it has some, or when the key's descriptor does not grant the
    // caller DELETE).
    DWORD DeleteKey(const std::u16string& path);

    // The key's security descriptor in self-relative form, kept as data (empty
    // until one is set). Reading needs READ_CONTROL, setting WRITE_DAC or
    // WRITE_OWNER.
    DWORD GetSecurity(std::string& descriptor) const;
    DWORD SetSecurity(const std::string& descriptor);
    // Replaces the owner and/or the DACL of the key's descriptor, as
    // SetNamedSecurityInfo does, when what the key keeps lets the caller
    // (Tokens.h: CallerSids): WRITE_OWNER (or SeTakeOwnershipPrivilege
    // enabled) for the owner, which must be one of the caller's SIDs
    // (ERROR_INVALID_OWNER); WRITE_DAC (the owner has it) for the DACL.
    // The handle needs the same rights.
    DWORD SetSecurityParts(SECURITY_INFORMATION information, const void* owner, const void* dacl);

    class CNode;

private:
    DWORD OpenFromRoot(RegistryRoot root, const std::u16string& path, REGSAM access, bool create,
                       DWORD* disposition, const std::u16string& keyClass);
    DWORD OpenBelow(const CNode& parent, const std::u16string& path, REGSAM access, bool create,
                    DWORD* disposition, const std::u16string& keyClass);
    // The key's record, when the handle has the right.
    DWORD ReadWith(REGSAM right, std::shared_ptr<const CRegistryKeyRecord>& record) const;

    std::unique_ptr<CNode> m_Node;
};

// The buffer forms of enumeration and query, with Windows' results. Names go
// into name (room for *nameLength units, NUL included) and *nameLength
// receives their length without the NUL; ERROR_MORE_DATA when a name and its
// NUL do not fit. Data go into data (room for *dataSize bytes) and *dataSize
// receives their size; when they do not fit, ERROR_MORE_DATA with *dataSize
// the size needed. A null data asks for the size only. Past the last item
// ERROR_NO_MORE_ITEMS.
DWORD RegEnumKeyEx(const CRegistryKey& key, DWORD index, char16_t* name, DWORD* nameLength);
DWORD RegEnumValue(const CRegistryKey& key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* type,
                   BYTE* data, DWORD* dataSize);
DWORD RegQueryValueEx(const CRegistryKey& key, const std::u16string& name, DWORD* type, BYTE* data,
                      DWORD* dataSize);

// RegDeleteKey: the key at the path below the root, which has no subkeys.
DWORD RegDeleteKey(RegistryRoot root, const std::u16string& path);
// RegSetKeyValue: sets a value of the key at the path, creating the key and
// any missing key above it.
DWORD RegSetKeyValue(RegistryRoot root, const std::u16string& path, const std::u16string& name, DWORD type,
                     const std::string& data);
// RegDeleteTree: the key at the path with all its subkeys (ERROR_FILE_NOT_FOUND
// when it does not exist).
DWORD RegDeleteTree(RegistryRoot root, const std::u16string& path);

// One text value read by its key's path, as RegGetValue does for strings: the
// REG_SZ or REG_EXPAND_SZ value (not expanded) up to its first zero unit.
// ERROR_UNSUPPORTED_TYPE for a value of another type; otherwise the result of
// opening the key with KEY_QUERY_VALUE and querying the value.
DWORD RegGetStringValue(RegistryRoot root, const std::u16string& path, const std::u16string& name,
                        std::u16string& text);

} // namespace ZorPlatform
