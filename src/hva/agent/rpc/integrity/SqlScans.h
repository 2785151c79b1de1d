// The scans of the integrity monitor as rows of its database: one row per
// baseline build or scan for changes ("Scans"), one per entity type that a scan
// works through ("Subscans", which record how far they got so an interrupted
// scan can resume), and which entity sets and rules a scan covers
// ("ScanEntitySetIds", "ScanIntegrityRuleIds").
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CSqlScan : public XMLObject {
public:
    // The scanner's kinds of scan, stored as they are.
    enum _ScanType : int {
        stRebuildBaseline = 0,
        stScanForChanges = 1,
        stRealtimeChanges = 2,
        stOnChangePoll = 3
    };

    CSqlScan();
    CSqlScan& operator=(const CSqlScan& other);
    ZOR_XML_ELEMENT(L"Scan")

    ZOR_XML_INT64(ScanId, m_ScanId)
    // Milliseconds.
    ZOR_XML_INT64(StartTime, m_StartTime)
    ZOR_XML_INT64(EndTime, m_EndTime)
    // The highest entity row id when the scan started and when it ended.
    ZOR_XML_INT64(StartingHighestExistingEntityId, m_StartingHighestExistingEntityId)
    ZOR_XML_INT64(EndingHighestExistingEntityId, m_EndingHighestExistingEntityId)
    // Stored as "incrementalScan"; always written.
    ZOR_XML_ENUM(ScanType, m_IncrementalScan, _ScanType)

private:
    std::int64_t m_ScanId = 0;
    std::int64_t m_StartTime = 0;
    std::int64_t m_EndTime = 0;
    std::int64_t m_StartingHighestExistingEntityId = 0;
    std::int64_t m_EndingHighestExistingEntityId = 0;
    int m_IncrementalScan = 0;
};

class ZORRPC_API CSqlSubscan : public XMLObject {
public:
    // The scanner's steps, stored as they are.
    enum _ScanStep : int {
        ssStartSubscan = 0,
        ssMarkCurrentEntities = 100000,
        ssLoadEntitySets = 200000,
        ssProcessRealtimeChanges = 250000,
        ssScanEntities = 300000,
        ssMarkRemovedEntities = 400000,
        ssFinished = 999999999
    };

    CSqlSubscan();
    CSqlSubscan& operator=(const CSqlSubscan& other);
    ZOR_XML_ELEMENT(L"Subscan")

    ZOR_XML_INT64(SubscanId, m_SubscanId)
    ZOR_XML_INT64(ScanId, m_ScanId)
    // Milliseconds.
    ZOR_XML_INT64(StartTime, m_StartTime)
    ZOR_XML_INT64(EndTime, m_EndTime)
    // The entity type whose entities the sub-scan scans.
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(NumEntitiesDeleted, m_NumEntitiesDeleted)
    // Always written.
    ZOR_XML_ENUM(ScanStep, m_ScanStep, _ScanStep)
    // Where within its step the scanner stopped.
    ZOR_XML_STRING(CheckpointInfo, m_CheckpointInfo)

    // One more deleted entity found; the count is no longer null.
    void IncrementEntitiesDeleted() { SetNumEntitiesDeleted(m_NumEntitiesDeleted + 1); }

private:
    std::int64_t m_SubscanId = 0;
    std::int64_t m_ScanId = 0;
    std::int64_t m_StartTime = 0;
    std::int64_t m_EndTime = 0;
    wxString m_EntityType;
    std::int64_t m_NumEntitiesDeleted = 0;
    int m_ScanStep = 0;
    wxString m_CheckpointInfo;
};

// One entity set that a scan covers; no primary key.
class ZORRPC_API CSqlScanEntitySetId : public XMLObject {
public:
    CSqlScanEntitySetId();
    CSqlScanEntitySetId& operator=(const CSqlScanEntitySetId& other);
    ZOR_XML_ELEMENT(L"ScanEntitySetId")

    ZOR_XML_INT64(ScanId, m_ScanId)
    ZOR_XML_STRING(EntityType, m_EntityType)
    ZOR_XML_INT64(EntitySetId, m_EntitySetId)

private:
    std::int64_t m_ScanId = 0;
    wxString m_EntityType;
    std::int64_t m_EntitySetId = 0;
};

// One integrity rule that a scan covers; no primary key.
class ZORRPC_API CSqlScanIntegrityRuleId : public XMLObject {
public:
    CSqlScanIntegrityRuleId();
    CSqlScanIntegrityRuleId& operator=(const CSqlScanIntegrityRuleId& other);
    ZOR_XML_ELEMENT(L"ScanIntegrityRuleId")

    ZOR_XML_INT64(ScanId, m_ScanId)
    ZOR_XML_INT64(IntegrityRuleId, m_IntegrityRuleId)

private:
    std::int64_t m_ScanId = 0;
    std::int64_t m_IntegrityRuleId = 0;
};

// Lenient and wrapped. The link lists' elements begin with a lower-case letter;
// as table names they still name "ScanEntitySetIds" and "ScanIntegrityRuleIds",
// since the database ignores the case of table names.
class ZORRPC_API CSqlScans : public XMLNamedList<CSqlScans, CSqlScan> {
public:
    CSqlScans() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Scans"; }
};

class ZORRPC_API CSqlSubscans : public XMLNamedList<CSqlSubscans, CSqlSubscan> {
public:
    CSqlSubscans() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"Subscans"; }
};

class ZORRPC_API CSqlScanEntitySetIds : public XMLNamedList<CSqlScanEntitySetIds, CSqlScanEntitySetId> {
public:
    CSqlScanEntitySetIds() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"scanEntitySetIds"; }
};

class ZORRPC_API CSqlScanIntegrityRuleIds : public XMLNamedList<CSqlScanIntegrityRuleIds, CSqlScanIntegrityRuleId> {
public:
    CSqlScanIntegrityRuleIds() : XMLNamedList(false, false) {}
    static const wchar_t* ElementName() { return L"scanIntegrityRuleIds"; }
};

} // namespace ZorRpc
