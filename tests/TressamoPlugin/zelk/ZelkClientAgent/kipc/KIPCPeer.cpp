// A process that uses KIPC through the exports of the module named by its
// argument, driven line by line on its standard input:
//   init <caller>                    KIPC_Init -> "init ok" | "init failed"
//   start <index> / stop / deinit    -> "<command> <result in hex>"
//   send <type> <target> <id> <data> KIPC_SendData of a new block; then
//                                    "send <result> <type> <status> <id> <size> <data>"
//   tid                              "tid <the thread id in hex>"
//   hold <mutex> / release           takes or frees a named mutex -> "held" | "released"
//   quit
// Every request and query that arrives is printed as "got <type> <id>
// <data>"; a query is answered with the data "re:<data>".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <dlfcn.h>

#include "platform/NamedMutex.h"
#include "platform/Threads.h"
#include "support/ModuleEntry.h"
#include "support/ModuleSymbols.h"
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

using namespace ZorPlatform;
using HvaTest::ModuleEntry;

namespace {

std::mutex g_outputLock;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::cout << line << std::endl;
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

struct CExports {
    decltype(&KIPC_Init) init;
    decltype(&KIPC_DeInit) deInit;
    decltype(&KIPC_ReceiveStart) receiveStart;
    decltype(&KIPC_ReceiveStop) receiveStop;
    decltype(&KIPC_CreateCommand) createCommand;
    decltype(&KIPC_ReplyCommand) replyCommand;
    decltype(&KIPC_CmdDataCopy) cmdDataCopy;
    decltype(&KIPC_SendData) sendData;
    decltype(&KIPC_FreeCommand) freeCommand;
};

CExports g_kipc;
HKIPC g_handle = nullptr;

std::string DataOf(const KIPC_CMD& command)
{
    const auto* data = static_cast<const char*>(command.IpcInfo.Request.Data.pData);
    return data ? std::string(data, command.IpcInfo.Request.Data.dwSize) : std::string();
}

int OnCommand(KIPC_CMD* command, void*)
{
    const std::string data = DataOf(*command);
    Say("got " + std::to_string(command->dwCmdType) + " " + std::to_string(command->IpcInfo.Request.dwID) + " " + data);
    if (command->dwCmdType == KIPC_QUERY) {
        const std::string answer = "re:" + data;
        g_kipc.replyCommand(command, static_cast<DWORD>(answer.size()), g_handle);
        g_kipc.cmdDataCopy(command, answer.data(), g_handle);
    }
    return 0;
}

void Send(std::istringstream& arguments)
{
    DWORD type = 0, target = 0, id = 0;
    std::string data;
    arguments >> type >> target >> id >> data;
    KIPC_CMD command{};
    g_kipc.createCommand(&command, type, id, static_cast<DWORD>(data.size()), g_handle);
    g_kipc.cmdDataCopy(&command, data.data(), g_handle);
    const DWORD result = g_kipc.sendData(&command, target, g_handle);
    Say("send " + Hex(result) + " " + std::to_string(command.dwCmdType) + " " + Hex(command.dwStatus) + " " +
        std::to_string(command.IpcInfo.Request.dwID) + " " + std::to_string(command.IpcInfo.Request.Data.dwSize) + " " +
        DataOf(command));
    g_kipc.freeCommand(&command, g_handle);
}

bool Bind(void* module)
{
    g_kipc = {ModuleEntry<decltype(&KIPC_Init)>(module, "KIPC_Init"),
              ModuleEntry<decltype(&KIPC_DeInit)>(module, "KIPC_DeInit"),
              ModuleEntry<decltype(&KIPC_ReceiveStart)>(module, "KIPC_ReceiveStart"),
              ModuleEntry<decltype(&KIPC_ReceiveStop)>(module, "KIPC_ReceiveStop"),
              ModuleEntry<decltype(&KIPC_CreateCommand)>(module, "KIPC_CreateCommand"),
              ModuleEntry<decltype(&KIPC_ReplyCommand)>(module, "KIPC_ReplyCommand"),
              ModuleEntry<decltype(&KIPC_CmdDataCopy)>(module, "KIPC_CmdDataCopy"),
              ModuleEntry<decltype(&KIPC_SendData)>(module, "KIPC_SendData"),
              ModuleEntry<decltype(&KIPC_FreeCommand)>(module, "KIPC_FreeCommand")};
    return g_kipc.init && g_kipc.deInit && g_kipc.receiveStart && g_kipc.receiveStop && g_kipc.createCommand &&
           g_kipc.replyCommand && g_kipc.cmdDataCopy && g_kipc.sendData && g_kipc.freeCommand;
}

} // namespace

int main(int argc, char** argv)
{
    void* module = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!module || !Bind(module)) {
        std::cerr << "cannot load the module: " << (module ? "exports missing" : dlerror()) << std::endl;
        return 2;
    }
    // The module opens the client SDK's KIPC object at load: the peer drives
    // KIPC with its own objects alone.
    if (auto sdkDeInit = HvaTest::CModuleSymbols(module, argv[1]).Get<std::int32_t (*)()>("VantorCNT_SDKDeInit()"))
        sdkDeInit();
    CNamedMutex mutex;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream arguments(line);
        std::string command;
        arguments >> command;
        if (command == "init") {
            std::string caller;
            arguments >> caller;
            g_handle = g_kipc.init(OnCommand, nullptr, caller.c_str(), nullptr);
            Say(g_handle ? "init ok" : "init failed");
        } else if (command == "start") {
            DWORD index = 0;
            arguments >> index;
            Say("start " + Hex(g_kipc.receiveStart(index, g_handle)));
        } else if (command == "stop") {
            Say("stop " + Hex(g_kipc.receiveStop(g_handle)));
        } else if (command == "send") {
            Send(arguments);
        } else if (command == "deinit") {
            Say("deinit " + Hex(g_kipc.deInit(&g_handle)));
        } else if (command == "tid") {
            Say("tid " + Hex(GetCurrentThreadId()));
        } else if (command == "hold") {
            std::string name;
            arguments >> name;
            Say(mutex.Open(name) == ERROR_SUCCESS && IsTaken(mutex.Acquire(60000)) ? "held" : "not held");
        } else if (command == "release") {
            mutex.Release();
            Say("released");
        } else if (command == "quit") {
            break;
        }
    }
    return 0;
}
