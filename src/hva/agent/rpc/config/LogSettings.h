// How the agent keeps and forwards what it logs: the settings of the packet and
// payload logs, the syslog settings (one general, and a list that may name
// components), the flush interval and the log-inspection thresholds; and the
// logging policies of the security configuration.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

// Rotation, ignored addresses and the cache of repeated records of one driver
// log; only its two subclasses name an element.
class ZORRPC_API CLogSettings : public XMLObject {
public:
    CLogSettings();

    // Size at which a log file is rotated, and files kept; 0 keeps the agent's value.
    ZOR_XML_INT(Size, m_Size)
    ZOR_XML_INT(Keep, m_Keep)
    // ID of an IP list whose addresses the log ignores; 0 for none.
    ZOR_XML_INT(IgnoreIpsID, m_IgnoreIpsID)
    ZOR_XML_INT(CacheSize, m_CacheSize)
    // Milliseconds after which a cached record is flushed: its age, and the time without a repeat.
    ZOR_XML_INT(CacheLifetime, m_CacheLifetime)
    ZOR_XML_INT(CacheStaletime, m_CacheStaletime)

private:
    int m_Size = 0;
    int m_Keep = 0;
    int m_IgnoreIpsID = 0;
    int m_CacheSize = 128;
    int m_CacheLifetime = 1800000;
    int m_CacheStaletime = 900000;
};

class ZORRPC_API CPacketFilterLog : public CLogSettings {
public:
    ZOR_XML_ELEMENT(L"PacketFilterLog")
};

class ZORRPC_API CPayloadFilterLog : public CLogSettings {
public:
    ZOR_XML_ELEMENT(L"PayloadFilterLog")
};

class ZORRPC_API CSyslog : public XMLObject {
public:
    // Record formats of the agent's syslog sender.
    enum _Format : int {
        PlainText = 0,
        Cef = 1,
        CefWithPacketData = 2,
    };

    CSyslog();
    ZOR_XML_COPYABLE(CSyslog)
    ZOR_XML_ELEMENT(L"Syslog")

    // The component the setting is for; empty for every component.
    ZOR_XML_STRING(AppliesTo, m_AppliesTo)
    ZOR_XML_INT(Facility, m_Facility)
    ZOR_XML_BOOL(ForwardLogs, m_ForwardLogs)
    ZOR_XML_STRING(Host, m_Host)
    // 0 keeps the port that the sender already uses.
    ZOR_XML_INT(Port, m_Port)
    ZOR_XML_ENUM(Format, m_Format, _Format)
    ZOR_XML_INT(GeneratedEventsPerMinute, m_GeneratedEventsPerMinute)

private:
    wxString m_AppliesTo;
    int m_Facility = 16;
    bool m_ForwardLogs = false;
    wxString m_Host;
    int m_Port = 0;
    int m_Format = PlainText;
    int m_GeneratedEventsPerMinute = 0;
};

class ZORRPC_API CSyslogs : public XMLTypedList<CSyslog> {
public:
    CSyslogs() = default;
    ZOR_XML_COPYABLE(CSyslogs)
    ZOR_XML_LIST_ELEMENTS(L"Syslogs", CSyslog)
};

class ZORRPC_API CLogConfiguration : public XMLObject {
public:
    CLogConfiguration();
    ZOR_XML_COPYABLE(CLogConfiguration)
    ZOR_XML_ELEMENT(L"LogConfiguration")

    // The syslog setting of a component: the general one, replaced by every list
    // item without a component in list order, until an item names the component
    // (exactly). An empty name takes only the items without a component.
    const CSyslog& GetSyslogFor(const wxString& component) const;

    // Seconds between flushes of the driver logs; 0 turns the timed flush off.
    ZOR_XML_INT(FlushDriverLogsSeconds, m_FlushDriverLogsSeconds)
    // Least rule level of a log-inspection event that is forwarded, and that is kept at all.
    ZOR_XML_INT(LogInspectionSyslogClip, m_LogInspectionSyslogClip)
    ZOR_XML_INT(LogInspectionStorageClip, m_LogInspectionStorageClip)

    CPacketFilterLog m_PacketFilterLog;
    CPayloadFilterLog m_PayloadFilterLog;
    CSyslog m_Syslog;
    CSyslogs m_Syslogs;

private:
    int m_FlushDriverLogsSeconds = 0;
    int m_LogInspectionSyslogClip = 0;
    int m_LogInspectionStorageClip = 0;
};

class ZORRPC_API CLoggingPolicy : public CIdNameObject {
public:
    CLoggingPolicy();
    ZOR_XML_COPYABLE(CLoggingPolicy)
    ZOR_XML_ELEMENT(L"LoggingPolicy")

    ZOR_XML_BOOL(Bypass, m_Bypass)
    ZOR_XML_INT(Frame, m_Frame)
    ZOR_XML_BOOL(Ignore, m_Ignore)
    ZOR_XML_INT(Memory, m_Memory)
    ZOR_XML_INT(PduSecs, m_PduSecs)
    ZOR_XML_INT(Priority, m_Priority)
    ZOR_XML_INT(Protocol, m_Protocol)
    ZOR_XML_BOOL(Syslog, m_Syslog)

private:
    bool m_Bypass = false;
    int m_Frame = 0;
    bool m_Ignore = false;
    int m_Memory = 0;
    int m_PduSecs = 0;
    int m_Priority = 0;
    int m_Protocol = 0;
    bool m_Syslog = false;
};

class ZORRPC_API CLoggingPolicys : public XMLTypedList<CLoggingPolicy> {
public:
    CLoggingPolicys() = default;
    ZOR_XML_COPYABLE(CLoggingPolicys)
    ZOR_XML_LIST_ELEMENTS(L"LoggingPolicys", CLoggingPolicy)
};

// A field of a logging policy. No container holds it: a policy does not claim
// its "Field" elements.
class ZORRPC_API CLoggingPolicyField : public CIdNameObject {
public:
    CLoggingPolicyField();
    ZOR_XML_COPYABLE(CLoggingPolicyField)
    ZOR_XML_ELEMENT(L"Field")

    ZOR_XML_STRING(From, m_From)
    ZOR_XML_BOOL(Ignore, m_Ignore)
    ZOR_XML_INT(ListId, m_ListId)
    ZOR_XML_STRING(Mask, m_Mask)
    ZOR_XML_INT(Rank, m_Rank)
    ZOR_XML_STRING(To, m_To)
    ZOR_XML_STRING(Value, m_Value)

private:
    wxString m_From;
    bool m_Ignore = false;
    int m_ListId = 0;
    wxString m_Mask;
    int m_Rank = 0;
    wxString m_To;
    wxString m_Value;
};

} // namespace ZorRpc
