/*
 * Registers the attributes and child elements of the driver-log, syslog and logging-policy
 * settings, and picks the syslog setting that applies to one component. CLogConfiguration holds
 * the two driver logs, the general syslog and the syslog list as children, and GetSyslogFor reads
 * only the last two.
 */
#include "rpc/config/LogSettings.h"

namespace ZorRpc {

CLogSettings::CLogSettings()
{
    AddAttribute(L"size", &m_Size, 0, false);
    AddAttribute(L"keep", &m_Keep, 0, false);
    AddAttribute(L"ignoreIpsId", &m_IgnoreIpsID, 0, false);
    // These cache defaults match the member initialisers in the header: 128, 30 minutes of age
    // (1800000 ms) and 15 minutes without a repeat (900000 ms).
    AddAttribute(L"cacheSize", &m_CacheSize, 128, false);
    AddAttribute(L"cacheLifetime", &m_CacheLifetime, 1800000, false);
    AddAttribute(L"cacheStaletime", &m_CacheStaletime, 900000, false);
}

CSyslog::CSyslog()
{
    AddAttribute(L"appliesTo", &m_AppliesTo, L"");
    AddAttribute(L"facility", &m_Facility, 16, false);
    AddAttribute(L"forwardLogs", &m_ForwardLogs, false);
    AddAttribute(L"host", &m_Host, L"");
    AddAttribute(L"port", &m_Port, 0, false);
    AddAttribute(L"format", &m_Format, PlainText, false);
    AddAttribute(L"generatedEventsPerMinute", &m_GeneratedEventsPerMinute, 0, false);
}

CLogConfiguration::CLogConfiguration()
{
    AddAttribute(L"flushLogs", &m_FlushDriverLogsSeconds, 0, false);
    AddAttribute(L"logInspectionSyslogClip", &m_LogInspectionSyslogClip, 0, false);
    AddAttribute(L"logInspectionStorageClip", &m_LogInspectionStorageClip, 0, false);
    AddChild(&m_PacketFilterLog);
    AddChild(&m_PayloadFilterLog);
    AddChild(&m_Syslog);
    AddChild(&m_Syslogs);
}

// Example: general G, list [A without a component, B for "fw", C without a component]; for "fw"
// the loop picks A, then returns B at once; for "ips" it ends on C; with an empty list G comes
// back. The reference points into this configuration, so it is valid only while the configuration
// and its list stay unchanged.
const CSyslog& CLogConfiguration::GetSyslogFor(const wxString& component) const
{
    const CSyslog* chosen = &m_Syslog;
    for (const CSyslog* item : m_Syslogs) {
        if (item->GetAppliesTo().empty())
            chosen = item;
        else if (item->GetAppliesTo() == component)
            return *item;
    }
    return *chosen;
}

CLoggingPolicy::CLoggingPolicy()
{
    AddAttribute(L"bypass", &m_Bypass, false);
    AddAttribute(L"frameType", &m_Frame, 0, false);
    AddAttribute(L"ignore", &m_Ignore, false);
    AddAttribute(L"memory", &m_Memory, 0, false);
    AddAttribute(L"pdu", &m_PduSecs, 0, false);
    AddAttribute(L"priority", &m_Priority, 0, false);
    AddAttribute(L"protocol", &m_Protocol, 0, false);
    AddAttribute(L"syslog", &m_Syslog, false);
}

CLoggingPolicyField::CLoggingPolicyField()
{
    AddAttribute(L"from", &m_From, L"");
    AddAttribute(L"ignore", &m_Ignore, false);
    AddAttribute(L"listId", &m_ListId, 0, false);
    AddAttribute(L"mask", &m_Mask, L"");
    AddAttribute(L"rank", &m_Rank, 0, false);
    AddAttribute(L"to", &m_To, L"");
    AddAttribute(L"value", &m_Value, L"");
}

} // namespace ZorRpc
