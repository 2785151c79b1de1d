// KIPC between real processes that load the built module: peers of the peer
// program, plain sockets that speak the pipe transport, od on the section's
// file, ss for the listening pipes, setpriv for another account, and the log
// server stand-in for the trace lines.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AddonTestSupport.h"
#include "KIPCTestSupport.h"
#include "platform/Files.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/WinTypes.h"
#include "platform/WindowsPaths.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/TressamoServer.h"
#include "support/WaitUntil.h"

using namespace KIPCTest;
using HvaTest::CTressamoServer;

namespace {

// Each test gets a fresh platform root, so the section file and the pipes start empty, and it gets
// its own log server. SetUp ends the test with the server's output if that server did not start.
class KIPCPeers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_logServer.Started()) << m_logServer.Output(); }

    // The peer answers "tid <hex>". Dropping the first four characters leaves the hex text, which
    // the tests parse with base 16.
    static std::string PeerTid(CPeer& peer) { return peer.Do("tid").substr(4); }

    // ss -xl lists listening Unix sockets. Only the text is searched for pipe names, so the exit
    // status is ignored.
    static std::string ListeningSockets()
    {
        std::string output;
        HvaTest::RunProgram({"ss", "-xl"}, output);
        return output;
    }

    // Gives lower-case hex with no prefix, so 0x1a2b becomes "1a2b". The raw test names the
    // query's reply pipe this way from header word 3.
    static std::string Hex(std::uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    // The section's entries after its two header words.
    static std::vector<std::uint32_t> Entries(size_t count)
    {
        // Reads the two header words plus one index word and one thread word per entry, then drops
        // the header. For example, Entries(3) reads 8 words and returns 6. When od fails the
        // result is empty, and a header with nothing after it is returned as read.
        std::vector<std::uint32_t> words = SectionWords(2 + 2 * count);
        return words.size() > 2 ? std::vector<std::uint32_t>(words.begin() + 2, words.end()) : words;
    }

    // Declared before the log server, so the root is constructed first and destroyed last.
    HvaTest::CTempPlatformRoot m_root;
    CTressamoServer m_logServer;
};

// The 64-byte header's 32-bit words.
std::vector<std::uint32_t> HeaderWords(const std::string& message)
{
    // The caller must pass at least 64 bytes. Each use asserts the message size before calling
    // this.
    std::vector<std::uint32_t> words(16);
    std::memcpy(words.data(), message.data(), 64);
    return words;
}

std::string ResultMessage(std::uint32_t id, const std::string& data)
{
    // A zeroed header with only the type, id and data size set, followed by the data. This lets
    // the raw test answer first with a wrong id and then with the right one.
    KIPC_CMD header{};
    header.dwCmdType = KIPC_RESULT;
    header.IpcInfo.Request.dwID = id;
    header.IpcInfo.Request.Data.dwSize = static_cast<ZorPlatform::DWORD>(data.size());
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + data;
}

// A raw pipe registered as the one receiver of index 2 (a fixed pipe), by
// writing the section that the holder keeps.
void RegisterRawReceiver()
{
    // A header whose low part counts one entry, as the other tests show, followed by the pair
    // index 2 and thread word 4242.
    std::uint32_t words[] = {0x10010001, 0, 2, 4242};
    // Mode "r+b" overwrites the start of the file in place without truncating it, and it fails
    // when the file is absent. So a peer must have run init first.
    FILE* section = std::fopen(ZorPlatform::SharedMemoryFilePath(SECTION).c_str(), "r+b");
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(std::fwrite(words, sizeof words, 1, section), 1u);
    std::fclose(section);
}

} // namespace

TEST_F(KIPCPeers, AQueryIsAnsweredInItsCallbackAndRequestsArriveInOrder)
{
    CPeer receiver;
    ASSERT_EQ(receiver.Do("init CntSdk"), "init ok");
    ASSERT_EQ(receiver.Do("start 10"), "start 0");
    // The fixed-pipe receiver of index 10 listens under its pipe name followed by FIXED_SUFFIX.
    EXPECT_NE(ListeningSockets().find(std::string("KIPC_CNTVANTORSDK_PIPE") + FIXED_SUFFIX), std::string::npos);

    CPeer sender;
    ASSERT_EQ(sender.Do("init Sender"), "init ok");
    // The answer's header and data replace the block's: a result, status 0.
    EXPECT_EQ(sender.Do("send 3 10 7 hello"), "send 0 2 0 7 8 re:hello");
    // After a request the block is a result, status 0, still with its data.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(sender.Do("send 1 10 " + std::to_string(i) + " r" + std::to_string(i)),
                  "send 0 2 0 " + std::to_string(i) + " " + std::to_string(std::to_string(i).size() + 1) + " r" + std::to_string(i));
    // Eleven "got" lines are expected: the query's and the ten requests'. Request i reports the
    // length of "r" plus its digits, so request 10 answers "send 0 2 0 10 3 r10".
    ASSERT_TRUE(receiver.WaitForGot(11));
    std::vector<std::string> expected = {"3 7 hello"};
    for (int i = 1; i <= 10; ++i)
        expected.push_back("1 " + std::to_string(i) + " r" + std::to_string(i));
    // The receiver saw every message in sending order, with the query first.
    EXPECT_EQ(receiver.Got(), expected);
}

