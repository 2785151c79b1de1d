// An add-on manager's hosting of an add-on's plug-in: the plug-in loaded from
// its module path (the server's add-on manager takes it from the add-on's
// registration), messages handed to VantorPlugin_SetData and each reply block
// given back to VantorPlugin_Free, as the server's add-on manager relays
// console requests and clients' results and the client's add-on manager
// hands the console's messages to the client plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DynamicLibraries.h"
#include "platform/WinTypes.h"

namespace ZorPlatform::Standins {

class CPluginHost {
public:
    CPluginHost() = default;
    ~CPluginHost();
    CPluginHost(const CPluginHost&) = delete;
    CPluginHost& operator=(const CPluginHost&) = delete;

    // ERROR_SUCCESS, or the error (told on stderr): ERROR_FILE_NOT_FOUND for
    // an add-on that is not registered, ERROR_PROC_NOT_FOUND for a plug-in
    // without the plug-in entries.
    DWORD Load(const std::string& vantorId);
    // The plug-in of the module path (a Windows path text), with the errors of Load.
    DWORD LoadModule(const std::u16string& modulePath);
    // VantorPlugin_Init, VantorPlugin_GetData or VantorPlugin_Deinit: its result.
    std::int32_t Call(const char* entry) const;
    // The reply to the message, copied out of the plug-in's block, which then
    // goes back to the plug-in.
    std::string Relay(const std::string& message) const;

    // VantorPlugin_SetData with the message, its out size and block set
    // beforehand to values no plug-in gives (-1, a block of the host's).
    struct CHanded {
        std::int32_t result = 0;
        std::int32_t outSize = 0;
        // "null", "block" (a block of the plug-in, given back to it) or
        // "untouched" (the host's value is still there).
        std::string outData;
    };
    CHanded Hand(const std::string& message) const;

private:
    using SetData = std::int32_t (*)(void*, std::int32_t, const void*, std::int32_t*, void**);
    using Free = std::int32_t (*)(void*);

    HMODULE m_plugin = nullptr;
    SetData m_setData = nullptr;
    Free m_free = nullptr;
};

// The console UI request (1603): the add-on id as its first text, then the
// parameter pairs and the CGI environment pairs, each list after its count.
using NameValues = std::vector<std::pair<std::u16string, std::u16string>>;
std::string ConsoleUIRequest(const std::u16string& vantorId, const NameValues& parameters,
                             const NameValues& environment);
// A client's result (1605): the client's GUID and its report as a byte block.
std::string ClientResultMessage(const std::u16string& guid, const std::string& report);
// The block that goes back to the client: the bytes of the 1606 reply, or
// none when the plug-in gave no 1606 reply.
std::string ClientReplyBlock(const std::string& reply);

} // namespace ZorPlatform::Standins
