// The antivirus server stand-in.
//
// tressamo_server serve <records folder> <state file>
//   Serves the log server ("Log_ServerNamePipe"), the command handler
//   ("Quellmark TRESSA Command Handler Manager") and, unless the state file
//   says "vantor_manager.listen=0", the add-on manager's command handler
//   ("Quellmark PlovVantorMgr Command Handler Manager"); marks <records>/ready with
//   its process id and tick count, and runs until it is ended. With "hold=1"
//   in the state file it then takes every instance of the command handler
//   with clients of its own, marks "held", and frees one instance once
//   <records>/release exists.
// tressamo_server host-plugin <add-on id>
//   As the add-on manager hosts a registered add-on: loads its plug-in from
//   the module path of its registration, calls VantorPlugin_Init,
//   VantorPlugin_GetData and VantorPlugin_Deinit (printing "<entry>: <result>"
//   for each) and unloads it.
// tressamo_server uninstall <add-on id>
//   As the add-on manager removes a registered add-on: runs the uninstall
//   command of its registration (split into an argument vector by the Windows
//   rules, no shell), waits for its end and prints "exit code: <code>" with
//   the program's 32-bit exit code.
// tressamo_server send <pipe name> <text>
//   Writes the text (UTF-8 in, UTF-16 out) as one message to the pipe, as a
//   client of it.
// Exit status: 0; 1 for wrong arguments; otherwise the Win32 error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "CommandHandler.h"
#include "LogServer.h"
#include "ServedPipe.h"
#include "VantorRecords.h"
#include "platform/DynamicLibraries.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/Processes.h"
#include "platform/Waits.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

using namespace ZorPlatform;
using namespace ZorPlatform::Standins;

namespace {

constexpr const char16_t* TRESSA_COMMAND_PIPE = u"Quellmark TRESSA Command Handler Manager";
constexpr const char16_t* VANTOR_MANAGER_PIPE = u"Quellmark PlovVantorMgr Command Handler Manager";
constexpr unsigned INSTANCES = 4;

void WaitForMarker(const CRecords& records, const std::string& name)
{
    while (!records.HasMarker(name))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Takes every instance with a client of its own until the test releases one.
void HoldInstances(const CServedPipe& pipe, CRecords& records)
{
    std::vector<HANDLE> clients;
    for (unsigned i = 0; i < pipe.Instances(); ++i)
        clients.push_back(OpenPipe(pipe.Name()));
    records.Mark("held", "");
    WaitForMarker(records, "release");
    CloseHandle(clients.front());
}

int Serve(const std::string& recordsFolder, const std::string& stateFile)
{
    CRecords records(recordsFolder);
    CState state(stateFile);
    CCommandTable table;
    AddTressaCommands(table);
    AddDatabaseCommands(table);
    CCommandHandler handler(table, state, records, "command_handler");
    CCommandTable managerTable;
    AddVantorManagerCommands(managerTable);
    CCommandHandler manager(managerTable, state, records, "vantor_manager");

    CServedPipe logServer(LOG_SERVER_PIPE, INSTANCES, [&records](const CRequest& request) { KeepLogLine(records, request); });
    CServedPipe commands(TRESSA_COMMAND_PIPE, INSTANCES, [&handler](const CRequest& request) { handler.Handle(request); });
    CServedPipe managerCommands(VANTOR_MANAGER_PIPE, INSTANCES, [&manager](const CRequest& request) { manager.Handle(request); });
    std::vector<CServedPipe*> served = {&logServer, &commands};
    if (CStateView(state.Read(), "").Value("vantor_manager.listen") != "0")
        served.push_back(&managerCommands);
    for (CServedPipe* pipe : served) {
        if (DWORD error = pipe->Start()) {
            std::fprintf(stderr, "tressamo_server: cannot serve %s: %u\n", Utf16ToUtf8(pipe->Name()).c_str(), error);
            return static_cast<int>(error);
        }
    }
    records.Mark("ready", std::to_string(getpid()) + " " + std::to_string(GetTickCount()) + "\n");
    if (CStateView(state.Read(), "").Value("hold") == "1")
        HoldInstances(commands, records);
    for (;;)
        pause();
}

int Fail(const char* what, const std::string& name, DWORD error)
{
    std::fprintf(stderr, "tressamo_server: %s %s: %u\n", what, name.c_str(), error);
    return static_cast<int>(error);
}

int HostPlugin(const std::string& vantorId)
{
    CVantorRecord record;
    if (DWORD error = LoadVantorRecord(Utf8ToUtf16(vantorId), record))
        return Fail("no registration of", vantorId, error);
    std::string path;
    if (DWORD error = MapWindowsPath(record.modulePath, path))
        return Fail("no file for", Utf16ToUtf8(record.modulePath), error);
    HMODULE plugin = LoadLibraryA(path.c_str());
    if (!plugin)
        return Fail("cannot load", path, GetLastError());
    using Entry = std::int32_t (*)();
    for (const char* name : {"VantorPlugin_Init", "VantorPlugin_GetData", "VantorPlugin_Deinit"}) {
        auto entry = reinterpret_cast<Entry>(GetProcAddress(plugin, name));
        if (!entry) {
            FreeLibrary(plugin);
            return Fail("the plug-in lacks", name, ERROR_PROC_NOT_FOUND);
        }
        std::printf("%s: %d\n", name, entry());
        std::fflush(stdout);
    }
    FreeLibrary(plugin);
    return 0;
}

int Uninstall(const std::string& vantorId)
{
    CVantorRecord record;
    if (DWORD error = LoadVantorRecord(Utf8ToUtf16(vantorId), record))
        return Fail("no registration of", vantorId, error);
    const std::vector<std::u16string> arguments = CommandLineToArgv(record.uninstallCommand);
    if (arguments.empty())
        return Fail("no uninstall command for", vantorId, ERROR_INVALID_DATA);
    CCreatedProcess process;
    if (DWORD error = CreateProcess(arguments.front(), record.uninstallCommand, 0, process))
        return Fail("cannot run", Utf16ToUtf8(record.uninstallCommand), error);
    DWORD exitCode = 0;
    if (process.Wait(INFINITE) != WAIT_OBJECT_0 || !process.GetExitCode(exitCode))
        return Fail("cannot wait for", Utf16ToUtf8(record.uninstallCommand), GetLastError());
    std::printf("exit code: %u\n", static_cast<unsigned>(exitCode));
    return 0;
}

int Send(const std::string& pipe, const std::string& text)
{
    std::u16string line = Utf8ToUtf16(text);
    std::string bytes(reinterpret_cast<const char*>(line.data()), line.size() * sizeof(char16_t));
    DWORD error = SendToPipe(Utf8ToUtf16(pipe), bytes, 0);
    if (error)
        std::fprintf(stderr, "tressamo_server: send to %s failed: %u\n", pipe.c_str(), error);
    return static_cast<int>(error);
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4)
        return Serve(argv[2], argv[3]);
    if (mode == "host-plugin" && argc == 3)
        return HostPlugin(argv[2]);
    if (mode == "uninstall" && argc == 3)
        return Uninstall(argv[2]);
    if (mode == "send" && argc == 4)
        return Send(argv[2], argv[3]);
    std::fprintf(stderr, "usage: tressamo_server serve <records folder> <state file>\n"
                         "       tressamo_server host-plugin <add-on id>\n"
                         "       tressamo_server uninstall <add-on id>\n"
                         "       tressamo_server send <pipe name> <text>\n");
    return 1;
}