TEST_F(KIPCPeers, TheSectionListsEachReceiverByIndexAndThread)
{
    CPeer holder;
    ASSERT_EQ(holder.Do("init Holder"), "init ok");
    // With no receiver yet only the header word is present, and its low part is zero.
    EXPECT_EQ(SectionWords(1), std::vector<std::uint32_t>{0x10010000});

    auto receiver = std::make_unique<CPeer>();
    ASSERT_EQ(receiver->Do("init Sdk"), "init ok");
    ASSERT_EQ(receiver->Do("start 10"), "start 0");
    const std::string firstTid = PeerTid(*receiver);
    EXPECT_EQ(SectionWords(1), std::vector<std::uint32_t>{0x10010001});
    // An entry is the receiver's index followed by its receiving thread's id.
    EXPECT_EQ(Entries(1), (std::vector<std::uint32_t>{10, static_cast<std::uint32_t>(std::stoul(firstTid, nullptr, 16))}));

    // A receiver that ended without stopping leaves its entry; a fixed-pipe
    // receiver of the same index that starts replaces it.
    receiver->Kill();
    // The killed peer's entry is replaced rather than added to, so the count stays at one.
    receiver = std::make_unique<CPeer>();
    ASSERT_EQ(receiver->Do("init Sdk"), "init ok");
    ASSERT_EQ(receiver->Do("start 10"), "start 0");
    const std::string secondTid = PeerTid(*receiver);
    EXPECT_EQ(SectionWords(1), std::vector<std::uint32_t>{0x10010001});
    EXPECT_EQ(Entries(1), (std::vector<std::uint32_t>{10, static_cast<std::uint32_t>(std::stoul(secondTid, nullptr, 16))}));

    // Two receiving threads of index 3: two entries, two pipes.
    CPeer first, second;
    // Two separate processes both start index 3, each with its own thread and pipe.
    for (CPeer* peer : {&first, &second}) {
        ASSERT_EQ(peer->Do("init Gantnt"), "init ok");
        ASSERT_EQ(peer->Do("start 3"), "start 0");
    }
    const std::string tids[] = {PeerTid(first), PeerTid(second)};
    // The low part is now three: two entries for index 3 and one for index 10.
    EXPECT_EQ(SectionWords(1), std::vector<std::uint32_t>{0x10010003});
    // The expected order lists the index 3 entries, in start order, ahead of the index 10 entry.
    EXPECT_EQ(Entries(3), (std::vector<std::uint32_t>{3, static_cast<std::uint32_t>(std::stoul(tids[0], nullptr, 16)), 3,
                                                       static_cast<std::uint32_t>(std::stoul(tids[1], nullptr, 16)), 10,
                                                       static_cast<std::uint32_t>(std::stoul(secondTid, nullptr, 16))}));
    const std::string sockets = ListeningSockets();
    for (const std::string& tid : tids) {
        // The pipe names carry the thread id in upper case, so the peer's tid text is upper-cased
        // before the search.
        std::string upper = tid;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(sockets.find("KIPC_GANTNT_PIPE_" + upper), std::string::npos) << tid << "\n" << sockets;
    }

    // A request reaches both; a query to them is refused.
    EXPECT_EQ(holder.Do("send 1 3 21 both"), "send 0 2 0 21 4 both");
    ASSERT_TRUE(first.WaitForGot(1));
    ASSERT_TRUE(second.WaitForGot(1));
    EXPECT_EQ(first.Got(), std::vector<std::string>{"1 21 both"});
    EXPECT_EQ(second.Got(), std::vector<std::string>{"1 21 both"});
    // A query to that index is refused with 0x10000006, and the block comes back still a query
    // (type 3) with its data.
    EXPECT_EQ(holder.Do("send 3 3 22 ask"), "send 10000006 3 0 22 3 ask");

    // Stopping takes the entry out.
    ASSERT_EQ(first.Do("stop"), "stop 0");
    // One entry fewer, so the low part drops from 3 to 2.
    EXPECT_EQ(SectionWords(1), std::vector<std::uint32_t>{0x10010002});
}

