/*
 * Carries the driver's SSL decryption requests to a pool of workers. OnRun and ReadDriverRequests
 * pull each request record through the configuration update thread. ProcessDriverData copies the
 * record's header and data into a bounded queue, and EnsureWorkers starts enough workers for the
 * queue's length. Each worker takes items with TakeItem and sleeps in WaitForWork. It finds the
 * host's RSA key in its own cache and answers through SendSslAnswer, with the decrypted secret or
 * an empty answer. ShutdownWorkerThreads ends the pool by queueing an empty string as a stop
 * marker. Where locks nest, they are taken in the order workers, wake, queue.
 */
#include "comm/SSLCertThread.h"

#include <algorithm>
#include <cstdio>

#include <openssl/crypto.h>
#include <wx/config.h>
#include <wx/thread.h>

#include "core/AgentApp.h"
#include "core/ConfigUpdateThread.h"
#include "core/RSAKey.h"
#include "driver/DriverAccess.h"
#include "platform/Devices.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/config/SSLConfiguration.h"

namespace ZorAgent {

using namespace ZorPlatform;
using ZorRpc::LogError;
using ZorRpc::LogTrace;

namespace {

// Defaults of the pool: with 2 threads per CPU on 4 CPUs the pool has 8 slots, and the queue limit
// then defaults to 8 × 128 = 1024 items.
constexpr long DEFAULT_THREADS_PER_CPU = 2;
constexpr size_t QUEUE_ITEMS_PER_WORKER = 128;
// One worker serves this many queued requests.
constexpr size_t REQUESTS_PER_WORKER = 8;
// Timings in milliseconds: a failed driver read is retried after 250, and an idle worker wakes
// every 10000 to check key expiry. A worker ends after 300000 without an item, and a cached key is
// dropped after 60000 unused.
constexpr unsigned long READ_RETRY_MS = 250;
constexpr unsigned long IDLE_WAIT_MS = 10000;
constexpr std::uint32_t EXPIRY_CHECK_MS = 10000;
constexpr std::uint32_t IDLE_END_MS = 300000;
constexpr std::uint32_t KEY_IDLE_MS = 60000;
// The answer record: a 4-byte length and the 16-byte connection ID make the 20-byte head, then the
// secret follows, then 4 zero bytes.
constexpr size_t ANSWER_HEAD_SIZE = 20;
constexpr size_t ANSWER_TAIL_SIZE = 4;

// A setting of the "SSL" group; values below 1 take the default.
long ReadPositiveSetting(const wxString& key, long defaultValue)
{
    // Get(false) creates no config object, so without one the default stands; a failed read or a
    // value below 1 also keeps it, e.g. a QueueSizeMax of 0.
    const wxConfigBase* settings = wxConfigBase::Get(false);
    long value = defaultValue;
    if (settings && settings->Read(key, &value) && value >= 1)
        return value;
    return defaultValue;
}

// Views a queued item as the driver record; every real item starts with the 36-byte header.
const BYTE* Bytes(const std::string& item) { return reinterpret_cast<const BYTE*>(item.data()); }

} // namespace

bool SendSslAnswer(const BYTE* requestHeader, const BYTE* secret, size_t secretLength)
{
    // Without the configuration update thread there is no channel to the driver, and nothing is
    // sent.
    CAgentApp* app = FindAgentApp();
    CConfigUpdateThread* store = app ? app->GetConfigUpdateThread() : nullptr;
    if (!store)
        return false;
    // Example: a 48-byte secret gives a 20 + 48 + 4 = 72-byte record; the empty answer is 24 bytes
    // with length 0 and a zero body.
    std::vector<BYTE> answer(ANSWER_HEAD_SIZE + secretLength + ANSWER_TAIL_SIZE, 0);
    WriteLE32(answer.data(), static_cast<DWORD>(secretLength));
    std::copy(requestHeader + SslRequest::CONNECTION_ID,
              requestHeader + SslRequest::CONNECTION_ID + SslRequest::CONNECTION_ID_SIZE, answer.begin() + 4);
    if (secretLength)
        std::copy(secret, secret + secretLength, answer.begin() + ANSWER_HEAD_SIZE);
    const bool sent = store->DriverSslResponse(answer.data(), static_cast<DWORD>(answer.size()));
    // The record is wiped whether or not the send succeeded, since it may hold the secret.
    OPENSSL_cleanse(answer.data(), answer.size());
    return sent;
}

// ---- The reader ----------------------------------------------------------------

unsigned CSSLCertThread::DefaultCpuCount()
{
    // GetCPUCount gives -1 when the count is unknown; the max keeps at least one CPU.
    return static_cast<unsigned>(std::max(1, wxThread::GetCPUCount()));
}

CSSLCertThread::CSSLCertThread(unsigned cpuCount)
    : CRunnable(true, -1, false), m_trace(ZorRpc::LogTraceIsEnabled(CertTraceCategory)),
      m_cpuCount(std::max(1u, cpuCount))
{
    // No worker at all would leave every request unanswered.
    long perCpu = DEFAULT_THREADS_PER_CPU;
    const wxConfigBase* settings = wxConfigBase::Get(false);
    // Only a negative value falls back to 2; a 0 passes here, and the max below raises the pool to
    // one worker.
    if (settings && settings->Read(wxS("SSL/ThreadsPerCpu"), &perCpu) && perCpu < 0)
        perCpu = DEFAULT_THREADS_PER_CPU;
    // Example: 3 threads per CPU on 4 CPUs give 12 slots.
    m_workerLimit = std::max<size_t>(1, static_cast<size_t>(perCpu) * m_cpuCount);
    // The queue default scales with the pool: 12 slots give 12 × 128 = 1536 items.
    m_queueLimit = static_cast<size_t>(
        ReadPositiveSetting(wxS("SSL/QueueSizeMax"), static_cast<long>(m_workerLimit * QUEUE_ITEMS_PER_WORKER)));
}

// Stops the pool if OnExit has not; a second call finds the slots cleared and returns at once.
CSSLCertThread::~CSSLCertThread() { ShutdownWorkerThreads(); }

void CSSLCertThread::interrupt()
{
    CAgentApp* app = FindAgentApp();
    // Setting the SSL channel's event releases a read waiting in ReadDriverRequests, so the
    // destroy request is seen; without the configuration update thread only the base interrupt
    // runs.
    if (CConfigUpdateThread* store = app ? app->GetConfigUpdateThread() : nullptr)
        store->GetDriverChannelEvent(DRIVER_SSL_CHANNEL).Set();
    CRunnable::interrupt();
}

void CSSLCertThread::OnRun()
{
    LogTrace(CertTraceCategory, L"CSSLCertThread::OnRun()");
    CAgentApp& app = GetAgentApp();
    // In test mode, or without the configuration update thread, the reader ends at once and no
    // worker is started.
    if (app.IsTestMode() || !app.GetConfigUpdateThread())
        return;
    {
        std::lock_guard<std::mutex> lock(m_workersLock);
        // The slots are sized up front and stay null until EnsureWorkers fills them.
        m_workers.resize(m_workerLimit);
    }
    // While the configuration update thread is missing, the reader polls every 250 ms instead of
    // reading from the driver.
    while (!app.IsTerminating() && !TestDestroy(0)) {
        if (app.GetConfigUpdateThread())
            ReadDriverRequests();
        else
            TestDestroy(READ_RETRY_MS);
    }
}

void CSSLCertThread::ReadDriverRequests()
{
    CAgentApp& app = GetAgentApp();
    CConfigUpdateThread* store = app.GetConfigUpdateThread();
    BYTE header[SslRequest::HEADER_SIZE];
    while (!TestDestroy(0) && !app.IsTerminating()) {
        LogTrace(ConfigTraceCategory, L"GetDriverSSLRequest()");
        const BYTE* data = nullptr;
        std::uint32_t length = 0;
        // A closed driver or a failed read waits 250 ms and tries again; ProcessDriverData returns
        // false only once the agent terminates, which ends this loop.
        if (!store->IsDriverOpen() || !store->GetDriverSSLRequest(header, data, length)) {
            TestDestroy(READ_RETRY_MS);
            continue;
        }
        if (!ProcessDriverData(header, data, length))
            return;
    }
}

bool CSSLCertThread::ProcessDriverData(const BYTE* header, const BYTE* data, std::uint32_t dataLength)
{
    LogTrace(CertTraceCategory, L"ProcessDriverData(dataLen=%u)", dataLength);
    CAgentApp* app = FindAgentApp();
    const bool running = app && !app->IsTerminating();
    // The encrypted length stated in the header must fit in the data that arrived; a header
    // claiming more is dropped without an answer.
    const DWORD encryptedLength = ReadLE32(header + SslRequest::ENCRYPTED_LENGTH);
    if (encryptedLength > dataLength) {
        ZorRpc::LogWarning(L"SSL decryption request contained bad data: preMasterLen=%d, dataLen=%u",
                           static_cast<int>(encryptedLength), dataLength);
        return running;
    }
    bool queued = false;
    size_t queueSize = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // A full queue refuses the request. A queued item holds its own copy of the record, 36 +
        // dataLength bytes.
        if (m_queue.size() < m_queueLimit) {
            std::string item(reinterpret_cast<const char*>(header), SslRequest::HEADER_SIZE);
            item.append(reinterpret_cast<const char*>(data), dataLength);
            m_queue.push_back(std::move(item));
            queued = true;
        }
        queueSize = m_queue.size();
    }
    if (!queued) {
        // A refused request is answered empty at once rather than left without an answer.
        SendSslAnswer(header, nullptr, 0);
        LogError(L"CSSLCertThread::ProcessDriverData() - SSL decryption queue size exceeded.");
    } else {
        // Workers are topped up before the signal, so a worker exists for the new item. Notifying
        // under the wake lock keeps a worker between its queue check and its wait from missing the
        // signal.
        EnsureWorkers(queueSize);
        std::lock_guard<std::mutex> lock(m_wakeLock);
        m_wake.notify_one();
    }
    if (m_trace)
        LogTrace(CertTraceCategory, L"Added %Iu items to the queue.  Queue size is currently %Iu",
                 static_cast<size_t>(queued ? 1 : 0), queueSize);
    return running;
}

