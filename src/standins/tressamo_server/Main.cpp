// The antivirus server stand-in.
//
// tressamo_server serve <records folder> <state file>
//   Serves the log server ("Log_ServerNamePipe"), the command handler
//   ("Quellmark TRESSA Command Handler Manager") and, unless the state file
//   says "vantor_manager.listen=0", the add-on manager's command handler
//   ("Quellmark PlovVantorMgr Command Handler Manager") and, when it says
//   "session_service.listen=1", the add-on's session service on UDP
//   127.0.0.1:4121 (SessionService.h); marks <records>/ready with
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
// tressamo_server relay <add-on id> <message file> <reply file> [<message file> <reply file>]...
//   Hosts the plug-in (VantorPlugin_Init first, VantorPlugin_Deinit last) and
//   relays each message as it is; each reply's bytes go to its reply file.
// tressamo_server relay-ui <add-on id> <reply file> [<name>=<value>]... [-- [<variable>=<value>]...]
//   Relays a console UI request (1603) of the parameter pairs and, after
//   "--", the CGI environment pairs; the reply's bytes go to the reply file.
// tressamo_server relay-blob <add-on id> <client GUID> <report file>
//   The client-to-server relay: relays the client's report as a client's
//   result (1605) of that client and writes the block of the plug-in's 1606
//   reply (nothing when it gave none) to standard output.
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
#include "PluginHost.h"
#include "ServedPipe.h"
#include "SessionService.h"
#include "VantorRecords.h"
#include "platform/Files.h"
#include "platform/TextFiles.h"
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

    CServedPipe logServer(LOG_SERVER_PIPE, SERVED_PIPE_INSTANCES, [&records](const CRequest& request) { KeepLogLine(records, request); });
    CServedPipe commands(TRESSA_COMMAND_PIPE, SERVED_PIPE_INSTANCES, [&handler](const CRequest& request) { handler.Handle(request); });
    CServedPipe managerCommands(VANTOR_MANAGER_PIPE, SERVED_PIPE_INSTANCES, [&manager](const CRequest& request) { manager.Handle(request); });
    std::vector<CServedPipe*> served = {&logServer, &commands};
    if (CStateView(state.Read(), "").Value("vantor_manager.listen") != "0")
        served.push_back(&managerCommands);
    CSessionService sessionService(state, records);
    if (CStateView(state.Read(), "").Value("session_service.listen") == "1") {
        if (DWORD error = sessionService.Start()) {
            std::fprintf(stderr, "tressamo_server: cannot serve the session service: %u\n", error);
            return static_cast<int>(error);
        }
    }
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
    CPluginHost plugin;
    if (DWORD error = plugin.Load(vantorId))
        return static_cast<int>(error);
    for (const char* entry : {"VantorPlugin_Init", "VantorPlugin_GetData", "VantorPlugin_Deinit"}) {
        std::printf("%s: %d\n", entry, plugin.Call(entry));
        std::fflush(stdout);
    }
    return 0;
}

// Each message handed to the hosted plug-in in turn, between its start and end.
int Relay(const std::string& vantorId, const std::vector<std::string>& messages, std::vector<std::string>& replies)
{
    CPluginHost plugin;
    if (DWORD error = plugin.Load(vantorId))
        return static_cast<int>(error);
    plugin.Call("VantorPlugin_Init");
    for (const std::string& message : messages)
        replies.push_back(plugin.Relay(message));
    plugin.Call("VantorPlugin_Deinit");
    return 0;
}

int RelayFiles(const std::string& vantorId, char** files, int count)
{
    std::vector<std::string> messages;
    for (int i = 0; i < count; i += 2) {
        std::string message;
        if (int error = ReadTextFile(files[i], message))
            return Fail("cannot read", files[i], Win32ErrorFromErrno(error));
        messages.push_back(message);
    }
    std::vector<std::string> replies;
    if (int status = Relay(vantorId, messages, replies))
        return status;
    for (int i = 0; i < count; i += 2) {
        if (int error = WriteFileFlushed(files[i + 1], replies[i / 2]))
            return Fail("cannot write", files[i + 1], Win32ErrorFromErrno(error));
    }
    return 0;
}

// "name=value" arguments up to "--" into parameters, the rest into environment.
int RelayUIRequest(const std::string& vantorId, const std::string& replyFile, char** arguments, int count)
{
    NameValues parameters;
    NameValues environment;
    NameValues* pairs = &parameters;
    for (int i = 0; i < count; ++i) {
        const std::string argument = arguments[i];
        if (argument == "--") {
            pairs = &environment;
            continue;
        }
        const size_t equals = argument.find('=');
        pairs->emplace_back(Utf8ToUtf16(argument.substr(0, equals)),
                            equals == std::string::npos ? u"" : Utf8ToUtf16(argument.substr(equals + 1)));
    }
    std::vector<std::string> replies;
    if (int status = Relay(vantorId, {ConsoleUIRequest(Utf8ToUtf16(vantorId), parameters, environment)}, replies))
        return status;
    const int error = WriteFileFlushed(replyFile, replies.front());
    return error ? Fail("cannot write", replyFile, Win32ErrorFromErrno(error)) : 0;
}

int RelayClientResult(const std::string& vantorId, const std::string& guid, const std::string& reportFile)
{
    std::string report;
    if (int error = ReadTextFile(reportFile, report))
        return Fail("cannot read", reportFile, Win32ErrorFromErrno(error));
    std::vector<std::string> replies;
    if (int status = Relay(vantorId, {ClientResultMessage(Utf8ToUtf16(guid), report)}, replies))
        return status;
    if (!WriteAll(STDOUT_FILENO, ClientReplyBlock(replies.front())))
        return Fail("cannot write", "the reply", Win32ErrorFromErrno(errno));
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
    if (mode == "relay" && argc >= 5 && argc % 2 == 1)
        return RelayFiles(argv[2], argv + 3, argc - 3);
    if (mode == "relay-ui" && argc >= 4)
        return RelayUIRequest(argv[2], argv[3], argv + 4, argc - 4);
    if (mode == "relay-blob" && argc == 5)
        return RelayClientResult(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: tressamo_server serve <records folder> <state file>\n"
                         "       tressamo_server host-plugin <add-on id>\n"
                         "       tressamo_server uninstall <add-on id>\n"
                         "       tressamo_server send <pipe name> <text>\n"
                         "       tressamo_server relay <add-on id> <message file> <reply file>...\n"
                         "       tressamo_server relay-ui <add-on id> <reply file> [<name>=<value>]... [-- [<variable>=<value>]...]\n"
                         "       tressamo_server relay-blob <add-on id> <client GUID> <report file>\n");
    return 1;
}
