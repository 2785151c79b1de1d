// The server plug-in "zelk_plugin.dll": the add-on manager of the antivirus
// server loads it and calls its plug-in entries; the server deployment agent
// loads it to call RegisterVantor, and the rundll-style runner calls its
// registration entries from a command line. Loading sets up the debug log's
// module name and the plug-in's own log; unloading shuts that log down.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/Module.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkServerPlugin/ConsoleMessages.h"
#include "zelk/common/PluginLog.h"
#include "zelk/ZelkServerPlugin/VantorSrvRegistration.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/TraceSetup.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char16_t* const SOURCE = u"ZelkServerPlugin";
const char16_t* const LINK_NAME = u"Zelkora";
const char16_t* const LINK_URL_FORMAT = u"../../html/cgi/cgiShowVantor.exe?ID=%s&URLROUTE=Zelkora";
const char16_t* const UNINSTALL_FORMAT = u"\"%sZelkora\\ZelkServerUninstall.exe\"";

// Any object of the plug-in's image: its address names the plug-in.
const char g_anchor = 0;
const void* g_moduleHandle = nullptr;

__attribute__((constructor)) void OnProcessAttach()
{
    SD_InitDebugW(nullptr, nullptr, u"ZelkServerPlugin", true);
    g_moduleHandle = GetModuleHandleOf(&g_anchor);
    InitPluginLog(SERVER_PLUGIN_LOG, g_moduleHandle);
}

__attribute__((destructor)) void OnProcessDetach()
{
    DeinitPluginLog();
}

// The plug-in's file as a Windows path; "" when it lies outside the
// sandbox's drives or does not fit a path buffer.
std::u16string ModuleWindowsPath()
{
    std::u16string path;
    if (WindowsPathOf(GetModuleFileNameOf(g_moduleHandle), path) != ERROR_SUCCESS || path.size() >= OS::MAX_PATH_UNITS)
        return std::u16string();
    return path;
}

} // namespace

std::uint32_t RegisterVantor(const char16_t* version, const char16_t* guid)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[RegisterVantor] The version to use=%s, GUID=%s", version, guid);
    const std::u16string modulePath = ModuleWindowsPath();
    if (modulePath.empty()) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterVantor] The plug-in's file has no Windows path");
        return 1;
    }
    const std::u16string folder = modulePath.substr(0, modulePath.rfind(u'\\'));
    const std::u16string linkUrl = FormatText(LINK_URL_FORMAT, ZELK_VANTOR_ID);
    GetInstallPath();
    // Without the add-on root the uninstall command would name a program
    // outside the add-on's folder.
    if (AddonRoot().empty()) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterVantor] No add-on folder: nothing registered");
        return 1;
    }
    const std::u16string uninstallCommand = FormatText(UNINSTALL_FORMAT, AddonRoot().c_str());
    if (uninstallCommand.size() >= OS::MAX_PATH_UNITS) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterVantor] The uninstall command is longer than %d characters",
                      static_cast<int>(OS::MAX_PATH_UNITS - 1));
        return 1;
    }
    const VantorLink link = {LINK_NAME, linkUrl.c_str()};
    const VantorPluginInfo info = {sizeof(VantorPluginInfo), ZELK_VANTOR_ID, version, folder.c_str(), folder.c_str(),
                                   modulePath.c_str(), uninstallCommand.c_str(), 0, nullptr, 0, nullptr, 1, &link};
    return static_cast<std::uint32_t>(VantorSrv_Register(&info));
}

std::int32_t Vantor_Unregister()
{
    const VantorPluginInfo info = {sizeof(VantorPluginInfo), ZELK_VANTOR_ID, u"", u"", u"", u"", u"", 0, nullptr, 0,
                                   nullptr, 0, nullptr};
    std::int32_t result = VantorSrv_Unregister(&info);
    PluginLog(PLUGIN_LOG_TRACE, u"VantorSrv_Unregister() return: %d", result);
    return result;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Init()
{
    PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_Init] >>>");
    return 0;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Deinit()
{
    PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_Deinit] >>>");
    return 0;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_GetData()
{
    PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_GetData] >>>");
    return 0;
}

// The reply goes back in a block of its own, also for a reply of 0 bytes;
// the add-on manager hands it to VantorPlugin_Free.
PLUGIN_EXPORT std::int32_t VantorPlugin_SetData(void*, std::int32_t size, const void* data, std::int32_t* outSize,
                                                void** outData)
{
    PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_SetData] >>> received %d bytes of data", size);
    CIPCMsgBuffer reply;
    HandleVantorMessage(data, size, reply);
    if (outSize && outData) {
        auto* block = new (std::nothrow) unsigned char[reply.Size() ? reply.Size() : 1];
        if (block && reply.Size())
            std::memcpy(block, reply.Data(), reply.Size());
        *outData = block;
        *outSize = block ? static_cast<std::int32_t>(reply.Size()) : 0;
    }
    return 0;
}

PLUGIN_EXPORT std::int32_t VantorPlugin_Free(void* block)
{
    PluginLog(PLUGIN_LOG_TRACE, u"[VantorPlugin_Free] >>>");
    delete[] static_cast<unsigned char*>(block);
    return 0;
}

// The command line is the version, a comma and the installer's product
// code; only the last comma splits, so a version may hold commas.
PLUGIN_EXPORT void RegisterWithVANTORW(void*, void*, char16_t* commandLine, int)
{
    char16_t empty[] = u"";
    char16_t* version = commandLine ? commandLine : empty;
    PluginLog(PLUGIN_LOG_TRACE, u"[RegisterWithVANTOR] cmdLine is \"%s\"", version);
    char16_t* guid = empty;
    for (char16_t* c = version; *c; ++c) {
        if (*c == u',')
            guid = c;
    }
    if (guid != empty)
        *guid++ = u'\0';
    RegisterVantor(version, guid);
}

PLUGIN_EXPORT void UnregisterWithVANTORW(void*, void*, char16_t*, int)
{
    PluginLog(PLUGIN_LOG_TRACE, u"[UnregisterWithVANTOR] ==>");
    Vantor_Unregister();
}

PLUGIN_EXPORT void TestW(void*, void*, char16_t*, int) {}

HVA_MODULE_EXPORTS = {
    {"?RegisterVantor@@YAKPB_W0@Z", ExportedEntry(&RegisterVantor)},
    {"?Vantor_Unregister@@YAHXZ", ExportedEntry(&Vantor_Unregister)},
    {nullptr, nullptr},
};
