// The registry's open keys inside the platform layer: keys kept in a hive's
// files, and keys that a view builds from other data (the Uninstall keys).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/RegistryRecord.h"

namespace ZorPlatform {

using RegistryPath = std::vector<std::u16string>;

// An open key. CRegistryKey checks the handle's rights before it calls one.
class CRegistryKey::CNode {
public:
    CNode(RegistryRoot root, RegistryPath path, REGSAM access)
        : m_Root(root), m_Path(std::move(path)), m_Access(access)
    {
    }
    virtual ~CNode() = default;

    RegistryRoot Root() const { return m_Root; }
    const RegistryPath& Path() const { return m_Path; }
    REGSAM Access() const { return m_Access; }

    // The key at the names below this one (none: this key again).
    virtual DWORD Open(const RegistryPath& names, REGSAM access, bool create, const std::u16string& keyClass,
                       std::unique_ptr<CNode>& key, DWORD& disposition) const = 0;
    // The key's record as it stands: its subkeys, values and key data.
    virtual DWORD Read(std::shared_ptr<const CRegistryKeyRecord>& record) const = 0;
    virtual DWORD SetValue(const std::u16string& name, DWORD type, const std::string& data) = 0;
    virtual DWORD DeleteValue(const std::u16string& name) = 0;
    virtual DWORD DeleteKey(const RegistryPath& names) = 0;
    virtual DWORD SetSecurity(const std::string& descriptor) = 0;

private:
    RegistryRoot m_Root;
    RegistryPath m_Path;
    REGSAM m_Access;
};

// Rights that change a key or its values.
constexpr REGSAM KEY_CHANGE_RIGHTS = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                     WRITE_OWNER;

// Whether the path is an Uninstall key of the dpkg view or lies below one.
bool IsSoftwareViewPath(RegistryRoot root, const RegistryPath& path);
// Opens a key of that view (the Uninstall key or one package under it).
DWORD OpenSoftwareView(const RegistryPath& path, REGSAM access, bool create,
                       std::unique_ptr<CRegistryKey::CNode>& key);

} // namespace ZorPlatform