void CSSLCertThread::EnsureWorkers(size_t queued)
{
    // Holding the workers lock keeps ShutdownWorkerThreads from running while slots are joined or
    // filled.
    std::lock_guard<std::mutex> lock(m_workersLock);
    // The slots can still be empty when a request arrives before OnRun has sized them.
    if (m_workers.empty())
        m_workers.resize(m_workerLimit);
    size_t running = 0;
    for (std::unique_ptr<CSSLCertThreadWorker>& worker : m_workers) {
        if (!worker)
            continue;
        // A worker that ended on its own, through idleness or the stop marker, is joined and its
        // slot freed for reuse.
        if (worker->isRunning()) {
            ++running;
        } else {
            worker->join();
            worker.reset();
        }
    }
    // One worker per 8 queued items, rounded up: 17 items want 3 workers and 1 item wants 1; the
    // slot count caps how many start.
    const size_t wanted = (queued + REQUESTS_PER_WORKER - 1) / REQUESTS_PER_WORKER;
    for (size_t slot = 0; slot < m_workers.size() && running < wanted; ++slot) {
        if (m_workers[slot])
            continue;
        m_workers[slot] = std::make_unique<CSSLCertThreadWorker>(*this, slot);
        // A worker that fails to start leaves its slot empty for the next call.
        if (m_workers[slot]->start(ZorRpc::CRunnable::s_DefaultPriority))
            ++running;
        else
            m_workers[slot].reset();
    }
}

