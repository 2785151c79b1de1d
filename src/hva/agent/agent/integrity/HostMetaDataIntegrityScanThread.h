// The host-metadata scanners: users, groups, installed software, listening
// ports, running processes and services come from the agent's host queries
// as flat lists of objects (type, identifier, attributes sorted by name).
// Each scanner runs its type's query once, so that one scan sees one
// snapshot of the host, turns the objects that a set admits into records and
// records their monitored attributes from the object with the same
// identifier. A host attribute whose name is another's followed by "Friendly"
// carries the readable form of that one (an account name beside a SID) and
// becomes the recorded attribute's friendly value.
#pragma once

#include "integrity/IntegrityScanThread.h"
#include "rpc/status/HostMetaData.h"

namespace ZorAgent {

class CHostMetaDataIntegrityScanThread : public CIntegrityScanThread {
public:
    // The features that the type decides itself (see FeatureRule); any other
    // goes to the base.
    bool CheckRuleFeatures(const wxString& key, const wxString& relativeKey, const void* entity,
                           const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIncludeExcludeFeature& feature,
                           const ZorRpc::XMLObjectList* loadedSets) override;
    // The object whose features are decided from now on (null: none), for
    // a caller that matches an object of its own against the sets.
    void SetCurrentObject(const ZorRpc::CHostMetaData* object) { m_current = object; }

protected:
    // How a type compares a feature of its own.
    struct CFeatureRule {
        bool friendly = false;
        bool wildcard = true;
    };

    CHostMetaDataIntegrityScanThread(const wxString& entityType, ZorRpc::CRunnable* owner,
                                     ZorRpc::CSqlSubscan* subscan);

    bool MatchSet(const ZorRpc::XMLObjectList& loadedSets, const ZorRpc::CSqlEntitySet& set,
                  const ZorRpc::CSqlIntegrityRule& rule, int depthLimit) override;
    bool ScanEntities() override;
    void GatherAttributes(const wxString& key, EntityInfoList& entities) override;
    void FormatAttribute(const wxString& key, const wxString& monitorFlag, const ZorRpc::Int64Set& ids) override;

    // Runs the type's host query into the result.
    virtual bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) = 0;
    // The integrity name of a host attribute.
    virtual wxString MapAttributeName(const wxString& name) const { return name; }
    // Whether the type decides the feature (named in any case), and how.
    virtual bool FeatureRule(const wxString& name, CFeatureRule& rule) const;

    // The query result, fetched when it holds nothing yet.
    bool EnsureHostData();
    // Makes the object of the identifier (compared as key paths) current;
    // false, with a warning, when there is none.
    bool FindHostObject(const wxString& key);
    bool HasCurrentObject() const { return m_current != nullptr; }
    // Whether the current object's attribute of the mapped name (in any case),
    // or its friendly twin, matches the pattern.
    bool MatchHostAttribute(const wxString& name, const wxString& pattern, bool wildcard, bool friendly,
                            bool caseSensitive) const;

private:
    // The current object's attribute of the mapped name (with case, or in any
    // case), and its friendly twin's value; null when it has none.
    const ZorRpc::CHostMetaDataAttribute* FindAttribute(const wxString& mappedName, bool caseSensitive) const;
    bool FindFriendlyValue(const wxString& mappedName, wxString& value) const;

    ZorRpc::CHostMetaDataQueryResult m_hostData;
    const ZorRpc::CHostMetaData* m_current = nullptr;
};

class CUserIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CUserIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
    bool FeatureRule(const wxString& name, CFeatureRule& rule) const override;
};

class CGroupIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CGroupIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
};

class CInstalledSoftwareIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CInstalledSoftwareIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
    bool FeatureRule(const wxString& name, CFeatureRule& rule) const override;
};

class CPortIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CPortIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
    wxString MapAttributeName(const wxString& name) const override;
    bool FeatureRule(const wxString& name, CFeatureRule& rule) const override;
};

class CProcessIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CProcessIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

    // The features of a process need its object: found by the key when none
    // is current.
    bool CheckRuleFeatures(const wxString& key, const wxString& relativeKey, const void* entity,
                           const ZorRpc::CSqlEntitySet& set, const ZorRpc::CSqlIncludeExcludeFeature& feature,
                           const ZorRpc::XMLObjectList* loadedSets) override;

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
    wxString MapAttributeName(const wxString& name) const override;
    bool FeatureRule(const wxString& name, CFeatureRule& rule) const override;
};

class CServiceIntegrityScanThread : public CHostMetaDataIntegrityScanThread {
public:
    CServiceIntegrityScanThread(ZorRpc::CRunnable* owner, ZorRpc::CSqlSubscan* subscan);

protected:
    bool FetchHostData(ZorRpc::CHostMetaDataQueryResult& result) override;
    wxString MapAttributeName(const wxString& name) const override;
    bool FeatureRule(const wxString& name, CFeatureRule& rule) const override;
};

} // namespace ZorAgent
