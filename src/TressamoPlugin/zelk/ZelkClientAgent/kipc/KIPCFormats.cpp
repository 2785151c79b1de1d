/*
 * Implements the layouts that KIPC peers share. The process table gives each index a name and a
 * pipe type, from which receiver pipe names follow; a reply pipe is named by its id in hex. The
 * listener table lives in the shared section as a header word, with the magic in the upper 16 bits
 * and the entry count in the lower 16, followed from offset 8 by pairs of index and thread id. A
 * message is the 64-byte command block with its pointer zeroed, followed by the data. Section
 * words are read and written with memcpy, so no alignment is assumed.
 */
#include "zelk/ZelkClientAgent/kipc/KIPCFormats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/WinTypes.h"

using namespace ZorPlatform;

namespace brix {

namespace {

// Appended to the name of every row of type 100, making that process's single pipe name.
constexpr const char* FIXED_PIPE_SUFFIX = "_2218EBAB_63F8_49E4_930C_AF69E77928AF";

DWORD ReadWord(const void* section, std::size_t offset)
{
    DWORD value;
    std::memcpy(&value, static_cast<const char*>(section) + offset, sizeof value);
    return value;
}

void WriteWord(void* section, std::size_t offset, DWORD value)
{
    std::memcpy(static_cast<char*>(section) + offset, &value, sizeof value);
}

// Sixteen bytes hold the at most eight hex digits of a DWORD; for example 0x1A2B gives "1a2b".
std::string LowerHex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

// Row 0 is rejected by IsKIPCProcessIndex; its type 0 would take the per-thread naming branch.
const CKIPCProcess KIPC_PROCESSES[KIPC_PROCESS_COUNT] = {
    {"KIPC_PIPE", 0},
    {"KIPC_VESTRAL_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_NORBIK_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_GANTNT_PIPE", KIPC_PIPE_TYPE_PER_THREAD},
    {"KIPC_GANTNTMON_PIPE", KIPC_PIPE_TYPE_PER_THREAD},
    {"KIPC_TALMERS_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_DORRIK_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_MERRANT_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_SOLVIK_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_CNTVANTORMGR_PIPE", KIPC_PIPE_TYPE_FIXED},
    {"KIPC_CNTVANTORSDK_PIPE", KIPC_PIPE_TYPE_FIXED},
};

bool IsKIPCProcessIndex(DWORD index)
{
    return index > 0 && index < KIPC_PROCESS_COUNT;
}

// The index is not bounds-checked here; callers check it with IsKIPCProcessIndex first. For
// example, index 3 on thread 0x1f4 gives "KIPC_GANTNT_PIPE_1f4", while index 1 gives
// "KIPC_VESTRAL_PIPE" followed by the fixed suffix.
std::string KIPCPipeName(DWORD index, DWORD threadId)
{
    const CKIPCProcess& row = KIPC_PROCESSES[index];
    if (row.pipeType == KIPC_PIPE_TYPE_FIXED)
        return std::string(row.name) + FIXED_PIPE_SUFFIX;
    return std::string(row.name) + "_" + LowerHex(threadId);
}

std::string KIPCReplyPipeName(DWORD replyPipeId)
{
    return LowerHex(replyPipeId);
}

void InitKIPCSection(void* section)
{
    // The header is 0x10010000, which is the magic with a count of 0.
    WriteWord(section, 0, KIPC_SECTION_MAGIC << 16);
}

CListenTable LoadKIPCSection(void* section)
{
    CListenTable table;
    const DWORD header = ReadWord(section, 0);
    // Only a nonzero upper half is tested, not equality with the magic.
    if ((header >> 16) == 0) {
        WriteWord(section, 0, 0);
        return table;
    }
    // The limit is (8192 - 8) / 8 = 1023, so a count field of 0xFFFF reads 1023 entries. Entry i
    // is at offsets 8 + 8i (index) and 12 + 8i (thread id).
    const std::size_t count = std::min<std::size_t>(header & 0xFFFF, KIPC_SECTION_MAX_ENTRIES);
    for (std::size_t i = 0; i < count; ++i)
        table.emplace(ReadWord(section, 8 + 8 * i), ReadWord(section, 12 + 8 * i));
    return table;
}

bool StoreKIPCSection(void* section, const CListenTable& table)
{
    if (table.size() > KIPC_SECTION_MAX_ENTRIES)
        return false;
    // Entries are written in the multimap's order: ascending index, with equal indexes in
    // insertion order. Entries past the new count are left in the section but ignored, because the
    // count governs loading.
    WriteWord(section, 0, KIPC_SECTION_MAGIC << 16 | static_cast<DWORD>(table.size()));
    std::size_t offset = 8;
    for (const auto& [index, threadId] : table) {
        WriteWord(section, offset, index);
        WriteWord(section, offset + 4, threadId);
        offset += 8;
    }
    return true;
}

// The data is appended only when the pointer is non-null. For example, a 100-byte payload gives a
// 164-byte message. A block with a null pointer but a nonzero size yields a header-only message,
// which ParseKIPCMessage rejects as SizeBeyondData.
std::string BuildKIPCMessage(const KIPC_CMD& command)
{
    KIPC_CMD header = command;
    header.IpcInfo.Request.Data.pData = nullptr;
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    if (command.IpcInfo.Request.Data.pData)
        message.append(static_cast<const char*>(command.IpcInfo.Request.Data.pData), command.IpcInfo.Request.Data.dwSize);
    return message;
}

KIPCParse ParseKIPCMessage(const std::string& message, KIPC_CMD& command)
{
    // The size check comes first, so the subtraction below cannot wrap.
    if (message.size() < KIPC_HEADER_SIZE)
        return KIPCParse::Short;
    std::memcpy(&command, message.data(), sizeof command);
    command.IpcInfo.Request.Data.pData = nullptr;
    if (command.dwCmdType < KIPC_REQUEST || command.dwCmdType > KIPC_QUERY)
        return KIPCParse::OtherType;
    // Bytes beyond dwSize are allowed. For example, 64 + 10 bytes arriving with dwSize 20 is
    // rejected.
    if (command.IpcInfo.Request.Data.dwSize > message.size() - KIPC_HEADER_SIZE)
        return KIPCParse::SizeBeyondData;
    return KIPCParse::Command;
}

} // namespace brix
