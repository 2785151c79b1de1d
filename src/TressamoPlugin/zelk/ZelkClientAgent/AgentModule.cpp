/*
 * Keeps the module's shared state in one function-local static, created on the first AgentModule
 * call. Static zero-initialization leaves osVersion all 0 until ReadOsVersion runs, so both
 * version checks answer false before then. CInstallerLogBinding lends the appender the installer's
 * handle for its lifetime and clears it afterwards.
 */
#include "zelk/ZelkClientAgent/AgentModule.h"

#include "zelk/ZelkClientAgent/log4x/log4x.h"

CAgentModule& AgentModule()
{
    static CAgentModule module;
    return module;
}

CInstallerLogBinding::CInstallerLogBinding(std::uint32_t installer) : m_bound(installer != 0)
{
    if (m_bound)
        log4x_set_appender_props(static_cast<log4x_handle>(AgentModule().installerAppender), &installer,
                                 sizeof installer);
}

CInstallerLogBinding::~CInstallerLogBinding()
{
    if (m_bound)
        log4x_set_appender_props(static_cast<log4x_handle>(AgentModule().installerAppender), nullptr, 0);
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
    // Example: 6.0 passes on the major test, 5.1 passes on the minor test, 5.0 fails both.
    return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}
