// Conditions and times under which filters apply, and the detection of network
// probes: rule contexts (a required domain connection status), schedules (the
// active hours of the week) and the traffic-analysis settings with one probe
// configuration per probe type.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CRuleContext : public CIdNameObject {
public:
    // The host's connection toward its domain that the context requires.
    enum _OnDomainStatus : int {
        DontCheck = 0,
        RemoteOrDirect = 1,
        Direct = 2,
        Remote = 3,
        NotConnected = 4,
        NoInternet = 5,
    };

    // The payload engine's connection variables; they live under sysContext.
    static constexpr const wchar_t* sysContext = L"/sys/connect";
    static constexpr const wchar_t* dc_connected = L"dc_connected";
    static constexpr const wchar_t* dc_disconnected = L"dc_disconnected";
    static constexpr const wchar_t* dc_local = L"dc_local";
    static constexpr const wchar_t* dc_remote = L"dc_remote";
    static constexpr const wchar_t* in_disconnected = L"in_disconnected";

    CRuleContext();
    ZOR_XML_COPYABLE(CRuleContext)
    ZOR_XML_ELEMENT(L"RuleContext")

    // Translated through the current locale; a status without text gives its number.
    static wxString toString(_OnDomainStatus status);
    using XMLObject::toString;

    ZOR_XML_ENUM(OnDomainStatus, m_OnDomainStatus, _OnDomainStatus)
    ZOR_XML_BOOL(OnLockedInterface, m_OnLockedInterface)
    // The context's rule code for the payload engine, in Base64.
    ZOR_XML_SECURE(RuleCode, m_RuleCode)

private:
    int m_OnDomainStatus = DontCheck;
    bool m_OnLockedInterface = false;
    wxSecureString m_RuleCode;
};

class ZORRPC_API CRuleContexts : public XMLTypedList<CRuleContext> {
public:
    CRuleContexts() = default;
    ZOR_XML_COPYABLE(CRuleContexts)
    ZOR_XML_LIST_ELEMENTS(L"RuleContexts", CRuleContext)
};

class ZORRPC_API CSchedule : public CIdNameObject {
public:
    CSchedule();
    ZOR_XML_COPYABLE(CSchedule)
    ZOR_XML_ELEMENT(L"Schedule")

    // One character per hour of the week, "1" for active; kept as it comes.
    ZOR_XML_STRING(HourOfWeek, m_HourOfWeek)

private:
    wxString m_HourOfWeek;
};

class ZORRPC_API CSchedules : public XMLTypedList<CSchedule> {
public:
    CSchedules() = default;
    ZOR_XML_COPYABLE(CSchedules)
    ZOR_XML_LIST_ELEMENTS(L"Schedules", CSchedule)
};

class ZORRPC_API CProbeConfiguration : public XMLObject {
public:
    enum _ProbeType : int {
        FingerprintScan = 0,
        HostOrPortScan = 1,
        NullScan = 2,
        SynFinScan = 3,
        XmasScan = 4,
    };

    CProbeConfiguration();
    ZOR_XML_COPYABLE(CProbeConfiguration)
    ZOR_XML_ELEMENT(L"ProbeConfiguration")

    // The probe type's name (not translated); "UnknownProbeType" for any other value.
    static const wchar_t* toString(_ProbeType type);
    using XMLObject::toString;

    ZOR_XML_ENUM(ProbeID, m_ProbeID, _ProbeType)
    ZOR_XML_INT(BlockAttackerSeconds, m_BlockAttackerSeconds)
    ZOR_XML_BOOL(NotifyImmediately, m_NotifyImmediately)

private:
    int m_ProbeID = -1;
    int m_BlockAttackerSeconds = 0;
    bool m_NotifyImmediately = false;
};

class ZORRPC_API CProbeConfigurations : public XMLTypedList<CProbeConfiguration> {
public:
    CProbeConfigurations() = default;
    ZOR_XML_COPYABLE(CProbeConfigurations)
    ZOR_XML_LIST_ELEMENTS(L"ProbeConfigurations", CProbeConfiguration)
};

class ZORRPC_API CTrafficAnalysisConfiguration : public XMLObject {
public:
    CTrafficAnalysisConfiguration();
    ZOR_XML_COPYABLE(CTrafficAnalysisConfiguration)
    ZOR_XML_ELEMENT(L"TrafficAnalysisConfiguration")

    // IDs of IP lists of the configuration; 0 names none.
    ZOR_XML_INT(DestIpsID, m_DestIpsID)
    ZOR_XML_INT(WhitelistIpsID, m_WhitelistIpsID)

    CProbeConfigurations m_ProbeConfigurations;

private:
    int m_DestIpsID = 0;
    int m_WhitelistIpsID = 0;
};

} // namespace ZorRpc
