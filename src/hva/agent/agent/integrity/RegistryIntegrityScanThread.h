// The registry key and value scanners: they walk the key tree below each
// set's search base in the registry, insert a record for every key (key
// scanner) or every value (value scanner) that the set's include and exclude
// entries admit, and later read each entity's monitored attributes: a key's
// owner, group, permissions, last write time, class and descriptor size, a
// value's type, size and the digests of its data.
//
// A value's key is its key's path, a backslash and its name with every
// backslash doubled, so that the name can be told from the path; a key that
// ends in a backslash names the key's default value. Canonical keys are the
// keys in lower case: registry names compare without regard to case.
#pragma once

#include <memory>
#include <string>

#include "integrity/IntegrityScanThread.h"
#include "platform/Registry.h"

namespace ZorAgent {

class CRegistryKeyIntegrityScanThread : public CIntegrityScanThread {
public:
    CRegistryKeyIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    CRegistryKeyIntegrityScanThread(const CIntegrityEntityType& type, ZorRpc::CRunnable* owner,
                                    ZorRpc::CSqlSubscan* subscan);

    bool MatchSet(const ZorRpc::XMLObjectList& loadedSets, const ZorRpc::CSqlEntitySet& set,
                  const ZorRpc::CSqlIntegrityRule& rule, int depthLimit) override;
    // The key scanner holds SeSecurityPrivilege for the pass, so that the
    // keys' audit lists can be read.
    bool ScanEntities() override;
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override;
    void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) override;
    void ResetEntityState() override;

    virtual bool IsKeyScanner() const { return true; }
    virtual bool IsValueScanner() const { return false; }

private:
    struct CWalk;

    bool MatchKey(CWalk& walk, const wxString& key, int depth);
    void InsertIncluded(CWalk& walk, const wxString& key, const ZorPlatform::CRegistryKey& opened);
    void ReadKeyInformation(const wxString& key, const ZorPlatform::CRegistryKey& opened);
    void ReadKeySecurity(const wxString& key, const ZorPlatform::CRegistryKey& opened);

    // Whether the pass holds SeSecurityPrivilege, so that audit lists are read.
    bool m_auditInformation = false;
    std::u16string m_class;
    ZorPlatform::DWORD m_securityDescriptorSize = 0;
};

class CRegistryValueIntegrityScanThread : public CRegistryKeyIntegrityScanThread {
public:
    CRegistryValueIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

    // The value's data read for hashing, as one region.
    bool OpenContent(const wxString& key, void*& handle) override;
    bool NextContentRegion(const wxString& key, void* handle, std::uint64_t offset, const void*& address,
                           size_t& length) override;
    void CloseContent(const wxString& key, void* handle) override;

    // Splits a value's key into its key's path and the value's name (empty
    // for the default value); false when no backslash separates them.
    static bool SplitValueKey(const wxString& key, wxString& keyPath, wxString& valueName);

protected:
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override;
    void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) override;
    void ResetEntityState() override;

    bool IsKeyScanner() const override { return false; }
    bool IsValueScanner() const override { return true; }

private:
    // The data while they are hashed; absent otherwise.
    std::unique_ptr<std::string> m_data;
    ZorPlatform::DWORD m_type = 0;
};

} // namespace ZorAgent
