#include "rpc/status/AgentEvents.h"

namespace ZorRpc {

CAgentEvent::CAgentEvent()
{
    AddAttribute(L"data", &m_Data, L"");
    AddAttribute(L"code", &m_EventCode, 0, false);
    AddAttribute(L"severity", &m_Severity, 0, false);
    AddAttribute(L"time", &m_Time, 0, false);
    AddAttribute(L"jTime", &m_JTime, 0, false);
}

CAgentEvent::_EventSeverity CAgentEvent::ToSeverity(unsigned long logLevel)
{
    // Indexed by the wxWidgets levels fatal error, error, warning, message,
    // status, info, debug and trace.
    static const _EventSeverity s_severities[] = {sevCritical, sevHigh, sevMedium, sevLowest,
                                                  sevLow,      sevLow,  sevLowest, sevLowest};
    if (logLevel >= sizeof(s_severities) / sizeof(s_severities[0]))
        return sevNone;
    return s_severities[logLevel];
}

} // namespace ZorRpc
