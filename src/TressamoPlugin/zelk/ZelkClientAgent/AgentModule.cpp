#include "zelk/ZelkClientAgent/AgentModule.h"

CAgentModule& AgentModule()
{
    static CAgentModule module;
    return module;
}

void ReadOsVersion()
{
    ZorPlatform::GetVersionEx(AgentModule().osVersion);
}

bool IsVistaOrLater()
{
    return AgentModule().osVersion.dwMajorVersion >= 6;
}

bool IsXpOrLater()
{
    const ZorPlatform::OSVERSIONINFO& version = AgentModule().osVersion;
    return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}
