// The seam between the log inspection engine and the agent: the record through
// which the agent starts the engine and receives its messages and alerts, the
// engine's message functions, the hand-over of collected lines, and the reset
// that returns every engine global to its start state between runs.
//
// The engine is procedural code with its state in process-wide globals; it runs
// on one thread at a time. Only the stop flag is written from another thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ZorAgent {

struct EngineEvent;
struct LogReaderEntry;

using EngineTextCallback = void (*)(void* owner, const char* text, int length);
using EngineEventCallback = void (*)(void* owner, EngineEvent* event);
using EngineReleaseCallback = void (*)(void* owner);

constexpr size_t ENGINE_PATH_SIZE = 260;

// Filled by the host and kept by the engine for the whole run.
struct EngineHost {
    void* owner;                              // first argument of every callback
    char workDirectory[ENGINE_PATH_SIZE];     // UTF-8, NUL-terminated
    char configPath[ENGINE_PATH_SIZE];        // "LAconf.xml"
    char decoderPath[ENGINE_PATH_SIZE];       // "LAdecoders.xml"
    EngineTextCallback trace;                 // verbose and debug text
    EngineTextCallback warning;               // errors and warnings
    EngineTextCallback fatal;                 // does not return to the engine
    EngineEventCallback store;
    EngineEventCallback alert;
    EngineEventCallback firewallLog;
    EngineReleaseCallback release;            // the host's clean-up of its files
};

// The program tag that fills the first "%s" of the numbered messages.
constexpr const char* ENGINE_TAG = "HVA";

// Sizes of the message buffers: texts are cut to them, never overrun.
constexpr size_t ENGINE_ERROR_SIZE = 256;
constexpr size_t ENGINE_VERBOSE_SIZE = 6272;
constexpr size_t ENGINE_MESSAGE_SIZE = 6144;

// Engine-wide values of a run.
extern EngineHost* g_EngineHost;
extern const char* g_EngineDecoderPath;
extern char* g_EngineFtsQueuePath;        // "<work directory>/fts-queue"
extern char* g_EngineIgnoreQueuePath;     // "<work directory>/ig-queue"
extern LogReaderEntry* g_EngineCollectorConfig;
// 0 while the engine runs; the host sets 1 from its own thread to stop it.
extern std::atomic<int32_t> g_EngineStopFlag;

// Host side. VordakInit starts a run (with no record the previous one stays);
// a configuration that cannot be read is the fatal error "ReadConfig Failed".
void VordakInit(EngineHost* host);
// Returns every engine global to its start state and releases everything the
// engine holds.
void ResetEngine();

// Engine side.
void EngineError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EngineVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void EngineVerboseList(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Resets the engine, then reports to the host, whose callback does not return;
// without one (or if it returns) the process ends with exit code 59.
[[noreturn]] void EngineFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The value of an internal option by name (the section is not compared); an
// unknown name is fatal.
int32_t GetInternalOption(const char* section, const char* name);

void CallAlert(EngineEvent* event);
void CallStore(EngineEvent* event);
int CallFWLog(EngineEvent* event);

// The message that SendMSG hands to event processing: "kind:location:message",
// the location without anything up to its first colon.
void FormatEngineMessage(char (&buffer)[ENGINE_MESSAGE_SIZE], char kind, const char* location,
                         const char* message);
// Hands one collected line to event processing on the calling thread; always 0.
int SendMSG(int queue, const char* message, const char* location, char kind);
// Where SendMSG hands its messages: event processing (ProcessEvent). Tests
// watch the hand-over here.
extern void (*g_EngineProcessMessage)(const char* message);

} // namespace ZorAgent
