// The antivirus client's add-on manager stand-in.
//
// tressamo_client serve <records folder> <state file>
//   Receives on KIPC process index 10 as the client's add-on manager does and
//   answers the queries of the client add-on SDK: 6913 register, 6914
//   unregister, 6915 send data (to the add-on's server side), 6916 the
//   add-on manager's status, 6917 unload.
//   Keeps the data bytes of every request and query as it arrived under
//   <records>/<command id>/ (Records.h), marks <records>/ready with its
//   process id once it receives, and runs until it is ended.
//
// Knobs of the state file (State.h), per command ("6915.answer") or for all:
//   answer       reply (default): the answer below; empty: no bytes; short:
//                two zero bytes; none: no answer until <records>/release
//                exists (the sender's KIPC time-out ends its wait first)
//   status       6913, 6914, 6916, 6917: the add-on manager's 32-bit status
//                word (default 0; -50002 refuses a registration; 100 answers
//                6916 "available")
//   tail         bytes in hexadecimal sent after the status word (default none)
//   http_status  6915: the server side's HTTP status (default 200)
//   reply        6915: the server side's reply blob in hexadecimal (default
//                "00000000", a reply code 0), sent as a byte block after the
//                status
//   relay        6915: the server stand-in (tressamo_server); the blob is
//                then relayed to the server's add-on manager as the product's
//                client-to-server relay does ("relay-blob"), and its reply
//                comes back with HTTP status 200 (500 when the relay failed)
//   guid         the client's GUID that the relay names (default
//                "{6F9619FF-8B86-D011-B42D-00C04FC964FF}")
// Exit status: 1 for wrong arguments, 2 when KIPC cannot be set up, else
// the error of KIPC_ReceiveStart.
//
// tressamo_client host-plugin <plug-in path> [<message in hexadecimal>]...
//   As the add-on manager hosts the client plug-in: loads it from its path (a
//   Windows path text, as its registration names it), calls VantorPlugin_Init
//   and VantorPlugin_GetData, hands each message to VantorPlugin_SetData and
//   calls VantorPlugin_Deinit, printing "<entry>: <result>" for each (for
//   SetData also the out size and block it left: "null", "block" or
//   "untouched"), and unloads it. Exit status 0, 1 for wrong arguments, else
//   the Win32 error of the load.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "../tressamo_server/PluginHost.h"
#include "../tressamo_server/Records.h"
#include "../tressamo_server/State.h"
#include "platform/ByteStreams.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/TextFiles.h"
#include "platform/TickCount.h"
#include "platform/WideText.h"
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

using namespace ZorPlatform;
using namespace ZorPlatform::Standins;