bool CSSLCertThread::TakeItem(std::string& item, bool& stop)
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    stop = false;
    if (m_queue.empty())
        return false;
    item = std::move(m_queue.front());
    m_queue.pop_front();
    // The stop marker stays for every other worker to see.
    if (item.empty()) {
        // Only the stop marker is empty, since each real item holds at least the 36-byte header;
        // put back at the tail, the marker is taken by each other worker in turn.
        m_queue.emplace_back();
        stop = true;
    }
    return true;
}

void CSSLCertThread::WaitForWork(unsigned long waitMs)
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // The queue is looked at under the wake lock, so that no signal of a
    // request queued meanwhile is missed.
    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] {
        // The queue lock is taken here while the wake lock is held, so no code may take the wake
        // lock while it holds the queue lock.
        std::lock_guard<std::mutex> queueLock(m_queueLock);
        return !m_queue.empty();
    });
}

void CSSLCertThread::OnSecurityConfigurationChanged()
{
    LogTrace(CertTraceCategory, L"CSSLCertThread::OnSecurityConfigurationChanged()");
    std::lock_guard<std::mutex> lock(m_workersLock);
    for (std::unique_ptr<CSSLCertThreadWorker>& worker : m_workers) {
        if (worker && worker->isRunning())
            worker->InvalidateKeyCache();
    }
}

