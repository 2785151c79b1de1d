// The trace set-up: gives the debug log (DebugLog.h) the module's name and,
// unless the log-server flag is set, loads the antivirus product's debug-trace
// library and binds its entries. Each add-on module calls it once at start-up.
#pragma once

// Texts in UTF-16, each may be null; the name is cut where the ANSI
// conversion allows (1024 bytes with the NUL).
bool SD_InitDebugW(const char16_t* settingsFile, const char16_t* traceLibraryPath, const char16_t* moduleName,
                   bool logServer);
// The module name is cut to 1023 bytes (at a whole character). The trace
// library loads from an absolute path only. True when its initialisation
// entry was called.
bool SD_InitDebugA(const char* settingsFile, const char* traceLibraryPath, const char* moduleName, bool logServer);
