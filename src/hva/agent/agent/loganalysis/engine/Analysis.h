// The analysis side of the engine: its start-up, which reads the main
// configuration, the decoders and the rules, and the per-message pipeline that
// cleans, decodes and matches every collected line and hands alerts to the host.
#pragma once

#include <cstdint>

namespace ZorAgent {

struct EngineCounters {
    uint32_t messages;
    uint32_t firewallEvents;
    uint32_t alerts;
};
extern EngineCounters g_EngineCounters;

// The queue code of host-information messages.
constexpr char HOST_INFO_QUEUE = '3';

// Reads the configuration at the path, the decoder file, the rules files (a
// relative include beside the configuration) and the first-time-seen and
// ignore stores; every failure is fatal.
void AnalysisInit(const char* configPath);
// Runs one engine message ("kind:location:text") through the pipeline.
void ProcessEvent(const char* message);
// The event-log reader's question; always true here.
bool IsVistaOrLater();
void ResetAnalysis();

} // namespace ZorAgent
