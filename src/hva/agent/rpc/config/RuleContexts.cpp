/*
 * Binds the rule-context, schedule, probe and traffic-analysis types to their XML attributes, and
 * turns domain-status and probe-type codes into text. Each constructor registers member pointers
 * under attribute names, so reading and writing go through the members directly. The
 * traffic-analysis object also adopts its probe list as a child element. Both text lookups index a
 * table by the enum value and fall back when the value is outside it.
 */
#include "rpc/config/RuleContexts.h"

#include <wx/translation.h>

#include "rpc/base/Helpers.h"

namespace ZorRpc {

CRuleContext::CRuleContext()
{
    // No default: the status is always written, 0 included.
    AddAttribute(L"onDomainStatus", &m_OnDomainStatus);
    AddAttribute(L"onLockedInterface", &m_OnLockedInterface, false);
    AddAttribute(L"ruleCode", &m_RuleCode);
}

wxString CRuleContext::toString(_OnDomainStatus status)
{
    // The position of each text is its enum value, so a new status needs its text at the matching
    // index. wxTRANSLATE only marks the strings, and wxGetTranslation translates them on each
    // call.
    static const char* const texts[] = {
        wxTRANSLATE("Don't check"), wxTRANSLATE("Remote or Direct"), wxTRANSLATE("Direct"),
        wxTRANSLATE("Remote"),      wxTRANSLATE("Not Connected"),    wxTRANSLATE("No Internet"),
    };
    int index = static_cast<int>(status);
    // A status of 6 or -1 falls outside the six texts and comes back as its number.
    if (index < 0 || index >= static_cast<int>(WXSIZEOF(texts)))
        return ZorRpc::toString(index);
    return wxGetTranslation(texts[index]);
}

CSchedule::CSchedule()
{
    AddAttribute(L"hourOfWeek", &m_HourOfWeek, L"");
}

CProbeConfiguration::CProbeConfiguration()
{
    AddAttribute(L"probeId", &m_ProbeID, -1, false);
    AddAttribute(L"blockAttackerSeconds", &m_BlockAttackerSeconds, 0, false);
    AddAttribute(L"notifyImmediately", &m_NotifyImmediately, false);
}

const wchar_t* CProbeConfiguration::toString(_ProbeType type)
{
    static const wchar_t* const names[] = {L"FingerprintScan", L"HostOrPortScan", L"NullScan", L"SynFinScan",
                                           L"XmasScan"};
    int index = static_cast<int>(type);
    // The default probe ID of -1 lands here and gives UnknownProbeType.
    if (index < 0 || index >= static_cast<int>(WXSIZEOF(names)))
        return L"UnknownProbeType";
    return names[index];
}

CTrafficAnalysisConfiguration::CTrafficAnalysisConfiguration()
{
    AddAttribute(L"destIpsId", &m_DestIpsID, 0, false);
    AddAttribute(L"whitelistIpsId", &m_WhitelistIpsID, 0, false);
    AddChild(&m_ProbeConfigurations);
}

} // namespace ZorRpc
