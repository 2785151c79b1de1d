#include "zelk/ZelkClientAgent/PluginRegistration.h"

#include <algorithm>
#include <string>

#include "platform/TickCount.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"

using namespace ZorPlatform;

namespace {

constexpr int REGISTRATION_CALLS = 10;
constexpr DWORD REGISTRATION_PAUSE_MS = 30000;

bool g_singleTry = false;

// The texts of the full record, which the record's fields point into.
struct CRegistrationTexts {
    std::u16string pluginPath;
    std::u16string aboutProgram;
    std::u16string aboutCommand;
    std::u16string uninstallCommand;
    std::u16string resourcePath;
};

// "a.b.c" as "a.b.0.c": ".0" before the last dot.
std::u16string AboutVersion(const std::u16string& version)
{
    const size_t lastDot = version.rfind(u'.');
    return lastDot == std::u16string::npos ? version : version.substr(0, lastDot) + u".0" + version.substr(lastDot);
}

CRegistrationTexts RegistrationTexts(const std::u16string& clientFolder, const std::u16string& agentVersion)
{
    CRegistrationTexts texts;
    texts.pluginPath = FormatText(u"%s\\ZelkClientPlugin.dll", clientFolder.c_str());
    texts.aboutProgram = FormatText(u"%s\\rundll32.exe", GetSystemDirectoryText().c_str());
    std::u16string shortPath;
    // Without the plug-in's file there is no About command; the uninstall
    // command still names its runner.
    if (GetShortPathName(texts.pluginPath, shortPath) == ERROR_SUCCESS) {
        texts.aboutCommand = FormatText(u"%s,About %s", shortPath.c_str(), AboutVersion(agentVersion).c_str());
        std::replace(texts.aboutCommand.begin(), texts.aboutCommand.end(), u'\\', u'/');
    } else {
        AgentLog(LOG4X_WARNING, u"[RegisterZELKClientWithVantor] No short path of %s", texts.pluginPath.c_str());
    }
    const std::u16string agentPath = FormatText(u"%s\\ZelkClientAgent.dll", clientFolder.c_str());
    texts.uninstallCommand = FormatText(u"%s \"%s\",Uninstall", texts.aboutProgram.c_str(), agentPath.c_str());
    texts.resourcePath = FormatText(u"%s\\ZelkClientResource.dll", clientFolder.c_str());
    return texts;
}

VantorCntPluginInfo ShortRecord()
{
    return {VANTOR_CNT_PLUGIN_INFO_SIZE, VANTOR_CNT_ADDON_ID, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Calls the request while the add-on manager is not running: up to ten
// calls (one with the single-try setting), each failed one followed by the
// pause.
std::int32_t CallWhileNoManager(const char16_t* name, std::int32_t (*request)(const VantorCntPluginInfo*),
                                const VantorCntPluginInfo& record)
{
    int callsLeft = g_singleTry ? 1 : REGISTRATION_CALLS;
    AgentLog(LOG4X_INFO, u"Calling %s()", name);
    std::int32_t result = request(&record);
    while (result == VANTOR_CNT_ERR_NO_MANAGER) {
        Sleep(REGISTRATION_PAUSE_MS);
        --callsLeft;
        AgentLog(LOG4X_WARNING, u"%s() failed with %d, retry-count left: %d", name, result, callsLeft);
        if (callsLeft == 0)
            break;
        result = request(&record);
    }
    AgentLog(LOG4X_INFO, u"%s() returned %d", name, result);
    return result;
}

} // namespace

void SetSingleTryRegistration(bool singleTry)
{
    g_singleTry = singleTry;
}

bool SingleTryRegistration()
{
    return g_singleTry;
}

std::int32_t RegisterZELKClientWithVantor(const char16_t* clientFolder, const char16_t* agentVersion,
                                          const char16_t* pluginVersion)
{
    AgentLog(LOG4X_DETAIL, u"==> RegisterZELKClientWithVantor");
    const CRegistrationTexts texts = RegistrationTexts(clientFolder ? clientFolder : u"", agentVersion ? agentVersion : u"");
    const VantorCntPluginInfo record = {VANTOR_CNT_PLUGIN_INFO_SIZE, VANTOR_CNT_ADDON_ID,   pluginVersion,
                                        pluginVersion,               texts.pluginPath.c_str(), texts.aboutProgram.c_str(),
                                        texts.aboutCommand.c_str(),  texts.uninstallCommand.c_str(),
                                        texts.resourcePath.c_str()};
    const std::int32_t result = CallWhileNoManager(u"VantorCNT_Register", VantorCNT_Register, record);
    AgentLog(LOG4X_DETAIL, u"<== RegisterZELKClientWithVantor: %d", result);
    return result;
}

std::int32_t UnregisterZELKClientWithVantor()
{
    AgentLog(LOG4X_DETAIL, u"==> UnregisterZELKClientWithVantor");
    const std::int32_t result = CallWhileNoManager(u"VantorCNT_Unregister", VantorCNT_Unregister, ShortRecord());
    AgentLog(LOG4X_DETAIL, u"<== UnregisterZELKClientWithVantor: %d", result);
    return result;
}

std::int32_t UnloadClientPlugin()
{
    const VantorCntPluginInfo record = ShortRecord();
    const std::int32_t result = VantorCNT_UnloadPLS(&record);
    AgentLog(LOG4X_INFO, u"VantorCNT_UnloadPLS() returned 0x%X", static_cast<unsigned>(result));
    return result;
}
