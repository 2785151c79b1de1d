// Payload filters: the deep-packet-inspection rules of the security
// configuration. The rule text is a secret of the manager's: it is held masked,
// wiped when the filter dies, and erased before a configuration is handed out.
#pragma once

#include "rpc/config/FilterBase.h"

namespace ZorRpc {

class ZORRPC_API CPayloadFilter : public CFilterBase {
public:
    enum _PayloadMode : int {
        pmNormal = 0,
        pmDetectOnly = 1,  // the rule reports and does not act
    };
    enum _PayloadPriority : int {
        ppLowest = 0,
        ppHighest = 4,
    };
    enum _PayloadType : int {
        ruleCustom = 1,
        ruleSmart = 2,
        ruleVulnerability = 3,
        ruleExploit = 4,
    };

    CPayloadFilter();
    ~CPayloadFilter() override;
    ZOR_XML_COPYABLE(CPayloadFilter)
    ZOR_XML_ELEMENT(L"PayloadFilter2")

    ZOR_XML_INT(ConnectionTypeID, m_ConnectionTypeID)
    ZOR_XML_INT(ScheduleID, m_ScheduleID)
    ZOR_XML_BOOL(DisableLog, m_DisableLog)
    // The logging switches count only while logging is on.
    ZOR_XML_BOOL(LogPacketDrop, m_LogPacketDrop)
    ZOR_XML_BOOL(LogPacketModify, m_LogPacketModify)
    ZOR_XML_BOOL(IncludePacketData, m_IncludePacketData)
    ZOR_XML_BOOL(DebugMode, m_DebugMode)
    ZOR_XML_INT(LogFirstPduTimeout, m_LogFirstPduTimeout)
    ZOR_XML_ENUM(Mode, m_Mode, _PayloadMode)
    ZOR_XML_ENUM(Priority, m_Priority, _PayloadPriority)
    ZOR_XML_ENUM(Type, m_Type, _PayloadType)
    ZOR_XML_BOOL(Confidential, m_Confidential)
    ZOR_XML_SECURE(Rules, m_Rules)
    // 1 low, 2 medium, 3 high, 4 critical.
    ZOR_XML_INT(Severity, m_Severity)
    ZOR_XML_STRING(Identifier, m_Identifier)
    ZOR_XML_INT(RuleContextId, m_RuleContextId)

    // Wipes the rule text; the filter is then written without it.
    void EraseRules() { m_Rules.Scrub(); }

    // The display text of the status code of a payload event.
    static wxString LogStatusToString(int status);
    // The display text of the action code of a payload event (bit 7: detect only).
    static wxString LogActionToString(int action);

private:
    int m_ConnectionTypeID = 0;
    int m_ScheduleID = 0;
    bool m_DisableLog = false;
    bool m_LogPacketDrop = false;
    bool m_LogPacketModify = false;
    bool m_IncludePacketData = false;
    bool m_DebugMode = false;
    int m_LogFirstPduTimeout = 0;
    int m_Mode = pmNormal;
    int m_Priority = ppLowest;
    int m_Type = 0;
    bool m_Confidential = false;
    wxSecureString m_Rules;
    int m_Severity = 0;
    wxString m_Identifier;
    int m_RuleContextId = 0;
};

class ZORRPC_API CPayloadFilters : public XMLTypedList<CPayloadFilter> {
public:
    CPayloadFilters() = default;
    ZOR_XML_COPYABLE(CPayloadFilters)
    ZOR_XML_LIST_ELEMENTS(L"PayloadFilter2s", CPayloadFilter)
};

} // namespace ZorRpc