void CSSLCertThread::ShutdownWorkerThreads()
{
    std::lock_guard<std::mutex> lock(m_workersLock);
    if (m_workers.empty())
        return;
    for (std::unique_ptr<CSSLCertThreadWorker>& worker : m_workers) {
        // Running workers are marked to exit; the stop marker and notify_all below then wake any
        // worker sleeping in WaitForWork.
        if (worker && worker->isRunning())
            worker->requestExit();
    }
    {
        std::lock_guard<std::mutex> queueLock(m_queueLock);
        // An empty string is the stop marker; TakeItem leaves it in the queue so every worker
        // meets it.
        m_queue.emplace_back();
    }
    {
        std::lock_guard<std::mutex> wakeLock(m_wakeLock);
        m_wake.notify_all();
    }
    LogTrace(CertTraceCategory, L"Waiting for %Iu worker threads to shut down.", m_workers.size());
    for (std::unique_ptr<CSSLCertThreadWorker>& worker : m_workers) {
        // Each slot, null ones included, goes to CAgentApp::ShutdownThread in slot order, while
        // the held workers lock keeps EnsureWorkers from refilling slots.
        CAgentApp::ShutdownThread(worker.get());
        worker.reset();
    }
    m_workers.clear();
    // Requests still queued go unanswered: the agent stops.
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    // Clearing the queue also removes the stop marker, so the queue starts empty if the pool runs
    // again.
    m_queue.clear();
}

void CSSLCertThread::OnExit()
{
    LogTrace(CertTraceCategory, L"CSSLCertThread::OnExit()");
    // The pool stops while the reader's own exit runs; the destructor's later call then finds no
    // slots.
    ShutdownWorkerThreads();
    CRunnable::OnExit();
}

// ---- The workers ---------------------------------------------------------------

CSSLCertThreadWorker::CSSLCertThreadWorker(CSSLCertThread& owner, size_t slot)
    : CRunnable(false, static_cast<int>(slot % owner.m_cpuCount), false), m_owner(owner)
{
    // Slot 3 is named CSSLCertThreadWorker3; snprintf cuts a longer name to the 32-byte buffer.
    std::snprintf(m_name, sizeof m_name, "CSSLCertThreadWorker%zu", slot);
}

CSSLCertThreadWorker::~CSSLCertThreadWorker() { ClearKeyCache(); }

