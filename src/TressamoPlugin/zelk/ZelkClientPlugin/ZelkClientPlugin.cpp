// The client plug-in "ZelkClientPlugin.dll": the antivirus client's add-on
// manager loads it from the add-on's client folder and calls its plug-in
// entries; the rundll-style runner calls its About box, its agent install and
// its test entry. It carries the client SDK's plug-in queries, the Windows
// Firewall control (exported under its decorated names), the agent package's
// installation and the KIPC exports. Loading starts the SDK, the debug log's
// module name, the module's paths and language, and the plug-in's own log
// (zelk.client.plugin); unloading ends the log, then the SDK.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "platform/DynamicLibraries.h"
#include "platform/MessageBox.h"
#include "platform/MessageTables.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/InstallHVA.h"
#include "zelk/ZelkClientAgent/PluginRegistration.h"
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"
#include "zelk/ZelkClientPlugin/PluginMessages.h"
#include "zelk/ZelkClientPlugin/PluginModule.h"
#include "zelk/common/ModuleMessages.h"
#include "zelk/common/PluginLog.h"
#include "zelk/common/TraceSetup.h"

using namespace ZorPlatform;

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The About box's messages in the plug-in's message table.
constexpr DWORD MSG_ABOUT_TEXT = 0xC0000001;
constexpr DWORD MSG_ABOUT_CAPTION = 0xC0000002;

// Any object of the plug-in's image: its address names the plug-in.
const char g_anchor = 0;

__attribute__((constructor)) void OnProcessAttach()
{
    VantorCNT_SDKInit();
    SD_InitDebugW(nullptr, nullptr, u"ZelkClientPlugin", true);
    // The firewall control and the client folder ask for the system's version.
    ReadOsVersion();
    LoadPluginModule(&g_anchor);
    InitPluginLog(CLIENT_PLUGIN_LOG, nullptr);
}

__attribute__((destructor)) void OnProcessDetach()
{
    DeinitPluginLog();
    VantorCNT_SDKDeInit();
}

std::u16string AboutMessage(DWORD id, const ZelkMessageInserts& inserts)
{
    const CPluginModule& module = PluginModule();
    return LoadMessageText(id, module.languageId, module.file, inserts);
}

} // namespace

// The units compiled in from the deployment agent log to the plug-in's domain.
void AgentLog(int level, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    PluginLogV(level, format, args);
    va_end(args);
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Init()
{
    PluginLog(LOG4X_DETAIL, u"[VantorPlugin_Init]");
    VantorCNT_SDKInit();
    return 0;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Deinit()
{
    PluginLog(LOG4X_DETAIL, u"[VantorPlugin_Deinit]");
    VantorCNT_SDKDeInit();
    return 0;
}

// This plug-in never hands back a reply block.
PLUGIN_EXPORT std::int32_t VantorPlugin_SetData(void*, std::int32_t size, const void* data, std::int32_t* outSize,
                                                void** outData)
{
    PluginLog(LOG4X_DETAIL, u"[VantorPlugin_SetData] BEGIN");
    if (outSize)
        *outSize = 0;
    if (outData)
        *outData = nullptr;
    return HandlePluginMessage(size, data);
}

PLUGIN_EXPORT std::int32_t VantorPlugin_GetData()
{
    PluginLog(LOG4X_DETAIL, u"[VantorPlugin_GetData]");
    return 0;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Free(void* block)
{
    PluginLog(LOG4X_DETAIL, u"[VantorPlugin_Free]");
    std::free(block);
    return 0;
}

// The command line is the version shown after the driver-version label.
PLUGIN_EXPORT void AboutW(void*, void*, char16_t* commandLine, int)
{
    const std::u16string text = AboutMessage(MSG_ABOUT_TEXT, {TextInsert(commandLine ? commandLine : u"")});
    const std::u16string caption = AboutMessage(MSG_ABOUT_CAPTION, {});
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

PLUGIN_EXPORT void RunMsiW(void*, void*, char16_t*, int)
{
    InstallResult result;
    InstallHVA(u"", result);
    Report(REPORT_INSTALL_RESULT, result.status, result.text.c_str(), result.error);
}

PLUGIN_EXPORT void TestW(void*, void*, char16_t*, int) {}

// The firewall operations under the names that their standard calling
// convention gives them.
HVA_MODULE_EXPORTS = {
    {"_EnableFirewall@8", ExportedEntry(EnableFirewall)},
    {"_GetOriginalFirewallEnabled@0", ExportedEntry(GetOriginalFirewallEnabled)},
    {"_SetOriginalFirewallEnabled@4", ExportedEntry(SetOriginalFirewallEnabled)},
    {"_FwAddException@4", ExportedEntry(FwAddException)},
    {"_FwDelException@4", ExportedEntry(FwDelException)},
    {nullptr, nullptr},
};
