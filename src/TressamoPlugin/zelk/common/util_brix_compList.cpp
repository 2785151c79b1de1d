/*
 * Reads the add-on manager's registry records into a list of components and writes one back. Read
 * enumerates the component root's ID keys, under each the variant keys, and under each variant its
 * values into a new CVantorComponent; the lookups search that list under a critical section.
 * SaveToRegistry rebuilds the variant key name from the record's own ID, Platform, Language and
 * Version values and writes the values as text.
 */
#include "zelk/common/util_brix_compList.h"

#include "platform/CRuntime.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_String.h"
#include "zelk/common/os_Version.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"util_brix_compList";

// The value's text; false when the record has no value of the name.
bool ValueText(CVantorComponent& component, const char16_t* name, std::u16string& text)
{
    CVar value;
    // A missing value returns false and leaves text as it was.
    if (!component.GetValue(std::u16string(name), &value))
        return false;
    text = value.ToWString();
    return true;
}

bool IsInstalledManager(CVantorComponent& component)
{
    std::u16string id;
    std::u16string status;
    // Missing values count as no match; the ID is compared without case and Status must be the
    // text 7 or 8.
    return ValueText(component, u"ID", id) && _wcsicmp(id.c_str(), BRIX_ADDON_ID) == 0 &&
           ValueText(component, u"Status", status) &&
           (_wcsicmp(status.c_str(), u"7") == 0 || _wcsicmp(status.c_str(), u"8") == 0);
}

class CVantorEnumCompItemKey : public OS::CRegKey::CReadKeyValueCallback {
public:
    explicit CVantorEnumCompItemKey(CVantorComponent& component) : m_component(component) {}
    void OnValue(const std::u16string& name, const CVar& value) override { m_component.SetValue(name, value, false); }

private:
    CVantorComponent& m_component;
};

class CVantorSaveToRegistryCB : public CCfgSettingCategoryBase::CFieldInfoCallback {
public:
    CVantorSaveToRegistryCB(OS::CRegKey& key, bool changedOnly) : m_key(key), m_changedOnly(changedOnly) {}
    bool OnField(DWORD, const std::u16string& name, const CVar& value, bool changed) override
    {
        // With changedOnly false every field is written; the callback returns true for each field.
        if (changed || !m_changedOnly)
            m_key.Key().SetValue(name, REG_SZ, RegStringData(value.ToWString()));
        return true;
    }

private:
    OS::CRegKey& m_key;
    bool m_changedOnly;
};

} // namespace

// One add-on ID's variants, each read into a new component of the list.
class CVantorEnumCompPLVKey : public OS::CRegKey::CReadKeyCallback {
public:
    CVantorEnumCompPLVKey(CVantorComponentList& list, OS::CRegKey& key) : m_list(list), m_key(key) {}
    bool OnKey(const std::u16string& name) override
    {
        // The component is made before the key opens; when opening fails it is dropped and true
        // returned, so that variant is skipped.
        auto component = std::make_unique<CVantorComponent>();
        OS::CRegKey variant;
        if (variant.Open(m_key, name.c_str()) != ERROR_SUCCESS) {
            WriteDebugLog('W', SOURCE, __LINE__, u"[BRIX Server]Failed regSubKey.Open(%s)", name.c_str());
            return true;
        }
        CVantorEnumCompItemKey values(*component);
        variant.EnumerateValues(values);
        // The list takes ownership only after the variant's values were read.
        m_list.m_components.push_back(std::move(component));
        return true;
    }

private:
    CVantorComponentList& m_list;
    OS::CRegKey& m_key;
};

namespace {

class CVantorEnumCompKey : public OS::CRegKey::CReadKeyCallback {
public:
    CVantorEnumCompKey(CVantorComponentList& list, OS::CRegKey& key) : m_list(list), m_key(key) {}
    bool OnKey(const std::u16string& name) override
    {
        OS::CRegKey id;
        if (id.Open(m_key, name.c_str()) != ERROR_SUCCESS) {
            WriteDebugLog('W', SOURCE, __LINE__, u"[BRIX Server]Failed regSubKey.Open(%s)", name.c_str());
            return true;
        }
        CVantorEnumCompPLVKey variants(m_list, id);
        // Each ID key's subkeys are variants, handed to CVantorEnumCompPLVKey with the open ID key
        // as their parent.
        id.EnumerateSubKeys(variants);
        return true;
    }

private:
    CVantorComponentList& m_list;
    OS::CRegKey& m_key;
};

// The record under its variant key; the keys close as the function returns.
void WriteComponent(CVantorComponent& component, bool changedOnly)
{
    OS::CRegKey root;
    // A root that cannot be created or opened ends the save without a log entry.
    if (root.Create(HKEY_LOCAL_MACHINE, VANTOR_COMPONENT_ROOT) != ERROR_SUCCESS)
        return;
    std::u16string id;
    std::u16string platform;
    std::u16string language;
    std::u16string version;
    // All four values are needed to name the key; a missing one ends the save before any key below
    // the root is made.
    if (!ValueText(component, u"ID", id) || !ValueText(component, u"Platform", platform) ||
        !ValueText(component, u"Language", language) || !ValueText(component, u"Version", version)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[BRIX Server]Failed to find VANTOR component ID[%s]", u"ID");
        return;
    }
    OS::CRegKey idKey;
    if (idKey.Create(root, id.c_str()) != ERROR_SUCCESS) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[BRIX Server]Failed to create subkey[%s]", id.c_str());
        return;
    }
    std::u16string variantName;
    // Platform and language are read as integers, non-numeric text giving 0: Platform 2, Language
    // 1033 and Version 1.0.5 give 2_1033_1.0.5.
    OS::Format(variantName, u"%d_%d_%s", _wtoi(platform.c_str()), _wtoi(language.c_str()), version.c_str());
    OS::CRegKey variantKey;
    if (variantKey.Create(idKey, variantName.c_str()) != ERROR_SUCCESS) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[BRIX Server][BRIX Server]Failed to create subkey[%s]",
                      variantName.c_str());
        return;
    }
    CVantorSaveToRegistryCB writer(variantKey, changedOnly);
    component.EnumValues(writer);
}

} // namespace

