/*
 * Registers each row's members as XML attributes under their stored names, and gives every row an
 * assignment that goes through AssignRow. A copy therefore serialises first and then takes each
 * registered attribute's raw value. These registrations are the list that CopyAttributeValues
 * walks. A member left unregistered is not copied by that second step, and an attribute only
 * copies when both objects register it with the same name and type.
 */
#include "rpc/integrity/SqlScans.h"

#include "rpc/integrity/SqlRows.h"

namespace ZorRpc {

CSqlScan::CSqlScan()
{
    AddAttribute(L"scanId", &m_ScanId, 0, true);
    AddAttribute(L"startTime", &m_StartTime, 0, false);
    AddAttribute(L"endTime", &m_EndTime, 0, false);
    AddAttribute(L"startingHighestExistingEntityId", &m_StartingHighestExistingEntityId, 0, false);
    AddAttribute(L"endingHighestExistingEntityId", &m_EndingHighestExistingEntityId, 0, false);
    // The ScanType enum is registered as an int under the name "incrementalScan", with no further
    // arguments.
    AddAttribute(L"incrementalScan", &m_IncrementalScan);
}

CSqlScan& CSqlScan::operator=(const CSqlScan& other)
{
    return AssignRow(*this, other);
}

CSqlSubscan::CSqlSubscan()
{
    AddAttribute(L"subscanId", &m_SubscanId, 0, true);
    AddAttribute(L"scanId", &m_ScanId, 0, false);
    AddAttribute(L"startTime", &m_StartTime, 0, false);
    AddAttribute(L"endTime", &m_EndTime, 0, false);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"numEntitiesDeleted", &m_NumEntitiesDeleted, 0, false);
    // The _ScanStep value is registered as an int under "scanStep", like the scan type above.
    AddAttribute(L"scanStep", &m_ScanStep);
    AddAttribute(L"checkpointInfo", &m_CheckpointInfo, L"");
}

CSqlSubscan& CSqlSubscan::operator=(const CSqlSubscan& other)
{
    return AssignRow(*this, other);
}

CSqlScanEntitySetId::CSqlScanEntitySetId()
{
    AddAttribute(L"scanId", &m_ScanId, 0, false);
    AddAttribute(L"entityType", &m_EntityType, L"");
    AddAttribute(L"entitySetId", &m_EntitySetId, 0, false);
}

CSqlScanEntitySetId& CSqlScanEntitySetId::operator=(const CSqlScanEntitySetId& other)
{
    return AssignRow(*this, other);
}

CSqlScanIntegrityRuleId::CSqlScanIntegrityRuleId()
{
    AddAttribute(L"scanId", &m_ScanId, 0, false);
    AddAttribute(L"integrityRuleId", &m_IntegrityRuleId, 0, false);
}

CSqlScanIntegrityRuleId& CSqlScanIntegrityRuleId::operator=(const CSqlScanIntegrityRuleId& other)
{
    return AssignRow(*this, other);
}

} // namespace ZorRpc