TEST_F(KIPCPeers, ARawPeerGetsTheExactMessageAndOnlyTheAnswerToItsQueryCounts)
{
    CPeer sender;
    ASSERT_EQ(sender.Do("init Sender"), "init ok");
    // Called after the sender's init, so the section file exists to be overwritten.
    RegisterRawReceiver();
    // Sends to the registered index 2 arrive at this name, so the raw end listens there.
    CRawPipeServer raw(std::string("KIPC_NORBIK_PIPE") + FIXED_SUFFIX);
    ASSERT_TRUE(raw.Listening());

    // A request returns at once as a result carrying its own data, even before the raw end takes
    // the client.
    EXPECT_EQ(sender.Do("send 1 2 5 hello"), "send 0 2 0 5 5 hello");
    ASSERT_TRUE(raw.Accept());
    const std::string request = raw.ReadAll();
    // Exactly the 64-byte header plus the five data bytes, with the kind bytes already stripped by
    // ReadAll.
    ASSERT_EQ(request.size(), 64u + 5);
    std::vector<std::uint32_t> words = HeaderWords(request);
    // Word 0 is the command type, and 1 is a request.
    EXPECT_EQ(words[0], 1u);
    EXPECT_NE(words[1], 0u);  // send tick
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 0u);  // no reply pipe
    ZorPlatform::SYSTEMTIME sent{};
    std::memcpy(&sent, request.data() + 16, sizeof sent);
    // Bytes 16 to 31 hold the send time as a SYSTEMTIME. Only plausible ranges are checked.
    EXPECT_GE(sent.wYear, 2024);
    EXPECT_GE(sent.wMonth, 1);
    EXPECT_LE(sent.wMonth, 12);
    // The id and the data size are both 5 here, and words 8 and 10 carry them.
    EXPECT_EQ(words[8], 5u);
    EXPECT_EQ(words[10], 5u);
    for (int zero : {9, 11, 12, 13, 14, 15})
        EXPECT_EQ(words[zero], 0u) << "word " << zero;
    EXPECT_EQ(request.substr(64), "hello");

    // The query's reply pipe takes another result first: it is dropped.
    CPeer& querying = sender;
    // This runs on its own thread because the query blocks the peer's Do until a result arrives.
    // The thread reads the query, then writes a result with id 99 and then one with id 6 to the
    // reply pipe named by header word 3.
    std::thread answer([&] {
        ASSERT_TRUE(raw.Accept());
        const std::string query = raw.ReadAll();
        ASSERT_EQ(query.size(), 64u + 3);
        std::vector<std::uint32_t> header = HeaderWords(query);
        EXPECT_EQ(header[0], 3u);
        EXPECT_NE(header[3], 0u);
        EXPECT_TRUE(RawPipeWrite(Hex(header[3]), ResultMessage(99, "wrong")));
        EXPECT_TRUE(RawPipeWrite(Hex(header[3]), ResultMessage(6, "right")));
    });
    // Only the result with the matching id, 6, completes the query. The id 99 result is dropped
    // with the trace checked below.
    EXPECT_EQ(querying.Do("send 3 2 6 ask"), "send 0 2 0 6 5 right");
    // Joined before the trace check, so the thread's own expectations have all run.
    answer.join();
    EXPECT_TRUE(HasTrace(m_logServer, "[Sender][ProcReceive][Error] Dropped a result of command ID[99] while waiting for ID[6]"));
}