namespace {

constexpr DWORD MANAGER_INDEX = 10;
constexpr DWORD SEND_DATA = 6915;
constexpr std::chrono::milliseconds RELEASE_POLL{10};
constexpr std::chrono::seconds RELAY_TIME_LIMIT{60};
constexpr std::int32_t HTTP_OK = 200;
constexpr std::int32_t HTTP_SERVER_ERROR = 500;
constexpr const char* DEFAULT_CLIENT_GUID = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

struct CManager {
    CState state;
    CRecords records;
    HKIPC kipc = nullptr;
};

std::string FromHex(const std::string& text)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// What the server side answers to a blob: its HTTP status and its reply as a
// byte block.
std::string ServerReply(const CStateView& knobs)
{
    const std::string blob = FromHex(knobs.Knob("reply", "00000000"));
    std::string answer;
    CByteWriter writer(answer);
    writer.Put(static_cast<std::int32_t>(knobs.KnobNumber("http_status", 200)));
    writer.Put(static_cast<std::uint32_t>(blob.size()));
    return answer + blob;
}

// The add-on id and the blob of a send-data query: a text item, then the
// blob's size and bytes. False for data that holds no such items.
bool ReadSendData(const std::string& data, std::u16string& vantorId, std::string& blob)
{
    CByteReader reader(data);
    std::uint32_t textBytes = 0;
    std::string text;
    std::uint32_t size = 0;
    if (!reader.Get(textBytes) || textBytes < sizeof(char16_t) || textBytes % sizeof(char16_t) != 0 ||
        !reader.GetBytes(textBytes, text) || !reader.Get(size) || !reader.GetBytes(size, blob))
        return false;
    vantorId = FromUtf16LeBytes(text.substr(0, text.size() - sizeof(char16_t)));
    return true;
}

// The blob relayed to the server stand-in, which hosts the add-on's server
// plug-in: its HTTP status and reply block.
std::string RelayedReply(const CManager& manager, const CStateView& knobs, const std::string& data)
{
    static std::atomic<unsigned> relays{0};
    std::u16string vantorId;
    std::string blob;
    std::string reply;
    int exitCode = -1;
    const std::string reportFile = manager.records.Folder() + "/relay-" + std::to_string(++relays);
    if (ReadSendData(data, vantorId, blob) && WriteFileFlushed(reportFile, blob) == 0) {
        CPipedProcess relay;
        bool pipeFailed = false;
        const auto deadline = CPipedProcess::Clock::now() + RELAY_TIME_LIMIT;
        if (relay.Start({knobs.Knob("relay"), "relay-blob", Utf16ToUtf8(vantorId),
                         knobs.Knob("guid", DEFAULT_CLIENT_GUID), reportFile},
                        pipeFailed)) {
            char buffer[4096];
            for (long count; (count = relay.Read(buffer, sizeof buffer, deadline)) > 0;)
                reply.append(buffer, static_cast<size_t>(count));
            relay.Wait(deadline, exitCode);
        }
    }
    std::string answer;
    CByteWriter writer(answer);
    writer.Put(static_cast<std::int32_t>(exitCode == 0 ? HTTP_OK : HTTP_SERVER_ERROR));
    if (exitCode != 0)
        reply.clear();
    writer.Put(static_cast<std::uint32_t>(reply.size()));
    return answer + reply;
}

std::string StatusWord(const CStateView& knobs)
{
    std::string answer;
    CByteWriter(answer).Put(static_cast<std::int32_t>(knobs.KnobNumber("status", 0)));
    return answer + FromHex(knobs.Knob("tail"));
}

void WaitForRelease(const CManager& manager)
{
    while (!manager.records.HasMarker("release"))
        std::this_thread::sleep_for(RELEASE_POLL);
}

int OnCommand(KIPC_CMD* command, void* context)
{
    CManager& manager = *static_cast<CManager*>(context);
    const DWORD id = command->IpcInfo.Request.dwID;
    const KIPC_DATA& data = command->IpcInfo.Request.Data;
    const std::string bytes = data.pData ? std::string(static_cast<const char*>(data.pData), data.dwSize) : std::string();
    manager.records.Keep(std::to_string(id), CRequest{bytes, {bytes.size()}});
    if (command->dwCmdType != KIPC_QUERY)
        return 0;
    const CStateView knobs(manager.state.Read(), std::to_string(id));
    const std::string mode = knobs.Knob("answer", "reply");
    std::string answer;
    if (mode == "none")
        WaitForRelease(manager);
    else if (mode == "short")
        answer.assign(2, '\0');
    else if (mode == "reply")
        answer = id != SEND_DATA         ? StatusWord(knobs)
                 : knobs.Knob("relay").empty() ? ServerReply(knobs)
                                               : RelayedReply(manager, knobs, bytes);
    KIPC_ReplyCommand(command, static_cast<DWORD>(answer.size()), manager.kipc);
    if (!answer.empty())
        KIPC_CmdDataCopy(command, answer.data(), manager.kipc);
    return 0;
}

int Serve(const std::string& recordsFolder, const std::string& stateFile)
{
    CManager manager{CState(stateFile), CRecords(recordsFolder)};
    manager.kipc = KIPC_Init(OnCommand, &manager, "CNTVantorMgr", "tressamo_client");
    if (!manager.kipc) {
        std::fprintf(stderr, "tressamo_client: KIPC_Init failed\n");
        return 2;
    }
    if (DWORD error = KIPC_ReceiveStart(MANAGER_INDEX, manager.kipc)) {
        std::fprintf(stderr, "tressamo_client: cannot receive on index %u: 0x%X\n", MANAGER_INDEX, error);
        return static_cast<int>(error);
    }
    manager.records.Mark("ready", std::to_string(getpid()) + " " + std::to_string(GetTickCount()) + "\n");
    for (;;)
        pause();
}

void Print(const char* entry, std::int32_t result, const std::string& detail = std::string())
{
    std::printf("%s: %d%s\n", entry, result, detail.c_str());
    std::fflush(stdout);
}

int HostPlugin(const std::string& modulePath, char** messages, int count)
{
    CPluginHost plugin;
    if (DWORD error = plugin.LoadModule(Utf8ToUtf16(modulePath)))
        return static_cast<int>(error);
    for (const char* entry : {"VantorPlugin_Init", "VantorPlugin_GetData"})
        Print(entry, plugin.Call(entry));
    for (int i = 0; i < count; ++i) {
        const CPluginHost::CHanded handed = plugin.Hand(FromHex(messages[i]));
        Print("VantorPlugin_SetData", handed.result, " " + std::to_string(handed.outSize) + " " + handed.outData);
    }
    Print("VantorPlugin_Deinit", plugin.Call("VantorPlugin_Deinit"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "serve")
        return Serve(argv[2], argv[3]);
    if (argc >= 3 && mode == "host-plugin")
        return HostPlugin(argv[2], argv + 3, argc - 3);
    std::fprintf(stderr, "usage: tressamo_client serve <records folder> <state file>\n"
                         "       tressamo_client host-plugin <plug-in path> [<message in hexadecimal>]...\n");
    return 1;
}
