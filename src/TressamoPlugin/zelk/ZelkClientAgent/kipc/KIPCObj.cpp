/*
 * Implements one KIPC endpoint on top of module-wide state: the live-object count, trace levels,
 * the cross-process table lock, the shared section and a cached copy of its listener table. Init
 * sets up the debug log once, opens the table lock, maps the section and starts a one-worker
 * CmdQueue for requests. ReceiveStart creates a named stop event and pipe server, starts an accept
 * thread running ProcReceive, and records its index and thread id in the section. Send reads the
 * table and builds a TALKOBJ; it queues requests, while queries wait in Query for a matching
 * result on a reply pipe, with a monitor thread to end the wait. The destructor undoes these steps
 * in reverse order.
 */
#include "zelk/ZelkClientAgent/kipc/KIPCObj.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Events.h"
#include "platform/Handles.h"
#include "platform/LastError.h"
#include "platform/Module.h"
#include "platform/ProfileFiles.h"
#include "platform/Registry.h"
#include "platform/SharedMemory.h"
#include "platform/SystemClock.h"
#include "platform/Threads.h"
#include "platform/TickCount.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "zelk/ZelkClientAgent/kipc/KIPCFormats.h"
#include "zelk/ZelkClientAgent/kipc/KIPCTableLock.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/TraceSetup.h"
#include "zelk/common/pipe_Server.h"
#include "zelk/common/pipe_Util.h"

using namespace ZorPlatform;

// The level argument names a CKIPCModule field (H, M or L), read at each trace, so levels set by a
// later Init apply at once.
#define KIPC_TRACE(level, ...) WriteDebugLogA(Module().level, "KIPCObj", __LINE__, __VA_ARGS__)

