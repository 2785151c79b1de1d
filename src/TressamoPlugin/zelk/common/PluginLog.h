// A plug-in's own log: the log4x domain "zelk." + the plug-in's domain
// suffix with a debugger-output appender and a rotating file appender
// ("zelk_<suffix with "_" for ".">_file_0.log", ...). Each step of the set-up
// reports its result to the debug log, and so do log4x's own failures (the
// module's log4x_diagnostic is defined here).
#pragma once

#include <cstdarg>

// The server plug-in's and the client plug-in's domain suffixes.
constexpr const char* SERVER_PLUGIN_LOG = "server.plugin";
constexpr const char* CLIENT_PLUGIN_LOG = "client.plugin";

// moduleHandle: the plug-in's own, whose folder receives the files; null
// puts them in the Windows folder.
void InitPluginLog(const char* domainSuffix, const void* moduleHandle);
void DeinitPluginLog();

// Levels of the plug-in's lines.
constexpr int PLUGIN_LOG_MISSING = 0;
constexpr int PLUGIN_LOG_FAILED = 1;
constexpr int PLUGIN_LOG_TRACE = 2;

// A line of the plug-in's domain, when its level is enabled.
void PluginLog(int level, const char16_t* format, ...);
void PluginLogV(int level, const char16_t* format, va_list args);
