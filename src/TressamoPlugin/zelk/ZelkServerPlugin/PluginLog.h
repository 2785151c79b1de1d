// The server plug-in's own log: the log4x domain "zelk.server.plugin" with a
// debugger-output appender and a rotating file appender whose files lie
// beside the plug-in ("zelk_server_plugin_file_0.log", ...). Each step of the
// set-up reports its result to the debug log.
#pragma once

// moduleHandle: the plug-in's own, null when it is not known (the files
// then go to the Windows folder).
void InitPluginLog(const void* moduleHandle);
void DeinitPluginLog();

// Levels of the plug-in's lines.
constexpr int PLUGIN_LOG_MISSING = 0;
constexpr int PLUGIN_LOG_FAILED = 1;
constexpr int PLUGIN_LOG_TRACE = 2;

// A line of the plug-in's domain, when its level is enabled.
void PluginLog(int level, const char16_t* format, ...);