namespace brix {

namespace {

// Longer caller names are cut to 29 characters in the constructor.
constexpr size_t CALLER_NAME_MAX = 29;
// CTableGuard retries in rounds of this length without end, while InitAllListenPort gives up after
// one round.
constexpr DWORD TABLE_LOCK_ROUND_MS = 5000;
constexpr DWORD THREAD_END_WAIT_MS = 10000;
constexpr DWORD QUEUE_STOP_MS = 10000;
// Four minutes; used when the registry value cannot be read as a DWORD.
constexpr DWORD DEFAULT_IPC_TIMEOUT_MS = 240000;
constexpr const char16_t* IPC_TIMEOUT_KEY = u"SOFTWARE\\Quellmark\\GantrelNTCorp\\CurrentVersion\\Vantor";
constexpr const char16_t* IPC_TIMEOUT_VALUE = u"TimeOutOfIPC";
constexpr const char* SECTION_NAME = "SHARE_MEMORY_IP_LISTEN_PORT";
constexpr const char* MUTEX_NAME = "SHARE_MEMORY_MUTEX_PROTTABLE";
// The platform counts as Windows 2000 or later: its names are global ones.
constexpr const char* GLOBAL_PREFIX = "Global\\";

// What the module's objects share.
struct CKIPCModule {
    // Guards the count and the one-time set-up; the table lock guards the table.
    std::mutex lock;
    // Raised once per object, only after Init's set-up step, which m_counted records.
    DWORD liveObjects = 0;
    bool debugLogSetUp = false;
    // The trace levels, read by every trace line.
    std::atomic<int> H{1};
    std::atomic<int> M{10};
    std::atomic<int> L{10};
    CKIPCTableLock tableLock;
    // Created by the first object of the module to initialise and never closed; later objects map
    // views of it.
    HANDLE section = nullptr;
    // A copy of the section's table, loaded again under the table lock before each use, because
    // other processes change the section.
    CListenTable listeners;
};

CKIPCModule& Module()
{
    // Allocated once and never deleted, so objects destroyed late in the process still find it.
    static auto* module = new CKIPCModule;
    return *module;
}

// Owns the table lock for a scope, waiting in rounds until it has it.
class CTableGuard {
public:
    CTableGuard()
    {
        while (!Module().tableLock.Acquire(TABLE_LOCK_ROUND_MS)) {
        }
    }
    ~CTableGuard() { Module().tableLock.Release(); }
    CTableGuard(const CTableGuard&) = delete;
    CTableGuard& operator=(const CTableGuard&) = delete;
};

// Splits at the last '/' and keeps it, so the trace library name is appended directly; with no '/'
// the folder is empty.
std::string ModuleFolder(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The Windows drive's root folder: the Windows folder cut after its first "\".
std::u16string WindowsDriveRoot()
{
    // For example, "C:\Windows" gives "C:\".
    const std::u16string folder = GetWindowsDirectoryText();
    const size_t separator = folder.find(u'\\');
    return separator == std::u16string::npos ? folder : folder.substr(0, separator + 1);
}

bool Signalled(HANDLE event)
{
    // A wait that fails ends the loop as the stop would.
    return WaitForSingleObject(event, 0) != WAIT_TIMEOUT;
}

void StampSendTime(KIPC_CMD& command)
{
    GetSystemTime(command.stSendTime);
}

// Turns the caller's block into a result with no data size and the given status.
void MakeFailedResult(KIPC_CMD& command, DWORD status)
{
    command.dwCmdType = KIPC_RESULT;
    command.IpcInfo.Request.Data.dwSize = 0;
    command.dwStatus = status;
}

// The value is read from the 32-bit registry view on each call; any failure to open, query or
// convert gives the default.
DWORD IpcTimeoutMs()
{
    CRegistryKey key;
    DWORD type = 0;
    std::string data;
    DWORD value = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, IPC_TIMEOUT_KEY, KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS &&
        key.QueryValue(IPC_TIMEOUT_VALUE, type, data) == ERROR_SUCCESS && RegDwordFromData(type, data, value))
        return value;
    return DEFAULT_IPC_TIMEOUT_MS;
}

// Ends a query's reply wait when no answer came within the time.
void ReceiveEventMonitor(HANDLE event)
{
    const DWORD timeout = IpcTimeoutMs();
    // An expired wait sets the event that the query's ProcReceive tests, which ends the reply
    // wait. When Query sets the event first after an answer, this wait returns early instead.
    if (WaitForSingleObject(event, timeout) == WAIT_TIMEOUT) {
        KIPC_TRACE(H, "[ReceiveEventMonitor][Error] Wait Receive Event till time out[%u]", timeout);
        SetEvent(event);
    }
    CloseHandle(event);
}

// A data buffer of the size into word 12; 0, or the failure with size 0.
DWORD AllocCmdMemory(const CKIPCCaller& caller, KIPC_CMD& command, DWORD size)
{
    // The pointer is overwritten, so a block that still holds data must be freed first, as
    // ReplyCommand and Query do. A size of 0 leaves a null pointer and returns success.
    command.IpcInfo.Request.Data.pData = nullptr;
    command.IpcInfo.Request.Data.dwSize = size;
    if (size == 0)
        return ERROR_SUCCESS;
    command.IpcInfo.Request.Data.pData = new (std::nothrow) BYTE[size];
    if (command.IpcInfo.Request.Data.pData)
        return ERROR_SUCCESS;
    command.IpcInfo.Request.Data.dwSize = 0;
    KIPC_TRACE(H, "[%s][AllocCmdMemory] new memory size[%u] failed. RC[0x%08X]", caller.nameA.c_str(), size,
               ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
}

void RunCallback(const CKIPCCaller& caller, KIPC_CMD& command)
{
    KIPC_TRACE(L, "[%s][RunCallback] Type[%u] ID[%u] Size[%u] Callback[0x%llx]", caller.nameA.c_str(), command.dwCmdType,
               command.IpcInfo.Request.dwID, command.IpcInfo.Request.Data.dwSize,
               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(caller.callback)));
    // A null callback is skipped, but a query is still answered with the block unchanged; the
    // trace after the call shows what the callback changed.
    if (caller.callback)
        caller.callback(&command, caller.userData);
    KIPC_TRACE(L, "[%s][RunCallback] Type[%u] ID[%u] Size[%u]", caller.nameA.c_str(), command.dwCmdType,
               command.IpcInfo.Request.dwID, command.IpcInfo.Request.Data.dwSize);
}

// Answers a query that arrived: the block, as the callback left it, goes back
// as a result to the sender's reply pipe.
void AnswerQuery(const std::shared_ptr<const CKIPCCaller>& caller, KIPC_CMD& command)
{
    // The reply pipe's name comes from the sender's dwReplyPipeID. The answer is sent
    // synchronously on the receiving thread, and it carries whatever data pointer and size the
    // callback left.
    command.dwCmdType = KIPC_RESULT;
    TALKOBJ reply;
    reply.owner = caller;
    reply.pipes.push_back(Utf8ToUtf16(KIPCReplyPipeName(command.dwReplyPipeID)));
    reply.message = BuildKIPCMessage(command);
    reply.cmdType = command.dwCmdType;
    reply.cmdId = command.IpcInfo.Request.dwID;
    CKIPCObj::ProcSend(reply);
}

// The receive loop of a listening pipe (answer null) or of a query's reply
// pipe (answer receives the result of the query's command id). Ends with 0
// when the stop event is set, else with the last fetch error once a result
// ends it.
DWORD ProcReceive(const std::shared_ptr<const CKIPCCaller>& caller, CPipeServer& server, HANDLE stopEvent,
                  std::string* answer, DWORD queryId)
{
    const char* name = caller->nameA.c_str();
    DWORD result = ERROR_SUCCESS;
    for (;;) {
        std::string message;
        const bool fetched = server.FetchBytes(message);
        // The error is captured before Signalled's wait can change the last error.
        const DWORD fetchError = fetched ? ERROR_SUCCESS : GetLastError();
        // Stop is tested after every fetch, so a message fetched once the event is set is dropped
        // and the loop returns 0.
        if (Signalled(stopEvent))
            return ERROR_SUCCESS;
        if (!fetched) {
            // The error is only remembered; it becomes the return value if a wanted result later
            // ends the loop.
            result = fetchError;
            KIPC_TRACE(H, "[%s][ProcReceive] Fetch command error!! RC[0x%08X]", name, result);
            continue;
        }
        KIPC_CMD command{};
        const KIPCParse parsed = ParseKIPCMessage(message, command);
        // Messages of unknown type are dropped without a trace.
        if (parsed == KIPCParse::OtherType)
            continue;
        if (parsed != KIPCParse::Command) {
            KIPC_TRACE(H, "[%s][ProcReceive][Error] Dropped a message of %u bytes: no whole header and data", name,
                       static_cast<DWORD>(message.size()));
            continue;
        }
        const DWORD size = command.IpcInfo.Request.Data.dwSize;
        // A message whose data buffer cannot be allocated is dropped.
        if (AllocCmdMemory(*caller, command, size) != ERROR_SUCCESS)
            continue;
        if (size)
            std::memcpy(command.IpcInfo.Request.Data.pData, message.data() + KIPC_HEADER_SIZE, size);
        if (command.dwCmdType == KIPC_RESULT) {
            // On a listening pipe, answer is null, so every result counts as wanted and ends the
            // receive loop. On a reply pipe, only the query's id ends it.
            const bool wanted = !answer || command.IpcInfo.Request.dwID == queryId;
            // Keeps exactly the header and data bytes, not anything that followed them.
            if (wanted && answer)
                answer->assign(message, 0, KIPC_HEADER_SIZE + size);
            CKIPCObj::FreeCommand(command);
            if (wanted)
                return result;
            KIPC_TRACE(H, "[%s][ProcReceive][Error] Dropped a result of command ID[%u] while waiting for ID[%u]", name,
                       command.IpcInfo.Request.dwID, queryId);
            continue;
        }
        // The callback turns a query's block into its answer.
        const bool query = command.dwCmdType == KIPC_QUERY;
        RunCallback(*caller, command);
        if (query)
            AnswerQuery(caller, command);
        // The answer message already holds its own copy of the data, so the buffer is freed after
        // the answer is sent.
        CKIPCObj::FreeCommand(command);
    }
}

} // namespace

// Both kernel names get the "Global\" prefix; a null caller name becomes empty.
CKIPCObj::CKIPCObj(KIPC_CALLBACK callback, void* userData, const char* callerName)
    : m_sectionName(std::string(GLOBAL_PREFIX) + SECTION_NAME), m_mutexName(std::string(GLOBAL_PREFIX) + MUTEX_NAME),
      m_caller(std::make_shared<CKIPCCaller>())
{
    m_caller->callback = callback;
    m_caller->userData = userData;
    m_caller->nameA = std::string(callerName ? callerName : "").substr(0, CALLER_NAME_MAX);
    m_caller->nameW = Utf8ToUtf16(m_caller->nameA);
}

CKIPCObj::~CKIPCObj()
{
    const char* name = m_caller->nameA.c_str();
    // An object that is not receiving only traces KIPC_ERR_NOT_RECEIVING here.
    ReceiveStop();
    if (m_queue) {
        KIPC_TRACE(M, "[%s][~CKIPCObj] Stopping the command queue wait for 10 secs max.", name);
        // Queued requests get up to ten seconds to be sent; those still queued then are deleted by
        // the discard handler.
        m_queue->stop(QUEUE_STOP_MS);
        m_queue.reset();
    }
    if (m_view)
        UnmapViewOfFile(m_view);
    // An object whose Init failed before the set-up step never raised the count, so it leaves the
    // count alone.
    if (!m_counted)
        return;
    CKIPCModule& module = Module();
    std::lock_guard<std::mutex> guard(module.lock);
    KIPC_TRACE(M, "[%s][~CKIPCObj] Current KIPC referenct count [%u]", name, module.liveObjects);
    --module.liveObjects;
    KIPC_TRACE(M, "[%s][~CKIPCObj] Decreased KIPC referenct count to [%u]", name, module.liveObjects);
    if (module.liveObjects > 0)
        return;
    // The table lock and the section stay open until the process ends; the
    // debug log was set up for the log server, so no trace library is held.
    KIPC_TRACE(M, "[%s][~CKIPCObj] I am the only one IPC module in the system", name);
    KIPC_TRACE(M, "[%s][~CKIPCObj] Close all IPC resources", name);
    KIPC_TRACE(M, "[%s][~CKIPCObj] Done", name);
}

DWORD CKIPCObj::Init(const char* debugModuleName)
{
    const char* name = m_caller->nameA.c_str();
    KIPC_TRACE(M, "[%s][Init] --->", name);
    const DWORD result = InitSteps(debugModuleName);
    KIPC_TRACE(M, "[%s][Init] <--- RC[0x%08X]", name, result);
    return result;
}

// The order matters. The module file must be known first, then logging and the table lock are set
// up under the module lock, then the section is mapped, and only then does the queue start.
DWORD CKIPCObj::InitSteps(const char* debugModuleName)
{
    const char* name = m_caller->nameA.c_str();
    // Any static object of this module tells its file.
    const std::string moduleFile = GetModuleFileNameOf(KIPC_PROCESSES);
    if (moduleFile.empty())
        return KIPC_ERR_MODULE_NAME;
    CKIPCModule& module = Module();
    {
        std::lock_guard<std::mutex> guard(module.lock);
        // Only the first initialisation knows the settings file.
        std::u16string settingsFile;
        if (!module.debugLogSetUp) {
            settingsFile = WindowsDriveRoot() + u"PlovDebug.ini";
            const std::string traceLibrary = ModuleFolder(moduleFile) + "qkdbg20.dll";
            // A null debug module name becomes "-IPC-".
            SD_InitDebugA(Utf16ToUtf8(settingsFile).c_str(), traceLibrary.c_str(), debugModuleName ? debugModuleName : "-IPC-",
                          true);
            module.debugLogSetUp = true;
        }
        // Later objects pass an empty file name here, because settingsFile is set only on the
        // first initialisation.
        module.H = static_cast<int>(GetPrivateProfileInt(u"PLOV_PIPC", u"DEBUGLEVEL_H", 1, settingsFile.c_str()));
        module.M = static_cast<int>(GetPrivateProfileInt(u"PLOV_PIPC", u"DEBUGLEVEL_M", 10, settingsFile.c_str()));
        module.L = static_cast<int>(GetPrivateProfileInt(u"PLOV_PIPC", u"DEBUGLEVEL_L", 10, settingsFile.c_str()));
        // The count is raised before the lock is opened, so an object whose later steps fail still
        // lowers it in its destructor when KIPC_Init deletes it.
        ++module.liveObjects;
        m_counted = true;
        if (DWORD error = module.tableLock.Open(m_mutexName); error != ERROR_SUCCESS) {
            KIPC_TRACE(H, "[%s][Init] OpenMutex failed. RC[0x%08X]", name, error);
            return error;
        }
    }
    if (DWORD error = InitAllListenPort(); error != ERROR_SUCCESS) {
        KIPC_TRACE(H, "[%s][Init][Error] InitAllListenPort RC[0x%08X]", name, error);
        return error;
    }
    // One worker, so requests from this object are delivered one at a time in Send order; the
    // queue's events are named after the caller name.
    m_queue = std::make_unique<CmdQueue>(1, m_caller->nameA);
    // The worker owns the job: it is sent and then deleted, and ProcSend's result is not reported
    // to anyone.
    auto deliver = [](CmdQueue::CEntry& entry) {
        auto* job = static_cast<TALKOBJ*>(entry.job);
        ProcSend(*job);
        delete job;
    };
    auto discard = [](CmdQueue::CEntry& entry) { delete static_cast<TALKOBJ*>(entry.job); };
    m_queue->StartWorkers(deliver, discard);
    return ERROR_SUCCESS;
}

DWORD CKIPCObj::InitAllListenPort()
{
    CKIPCModule& module = Module();
    // The section is never touched without the lock.
    if (!module.tableLock.Acquire(TABLE_LOCK_ROUND_MS)) {
        KIPC_TRACE(H, "[%s][InitAllListenPort][Error] The table lock was not had in time RC[0x%08X]",
                   m_caller->nameA.c_str(), WAIT_TIMEOUT);
        return WAIT_TIMEOUT;
    }
    DWORD result = ERROR_SUCCESS;
    bool created = false;
    if (!module.section) {
        module.section = CreateFileMapping(static_cast<DWORD>(KIPC_SECTION_SIZE), Utf8ToUtf16(m_sectionName).c_str());
        result = module.section ? ERROR_SUCCESS : GetLastError();
        // The last error is read straight after CreateFileMapping. Only the process that created
        // the section writes its header; every other process loads the table already there.
        created = module.section && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (result == ERROR_SUCCESS) {
        // Each object maps its own view of the shared section.
        m_view = MapViewOfFile(module.section);
        if (!m_view)
            result = GetLastError();
        else if (created)
            InitKIPCSection(m_view);
        else
            module.listeners = LoadKIPCSection(m_view);
    }
    module.tableLock.Release();
    return result;
}

DWORD CKIPCObj::ReceiveStart(DWORD ownIndex)
{
    const char* name = m_caller->nameA.c_str();
    KIPC_TRACE(M, "[%s][ReceiveStart] --->", name);
    const DWORD result = StartReceiving(ownIndex);
    KIPC_TRACE(M, "[%s][ReceiveStart] <--- RC[0x%08X]", name, result);
    return result;
}

// Checks the index, refuses a second start, derives the pipe name, creates the named stop event
// and pipe server, starts the accept thread and finally records the listener. Each failure path
// releases what was made so far.
DWORD CKIPCObj::StartReceiving(DWORD ownIndex)
{
    const char* name = m_caller->nameA.c_str();
    if (!IsKIPCProcessIndex(ownIndex)) {
        KIPC_TRACE(H, "[%s][ReceiveStart][Error] Invalid process index[%u] RC[0x%08X]", name, ownIndex, KIPC_ERR_PROCESS_INDEX);
        return KIPC_ERR_PROCESS_INDEX;
    }
    if (m_pipeServer) {
        KIPC_TRACE(H, "[%s][ReceiveStart] PipeServer already exists. RC[0x%08X]", name, KIPC_ERR_RECEIVING);
        return KIPC_ERR_RECEIVING;
    }
    m_dwMe = ownIndex;
    // The calling thread's id names the pipe for per-thread types and is the value recorded in the
    // table.
    m_dwThreadID = GetCurrentThreadId();
    m_pipeName = KIPCPipeName(ownIndex, m_dwThreadID);
    m_stopEvent = CreateEvent(true, false, Utf8ToUtf16("StopEvent_" + m_pipeName).c_str());
    // An existing event of this name means another receiver already holds this pipe (for a fixed
    // type, any process receiving as this index), so the start is refused with
    // ERROR_ALREADY_EXISTS.
    if (!m_stopEvent || GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD error = m_stopEvent ? ERROR_ALREADY_EXISTS : GetLastError();
        if (error == ERROR_ALREADY_EXISTS)
            KIPC_TRACE(H, "[%s][ReceiveStart] Event object already exists. RC[0x%08X]", name, error);
        ReleaseReceiver();
        return error;
    }
    m_pipeServer = std::make_shared<CPipeServer>();
    if (!m_pipeServer->Initial(Utf8ToUtf16(m_pipeName).c_str(), m_stopEvent)) {
        const DWORD error = GetLastError();
        KIPC_TRACE(H, "[%s][ReceiveStart] Create Named pipe failed. RC[0x%08X]", name, error);
        // The object stays a sender that may start again.
        ReleaseReceiver();
        return error;
    }
    // Receive returns no result: a thread that fails to start is only traced, and the listener is
    // still recorded.
    Receive();
    if (DWORD error = RecordListener(); error != ERROR_SUCCESS) {
        KIPC_TRACE(H, "[%s][ReceiveStart][Error] The listener table is full RC[0x%08X]", name, error);
        // The accept thread is told to stop first, so ReleaseReceiver's wait for it can end.
        SetEvent(m_stopEvent);
        ReleaseReceiver();
        return error;
    }
    return ERROR_SUCCESS;
}

void CKIPCObj::Receive()
{
    const char* name = m_caller->nameA.c_str();
    KIPC_TRACE(M, "[%s][Receive] --->", name);
    // The thread keeps its own handle and server, so that one left running
    // after ReceiveStop's wait still has them.
    HANDLE stopEvent = nullptr;
    DWORD result = DuplicateHandle(m_stopEvent, 0, stopEvent);
    if (result == ERROR_SUCCESS) {
        std::shared_ptr<const CKIPCCaller> caller = m_caller;
        std::shared_ptr<CPipeServer> server = m_pipeServer;
        // The lambda holds its own shared copies of the caller and server, so they outlive this
        // object if the thread is left running.
        m_hAcceptThread = CreateThread(
            [caller, server, stopEvent]() mutable {
                ProcReceive(caller, *server, stopEvent, nullptr, 0);
                // The server is dropped before the duplicated event handle is closed.
                server.reset();
                CloseHandle(stopEvent);
            },
            &m_acceptThreadId);
        if (!m_hAcceptThread) {
            result = GetLastError();
            CloseHandle(stopEvent);
        }
    }
    if (result != ERROR_SUCCESS)
        KIPC_TRACE(H, "[%s][Receive][Error] CreateThread RC[0x%08X]", name, result);
    KIPC_TRACE(M, "[%s][Receive] <--- RC[0x%08X]", name, result);
}

DWORD CKIPCObj::RecordListener()
{
    CTableGuard guard;
    CKIPCModule& module = Module();
    // The section is reloaded under the guard, because other processes may have changed it since
    // the last load.
    module.listeners = LoadKIPCSection(m_view);
    CListenTable table = module.listeners;
    // A fixed type has one receiver per index, so any earlier entry is replaced. Per-thread types
    // keep one entry per thread, and each of those threads receives every message sent to the
    // index.
    if (KIPC_PROCESSES[m_dwMe].pipeType == KIPC_PIPE_TYPE_FIXED)
        table.erase(m_dwMe);
    table.emplace(m_dwMe, m_dwThreadID);
    // A full table of 1023 entries gives ERROR_NOT_ENOUGH_MEMORY; the section and the cache stay
    // as loaded.
    if (!StoreKIPCSection(m_view, table))
        return ERROR_NOT_ENOUGH_MEMORY;
    module.listeners = table;
    return ERROR_SUCCESS;
}

void CKIPCObj::RemoveListener()
{
    CTableGuard guard;
    CKIPCModule& module = Module();
    module.listeners = LoadKIPCSection(m_view);
    // Only the first entry with this index and thread id is removed. A fixed-index entry that
    // another process has since replaced has a different thread id and stays.
    auto [first, last] = module.listeners.equal_range(m_dwMe);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == m_dwThreadID) {
            module.listeners.erase(entry);
            break;
        }
    }
    // Storing cannot exceed the limit here, because the loaded table only shrank.
    StoreKIPCSection(m_view, module.listeners);
}

