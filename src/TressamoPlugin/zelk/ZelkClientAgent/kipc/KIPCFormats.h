// What KIPC's peers fix: the process table and the pipe names that follow
// from it, the listener table and its layout in the shared section, and the
// message on the wire (the 64-byte header and the data).
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/WinTypes.h"
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

namespace brix {

constexpr ZorPlatform::DWORD KIPC_PROCESS_COUNT = 11;
constexpr ZorPlatform::DWORD KIPC_PIPE_TYPE_FIXED = 100;
constexpr ZorPlatform::DWORD KIPC_PIPE_TYPE_PER_THREAD = 101;

struct CKIPCProcess {
    char name[32];
    ZorPlatform::DWORD pipeType;
};
extern const CKIPCProcess KIPC_PROCESSES[KIPC_PROCESS_COUNT];

// Whether the index names a process one may receive as or send to (not the
// reserved row 0, not past the table).
bool IsKIPCProcessIndex(ZorPlatform::DWORD index);
// The pipe of a receiver: the row's fixed name for type 100, else the row's
// name, "_" and the thread id in lower-case hexadecimal.
std::string KIPCPipeName(ZorPlatform::DWORD index, ZorPlatform::DWORD threadId);
// A query's reply pipe.
std::string KIPCReplyPipeName(ZorPlatform::DWORD replyPipeId);

// Process index to receiving thread id, equal indexes in insertion order.
using CListenTable = std::multimap<ZorPlatform::DWORD, ZorPlatform::DWORD>;

constexpr std::size_t KIPC_SECTION_SIZE = 8192;
constexpr ZorPlatform::DWORD KIPC_SECTION_MAGIC = 0x1001;
constexpr std::size_t KIPC_SECTION_MAX_ENTRIES = (KIPC_SECTION_SIZE - 8) / 8;

// A new section's header.
void InitKIPCSection(void* section);
// The table the section holds. A header without the magic's upper bits is an
// empty table, and the header is set to 0; a count past what the section
// holds is read as far as the section goes.
CListenTable LoadKIPCSection(void* section);
// Writes the table; false, writing nothing, when it holds more entries than
// fit. The word after the header is left as found.
bool StoreKIPCSection(void* section, const CListenTable& table);

constexpr std::size_t KIPC_HEADER_SIZE = sizeof(KIPC_CMD);
// The header with the data pointer as zero, then the block's data.
std::string BuildKIPCMessage(const KIPC_CMD& command);
enum class KIPCParse { Command, OtherType, Short, SizeBeyondData };
// The header of a received message; for types 1 to 3 the data size must be
// within what arrived (the data then start at KIPC_HEADER_SIZE). The data
// pointer of the block is null.
KIPCParse ParseKIPCMessage(const std::string& message, KIPC_CMD& command);

} // namespace brix