void CSSLCertThreadWorker::OnRun()
{
    LogTrace(CertTraceCategory, L"%.64hs::OnRun()", m_name);
    CAgentApp& app = GetAgentApp();
    // Tick differences are unsigned 32-bit, so they stay right when the counter wraps past zero.
    std::uint32_t lastExpiry = ZorRpc::SystemTickCount();
    std::uint32_t lastActivity = lastExpiry;
    while (!app.IsTerminating() && !TestDestroy(0)) {
        const std::uint32_t now = ZorRpc::SystemTickCount();
        if (now - lastExpiry > EXPIRY_CHECK_MS) {
            ExpireKeys();
            lastExpiry = now;
        }
        // A worker with no item for 300000 ms ends; EnsureWorkers later joins it and may start a
        // new worker in its slot.
        if (now - lastActivity > IDLE_END_MS) {
            LogTrace(CertTraceCategory, L"%.64hs: shutting down since we're idle", m_name);
            return;
        }
        // DrainQueue returns false on the stop marker or the agent's end. Otherwise the worker
        // sleeps until an item arrives or 10000 ms pass, which keeps the expiry and idle checks
        // running.
        if (!DrainQueue(lastActivity))
            return;
        m_owner.WaitForWork(IDLE_WAIT_MS);
    }
}

bool CSSLCertThreadWorker::DrainQueue(std::uint32_t& lastActivity)
{
    CAgentApp& app = GetAgentApp();
    std::string item;
    bool stop = false;
    while (!app.IsTerminating() && !TestDestroy(0) && m_owner.TakeItem(item, stop)) {
        if (stop) {
            LogTrace(CertTraceCategory, L"%.64hs: shutting down.", m_name);
            return false;
        }
        LogTrace(CertTraceCategory, L"%.64hs: pulled an item off the work queue.", m_name);
        ProcessSSLCertRequest(item);
        // Only a processed item counts as activity; waking to an empty queue does not delay the
        // idle end.
        lastActivity = ZorRpc::SystemTickCount();
    }
    return true;
}

void CSSLCertThreadWorker::InvalidateKeyCache()
{
    LogTrace(CertTraceCategory, L"%.64hs::InvalidateKeyCache()", m_name);
    // The flag is atomic because the owner's thread sets it while the worker reads it.
    m_keyCacheInvalid = true;
}

void CSSLCertThreadWorker::ClearKeyCache()
{
    LogTrace(CertTraceCategory, L"%.64hs::ClearKeyCache()", m_name);
    m_keyCache.clear();
    m_keyCacheInvalid = false;
}

CRSAKey* CSSLCertThreadWorker::GetKey(std::uint32_t hostConfigurationId)
{
    // The flag lets the worker clear its map on its own thread, before any cached key is used.
    if (m_keyCacheInvalid)
        ClearKeyCache();
    const int id = static_cast<int>(hostConfigurationId);
    auto cached = m_keyCache.find(hostConfigurationId);
    if (cached != m_keyCache.end()) {
        LogTrace(CertTraceCategory, L"%.64hs: found existing key for SSL configuration %d in my private key cache",
                 m_name, id);
        // A hit refreshes the last use that ExpireKeys measures.
        cached->second.lastUse = ZorRpc::SystemTickCount();
        return cached->second.key.get();
    }
    CAgentApp* app = FindAgentApp();
    CConfigUpdateThread* store = app ? app->GetConfigUpdateThread() : nullptr;
    if (!store)
        return nullptr;
    ZorRpc::CSSLHostConfiguration host;
    ZorRpc::CSSLCredential credential;
    // The host's name may be empty after a failed look-up, hence the placeholder in the log.
    if (!store->GetSslHostConfiguration(id, host, credential)) {
        LogError(L"%.64hs::GetKey() - unable to locate SSL credential for SSL host configuration '%.128s' with ID %d",
                 m_name, host.GetName().empty() ? wxString(wxS("<Not Found>")) : host.GetName(), id);
        return nullptr;
    }
    int error = 0;
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(credential, error));
    // A failed look-up or key creation caches nothing, so the next request for this ID tries
    // again; the caller answers this one empty.
    if (!key)
        return nullptr;
    LogTrace(CertTraceCategory, L"%.64hs: adding key for SSL configuration %d to my private key cache", m_name, id);
    CCachedKey& entry = m_keyCache[hostConfigurationId];
    entry.lastUse = ZorRpc::SystemTickCount();
    entry.key = std::move(key);
    return entry.key.get();
}