void CKIPCObj::EndAcceptThread()
{
    if (!m_hAcceptThread)
        return;
    // A thread cannot be killed here: one still running is left to end on its own.
    if (WaitForSingleObject(m_hAcceptThread, THREAD_END_WAIT_MS) == WAIT_TIMEOUT)
        KIPC_TRACE(H, "[%s][ReceiveStop] Wait to Thread m_hAcceptThread[%u] time out RC[0x%08X]", m_caller->nameA.c_str(),
                   m_acceptThreadId, WAIT_TIMEOUT);
    // The handle is closed and cleared, so a second call returns at once.
    CloseHandle(m_hAcceptThread);
    m_hAcceptThread = nullptr;
}

// Used both after a failed start and by ReceiveStop; members already cleared are skipped.
void CKIPCObj::ReleaseReceiver()
{
    EndAcceptThread();
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
    m_stopEvent = nullptr;
    m_pipeServer.reset();
}

DWORD CKIPCObj::ReceiveStop()
{
    const char* name = m_caller->nameA.c_str();
    KIPC_TRACE(M, "[%s][ReceiveStop] --->", name);
    DWORD result = ERROR_SUCCESS;
    if (!m_pipeServer) {
        result = KIPC_ERR_NOT_RECEIVING;
        KIPC_TRACE(H, "[%s][ReceiveStop] PipeServer is not initialed. RC[0x%08X]", name, result);
    } else {
        // The order matters: signal the thread, wait for it, remove the listener from the table,
        // then release the event and server.
        SetEvent(m_stopEvent);
        EndAcceptThread();
        RemoveListener();
        ReleaseReceiver();
    }
    KIPC_TRACE(M, "[%s][ReceiveStop] <--- RC[0x%08X]", name, result);
    return result;
}

