// Two small persistent stores of keys built from events: the first-time-seen
// store lets a rule react to a key never seen before, the ignore store lets
// rules drop events whose key an earlier alert recorded. Each is a file of one
// key a line in the work directory, kept across runs of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZorAgent {

struct EngineEvent;

// Longest key plus its terminator.
constexpr size_t EVENT_KEY_SIZE = 256;
// Keys the ignore store holds at most; later keys are not recorded.
constexpr int32_t IGNORE_STORE_MAX_KEYS = 10000;

// Opens both files and loads their keys: 1, or 0 after reporting.
int FTSInit();
// 1 when the event's first-time-seen key is new (it is then recorded), else 0.
int FtsCheck(EngineEvent* event);
// Non-zero when the event's key, built with its rule's check options, is in
// the ignore store.
int IgnoreCheck(EngineEvent* event);
// Records the event's key, built with its rule's ignore options.
void IgnoreAdd(EngineEvent* event);

// The keys as the stores build them (without the line end).
void BuildFtsKey(const EngineEvent* event, char (&key)[EVENT_KEY_SIZE]);
void BuildIgnoreKey(const EngineEvent* event, uint32_t fields, char (&key)[EVENT_KEY_SIZE]);

// Forgets the stores (their files and memory go with the engine's reset).
void ResetEventStores();

} // namespace ZorAgent