TEST_F(KIPCPeers, AQueryToASilentPeerTimesOut)
{
    ZorPlatform::CRegistryKey key;
    // The key is created under the 32-bit registry view.
    ASSERT_EQ(key.Create(ZorPlatform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor",
                         ZorPlatform::KEY_ALL_ACCESS | ZorPlatform::KEY_WOW64_32KEY),
              ZorPlatform::ERROR_SUCCESS);
    // Sets TimeOutOfIPC to 300, the value the timeout trace below reports.
    ASSERT_EQ(key.SetValue(u"TimeOutOfIPC", ZorPlatform::REG_DWORD, ZorPlatform::RegDwordData(300)), ZorPlatform::ERROR_SUCCESS);
    CPeer sender;
    ASSERT_EQ(sender.Do("init Sender"), "init ok");
    RegisterRawReceiver();
    CRawPipeServer raw(std::string("KIPC_NORBIK_PIPE") + FIXED_SUFFIX);
    ASSERT_TRUE(raw.Listening());
    // This thread takes the query and reads it, but never answers.
    std::thread silent([&] {
        ASSERT_TRUE(raw.Accept());
        raw.ReadAll();
    });
    // The failed query returns 1000000c and comes back as a result block (type 2) with status word
    // 10000009, id 8 and no data.
    EXPECT_EQ(sender.Do("send 3 2 8 ask"), "send 1000000c 2 10000009 8 0 ");
    silent.join();
    EXPECT_TRUE(HasTrace(m_logServer, "[ReceiveEventMonitor][Error] Wait Receive Event till time out[300]"));
    EXPECT_TRUE(HasTrace(m_logServer, "[Sender][Send] KIPC_QUERY Failed RC[0x1000000C]"));
}

TEST_F(KIPCPeers, AnotherAccountReachesNoReceiverAndNoSection)
{
    CPeer receiver;
    ASSERT_EQ(receiver.Do("init Sdk"), "init ok");
    ASSERT_EQ(receiver.Do("start 10"), "start 0");
    // The header and one entry, kept to compare after the stranger's attempt.
    const std::vector<std::uint32_t> before = SectionWords(4);
    // The platform root may be passed through; its folders stay the owner's.
    ASSERT_EQ(chmod(m_root.Directory().Path().c_str(), 0755), 0);
    // setpriv runs the peer under another user and group, with its supplementary groups cleared.
    CPeer stranger({"setpriv", "--reuid=61061", "--regid=61061", "--clear-groups", "--"});
    // Init fails, the section stays unchanged, and no request reaches the receiver.
    EXPECT_EQ(stranger.Do("init Stranger"), "init failed");
    EXPECT_EQ(SectionWords(4), before);
    EXPECT_TRUE(receiver.Got().empty());
}

TEST_F(KIPCPeers, AHeldTableLockFailsInitWithNothingWritten)
{
    CPeer holder;
    // The holder peer keeps the table lock object held until it is told to release it.
    ASSERT_EQ(holder.Do(std::string("hold ") + TABLE_LOCK), "held");
    // The holder's module opened and closed the SDK's object at load.
    const std::vector<std::uint32_t> before = SectionWords(4);
    CPeer late;
    // Init fails with RC 0x00000102 in its trace, and the section is left as it was.
    EXPECT_EQ(late.Do("init Late"), "init failed");
    EXPECT_TRUE(HasTrace(m_logServer, "[Late][Init][Error] InitAllListenPort RC[0x00000102]"));
    EXPECT_EQ(SectionWords(4), before);
    ASSERT_EQ(holder.Do("release"), "released");
    // Once the lock is free, the same process inits.
    EXPECT_EQ(late.Do("init Late"), "init ok");
}

TEST_F(KIPCPeers, DeInitDeliversQueuedRequestsAndTheLastObjectSaysSo)
{
    CPeer receiver;
    ASSERT_EQ(receiver.Do("init Sdk"), "init ok");
    ASSERT_EQ(receiver.Do("start 10"), "start 0");
    CPeer sender;
    ASSERT_EQ(sender.Do("init Sender"), "init ok");
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(sender.Do("send 1 10 " + std::to_string(i) + " q").substr(0, 7), "send 0 ");
    EXPECT_EQ(sender.Do("deinit"), "deinit 0");
    // All ten queued requests reach the receiver even though DeInit already returned.
    ASSERT_TRUE(receiver.WaitForGot(10));
    for (const char* text : {"[Sender][~CKIPCObj] Stopping the command queue wait for 10 secs max.",
                             "[Sender][~CKIPCObj] Decreased KIPC referenct count to [0]",
                             "[Sender][~CKIPCObj] I am the only one IPC module in the system",
                             "[Sender][~CKIPCObj] Close all IPC resources", "[Sender][~CKIPCObj] Done"})
        EXPECT_TRUE(HasTrace(m_logServer, text)) << text;
    // After the last object is gone, the same process can init again, and a query to the receiver
    // is answered.
    ASSERT_EQ(sender.Do("init Again"), "init ok");
    EXPECT_EQ(sender.Do("send 3 10 11 more"), "send 0 2 0 11 7 re:more");
}