std::vector<std::u16string> CKIPCObj::SendConnectionOP(DWORD targetIndex)
{
    CListenTable table;
    {
        // The table is copied under the guard and the pipe names are built outside it.
        CTableGuard guard;
        CKIPCModule& module = Module();
        module.listeners = LoadKIPCSection(m_view);
        table = module.listeners;
    }
    std::vector<std::u16string> pipes;
    // Each entry for the index gives one pipe: one for a fixed type, one per receiving thread for
    // a per-thread type. No entries means no listener.
    auto [first, last] = table.equal_range(targetIndex);
    for (auto entry = first; entry != last; ++entry)
        pipes.push_back(Utf8ToUtf16(KIPCPipeName(targetIndex, entry->second)));
    return pipes;
}

DWORD CKIPCObj::Send(KIPC_CMD& command, DWORD targetIndex)
{
    const char* name = m_caller->nameA.c_str();
    KIPC_TRACE(M, "[%s][Send] --->", name);
    DWORD result = ERROR_SUCCESS;
    std::vector<std::u16string> pipes;
    std::unique_ptr<TALKOBJ> job;
    if (!IsKIPCProcessIndex(targetIndex)) {
        result = KIPC_ERR_PROCESS_INDEX;
        KIPC_TRACE(H, "[%s][Send][Error] Invalid process index[%u] RC[0x%08X]", name, targetIndex, result);
    } else if (command.dwCmdType == KIPC_RESULT) {
        result = KIPC_ERR_COMMAND_TYPE;
        KIPC_TRACE(H, "[%s][Send][Error] Could not support Command KIPC_RESULT RC[0x%08X]", name, result);
    } else if ((pipes = SendConnectionOP(targetIndex)).empty()) {
        result = KIPC_ERR_NO_LISTENER;
        KIPC_TRACE(H, "[%s][Send][Error] No available connection RC[0x%08X]", name, result);
    } else if (command.dwCmdType == KIPC_QUERY && KIPC_PROCESSES[targetIndex].pipeType == KIPC_PIPE_TYPE_PER_THREAD) {
        result = KIPC_ERR_QUERY_TARGET;
        KIPC_TRACE(H, "[%s][Send][Error] Couldn't query to GANTNT, GANTNTMON RC[0x%08X]", name, result);
    } else if (!(job.reset(new (std::nothrow) TALKOBJ), job)) {
        result = KIPC_ERR_TALKOBJ;
        KIPC_TRACE(H, "[%s][Send][Error] alloc TALKOBJ memory failed. RC[0x%08X]", name, result);
    } else {
        // Kept from the first send, so a block sent again keeps its first tick.
        if (command.dwSendTick == 0)
            command.dwSendTick = GetTickCount();
        // For example, tick 0x1000 on thread 0x1f4 gives 0x11f4, so the reply pipe is named
        // "11f4"; requests send 0.
        command.dwReplyPipeID = command.dwCmdType == KIPC_QUERY ? GetTickCount() + GetCurrentThreadId() : 0;
        StampSendTime(command);
        job->owner = m_caller;
        job->pipes = std::move(pipes);
        // The message copies the data now, so the caller's buffer is no longer needed for delivery
        // once Send returns.
        job->message = BuildKIPCMessage(command);
        job->cmdType = command.dwCmdType;
        job->cmdId = command.IpcInfo.Request.dwID;
        // A request is only queued. The caller's block becomes a result with status 0 before
        // delivery happens, and it keeps its data pointer for the caller to free.
        if (command.dwCmdType != KIPC_QUERY) {
            if (m_queue->push(0, job.get()) == 0) {
                job.release();
                command.dwCmdType = KIPC_RESULT;
                command.dwStatus = 0;
                StampSendTime(command);
            } else {
                result = ERROR_OPERATION_ABORTED;
                KIPC_TRACE(H, "[%s][Send][Error] The command queue is stopped RC[0x%08X]", name, result);
            }
        } else {
            // Queries run synchronously; the job is destroyed when Send returns.
            result = Query(command, *job);
        }
    }
    KIPC_TRACE(M, "[%s][Send] <--- RC[0x%08X]", name, result);
    return result;
}

