// The add-on components that the antivirus server's add-on manager records in
// the registry: under HKLM\SOFTWARE\Quellmark\Tressamo\service\Vantor one key
// per add-on ID, under it one key per installed variant ("<platform>_
// <language>_<version>") with one value per property ("ID", "Platform",
// "Language", "Version", "Status", ...).
#pragma once

#include <memory>
#include <vector>

#include "zelk/common/os_CriticalSection.h"
#include "zelk/common/os_RegKey.h"
#include "zelk/common/util_cfg_ConfigurationSetting.h"

constexpr const char16_t* VANTOR_COMPONENT_ROOT = u"SOFTWARE\\Quellmark\\Tressamo\\service\\Vantor";
// The add-on manager's ID.
constexpr const char16_t* BRIX_ADDON_ID = u"TRESSA_ADDON_BRIX";

// One installed component; its properties are the category's values.
class CVantorComponent : public CCfgSettingCategoryBase {
public:
    CCfgSettingCategoryBase* CreateInstance() override;
    void DestroyInstance(CCfgSettingCategoryBase* object) override;
    // Writes the values (those marked changed, or all) as REG_SZ text under
    // the component's variant key, made when missing; a record without one of
    // "ID", "Platform", "Language" and "Version" is not written. Failures are
    // logged only.
    virtual void SaveToRegistry(bool changedOnly);
};

class CVantorComponentList {
public:
    // Reads the components under key, the component root opened for reading.
    explicit CVantorComponentList(OS::CRegKey& key);
    ~CVantorComponentList();
    CVantorComponentList(const CVantorComponentList&) = delete;
    CVantorComponentList& operator=(const CVantorComponentList&) = delete;

    // Replaces the list with the components under key; keys that cannot be
    // opened are logged and skipped.
    void Read(OS::CRegKey& key);
    // The newest installed add-on manager (status "7" or "8"), the first of
    // equal versions; null when none. The list keeps it.
    CVantorComponent* GetCurrentVersion();
    // The first component of the ID (without case) whose version equals
    // version (null counts as "0"); null when none or for a null ID.
    CVantorComponent* GetTargetVersion(const char16_t* id, const char16_t* version);

    const std::vector<std::unique_ptr<CVantorComponent>>& Components() const { return m_components; }

private:
    friend class CVantorEnumCompPLVKey;

    bool Lock();

    std::vector<std::unique_ptr<CVantorComponent>> m_components;
    bool m_locking = false;
    OS::CRITICAL_SECTION* m_lock = nullptr;
};