TEST_F(KIPCPeers, EachRefusalHasItsCodeAndTraceLine)
{
    // The module loaded into this test process, called directly rather than through a peer.
    const CKIPC& kipc = Library();
    EXPECT_EQ(kipc.Nothing(), 0u);
    // The object is named Codes, so its traces start with [Codes].
    HKIPC handle = kipc.Init(nullptr, nullptr, "Codes", nullptr);
    ASSERT_NE(handle, nullptr);
    KIPC_CMD command{};

    // A null handle is refused, with its own trace line.
    EXPECT_EQ(kipc.ReceiveStart(10, nullptr), 0x10000001u);
    EXPECT_TRUE(HasTrace(m_logServer, "[KIPC_ReceiveStart][Error] Invalid handle RC[0x10000001]"));
    // Type 4 is refused, and the block stays zeroed with no data buffer.
    EXPECT_EQ(kipc.CreateCommand(&command, 4, 1, 8, handle), 0x10000004u);
    EXPECT_EQ(command.dwCmdType, 0u);
    EXPECT_EQ(command.IpcInfo.Request.Data.pData, nullptr);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][CreateCommand][Error] Could not support Command type[4] RC[0x10000004]"));

    // Creates a request with id 12 and a 4-byte buffer. Copying from null is refused, while the
    // four bytes of "abcd" are taken.
    ASSERT_EQ(kipc.CreateCommand(&command, KIPC_REQUEST, 12, 4, handle), 0u);
    EXPECT_EQ(kipc.CmdDataCopy(&command, nullptr, handle), 0x10000005u);
    ASSERT_EQ(kipc.CmdDataCopy(&command, "abcd", handle), 0u);
    const KIPC_CMD before = command;
    // No receiver of index 10 exists in this root yet, so the send fails and the block is left
    // byte for byte unchanged.
    EXPECT_EQ(kipc.SendData(&command, 10, handle), 0x10000007u);
    EXPECT_EQ(std::memcmp(&before, &command, sizeof command), 0);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][Send][Error] No available connection RC[0x10000007]"));
    // Index 0 is refused both for sending and for receiving.
    EXPECT_EQ(kipc.SendData(&command, 0, handle), 0x10000002u);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][Send][Error] Invalid process index[0] RC[0x10000002]"));
    EXPECT_EQ(kipc.ReceiveStart(0, handle), 0x10000002u);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][ReceiveStart][Error] Invalid process index[0] RC[0x10000002]"));

    // Stopping before starting fails with 0x1000000A. A second start in the same object fails with
    // 0x1000000B.
    EXPECT_EQ(kipc.ReceiveStop(handle), 0x1000000au);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][ReceiveStop] PipeServer is not initialed. RC[0x1000000A]"));
    ASSERT_EQ(kipc.ReceiveStart(10, handle), 0u);
    EXPECT_EQ(kipc.ReceiveStart(10, handle), 0x1000000bu);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][ReceiveStart] PipeServer already exists. RC[0x1000000B]"));

    // Another process's receiver of the same fixed pipe finds its stop event's
    // name taken, and stays a sender that may start on another index.
    CPeer other;
    ASSERT_EQ(other.Do("init Other"), "init ok");
    // The peer answers with the return code in hex, so "b7" matches the RC[0x000000B7] in the
    // trace.
    EXPECT_EQ(other.Do("start 10"), "start b7");
    EXPECT_TRUE(HasTrace(m_logServer, "[Other][ReceiveStart] Event object already exists. RC[0x000000B7]"));
    // Index 9 then starts, so the other peer now receives on it.
    EXPECT_EQ(other.Do("start 9"), "start 0");

    // The block, now a result, cannot be sent again.
    command.dwCmdType = KIPC_RESULT;
    // Index 9 has a receiver now, so this refusal comes from the result type, not from a missing
    // connection.
    EXPECT_EQ(kipc.SendData(&command, 9, handle), 0x10000004u);
    EXPECT_TRUE(HasTrace(m_logServer, "[Codes][Send][Error] Could not support Command KIPC_RESULT RC[0x10000004]"));
    // FreeCommand releases the data buffer and clears its pointer.
    EXPECT_EQ(kipc.FreeCommand(&command, handle), 0u);
    EXPECT_EQ(command.IpcInfo.Request.Data.pData, nullptr);
    EXPECT_EQ(kipc.ReceiveStop(handle), 0u);
    // DeInit clears the caller's handle.
    EXPECT_EQ(kipc.DeInit(&handle), 0u);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(KIPCPeers, ShortAndSilentSendersAreDroppedAndTheReceiverGoesOn)
{
    // The transport's bound for a connected client to finish.
    AddonTest::CReplyTimeout bound(500);
    // The reply bound set above lasts for the whole test, so the silent client below does not keep
    // the receiver from taking the sender's request.
    CPeer receiver;
    ASSERT_EQ(receiver.Do("init Sdk"), "init ok");
    ASSERT_EQ(receiver.Do("start 10"), "start 0");
    const std::string pipe = std::string("KIPC_CNTVANTORSDK_PIPE") + FIXED_SUFFIX;

    KIPC_CMD header{};
    header.dwCmdType = KIPC_REQUEST;
    header.IpcInfo.Request.Data.dwSize = 10;
    // The whole header, announcing 10 data bytes.
    const std::string whole(reinterpret_cast<const char*>(&header), sizeof header);
    // 63 bytes is one short of the 64-byte header, so the message is dropped.
    ASSERT_TRUE(RawPipeWrite(pipe, whole.substr(0, 63)));
    EXPECT_TRUE(HasTrace(m_logServer, "[Sdk][ProcReceive][Error] Dropped a message of 63 bytes: no whole header and data"));
    // The header plus 5 of the 10 announced bytes makes 69 bytes, which is also dropped.
    ASSERT_TRUE(RawPipeWrite(pipe, whole + "short"));
    EXPECT_TRUE(HasTrace(m_logServer, "[Sdk][ProcReceive][Error] Dropped a message of 69 bytes: no whole header and data"));

    // A client that completes the greeting and then writes nothing. It stays open while the sender
    // below sends.
    const int silent = RawPipeConnect(pipe);
    ASSERT_GE(silent, 0);
    CPeer sender;
    ASSERT_EQ(sender.Do("init Sender"), "init ok");
    // The library's request still arrives, so neither the drops nor the silent client stopped the
    // receiver.
    EXPECT_EQ(sender.Do("send 1 10 3 after"), "send 0 2 0 3 5 after");
    ASSERT_TRUE(receiver.WaitForGot(1));
    EXPECT_EQ(receiver.Got(), std::vector<std::string>{"1 3 after"});
    close(silent);
}