DWORD CKIPCObj::Query(KIPC_CMD& command, TALKOBJ& job)
{
    // Serialises the queries of one object; each query waits for its own reply pipe.
    std::lock_guard<std::mutex> guard(m_queryLock);
    const char* name = m_caller->nameA.c_str();
    // This unnamed manual-reset event serves as the reply server's stop event, the end signal for
    // ProcReceive and the monitor's timeout signal.
    HANDLE event = CreateEvent(true, false, nullptr);
    CPipeServer server;
    DWORD result = ERROR_SUCCESS;
    if (!event || !server.Initial(Utf8ToUtf16(KIPCReplyPipeName(command.dwReplyPipeID)).c_str(), event))
        result = GetLastError();
    else
        result = ProcSend(job);
    if (result != ERROR_SUCCESS) {
        MakeFailedResult(command, KIPC_STATUS_NOT_DELIVERED);
        KIPC_TRACE(H, "[%s][Send] KIPC_QUERY Failed RC[0x%08X]", name, result);
        if (event)
            CloseHandle(event);
        return result;
    }
    HANDLE monitorEvent = nullptr;
    HANDLE monitor = nullptr;
    // If the monitor cannot start, the wait ends only when the answer arrives.
    if (DuplicateHandle(event, 0, monitorEvent) == ERROR_SUCCESS) {
        monitor = CreateThread([monitorEvent] { ReceiveEventMonitor(monitorEvent); }, nullptr);
        if (!monitor)
            CloseHandle(monitorEvent);
    }
    std::string answer;
    result = ProcReceive(m_caller, server, event, &answer, command.IpcInfo.Request.dwID);
    // Without an answer, a set event means the monitor's timeout ended the wait.
    if (answer.empty() && Signalled(event))
        result = KIPC_ERR_QUERY_TIMEOUT;
    // Setting the event releases a monitor still waiting, which is then given up to ten seconds to
    // end.
    SetEvent(event);
    if (monitor) {
        WaitForSingleObject(monitor, THREAD_END_WAIT_MS);
        CloseHandle(monitor);
    }
    CloseHandle(event);
    if (answer.empty()) {
        MakeFailedResult(command, KIPC_STATUS_NO_ANSWER);
        KIPC_TRACE(H, "[%s][Send] KIPC_QUERY Failed RC[0x%08X]", name, result);
        return result;
    }
    // The query's own buffer is freed, and the header is replaced by the answer's. For example, a
    // 64 + 12-byte answer gives a 12-byte buffer with a copy of the data.
    FreeCommand(command);
    std::memcpy(&command, answer.data(), KIPC_HEADER_SIZE);
    // The status the answering side left is replaced by 0.
    command.dwStatus = 0;
    StampSendTime(command);
    const DWORD size = command.IpcInfo.Request.Data.dwSize;
    if (DWORD error = AllocCmdMemory(*m_caller, command, size); error != ERROR_SUCCESS)
        return error;
    if (size)
        std::memcpy(command.IpcInfo.Request.Data.pData, answer.data() + KIPC_HEADER_SIZE, size);
    return ERROR_SUCCESS;
}

