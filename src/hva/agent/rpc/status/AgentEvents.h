// Events of the agent itself: one per log message that carries an event code.
// The same object is a row of the table [AgentEvents] (which has no key).
#pragma once

#include "rpc/xml/XMLObject.h"

namespace ZorRpc {

class ZORRPC_API CAgentEvent : public XMLObject {
public:
    enum _EventSeverity : int {
        sevNone = -1,  // a log level without severity
        sevLowest = 0,
        sevLow = 1,
        sevMedium = 2,
        sevHigh = 3,
        sevCritical = 4,
    };

    CAgentEvent();
    ZOR_XML_COPYABLE(CAgentEvent)
    ZOR_XML_ELEMENT(L"AgentEvent")

    // The severity of a wxWidgets log level.
    static _EventSeverity ToSeverity(unsigned long logLevel);

    ZOR_XML_STRING(Data, m_Data)
    ZOR_XML_INT(EventCode, m_EventCode)
    ZOR_XML_ENUM(Severity, m_Severity, _EventSeverity)
    ZOR_XML_INT(Time, m_Time)
    ZOR_XML_INT64(JTime, m_JTime)

private:
    wxString m_Data;
    int m_EventCode = 0;
    int m_Severity = 0;
    int m_Time = 0;
    std::int64_t m_JTime = 0;
};

class ZORRPC_API CAgentEvents : public XMLTypedList<CAgentEvent> {
public:
    CAgentEvents() = default;
    ZOR_XML_COPYABLE(CAgentEvents)
    ZOR_XML_LIST_ELEMENTS(L"AgentEvents", CAgentEvent)
};

} // namespace ZorRpc