void CSSLCertThreadWorker::ExpireKeys()
{
    if (m_keyCacheInvalid) {
        ClearKeyCache();
        return;
    }
    const std::uint32_t now = ZorRpc::SystemTickCount();
    for (auto entry = m_keyCache.begin(); entry != m_keyCache.end();) {
        // A key last used 60000 ms ago stays; one last used 60001 ms ago goes.
        if (now - entry->second.lastUse <= KEY_IDLE_MS) {
            ++entry;
            continue;
        }
        LogTrace(CertTraceCategory,
                 L"%.64hs: removing key for SSL configuration %d from my private key cache due to inactivity", m_name,
                 static_cast<int>(entry->first));
        // erase returns the next entry, so the loop goes on with a valid iterator.
        entry = m_keyCache.erase(entry);
    }
}

bool CSSLCertThreadWorker::ProcessSSLCertRequest(const std::string& item)
{
    const BYTE* header = Bytes(item);
    CRSAKey* key = GetKey(ReadLE32(header + SslRequest::HOST_CONFIGURATION_ID));
    // Without a key nothing is decrypted, and the request is answered empty below.
    const bool answered = key && DecryptAndAnswer(*key, item);
    // Whatever went wrong, the driver hears of the request.
    if (!answered)
        SendSslAnswer(header, nullptr, 0);
    return answered;
}

bool CSSLCertThreadWorker::DecryptAndAnswer(CRSAKey& key, const std::string& item)
{
    const BYTE* header = Bytes(item);
    const BYTE* data = header + SslRequest::HEADER_SIZE;
    // Only the RSA key exchange, with a protocol major version of 3 or more, is decrypted.
    const DWORD method = ReadLE32(header + SslRequest::KEY_EXCHANGE_METHOD);
    const BYTE major = header[SslRequest::MAJOR_VERSION];
    const BYTE minor = header[SslRequest::MINOR_VERSION];
    if (method != SslRequest::METHOD_RSA) {
        LogError(L"%.64hs::ProcessSSLCertRequest() - Unsupported key exchange method = %d", m_name,
                 static_cast<int>(method));
        return false;
    }
    if (major < 3) {
        LogError(L"%.64hs::ProcessSSLCertRequest() - Unsupported Protocol version", m_name);
        return false;
    }
    // After SSL 3.0 the encrypted block follows a two-byte length.
    const DWORD skip = major == 3 && minor == 0 ? 0 : 2;
    // For versions after 3.0 the stated length includes the two-byte prefix: 258 gives 256 bytes,
    // read from data + 2.
    const DWORD encryptedLength = ReadLE32(header + SslRequest::ENCRYPTED_LENGTH) - skip;
    // The field is unsigned, so a stated length below the skip wraps to a huge value and is
    // refused here.
    if (encryptedLength > SslRequest::MAX_SECRET) {
        LogError(L"%.64hs::ProcessSSLCertRequest() - premaster key too large", m_name);
        return false;
    }
    // A stack buffer of MAX_SECRET bytes; its size is passed to Decrypt as the limit.
    unsigned char secret[SslRequest::MAX_SECRET];
    size_t secretLength = 0;
    const bool answered = key.Decrypt(encryptedLength, data + skip, secret, sizeof secret, secretLength) &&
                          SendSslAnswer(header, secret, secretLength);
    // The whole buffer is wiped, whatever Decrypt wrote and whether or not the answer went out.
    OPENSSL_cleanse(secret, sizeof secret);
    return answered;
}

void CSSLCertThreadWorker::OnExit()
{
    LogTrace(CertTraceCategory, L"%.64hs::OnExit()", m_name);
    // Keys are released when the worker's run ends, not only when the object is destroyed.
    ClearKeyCache();
    CRunnable::OnExit();
}

} // namespace ZorAgent