// Each pipe gets its own connection and the whole message. The result is the error of the last
// pipe that failed, or success when none did; earlier failures are only logged.
DWORD CKIPCObj::ProcSend(TALKOBJ& job)
{
    const char16_t* name = job.owner->nameW.c_str();
    DWORD result = ERROR_SUCCESS;
    for (const std::u16string& pipe : job.pipes) {
        CPipeClient client;
        if (!client.Open(pipe.c_str())) {
            result = GetLastError();
            WriteDebugLogNoSource(Module().H, u"[%s][ProcSend] Create PipeClient[%s] failed. RC[0x%08X]", name, pipe.c_str(),
                                  result);
            continue;
        }
        DWORD count = static_cast<DWORD>(job.message.size());
        if (!client.Write(job.message.data(), count)) {
            result = GetLastError();
            WriteDebugLogNoSource(Module().H, u"[%s][ProcSend] Send data to PipeServer[%s] failed. RC[0x%08X]", name,
                                  pipe.c_str(), result);
        }
    }
    // Releases the message's memory once it has been sent to every pipe.
    std::string().swap(job.message);
    return result;
}

DWORD CKIPCObj::CreateCommand(KIPC_CMD& command, DWORD type, DWORD id, DWORD size)
{
    // The block is cleared before the type check, so a failed call leaves it zeroed.
    command = KIPC_CMD{};
    if (type < KIPC_REQUEST || type > KIPC_QUERY) {
        KIPC_TRACE(H, "[%s][CreateCommand][Error] Could not support Command type[%u] RC[0x%08X]", m_caller->nameA.c_str(), type,
                   KIPC_ERR_COMMAND_TYPE);
        return KIPC_ERR_COMMAND_TYPE;
    }
    command.dwCmdType = type;
    command.IpcInfo.Request.dwID = id;
    return AllocCmdMemory(*m_caller, command, size);
}

