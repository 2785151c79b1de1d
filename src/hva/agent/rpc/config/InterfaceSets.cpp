#include "rpc/config/InterfaceSets.h"

namespace ZorRpc {

CExInterfaceSet::CExInterfaceSet()
{
    AddAttribute(L"pattern", &m_Pattern, L"");
    AddAttribute(L"oneOnly", &m_OneOnly, false);
    AddAttribute(L"warmStandby", &m_WarmStandby, false);
}

CExInterfaceConfig::CExInterfaceConfig()
{
    AddAttribute(L"testUrl", &m_TestUrl, L"");
    AddAttribute(L"responseRegex", &m_ResponseRegex, L"");
    AddAttribute(L"testUrlIntranet", &m_TestUrlIntranet, L"");
    AddAttribute(L"responseRegexIntranet", &m_ResponseRegexIntranet, L"");
    AddAttribute(L"testPeriod", &m_TestPeriod, 0, false);
    // Logical sets are written first, although the physical ones are built first.
    AddChild(&m_ExLogInterfaceSets);
    AddChild(&m_ExPhysInterfaceSets);
}

} // namespace ZorRpc
