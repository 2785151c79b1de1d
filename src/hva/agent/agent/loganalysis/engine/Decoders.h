// Decoders: each recognises a kind of log line and pulls named fields out of it
// into the event, so that rules can test fields instead of raw text. They are
// read from the decoder file into two top-level lists (with and without a
// program name), each node carrying its children in file order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loganalysis/engine/EngineEvent.h"

namespace ZorAgent {

struct RegexPattern;
struct MatchPattern;

// Decoder types, which rules name as their category.
enum : uint8_t {
    DECODER_SYSLOG = 1,
    DECODER_IDS = 2,
    DECODER_FIREWALL = 3,
    DECODER_WEB_LOG = 7,
    DECODER_SQUID = 8,
    DECODER_WINDOWS = 9,
    DECODER_HOST_INFO = 10,
    DECODER_VORDAK = 11,
    DECODER_ALERT = 12,          // set at run time by the alert plug-in
};

// Where a regular expression or prematch starts.
enum : uint16_t {
    OFFSET_AFTER_PARENT = 0x1,
    OFFSET_AFTER_PREMATCH = 0x2,
    OFFSET_AFTER_REGEX = 0x4,
};

constexpr int DECODER_ORDER_SIZE = 8;
// Longest concatenated text of a decoder element.
constexpr size_t DECODER_TEXT_MAX = 1024;

using PluginDecoder = int (*)(EngineEvent* event);
// Stores a captured text (taken over) in one field of the event.
using DecoderFieldSetter = void (*)(EngineEvent* event, char* text);

struct EngineDecoder {
    uint8_t getNext;             // a same-named decoder follows in the child list
    uint8_t type;
    uint8_t useOwnName;
    uint16_t id;                 // position of the name in the name list
    uint16_t regexOffset;
    uint16_t prematchOffset;
    uint32_t ftsFields;          // FIELD_* bits of the first-time-seen key
    char* parent;
    char* name;
    RegexPattern* regex;         // with substrings
    RegexPattern* prematch;
    MatchPattern* programName;
    PluginDecoder plugin;
    // The setter of the i-th captured substring.
    DecoderFieldSetter order[DECODER_ORDER_SIZE];
};

struct DecoderNode {
    DecoderNode* next;
    DecoderNode* children;
    EngineDecoder* decoder;
};

// Decoders with a program name, and those without.
extern DecoderNode* g_ProgramDecoders;
extern DecoderNode* g_OtherDecoders;

// The decoder every event starts with: syslog, id 0, no name.
EngineDecoder* DefaultDecoder();

// Reads one decoder file: 1, 0 on an error (reported), -2 when an empty path
// names no file.
int ReadDecoderFile(const char* path);
// The same over the bytes of a decoder file, named in messages by the name.
int ReadDecoderText(const char* name, const char* data, size_t size);
// Links a finished decoder into the lists: 1 or 0.
int AddDecoder(EngineDecoder* decoder);
// Registers the built-in names and gives every decoder its id: 1, or 0 when a
// name is missing.
int DecoderNamesInit();
// The position of the name in the name list, 0 when absent.
int DecoderId(const char* name);
// Applies the decoders to the event.
void DecodeEvent(EngineEvent* event);
// Host-information messages: reported and dropped, no store is kept.
void DecodeHostInformation(EngineEvent* event);
// Forgets the decoder lists and the default decoder's changes.
void ResetDecoders();

} // namespace ZorAgent
