// A host of the built ZelkClientAgent, as the client's patch program or the
// rundll-style runner hosts it, that calls the module's registration, report
// and SDK functions (found through the module's symbol table) from lines on
// its standard input, one answer line each:
//   log <file>             opens the module's log domain zelk.client.pagent
//                          with an appender of this host that writes each
//                          line's text to the file -> "log <log4x result>"
//   sdk                    VantorCNT_SDKInit -> "sdk <result>"
//   freeze / tick          stops the module's tick count / -> "tick <ms>"
//   single <0|1>           the single-try setting -> "single <0|1>"
//   report <id> <status> <error> <text...>
//                          Report; the text "<null>" passes a null text
//                          -> "report <result> <reply code>"
//   register <agent version> <plug-in version> <client folder...>
//   unregister / unload    -> "<command> <result>"
//   send <size>            VantorCNT_SendData of size bytes (byte i = i mod 251)
//                          -> "send <result> <reply size> <reply in hex>"
//   quit
// Exit status 2 when the module or one of its functions is missing.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "support/ModuleSymbols.h"
#include "zelk/ZelkClientAgent/AgentLog.h"
#include "zelk/ZelkClientAgent/PluginRegistration.h"
#include "zelk/ZelkClientAgent/log4x/log4x.h"
#include "zelk/ZelkClientAgent/sdk/Vantor_CntSDK.h"

using namespace ZorPlatform;

namespace {

// Report with the reply code (the module also has the form without one).
using ReportWithReplyCode = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t*, const char16_t*, std::int32_t);

// The module's own functions.
struct CAgent {
    decltype(&log4x_init) logInit;
    decltype(&log4x_register_appender_type) registerType;
    decltype(&log4x_open_domain) openDomain;
    decltype(&log4x_open_appender) openAppender;
    decltype(&log4x_attach_appender) attachAppender;
    decltype(&log4x_propagate_level) propagateLevel;
    decltype(&VantorCNT_SDKInit) sdkInit;
    decltype(&VantorCNT_SendData) sendData;
    decltype(&VantorCNT_Free) free;
    ReportWithReplyCode report;
    decltype(&RegisterZELKClientWithVantor) registerClient;
    decltype(&UnregisterZELKClientWithVantor) unregisterClient;
    decltype(&UnloadClientPlugin) unloadPlugin;
    decltype(&SetSingleTryRegistration) setSingleTry;
    decltype(&GetTickCount) tick;
    decltype(&FreezeTickCount) freezeTick;

    bool Complete() const
    {
        return logInit && registerType && openDomain && openAppender && attachAppender && propagateLevel &&
               sdkInit && sendData && free && report && registerClient && unregisterClient && unloadPlugin &&
               setSingleTry && tick && freezeTick;
    }
};

CAgent Bind(const HvaTest::CModuleSymbols& symbols)
{
    return {symbols.Get<decltype(&log4x_init)>("log4x_init"),
            symbols.Get<decltype(&log4x_register_appender_type)>("log4x_register_appender_type"),
            symbols.Get<decltype(&log4x_open_domain)>("log4x_open_domain"),
            symbols.Get<decltype(&log4x_open_appender)>("log4x_open_appender"),
            symbols.Get<decltype(&log4x_attach_appender)>("log4x_attach_appender"),
            symbols.Get<decltype(&log4x_propagate_level)>("log4x_propagate_level"),
            symbols.Get<decltype(&VantorCNT_SDKInit)>("VantorCNT_SDKInit()"),
            symbols.Get<decltype(&VantorCNT_SendData)>("VantorCNT_SendData(unsigned int, void const*, unsigned int*, void**)"),
            symbols.Get<decltype(&VantorCNT_Free)>("VantorCNT_Free(void*)"),
            symbols.Get<ReportWithReplyCode>("Report(int, int, int*, char16_t const*, int)"),
            symbols.Get<decltype(&RegisterZELKClientWithVantor)>(
                "RegisterZELKClientWithVantor(char16_t const*, char16_t const*, char16_t const*)"),
            symbols.Get<decltype(&UnregisterZELKClientWithVantor)>("UnregisterZELKClientWithVantor()"),
            symbols.Get<decltype(&UnloadClientPlugin)>("UnloadClientPlugin()"),
            symbols.Get<decltype(&SetSingleTryRegistration)>("SetSingleTryRegistration(bool)"),
            symbols.Get<decltype(&GetTickCount)>("ZorPlatform::GetTickCount()"),
            symbols.Get<decltype(&FreezeTickCount)>("ZorPlatform::FreezeTickCount(bool)")};
}

std::string Hex(const void* bytes, std::uint32_t size)
{
    std::string text;
    char pair[3];
    for (std::uint32_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<const unsigned char*>(bytes)[i]);
        text += pair;
    }
    return text;
}

// The host's appender type "host-lines": each line's text on a line of the file.
FILE* g_logFile = nullptr;