TEST_F(KIPCPeers, TraceLevelsComeFromTheSettingsFileAtTheWindowsDriveRoot)
{
    // The folder for drive c:. The settings file is read from its top level.
    const std::string drive = ZorPlatform::DriveFolder(u'c');
    ASSERT_EQ(ZorPlatform::MakeOwnerDirectories(drive), 0);
    FILE* settings = std::fopen((drive + "/PlovDebug.ini").c_str(), "w");
    ASSERT_NE(settings, nullptr);
    // Section PLOV_PIPC with H set to 5 and M set to 6, written as CRLF lines.
    std::fputs("[PLOV_PIPC]\r\nDEBUGLEVEL_H=5\r\nDEBUGLEVEL_M=6\r\n", settings);
    std::fclose(settings);
    // The module's client SDK object, opened at load, is the process's first:
    // its entry line comes before the file is read, its exit line after.
    CPeer peer;
    EXPECT_EQ(TraceLevel(m_logServer, "[VANTOR SDK => VANTOR Client][Init] --->"), "10");
    EXPECT_EQ(TraceLevel(m_logServer, "[VANTOR SDK => VANTOR Client][Init] <--- RC[0x00000000]"), "6");
    // Later objects of the process read no file: the defaults (H 1, M 10).
    ASSERT_EQ(peer.Do("init Levels"), "init ok");
    // Before start there is no receiver of index 10, so the send fails with 0x10000007 and the
    // block stays a request.
    EXPECT_EQ(peer.Do("send 1 10 1 x"), "send 10000007 1 0 1 1 x");
    EXPECT_EQ(TraceLevel(m_logServer, "[Levels][Init] <--- RC[0x00000000]"), "10");
    EXPECT_EQ(TraceLevel(m_logServer, "[Levels][Send][Error] No available connection RC[0x10000007]"), "1");
    // Not in the file: the default, 10.
    EXPECT_EQ(peer.Do("start 10"), "start 0");
    // After start the same kind of send goes through, and the receiver's callback line is traced.
    EXPECT_EQ(peer.Do("send 1 10 2 y"), "send 0 2 0 2 1 y");
    ASSERT_TRUE(peer.WaitForGot(1));
    EXPECT_EQ(TraceLevel(m_logServer, "[Levels][RunCallback] Type[1] ID[2] Size[1]"), "10");
}
