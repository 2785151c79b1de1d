// What KIPC reads from its peers: the first byte (odd or even) chooses a
// received message, parsed and its data taken as the receive loop takes it,
// or a listener section (the rest, laid over a zeroed section), loaded and
// stored back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zelk/ZelkClientAgent/kipc/KIPCFormats.h"

using namespace brix;

namespace {

void ReadMessage(const std::string& message)
{
    KIPC_CMD command{};
    if (ParseKIPCMessage(message, command) != KIPCParse::Command)
        return;
    // The receive loop copies exactly the data size from behind the header.
    std::string data = message.substr(KIPC_HEADER_SIZE, command.IpcInfo.Request.Data.dwSize);
    command.IpcInfo.Request.Data.pData = data.data();
    BuildKIPCMessage(command);
}

void ReadSection(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<std::uint8_t> section(KIPC_SECTION_SIZE, 0);
    std::memcpy(section.data(), bytes, std::min(size, section.size()));
    CListenTable table = LoadKIPCSection(section.data());
    table.emplace(10, 1);
    StoreKIPCSection(section.data(), table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        ReadMessage(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        ReadSection(data + 1, size - 1);
    return 0;
}