// Lets a callback turn a received block into a result with a new buffer of the given size; the old
// data is freed first.
DWORD CKIPCObj::ReplyCommand(KIPC_CMD& command, DWORD size)
{
    command.dwCmdType = KIPC_RESULT;
    FreeCommand(command);
    return AllocCmdMemory(*m_caller, command, size);
}

DWORD CKIPCObj::CmdDataCopy(KIPC_CMD* command, const void* source)
{
    // A block of an unknown type returns success without copying.
    if (command && (command->dwCmdType < KIPC_REQUEST || command->dwCmdType > KIPC_QUERY))
        return ERROR_SUCCESS;
    if (!command || !command->IpcInfo.Request.Data.pData || !source) {
        KIPC_TRACE(H, "[%s][CmdDataCopy][Error] No command, data buffer or source RC[0x%08X]", m_caller->nameA.c_str(),
                   KIPC_ERR_DATA_COPY);
        return KIPC_ERR_DATA_COPY;
    }
    // Copies exactly dwSize bytes from source.
    std::memcpy(command->IpcInfo.Request.Data.pData, source, command->IpcInfo.Request.Data.dwSize);
    return ERROR_SUCCESS;
}

void CKIPCObj::FreeCommand(KIPC_CMD& command)
{
    // delete[] on a null pointer does nothing, and the pointer is cleared, so a second call does
    // nothing; dwSize is left unchanged.
    delete[] static_cast<BYTE*>(command.IpcInfo.Request.Data.pData);
    command.IpcInfo.Request.Data.pData = nullptr;
}

} // namespace brix
