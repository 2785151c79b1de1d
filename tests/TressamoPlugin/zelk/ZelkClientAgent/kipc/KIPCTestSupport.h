// What the KIPC tests share: the module loaded into the test, peers that
// load it in processes of their own, a raw pipe end that speaks the pipe
// transport without the library, the section read with od, and the trace
// lines at the log server stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/TressamoServer.h"
#include "zelk/ZelkClientAgent/kipc/KIPC.h"

namespace KIPCTest {

constexpr const char* FIXED_SUFFIX = "_2218EBAB_63F8_49E4_930C_AF69E77928AF";
constexpr const char16_t* SECTION = u"Global\\SHARE_MEMORY_IP_LISTEN_PORT";
constexpr const char* TABLE_LOCK = "Global\\SHARE_MEMORY_MUTEX_PROTTABLE";

// The exports of the module loaded into the test process.
struct CKIPC {
    decltype(&KIPC_Init) Init;
    decltype(&KIPC_DeInit) DeInit;
    decltype(&KIPC_ReceiveStart) ReceiveStart;
    decltype(&KIPC_ReceiveStop) ReceiveStop;
    decltype(&KIPC_CreateCommand) CreateCommand;
    decltype(&KIPC_ReplyCommand) ReplyCommand;
    decltype(&KIPC_CmdDataCopy) CmdDataCopy;
    decltype(&KIPC_SendData) SendData;
    decltype(&KIPC_FreeCommand) FreeCommand;
    decltype(&KIPC_Nothing) Nothing;
};
const CKIPC& Library();

// A process of the peer program (KIPCPeer.cpp), optionally under a wrapper.
class CPeer {
public:
    explicit CPeer(const std::vector<std::string>& wrapper = {});
    // Writes the command and returns the answer line (its first word is the
    // command's); "got" lines that come meanwhile are kept.
    std::string Do(const std::string& command);
    // Waits for that many "got" lines in all.
    bool WaitForGot(size_t count);
    const std::vector<std::string>& Got() const { return m_got; }
    pid_t Pid() const { return m_process.Pid(); }
    void Kill();

private:
    bool ReadLine(std::string& line);

    HvaTest::CChildProcess m_process;
    std::vector<std::string> m_got;
};

// The listener section's 32-bit words as od reads them from its file.
std::vector<std::uint32_t> SectionWords(size_t count);

// The trace texts the log server received, in order.
std::vector<std::string> TraceTexts(const HvaTest::CTressamoServer& server);
bool HasTrace(const HvaTest::CTressamoServer& server, const std::string& text);
// The level of the first line with the text, once it came; empty when none did.
std::string TraceLevel(const HvaTest::CTressamoServer& server, const std::string& text);

// A server end of a pipe name, as a plain Unix socket: it takes clients
// and reads their messages without the library.
class CRawPipeServer {
public:
    explicit CRawPipeServer(const std::string& pipeName);
    ~CRawPipeServer();
    bool Listening() const { return m_listener >= 0; }
    // Takes one client; false when none comes within the time.
    bool Accept();
    // Everything the taken client writes until it closes.
    std::string ReadAll();

private:
    int m_listener = -1;
    int m_client = -1;
    std::string m_path;
};

// A client end connected to a pipe, without the library: its descriptor, or -1.
int RawPipeConnect(const std::string& pipeName);
// Writes one message to a pipe as a client end does, without the library.
bool RawPipeWrite(const std::string& pipeName, const std::string& bytes);

} // namespace KIPCTest
