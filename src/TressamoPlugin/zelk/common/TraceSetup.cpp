/*
 * Gives the shared debug-log state the add-on module's name in both ANSI and UTF-16. Unless the
 * log-server flag is set, it also loads the trace library, calls its initialisation entry with the
 * settings file and the build stamp, and binds its trace entries into that state. SD_InitDebugW
 * converts its texts to the ANSI code page and then calls SD_InitDebugA, which sets both name
 * forms again from the ANSI text.
 */
#include "zelk/common/TraceSetup.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/mbwc_MBWC.h"

using namespace ZorPlatform;

namespace {

constexpr int PATH_SIZE = 260;
// The build stamp that the trace library is told.
const char* const BUILD_DATE = "Aug 25 2011";
const char* const BUILD_TIME = "14:13:47";

// Copies at most size - 1 bytes of text, never splitting a character.
void CopyCut(const char* text, char* out, size_t size)
{
    // Backs the cut over UTF-8 continuation bytes (10xxxxxx) so it falls before a lead byte: "abc"
    // and a three-byte character with size 5 first cut at 4, inside the character, then back to 3
    // and copy "abc".
    size_t length = std::strlen(text);
    if (length >= size) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
}

template <typename Entry>
Entry BindEntry(HMODULE library, const char* name)
{
    return reinterpret_cast<Entry>(GetProcAddress(library, name));
}

// Loads and binds the library; true when its initialisation entry ran.
bool BindTraceLibrary(CDebugLogState& state, const char* settingsFile, const char* libraryPath)
{
    HMODULE library = LoadLibraryA(libraryPath);
    if (!library)
        return false;
    // The handle is kept even without the initialisation entry, and the other entries are bound
    // regardless; any of them may be null.
    state.traceLibrary = library;
    state.traceInit = BindEntry<SD_InitDebugWithIniEntry>(library, "SD_InitDebug_with_Ini_0200");
    // The initialisation entry runs before the trace entries are bound.
    if (state.traceInit)
        state.traceInit(settingsFile, BUILD_DATE, BUILD_TIME);
    state.traceWide0200 = GetProcAddress(library, "SD_TraceW_0200");
    state.traceNarrow = BindEntry<SD_TraceNarrowEntry>(library, "SD_TraceA_0200");
    state.traceWide = BindEntry<SD_TraceWideEntry>(library, "SD_TraceW");
    state.setDebugMsg = GetProcAddress(library, "SD_SetDebugMsg");
    state.dbLogTrace = GetProcAddress(library, "SD_DbLogTrace");
    return state.traceInit != nullptr;
}

} // namespace

bool SD_InitDebugW(const char16_t* settingsFile, const char16_t* traceLibraryPath, const char16_t* moduleName,
                   bool logServer)
{
    char settingsA[PATH_SIZE] = {};
    char libraryA[PATH_SIZE] = {};
    char nameA[DEBUG_LOG_MODULE_NAME_SIZE] = {};
    MBWC::WCToMB(settingsFile, settingsA, PATH_SIZE, CP_ACP, WC_COMPOSITECHECK);
    MBWC::WCToMB(traceLibraryPath, libraryA, PATH_SIZE, CP_ACP, WC_COMPOSITECHECK);
    CDebugLogState& state = DebugLogState();
    // Cleared first so that a null module name leaves no earlier name behind.
    state.moduleNameW[0] = u'\0';
    if (moduleName) {
        MBWC::WCToMB(moduleName, nameA, DEBUG_LOG_MODULE_NAME_SIZE, CP_ACP, WC_COMPOSITECHECK);
        const size_t length = std::min<size_t>(Utf16Length(moduleName), DEBUG_LOG_MODULE_NAME_SIZE - 1);
        // Filled here, then rewritten by SD_InitDebugA from the ANSI conversion of the same name.
        std::memcpy(state.moduleNameW, moduleName, length * sizeof(char16_t));
        state.moduleNameW[length] = u'\0';
    }
    GetExeFileNameW(state.exeNameW);
    return SD_InitDebugA(settingsA, libraryA, moduleName ? nameA : nullptr, logServer);
}

bool SD_InitDebugA(const char* settingsFile, const char* traceLibraryPath, const char* moduleName, bool logServer)
{
    CDebugLogState& state = DebugLogState();
    if (moduleName) {
        CopyCut(moduleName, state.moduleNameA, DEBUG_LOG_MODULE_NAME_SIZE);
        // The count includes the NUL, so units - 1 is its place; a failed conversion returns 0 and
        // leaves an empty name.
        const int units = MultiByteToWideChar(CP_ACP, 0, state.moduleNameA, -1, state.moduleNameW,
                                              DEBUG_LOG_MODULE_NAME_SIZE);
        state.moduleNameW[units > 0 ? units - 1 : 0] = u'\0';
    } else {
        state.moduleNameA[0] = '\0';
    }
    // With logServer set, no library is loaded and the result is false, yet the executable's name
    // is still recorded.
    const bool initialised = !logServer && BindTraceLibrary(state, settingsFile, traceLibraryPath);
    GetExeFileNameA(state.exeNameA);
    return initialised;
}
