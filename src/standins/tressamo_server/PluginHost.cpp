/*
 * Loads an add-on's plug-in module, either through its registration record or from a module path.
 * A module lacking any of the five plug-in entries is refused, and the SetData and Free entries
 * are kept. Load or LoadModule must succeed before Call, Relay or Hand use the module. The free
 * functions build and parse the messages exchanged with the plug-in: an integer id, then texts,
 * integers and raw bytes.
 */
#include "PluginHost.h"

#include <cstdio>

#include "VantorRecords.h"
#include "platform/ByteStreams.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform::Standins {

namespace {

constexpr std::int32_t UI_REQUEST = 1603;
constexpr std::int32_t CLIENT_RESULT = 1605;
constexpr std::int32_t CLIENT_REPLY = 1606;

// Reports the failure on stderr and returns the error unchanged, so each failing step can return
// Fail(...) directly.
DWORD Fail(const char* what, const std::string& name, DWORD error)
{
    std::fprintf(stderr, "tressamo_server: %s %s: %u\n", what, name.c_str(), error);
    return error;
}

// Writes the count first, then name and value as two texts per pair; two pairs give a count of 2
// followed by four texts.
void AppendPairs(std::string& message, const NameValues& pairs)
{
    AppendMessageInteger(message, static_cast<std::int32_t>(pairs.size()));
    for (const auto& [name, value] : pairs) {
        AppendMessageText(message, name);
        AppendMessageText(message, value);
    }
}

} // namespace

CPluginHost::~CPluginHost()
{
    if (m_plugin)
        FreeLibrary(m_plugin);
}

DWORD CPluginHost::Load(const std::string& vantorId)
{
    CVantorRecord record;
    if (DWORD error = LoadVantorRecord(Utf8ToUtf16(vantorId), record))
        return Fail("no registration of", vantorId, error);
    return LoadModule(record.modulePath);
}

DWORD CPluginHost::LoadModule(const std::u16string& modulePath)
{
    std::string path;
    if (DWORD error = MapWindowsPath(modulePath, path))
        return Fail("no file for", Utf16ToUtf8(modulePath), error);
    m_plugin = LoadLibraryA(path.c_str());
    if (!m_plugin)
        return Fail("cannot load", path, GetLastError());
    // A plug-in missing any entry gets an error here; the module stays loaded in m_plugin and the
    // destructor frees it.
    for (const char* name : {"VantorPlugin_Init", "VantorPlugin_GetData", "VantorPlugin_Deinit",
                             "VantorPlugin_SetData", "VantorPlugin_Free"}) {
        if (!GetProcAddress(m_plugin, name))
            return Fail("the plug-in lacks", name, ERROR_PROC_NOT_FOUND);
    }
    m_setData = reinterpret_cast<SetData>(GetProcAddress(m_plugin, "VantorPlugin_SetData"));
    m_free = reinterpret_cast<Free>(GetProcAddress(m_plugin, "VantorPlugin_Free"));
    return ERROR_SUCCESS;
}

std::int32_t CPluginHost::Call(const char* entry) const
{
    return reinterpret_cast<std::int32_t (*)()>(GetProcAddress(m_plugin, entry))();
}

std::string CPluginHost::Relay(const std::string& message) const
{
    std::int32_t size = 0;
    void* block = nullptr;
    // A plug-in that leaves block null gives an empty reply. The bytes are copied before the block
    // goes back to m_free, which is also called with a null block.
    m_setData(nullptr, static_cast<std::int32_t>(message.size()), message.data(), &size, &block);
    std::string reply(static_cast<const char*>(block), block ? static_cast<size_t>(size) : 0);
    m_free(block);
    return reply;
}

CPluginHost::CHanded CPluginHost::Hand(const std::string& message) const
{
    // Only its address is used: a block pointer still equal to it shows the plug-in never wrote
    // the out block, since no plug-in block can have this address.
    static char hostBlock;
    CHanded handed;
    handed.outSize = -1;
    void* block = &hostBlock;
    handed.result = m_setData(nullptr, static_cast<std::int32_t>(message.size()), message.data(), &handed.outSize, &block);
    handed.outData = block == &hostBlock ? "untouched" : block ? "block" : "null";
    if (block && block != &hostBlock)
        m_free(block);
    return handed;
}

std::string ConsoleUIRequest(const std::u16string& vantorId, const NameValues& parameters,
                             const NameValues& environment)
{
    std::string message;
    AppendMessageInteger(message, UI_REQUEST);
    AppendMessageText(message, vantorId);
    AppendPairs(message, parameters);
    AppendPairs(message, environment);
    return message;
}

std::string ClientResultMessage(const std::u16string& guid, const std::string& report)
{
    std::string message;
    AppendMessageInteger(message, CLIENT_RESULT);
    AppendMessageText(message, guid);
    AppendMessageInteger(message, static_cast<std::int32_t>(report.size()));
    return message + report;
}

std::string ClientReplyBlock(const std::string& reply)
{
    CByteReader reader(reply);
    std::int32_t id = 0;
    std::uint32_t size = 0;
    std::string block;
    // Reading stops at the first failure, so a short reply, another id or fewer bytes than the
    // size claims all give an empty block, the same as an empty 1606 reply.
    if (!reader.Get(id) || id != CLIENT_REPLY || !reader.Get(size) || !reader.GetBytes(size, block))
        return std::string();
    return block;
}

} // namespace ZorPlatform::Standins