int WriteLine(log4x_elem_query query, void* record, bool wide)
{
    void* text = nullptr;
    if (!g_logFile || query(record, LOG4X_REC_TEXT, &text) != 0 || !text)
        return 1;
    const std::string line = wide ? Utf16ToUtf8(static_cast<const char16_t*>(text)) : static_cast<const char*>(text);
    std::fprintf(g_logFile, "%s\n", line.c_str());
    std::fflush(g_logFile);
    return 0;
}

int WriteNarrowLine(log4x_elem_query query, void* record)
{
    return WriteLine(query, record, false);
}

int WriteWideLine(log4x_elem_query query, void* record)
{
    return WriteLine(query, record, true);
}

int HostLinesType(int id, void* out)
{
    static const unsigned int properties[] = {0};
    switch (id) {
    case LOG4X_TYPE_WRITE:
        *static_cast<log4x_write_fn*>(out) = WriteNarrowLine;
        return 0;
    case LOG4X_TYPE_WRITE_W:
        *static_cast<log4x_write_fn*>(out) = WriteWideLine;
        return 0;
    case LOG4X_TYPE_NAME:
        *static_cast<const char**>(out) = "host-lines";
        return 0;
    case LOG4X_TYPE_PROPS:
        *static_cast<const unsigned int**>(out) = properties;
        return 0;
    default:
        return LOG4X_QUERY_NOT_SUPPORTED;
    }
}

int SetUpLog(const CAgent& agent, const std::string& file)
{
    g_logFile = std::fopen(file.c_str(), "a");
    log4x_handle appender = 0;
    int rc = agent.logInit();
    // The module set up its log at load: the host adds its appender to it.
    if (rc == LOG4X_ALREADY_INITIALISED)
        rc = LOG4X_OK;
    rc = rc ? rc : agent.registerType(HostLinesType);
    rc = rc ? rc : agent.openDomain(AGENT_LOG_DOMAIN);
    rc = rc ? rc : agent.openAppender("host_lines", "host-lines", nullptr, 0, &appender, nullptr);
    rc = rc ? rc : agent.attachAppender(appender);
    agent.propagateLevel();
    return rc;
}

std::string Send(const CAgent& agent, std::uint32_t size)
{
    std::vector<unsigned char> data(size);
    for (std::uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i % 251);
    std::uint32_t replySize = 0;
    void* reply = nullptr;
    const std::int32_t result = agent.sendData(size, data.data(), &replySize, &reply);
    const std::string answer = std::to_string(result) + " " + std::to_string(replySize) + " " + Hex(reply, replySize);
    agent.free(reply);
    return answer;
}

std::string DoReport(const CAgent& agent, std::istringstream& arguments)
{
    std::int32_t id = 0, status = 0, error = 0;
    arguments >> id >> status >> error;
    std::string text;
    std::getline(arguments >> std::ws, text);
    const std::u16string wide = Utf8ToUtf16(text);
    std::int32_t replyCode = 0;
    const std::int32_t result = agent.report(id, status, &replyCode, text == "<null>" ? nullptr : wide.c_str(), error);
    return std::to_string(result) + " " + std::to_string(replyCode);
}

std::string DoRegister(const CAgent& agent, std::istringstream& arguments)
{
    std::string agentVersion, pluginVersion, folder;
    arguments >> agentVersion >> pluginVersion;
    std::getline(arguments >> std::ws, folder);
    return std::to_string(agent.registerClient(Utf8ToUtf16(folder).c_str(), Utf8ToUtf16(agentVersion).c_str(),
                                               Utf8ToUtf16(pluginVersion).c_str()));
}

std::string Do(const CAgent& agent, const std::string& command, std::istringstream& arguments)
{
    if (command == "log") {
        std::string file;
        std::getline(arguments >> std::ws, file);
        return std::to_string(SetUpLog(agent, file));
    }
    if (command == "sdk")
        return std::to_string(agent.sdkInit());
    if (command == "freeze")
        agent.freezeTick(true);
    if (command == "tick" || command == "freeze")
        return std::to_string(agent.tick());
    if (command == "single") {
        int single = 0;
        arguments >> single;
        agent.setSingleTry(single != 0);
        return std::to_string(single);
    }
    if (command == "report")
        return DoReport(agent, arguments);
    if (command == "register")
        return DoRegister(agent, arguments);
    if (command == "unregister")
        return std::to_string(agent.unregisterClient());
    if (command == "unload")
        return std::to_string(agent.unloadPlugin());
    if (command == "send") {
        std::uint32_t size = 0;
        arguments >> size;
        return Send(agent, size);
    }
    return "unknown";
}

} // namespace

int main(int argc, char** argv)
{
    void* module = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!module) {
        std::cerr << "cannot load the module: " << dlerror() << std::endl;
        return 2;
    }
    const CAgent agent = Bind(HvaTest::CModuleSymbols(module, argv[1]));
    if (!agent.Complete()) {
        std::cerr << "the module lacks one of the functions" << std::endl;
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream arguments(line);
        std::string command;
        arguments >> command;
        if (command == "quit")
            break;
        std::cout << command << " " << Do(agent, command, arguments) << std::endl;
    }
    return 0;
}
