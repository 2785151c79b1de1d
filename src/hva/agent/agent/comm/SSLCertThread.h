// The SSL certificate thread: it reads the filter driver's SSL decryption
// requests (a client's key exchange with a protected SSL server), queues
// them, and lets a pool of workers decrypt each pre-master secret with the
// private key of the SSL credential that the configuration gives the host;
// every request that passes the length check is answered to the driver, with
// the secret or empty.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "rpc/base/Runnable.h"

namespace ZorAgent {

class CRSAKey;
class CSSLCertThreadWorker;

// Trace category of the SSL certificate thread.
constexpr const wchar_t* CertTraceCategory = L"Cert";

// The driver's request record: a 36-byte header, then the key exchange.
namespace SslRequest {
constexpr size_t HEADER_SIZE = 36;
constexpr size_t ENCRYPTED_LENGTH = 0;
constexpr size_t HOST_CONFIGURATION_ID = 4;
constexpr size_t CONNECTION_ID = 8;
constexpr size_t CONNECTION_ID_SIZE = 16;
constexpr size_t KEY_EXCHANGE_METHOD = 24;
constexpr size_t MAJOR_VERSION = 28;
constexpr size_t MINOR_VERSION = 29;
constexpr ZorPlatform::DWORD METHOD_RSA = 1;
// The largest secret the agent decrypts.
constexpr size_t MAX_SECRET = 1024;
}  // namespace SslRequest

class CSSLCertThread : public ZorRpc::CRunnable {
public:
    // The pool size and queue limit come from the settings file's
    // "SSL/ThreadsPerCpu" (2) and "SSL/QueueSizeMax" (128 per worker).
    explicit CSSLCertThread(unsigned cpuCount = DefaultCpuCount());
    ~CSSLCertThread() override;

    static unsigned DefaultCpuCount();

    const char* GetName() override { return "CSSLCertThread"; }
    // Ends a read of the driver's SSL channel, then the base's interrupt.
    void interrupt() override;

    // The hub's periodic work: nothing to do.
    bool Housekeeping() { return true; }
    // Queues one request (its header, and its data as far as it arrived);
    // false once the agent terminates.
    bool ProcessDriverData(const ZorPlatform::BYTE* header, const ZorPlatform::BYTE* data, std::uint32_t dataLength);
    // Every running worker drops its cached keys.
    void OnSecurityConfigurationChanged();
    // Stops the workers and waits for them.
    void ShutdownWorkerThreads();

    size_t GetWorkerLimit() const { return m_workerLimit; }
    size_t GetQueueLimit() const { return m_queueLimit; }

protected:
    void OnRun() override;
    void OnExit() override;

private:
    friend class CSSLCertThreadWorker;

    void ReadDriverRequests();
    void EnsureWorkers(size_t queued);
    // The next item of the queue; false when it is empty. stop: the item is
    // the stop marker, left in the queue for the other workers.
    bool TakeItem(std::string& item, bool& stop);
    // Waits until the queue holds an item or the time passes.
    void WaitForWork(unsigned long waitMs);

    const bool m_trace;
    size_t m_workerLimit;
    const unsigned m_cpuCount;
    size_t m_queueLimit;
    // Slots of the pool; null while a slot has no worker.
    std::mutex m_workersLock;
    std::vector<std::unique_ptr<CSSLCertThreadWorker>> m_workers;
    std::mutex m_queueLock;
    std::deque<std::string> m_queue;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};

class CSSLCertThreadWorker : public ZorRpc::CRunnable {
public:
    CSSLCertThreadWorker(CSSLCertThread& owner, size_t slot);
    ~CSSLCertThreadWorker() override;

    const char* GetName() override { return m_name; }

    // The cached keys go at the worker's next look-up or expiry check.
    void InvalidateKeyCache();
    void ClearKeyCache();

protected:
    void OnRun() override;
    void OnExit() override;

private:
    struct CCachedKey {
        std::uint32_t lastUse = 0;
        std::unique_ptr<CRSAKey> key;
    };

    // Runs the queue's items while there are any; false when the stop
    // marker or the agent's end tells the worker to end.
    bool DrainQueue(std::uint32_t& lastActivity);
    CRSAKey* GetKey(std::uint32_t hostConfigurationId);
    void ExpireKeys();
    bool ProcessSSLCertRequest(const std::string& item);
    // The secret, of its length, into the driver's answer record.
    bool DecryptAndAnswer(CRSAKey& key, const std::string& item);

    std::atomic<bool> m_keyCacheInvalid{false};
    CSSLCertThread& m_owner;
    std::map<std::uint32_t, CCachedKey> m_keyCache;
    char m_name[32];
};

// Sends the driver the answer to a request (its header): the secret, or the
// empty answer without one. The record is wiped once sent.
bool SendSslAnswer(const ZorPlatform::BYTE* requestHeader, const ZorPlatform::BYTE* secret, size_t secretLength);

} // namespace ZorAgent
