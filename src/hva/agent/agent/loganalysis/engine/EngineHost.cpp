/*
 * Connects the engine to its host record. VordakInit starts tracked allocation, derives the two
 * queue paths from the work directory, reads the collector configuration and starts analysis.
 * ResetEngine undoes all of this by resetting each part and then releasing all tracked memory.
 * Warnings, traces, alerts, stored events and firewall logs reach the host only through the
 * callbacks in g_EngineHost; each call gets the record's owner and is skipped when the callback is
 * absent. SendMSG formats one collected line and passes it to g_EngineProcessMessage on the
 * caller's thread.
 */
#include "loganalysis/engine/EngineHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loganalysis/engine/Analysis.h"
#include "loganalysis/engine/ConfigReader.h"
#include "loganalysis/engine/Decoders.h"
#include "loganalysis/engine/EngineEvent.h"
#include "loganalysis/engine/EngineText.h"
#include "loganalysis/engine/EventLogReader.h"
#include "loganalysis/engine/EventStores.h"
#include "loganalysis/engine/LogReaders.h"
#include "loganalysis/engine/Rules.h"
#include "loganalysis/engine/shim/zorstdc.h"

namespace ZorAgent {

EngineHost* g_EngineHost = nullptr;
const char* g_EngineDecoderPath = nullptr;
char* g_EngineFtsQueuePath = nullptr;
char* g_EngineIgnoreQueuePath = nullptr;
LogReaderEntry* g_EngineCollectorConfig = nullptr;
std::atomic<int32_t> g_EngineStopFlag{0};
void (*g_EngineProcessMessage)(const char* message) = ProcessEvent;

namespace {

// The exit code of a fatal engine error that no host takes over.
constexpr int ENGINE_FATAL_EXIT = 59;

struct InternalOption {
    const char* name;
    int32_t value;
};

// Fixed values that GetInternalOption looks up by name; nothing is read from a file for them.
constexpr InternalOption INTERNAL_OPTIONS[] = {
    {"default_timeframe", 360},
    {"stats_maxdiff", 25000},
    {"stats_mindiff", 250},
    {"stats_percent_diff", 30},
    {"fts_list_size", 32},
    {"fts_min_size_for_str", 14},
    {"log_fw", 0},
};

// "<work directory>/<name>" in a tracked block of the directory's length plus 16.
char* BuildQueuePath(const char* name)
{
    // The length is capped at 259, so a work directory without a terminator is never read past its
    // field. The 16 spare bytes hold "/", the name and the NUL: "/fts-queue" plus NUL needs 11.
    const size_t length = strnlen(g_EngineHost->workDirectory, ENGINE_PATH_SIZE - 1);
    const size_t size = length + 16;
    auto* path = static_cast<char*>(zor_malloc(size));
    if (!path)
        EngineFatal("%s(1102): Not enough Memory. Exiting.", ENGINE_TAG);
    snprintf(path, size, "%.*s/%s", static_cast<int>(length), g_EngineHost->workDirectory, name);
    return path;
}

// The member pointer lets one helper serve the alert, store and firewall callbacks. Nothing
// happens when there is no host or no callback.
void CallEventCallback(EngineEventCallback EngineHost::*callback, EngineEvent* event)
{
    if (g_EngineHost && g_EngineHost->*callback)
        (g_EngineHost->*callback)(g_EngineHost->owner, event);
}

} // namespace

void VordakInit(EngineHost* host)
{
    // Tracking starts before any allocation, so the queue paths and the configuration fall under
    // the reset.
    zor_InitTracking();
    g_EngineCollectorConfig = nullptr;
    if (host)
        g_EngineHost = host;
    // Without any record there is no configuration to read.
    if (!g_EngineHost)
        EngineFatal("ReadConfig Failed");
    g_EngineDecoderPath = g_EngineHost->decoderPath;
    g_EngineFtsQueuePath = BuildQueuePath("fts-queue");
    g_EngineIgnoreQueuePath = BuildQueuePath("ig-queue");
    g_EngineStopFlag = 0;
    // Fills g_EngineCollectorConfig with the localfile entries; a negative result is fatal.
    if (ReadConfig(CONFIG_LOCALFILE, g_EngineHost->configPath, &g_EngineCollectorConfig) < 0)
        EngineFatal("ReadConfig Failed");
    AnalysisInit(g_EngineHost->configPath);
}

void ResetEngine()
{
    // Readers are reset first and tracked memory is released last, so each part clears its globals
    // before the memory they point into is freed.
    ResetEventLogReader();
    ResetLogReaders();
    g_EngineCollectorConfig = nullptr;
    g_EngineDecoderPath = nullptr;
    g_EngineFtsQueuePath = nullptr;
    g_EngineIgnoreQueuePath = nullptr;
    ResetEventStores();
    ResetDecoders();
    ResetNameList();
    ResetRules();
    ResetEventState();
    ResetAnalysis();
    ResetGlobalConfig();
    zor_ReleaseTracking();
}

void EngineError(const char* format, ...)
{
    if (!g_EngineHost || !g_EngineHost->warning)
        return;
    char buffer[ENGINE_ERROR_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The length passed is the buffer size, 256, not the length of the text, which vsnprintf has
    // cut to at most 255 bytes.
    g_EngineHost->warning(g_EngineHost->owner, buffer, sizeof buffer);
}

void EngineVerboseList(const char* format, va_list args)
{
    if (!g_EngineHost || !g_EngineHost->trace)
        return;
    char buffer[ENGINE_VERBOSE_SIZE];
    vsnprintf(buffer, sizeof buffer, format, args);
    buffer[sizeof buffer - 1] = '\0';
    g_EngineHost->trace(g_EngineHost->owner, buffer, sizeof buffer);
}

void EngineVerbose(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EngineVerboseList(format, args);
    va_end(args);
}

void EngineFatal(const char* format, ...)
{
    // Without a fatal callback nothing is formatted or reset; the process exits at once.
    if (!g_EngineHost || !g_EngineHost->fatal)
        exit(ENGINE_FATAL_EXIT);
    char buffer[ENGINE_ERROR_SIZE];
    va_list args;
    va_start(args, format);
    // The text is formatted before the reset, because the reset releases the engine memory that
    // the arguments may point into.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    ResetEngine();
    g_EngineHost->fatal(g_EngineHost->owner, buffer, sizeof buffer);
    // The host's callback unwinds its thread; the engine cannot go on if it returns.
    exit(ENGINE_FATAL_EXIT);
}

int32_t GetInternalOption(const char* section, const char* name)
{
    // Only the name is compared; the fatal message always names the section "analysis", whatever
    // was passed.
    for (const InternalOption& option : INTERNAL_OPTIONS) {
        if (strcmp(option.name, name) == 0)
            return option.value;
    }
    EngineFatal("undefined variable %s.%s", "analysis", name);
}

void CallAlert(EngineEvent* event)
{
    CallEventCallback(&EngineHost::alert, event);
}

void CallStore(EngineEvent* event)
{
    CallEventCallback(&EngineHost::store, event);
}

int CallFWLog(EngineEvent* event)
{
    CallEventCallback(&EngineHost::firewallLog, event);
    // Returns 1 whether or not a firewall callback is set.
    return 1;
}

void FormatEngineMessage(char (&buffer)[ENGINE_MESSAGE_SIZE], char kind, const char* location,
                         const char* message)
{
    // A Windows location ("C:\...") would end the location field early.
    if (const char* colon = strchr(location, ':'))
        location = colon + 1;
    // "kind:location:message", cut to the buffer; nothing reads past its end.
    size_t used = 0;
    auto append = [&buffer, &used](const char* text, size_t length) {
        // The room always leaves one byte for the NUL, and once the buffer is full later pieces
        // are dropped. Example: after "1:loc:" (6 bytes), a 6,200-byte message keeps only its
        // first 6,137 bytes.
        const size_t room = sizeof buffer - 1 - used;
        length = length < room ? length : room;
        memcpy(buffer + used, text, length);
        used += length;
    };
    append(&kind, 1);
    append(":", 1);
    append(location, strlen(location));
    append(":", 1);
    // strnlen stops reading the message at the buffer's size, even if the message has no
    // terminator.
    append(message, strnlen(message, sizeof buffer));
    buffer[used] = '\0';
}

int SendMSG(int queue, const char* message, const char* location, char kind)
{
    // The queue number appears only in this trace; the message goes to processing whatever its
    // value.
    EngineVerbose("SendMSG queue=%d [%s]", queue, message);
    char buffer[ENGINE_MESSAGE_SIZE];
    FormatEngineMessage(buffer, kind, location, message);
    g_EngineProcessMessage(buffer);
    return 0;
}

} // namespace ZorAgent
