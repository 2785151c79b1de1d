/*
 * Sets up and feeds a plug-in's log4x domain: InitPluginLog initialises log4x and, on success,
 * SetUpDomain registers the file and debugger-output appender types, opens the domain, attaches
 * one appender of each and prints the resulting configuration. g_domain holds the open domain;
 * PluginLog and PluginLogV write only while it is nonzero, so lines before the set-up or after
 * DeinitPluginLog are dropped. Each set-up step and each log4x diagnostic goes through Trace to
 * the debug log at level 4, sent to the log server.
 */
#include "zelk/common/PluginLog.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "platform/Module.h"
#include "platform/WideText.h"
#include "platform/WinPrintf.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/common/DebugLog.h"

using namespace ZorPlatform;

namespace {

const char* const SOURCE = "PluginLog";
// The properties of the file appender after its folder: ten files of at most
// 1 MiB each, time stamps on.
const char16_t* const FILE_PROPERTIES = u";10;1048576;1;";
constexpr unsigned int CONFIGURATION_SIZE = 1024;
constexpr int DIAGNOSTIC_SIZE = 1024;
// The kind that the plug-in's lines are printed with.
constexpr int LINE_KIND = 3;

int g_domain = 0;

void Trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // __LINE__ is this line, so every trace of this file reports the same source line; the three
    // zeros go to the wide trace entry.
    WriteDebugLogVA(4, SOURCE, __LINE__, format, args, 0, 0, 0, true);
    va_end(args);
}

// Opens the appender and attaches it to the current domain: true when both
// steps succeeded.
bool InsertAppender(const std::string& name, const char* type, const std::u16string& properties)
{
    log4x_handle handle = 0;
    int openError = 0;
    // The properties are handed over with their terminating zero.
    const unsigned int length = properties.empty() ? 0 : static_cast<unsigned int>((properties.size() + 1) * sizeof(char16_t));
    log4x_rc rc = log4x_open_appender(name.c_str(), type, properties.empty() ? nullptr : properties.c_str(), length,
                                      &handle, &openError);
    // Both results are traced before the check, so a failed open still records the appender type's
    // own error code.
    Trace("create appender: [%s] returned: %d", name.c_str(), rc);
    Trace("external error-code from appender-type: [%d]", openError);
    if (rc != LOG4X_OK)
        return false;
    rc = log4x_attach_appender(handle);
    Trace("insert appender returned: [%d]", rc);
    return rc == LOG4X_OK;
}

// The folder of the plug-in's file as a Windows path; else the Windows
// folder; "" when neither has one.
std::u16string LogFolder(const void* moduleHandle)
{
    std::u16string folder;
    const std::string file = moduleHandle ? GetModuleFileNameOf(moduleHandle) : std::string();
    // The folder is the module file's path up to its last "/", converted to a Windows path;
    // without a module file name, or when the conversion fails, the Windows folder is used.
    if (!file.empty() && WindowsPathOf(file.substr(0, file.rfind('/')), folder) == ERROR_SUCCESS)
        return folder;
    return GetWindowsDirectoryText();
}

// The steps after log4x_init; false ends the set-up.
bool SetUpDomain(const char* domainSuffix, const void* moduleHandle)
{
    // For "server.plugin" the appender prefix becomes "zelk_server_plugin", while the domain below
    // keeps the dots as "zelk.server.plugin".
    std::string prefix = std::string("zelk_") + domainSuffix;
    std::replace(prefix.begin(), prefix.end(), '.', '_');
    // Both appender types are registered before the domain is opened; any failure ends the set-up,
    // leaving the steps already done in place.
    log4x_rc rc = log4x_register_appender_type(__file_app_query);
    Trace("register file-appender returned: %d", rc);
    if (rc != LOG4X_OK)
        return false;
    rc = log4x_register_appender_type(__ods_app_query);
    Trace("register dbgview-appender returned: %d", rc);
    if (rc != LOG4X_OK)
        return false;
    const std::string domain = std::string("zelk.") + domainSuffix;
    rc = log4x_open_domain(domain.c_str());
    Trace("create domain: [%s] returned: %d", domain.c_str(), rc);
    if (rc != LOG4X_OK)
        return false;
    // Set here so that the PluginLog call at the end of the set-up can already write to the
    // domain.
    g_domain = log4x_current_domain();
    if (!InsertAppender(prefix + "_output_debug_string", "outputdebugstring", std::u16string()))
        return false;
    const char* fileType = nullptr;
    // The file appender's type name is asked from its own query entry rather than written here.
    if (__file_app_query(LOG4X_TYPE_NAME, &fileType) != 0 || !fileType)
        return false;
    const std::u16string folder = LogFolder(moduleHandle);
    if (folder.empty()) {
        Trace("unable to get path of windir");
        return false;
    }
    // The file appender's properties are the log folder followed by ";10;1048576;1;".
    if (!InsertAppender(prefix + "_file", fileType, folder + FILE_PROPERTIES))
        return false;
    // Zero-filled so the configuration text is terminated even when nothing is written into it.
    char16_t configuration[CONFIGURATION_SIZE] = {};
    unsigned int size = CONFIGURATION_SIZE;
    log4x_get_conf_xml(configuration, &size, nullptr);
    PluginLog(PLUGIN_LOG_MISSING, u"%s", configuration);
    Trace("zelk log-configuration: [%s]", Utf16ToUtf8(configuration).c_str());
    return true;
}

} // namespace

// log4x's own failures go to the debug log.
extern "C" void log4x_diagnostic(const char* format, ...)
{
    char text[DIAGNOSTIC_SIZE];
    va_list args;
    va_start(args, format);
    // _vsnprintf does not terminate a cut text, hence the count of sizeof text - 1 and the NUL
    // written afterwards.
    _vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    // The text goes in as an argument, so any "%" in a diagnostic is not read as a format again.
    Trace("%s", text);
}

void InitPluginLog(const char* domainSuffix, const void* moduleHandle)
{
    log4x_rc rc = log4x_init();
    Trace("init_log4x returned: %d", rc);
    // The set-up's result is not used; when it stops after the domain was opened, g_domain still
    // names that domain and PluginLog writes to it.
    if (rc == LOG4X_OK)
        SetUpDomain(domainSuffix, moduleHandle);
    // Called whether or not the initialisation and set-up succeeded.
    log4x_propagate_level();
}

void DeinitPluginLog()
{
    Trace("init_log4x returned: %d", log4x_deinit());
    // Cleared so that PluginLog drops lines once log4x is deinitialised.
    g_domain = 0;
}

void PluginLog(int level, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    PluginLogV(level, format, args);
    va_end(args);
}

void PluginLogV(int level, const char16_t* format, va_list args)
{
    // Both an open domain and an enabled level are needed, and log4x_is_level_enabled must return
    // exactly 1.
    if (g_domain != 0 && log4x_is_level_enabled(level) == 1)
        log4x_vprint_w(g_domain, LINE_KIND, nullptr, format, args);
}
