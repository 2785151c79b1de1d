// The module's start-up and shutdown, its logging set-up with the
// "msi-record" appender type, and its export table. Loading the module is its
// process attach, unloading it its process detach.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DynamicLibraries.h"
#include "platform/InstallerCustomActions.h"
#include "platform/Module.h"
#include "platform/SystemClock.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/AgentModule.h"
#include "zelk/ZelkClientAgent/WindowsFirewallControl.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/HostServerPaths.h"
#include "zelk/common/TraceSetup.h"

using namespace ZorPlatform;

namespace {

constexpr char SOURCE[] = "ZelkClientAgent";
constexpr int SETUP_TRACE = 4;
// The size, in char16_t units, of the buffer that DumpConfiguration passes to log4x_get_conf_xml.
constexpr unsigned CONFIGURATION_UNITS = 1024;
constexpr char MSI_RECORD_TYPE[] = "msi-record";
// A one-element zero list, handed to log4x when it asks the "msi-record" type for its props.
constexpr unsigned MSI_RECORD_TYPE_PROPS[] = {0};

// Any object of the module's image: its address names the module.
const char g_anchor = 0;

std::string InstanceBaseName()
{
    // Skips the first five characters of AGENT_LOG_DOMAIN, so the domain must begin with "zelk.".
    // For a domain such as "zelk.client.agent" the name becomes "zelk_client_agent".
    std::string name = std::string("zelk_") + (AGENT_LOG_DOMAIN + std::strlen("zelk."));
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// ---- The "msi-record" appender type ----

int SetInstallerHandle(log4x_elem_query, void*, const void* bytes, unsigned int length)
{
    // Starting at 0 means a null or short buffer stores handle 0, and WriteInstallerRecord then
    // writes nothing. Otherwise the first four bytes are taken in native byte order.
    std::uint32_t handle = 0;
    if (bytes && length >= sizeof handle)
        std::memcpy(&handle, bytes, sizeof handle);
    AgentModule().installerHandle = handle;
    return 0;
}

int WriteNarrowRecord(log4x_elem_query, void*)
{
    // Narrow records are refused with -1, so only the wide write entry reaches the installer's
    // log.
    return -1;
}

std::u16string TimeText()
{
    SYSTEMTIME now{};
    GetLocalTime(now);
    char text[32];
    // A local time of 9:05:07.042 gives "[09:05:07:042]".
    std::snprintf(text, sizeof text, "[%02d:%02d:%02d:%03d]", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return Utf8ToUtf16(text);
}

// The installer's log ends each message's line itself.
std::u16string WithoutLineEnd(std::u16string text)
{
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
        text.pop_back();
    return text;
}

// One log line into the installer's log, while a custom action lends its handle.
int WriteInstallerRecord(log4x_elem_query query, void* printRecord)
{
    // The record is created before any check and closed on every path. Field 0 is the template
    // whose [1] and [2] receive the time and the message.
    const MSIHANDLE record = MsiCreateRecord(2);
    const MSIHANDLE installer = AgentModule().installerHandle;
    void* text = nullptr;
    // 1 means no installer handle and 2 means no text. Otherwise the result is
    // MsiProcessMessage's. If setting any field fails, the result stays 1.
    int result = 1;
    if (installer == 0)
        result = 1;
    else if (!query || query(printRecord, LOG4X_REC_TEXT, &text) != 0 || !text)
        result = 2;
    else if (MsiRecordSetStringW(record, 0, u"ZelkClientAgent [1]: [2]") == ERROR_SUCCESS &&
             MsiRecordSetStringW(record, 1, TimeText().c_str()) == ERROR_SUCCESS &&
             MsiRecordSetStringW(record, 2, WithoutLineEnd(static_cast<const char16_t*>(text)).c_str()) == ERROR_SUCCESS)
        result = MsiProcessMessage(installer, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
    return result;
}

int MsiRecordAppenderQuery(int id, void* out)
{
    // log4x asks for each entry by id. A null out pointer is rejected before the switch writes
    // through it.
    if (!out)
        return LOG4X_BAD_ARGUMENT;
    switch (id) {
    case LOG4X_TYPE_SET: *static_cast<log4x_set_fn*>(out) = SetInstallerHandle; return 0;
    case LOG4X_TYPE_WRITE: *static_cast<log4x_write_fn*>(out) = WriteNarrowRecord; return 0;
    case LOG4X_TYPE_WRITE_W: *static_cast<log4x_write_fn*>(out) = WriteInstallerRecord; return 0;
    case LOG4X_TYPE_NAME: *static_cast<const char**>(out) = MSI_RECORD_TYPE; return 0;
    case LOG4X_TYPE_PROPS: *static_cast<const unsigned int**>(out) = MSI_RECORD_TYPE_PROPS; return 0;
    default: return LOG4X_QUERY_NOT_SUPPORTED;
    }
}

// ---- The logging set-up ----

int Traced(int result, const char* format)
{
    WriteDebugLogA(SETUP_TRACE, SOURCE, __LINE__, format, result);
    return result;
}

// Opens the appender and attaches it to the domain; its handle in handle.
int InsertAppender(const std::string& name, const char* type, const std::u16string* props, log4x_handle& handle)
{
    // The byte count includes the terminator: "a;b" is 3 units plus 1, times 2, giving 8. Without
    // props both the pointer and the length are 0.
    const unsigned length = props ? static_cast<unsigned>((props->size() + 1) * sizeof(char16_t)) : 0;
    int result = log4x_open_appender(name.c_str(), type, props ? props->c_str() : nullptr, length, &handle, nullptr);
    // Attaching happens only after opening succeeded. Whichever step failed, its code is the one
    // traced and returned.
    if (result == LOG4X_OK)
        result = log4x_attach_appender(handle);
    return Traced(result, "insert appender returned: [%d]");
}

int InsertFileAppender(const std::string& baseName)
{
    const char* type = nullptr;
    // The type name comes from the file appender's own query, so it always matches the registered
    // type.
    __file_app_query(LOG4X_TYPE_NAME, &type);
    const std::u16string windowsFolder = GetWindowsDirectoryText();
    if (windowsFolder.empty()) {
        WriteDebugLogA(SETUP_TRACE, SOURCE, __LINE__, "unable to get path of windir");
        return -1;
    }
    // Ten files of at most 1 MiB each, time stamps on.
    const std::u16string props = windowsFolder + u";10;1048576;1;";
    log4x_handle handle = 0;
    return InsertAppender(baseName + "_file", type, &props, handle);
}

int InsertInstallerAppender(const std::string& baseName)
{
    int result = Traced(log4x_register_appender_type(MsiRecordAppenderQuery), "register msi_record-appender returned: %d");
    log4x_handle handle = 0;
    // The appender's handle is stored in the module only when both registration and insertion
    // succeed. Otherwise installerAppender keeps its prior value.
    if (result == LOG4X_OK && (result = InsertAppender(baseName + "_msi_record", MSI_RECORD_TYPE, nullptr, handle)) ==
                                  LOG4X_OK)
        AgentModule().installerAppender = static_cast<int>(handle);
    return result;
}

void DumpConfiguration()
{
    char16_t xml[CONFIGURATION_UNITS] = {};
    unsigned size = CONFIGURATION_UNITS;
    // size goes in as the buffer's capacity in units. The zeroed buffer keeps the text terminated
    // when log4x writes nothing.
    log4x_get_conf_xml(xml, &size, nullptr);
    const std::string text = Utf16ToUtf8(xml);
    // The configuration is printed at error level through the domain and also traced to the debug
    // log.
    log4x_print(log4x_current_domain(), LOG4X_ERROR, nullptr, "%s", text.c_str());
    WriteDebugLogA(SETUP_TRACE, SOURCE, __LINE__, "zelk log-configuration: [%s]", text.c_str());
}

// Each step's failure leaves out the steps after it; the level is set in any case.
void SetUpLogging()
{
    const std::string baseName = InstanceBaseName();
    log4x_handle debugger = 0;
    // The && chain short-circuits in this order: init, the built-in appender types, the domain,
    // then the debugger, file and installer appenders. The installer appender comes last, so an
    // earlier failure leaves it out.
    const bool opened =
        Traced(log4x_init(), "init_log4x returned: %d") == LOG4X_OK &&
        Traced(log4x_register_appender_type(__file_app_query), "register file-appender returned: %d") == LOG4X_OK &&
        Traced(log4x_register_appender_type(__ods_app_query), "register dbgview-appender returned: %d") == LOG4X_OK &&
        [] {
            const int result = log4x_open_domain(AGENT_LOG_DOMAIN);
            WriteDebugLogA(SETUP_TRACE, SOURCE, __LINE__, "create domain: [%s] returned: %d", AGENT_LOG_DOMAIN, result);
            return result;
        }() == LOG4X_OK &&
        InsertAppender(baseName + "_output_debug_string", "outputdebugstring", nullptr, debugger) == LOG4X_OK &&
        InsertFileAppender(baseName) == LOG4X_OK && InsertInstallerAppender(baseName) == LOG4X_OK;
    if (opened)
        DumpConfiguration();
    // Level propagation runs even when set-up stopped early, so any appenders already attached get
    // their levels.
    log4x_propagate_level();
}

// The module's folder as a Windows path, "\" kept at its end; "" outside the drives.
std::u16string PackageFolder()
{
    const std::u16string path = GetModuleWindowsPathOf(&g_anchor);
    // With no backslash, rfind returns npos, and npos + 1 wraps to 0, giving "". "C:\pkg\agent.so"
    // gives "C:\pkg\".
    return path.substr(0, path.rfind(u'\\') + 1);
}

__attribute__((constructor)) void OnProcessAttach()
{
    // Debug output and the SDK are set up before the first WriteDebugLog call below.
    SD_InitDebugW(nullptr, nullptr, u"ZelkClientAgent", true);
    VantorCNT_SDKInit();
    CAgentModule& module = AgentModule();
    module.packageFolder = PackageFolder();
    WriteDebugLog(SETUP_TRACE, u"ZelkClientAgent", __LINE__, u"Package source: %s", module.packageFolder.c_str());
    // Linux tells a library nothing of threads, so there are no thread notifications to turn off.
    ReadOsVersion();
    // Logging is set up after the OS version is read and after the package folder is stored.
    SetUpLogging();
    module.instance = GetModuleHandleOf(&g_anchor);
}

__attribute__((destructor)) void OnProcessDetach()
{
    // Logging shuts down before the SDK, the reverse of their start-up order.
    Traced(log4x_deinit(), "init_log4x returned: %d");
    VantorCNT_SDKDeInit();
}

} // namespace

// The list ends with a null pair. Each decorated name maps to its undecorated function from the
// firewall control.
HVA_MODULE_EXPORTS = {
    {"_EnableFirewall@8", ExportedEntry(EnableFirewall)},
    {"_GetOriginalFirewallEnabled@0", ExportedEntry(GetOriginalFirewallEnabled)},
    {"_SetOriginalFirewallEnabled@4", ExportedEntry(SetOriginalFirewallEnabled)},
    {nullptr, nullptr},
};
