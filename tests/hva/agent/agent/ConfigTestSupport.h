// Signed configurations made with the openssl command-line tool (a real peer of
// the manager's format), a configuration store thread in test mode over a
// fixture's work directory, and rule writers that record their calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ConfigUpdateThread.h"
#include "driver/DriverInterface.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace HvaTest {

// A manager key and certificate and an agent key and certificate, made with
// the openssl tool; messages signed (and enveloped) the way the manager does.
class CConfigSigner {
public:
    CConfigSigner();

    // The agent's credentials file (certificate and key) and the manager's
    // certificate, at the paths the agent reads.
    void InstallAgentFiles(const std::string& credentialsFile, const std::string& managerCertificateFile) const;

    // DER of a signed-data message over the document.
    std::string SignDer(const std::string& document) const;
    // DER of the signed message compressed (zlib) and enveloped to the agent.
    std::string EnvelopeDer(const std::string& signedDer) const;
    // The signed configuration element text: Base64 with line breaks.
    static std::string SignedElement(const std::string& der);
    // SHA-256 of the document as the agent's digest text (AB:CD:...).
    static std::string DigestText(const std::string& document);

    std::string ManagerCertificateFile() const { return m_dir.File("hvm.crt"); }
    std::string ManagerKeyFile() const { return m_dir.File("hvm.key"); }
    std::string AgentCertificateFile() const { return m_dir.File("agent.crt"); }
    std::string AgentKeyFile() const { return m_dir.File("agent.key"); }

private:
    std::string Run(const std::vector<std::string>& arguments, const std::string& input = "") const;

    CTempDir m_dir;
};

// A rule writer that records "Name.Step" into a shared journal.
class CRecordingWriter : public ZorAgent::CDriverInterface {
public:
    struct CJournal {
        std::mutex lock;
        std::vector<std::string> calls;
        std::vector<std::string> Snapshot()
        {
            std::lock_guard<std::mutex> guard(lock);
            return calls;
        }
        void Clear()
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.clear();
        }
    };

    CRecordingWriter(const wxString& name, std::shared_ptr<CJournal> journal)
        : CDriverInterface(L"Test", nullptr), m_name(name), m_journal(journal)
    {
    }

    wxString GetName() const override { return m_name; }
    wxString GetFilterType() const override { return wxS("testFilter"); }
    int GetEngineId() const override { return 0; }
    bool PreUpdate(const ZorRpc::CSecurityConfiguration&, wxSecureTextOutputStream& stream) override;
    bool Update(const ZorRpc::CSecurityConfiguration& configuration, const ZorRpc::CInterfaces& interfaces,
                wxSecureTextOutputStream& stream) override;
    bool PostUpdateCleanup() override;
    bool InstallFilter(const ZorRpc::CSecurityConfiguration&, const ZorRpc::CFilterBase&, const ZorRpc::CInterface*,
                       const ZorRpc::CIP*) override
    {
        return true;
    }

    // Update blocks until Release while held.
    void Hold();
    void Release();
    // Update waits inside Hold: true once it does.
    bool IsHeld();
    void SetUpdateResult(bool result) { m_updateResult = result; }
    // Update fails for a configuration with this heartbeat.
    void SetFailingHeartbeat(int heartbeat) { m_failingHeartbeat = heartbeat; }
    // The heartbeat of the configuration the last Update saw.
    int LastHeartbeat() const { return m_lastHeartbeat; }
    // The interface ids and type ids the last Update saw.
    std::vector<std::pair<int, int>> LastInterfaces();

private:
    void Record(const char* step);

    wxString m_name;
    std::shared_ptr<CJournal> m_journal;
    std::mutex m_holdLock;
    std::condition_variable m_holdChanged;
    bool m_hold = false;
    bool m_waiting = false;
    std::atomic<bool> m_updateResult{true};
    std::atomic<int> m_lastHeartbeat{-1};
    std::atomic<int> m_failingHeartbeat{-1};
    std::vector<std::pair<int, int>> m_lastInterfaces;  // under m_holdLock
};

// A configuration store thread in test mode whose configuration a test may set
// directly, started and stopped by the object.
class CTestConfigThread : public ZorAgent::CConfigUpdateThread {
public:
    CTestConfigThread() : CConfigUpdateThread(true) {}
    using CConfigUpdateThread::ReplaceConfiguration;
};

// Starts a test-mode thread and waits until it is ready (or has ended).
struct CRunningConfigThread {
    explicit CRunningConfigThread(std::function<void(ZorAgent::CConfigUpdateThread&)> wire = nullptr);
    ~CRunningConfigThread();
    // Ends and deletes the thread.
    void Stop();

    ZorAgent::CConfigUpdateThread* thread = nullptr;
    std::atomic<int> terminations{0};
    std::atomic<int> broadcasts{0};
};

// A wrong pass phrase that decrypts the encrypted PEM key to valid padding
// (about one in 256 does): OpenSSL then reads no key and queues no error
// that the profile tool reads as one. Empty when none of 20,000 tries does.
std::string PassphraseDecryptingToValidPadding(const std::string& encryptedPem);

} // namespace HvaTest