CCfgSettingCategoryBase* CVantorComponent::CreateInstance()
{
    // CreateInstance and DestroyInstance pair a new with a delete, so an object from one must be
    // released through the other.
    return new CVantorComponent;
}

void CVantorComponent::DestroyInstance(CCfgSettingCategoryBase* object)
{
    delete object;
}

void CVantorComponent::SaveToRegistry(bool changedOnly)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]==> CVantorComponent::SaveToRegistry()");
    WriteComponent(*this, changedOnly);
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]<== CVantorComponent::SaveToRegistry()");
}

CVantorComponentList::CVantorComponentList(OS::CRegKey& key)
{
    // m_locking is true only when initialization returned 0; otherwise Lock returns false without
    // entering the section.
    m_locking = OS::SafeInitializeCriticalSection(&m_lock) == 0;
    Read(key);
}

CVantorComponentList::~CVantorComponentList()
{
    // The section is deleted whenever initialization left a pointer in m_lock.
    if (m_lock)
        OS::SafeDeleteCriticalSection(&m_lock);
}

bool CVantorComponentList::Lock()
{
    return m_locking && OS::SafeEnterCriticalSection(m_lock) == 0;
}

void CVantorComponentList::Read(OS::CRegKey& key)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]==> CVantorComponentList::Read()");
    // The guard gets Lock's result and the section; the clear and refill run while it lives.
    const OS::CCriticalSectionLock lock(Lock(), m_lock);
    // Clearing frees every earlier component, so pointers returned by the lookups are invalid
    // after a Read.
    m_components.clear();
    CVantorEnumCompKey ids(*this, key);
    key.EnumerateSubKeys(ids);
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]<== CVantorComponentList::Read()");
}

CVantorComponent* CVantorComponentList::GetCurrentVersion()
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]==> CVantorComponentList::GetCurrentVersion(%s)",
                  BRIX_ADDON_ID);
    const OS::CCriticalSectionLock lock(Lock(), m_lock);
    // version only feeds the log; it stays 0 when no manager is found.
    std::u16string version = u"0";
    CVantorComponent* best = nullptr;
    for (const auto& component : m_components) {
        if (!IsInstalledManager(*component))
            continue;
        std::u16string bestVersion;
        std::u16string itsVersion;
        // The first installed manager becomes best; a later one replaces it only when both have a
        // Version and CompareVersion(best's, its) is positive, so a tie keeps the earlier one.
        if (!best || (ValueText(*best, u"Version", bestVersion) && ValueText(*component, u"Version", itsVersion) &&
                      OS::CompareVersion(bestVersion.c_str(), itsVersion.c_str()) > 0))
            best = component.get();
    }
    if (best)
        ValueText(*best, u"Version", version);
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]<== CVantorComponentList::GetCurrentVersion(%s, %s), %p",
                  BRIX_ADDON_ID, version.c_str(), static_cast<void*>(best));
    return best;
}

CVantorComponent* CVantorComponentList::GetTargetVersion(const char16_t* id, const char16_t* version)
{
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]==> CVantorComponentList::GetTargetVersion(%s, %s)", id,
                  version);
    const OS::CCriticalSectionLock lock(Lock(), m_lock);
    const char16_t* wanted = version ? version : u"0";
    CVantorComponent* target = nullptr;
    for (const auto& component : m_components) {
        std::u16string itsId;
        std::u16string itsVersion;
        // A null id matches nothing; the first component with an equal ID and version ends the
        // search.
        if (id && ValueText(*component, u"ID", itsId) && _wcsicmp(itsId.c_str(), id) == 0 &&
            ValueText(*component, u"Version", itsVersion) && OS::CompareVersion(itsVersion.c_str(), wanted) == 0) {
            target = component.get();
            break;
        }
    }
    WriteDebugLog('D', SOURCE, __LINE__, u"[BRIX Server]<== CVantorComponentList::GetTargetVersion(%s), %p", id,
                  static_cast<void*>(target));
    return target;
}
