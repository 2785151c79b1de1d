/*
 * Runs the thread that owns the agent's current security configuration and pushes it to the filter
 * driver. Callers on other threads wrap a configuration in a reference-counted CConfigUpdateData,
 * queue it under m_queueLock and block on its condition. The thread's loop takes one entry at a
 * time and makes it current under m_configLock. It then saves the signed text to the stored file,
 * writes the rule document through the packet and payload writers into a work file, and has that
 * file compiled and loaded. A null queue entry asks for the same kernel update without a new
 * configuration; OnRun loads the stored configuration and opens the driver before the loop starts.
 */
#include "core/ConfigUpdateThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include "core/AgentApp.h"
#include "core/StoredConfiguration.h"
#include "driver/DriverAccess.h"
#include "driver/PacketDriverInterface.h"
#include "driver/PayloadDriverInterface.h"
#include "platform/Files.h"
#include "platform/FilterDriver.h"
#include "platform/WinTypes.h"
#include "rpc/net/BioStream.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/SecureString.h"
#include "rpc/base/Trace.h"

namespace ZorAgent {

using ZorRpc::LogError;
using ZorRpc::LogTrace;

// State shared by one waiting caller of Update and the thread: mutex guards result and done, and
// condition wakes the caller once done is set. references counts the holders: 1 for the caller,
// plus 1 while the thread processes the request; Release deletes it on the last.
struct CConfigUpdateData {
    bool result = false;
    bool done = false;  // the thread has published the result
    wxString digest;
    wxString signedText;
    std::mutex mutex;
    std::condition_variable condition;
    // Owned by the request until ProcessNextRequest moves it into the current configuration; a
    // request removed on time-out deletes it along with itself.
    std::unique_ptr<ZorRpc::CSecurityConfiguration> configuration;
    std::atomic<int> references{1};
};

namespace {

constexpr const wchar_t* TEST_MODE_DEVICE_PATH = L"NUL:";
// Idle wait of the kernel loop when nothing is queued; after it the loop re-checks the queue and
// the driver's state.
constexpr unsigned long KERNEL_LOOP_WAIT_MS = 60000;

CAgentApp& App() { return GetAgentApp(); }

// Full path of name inside the application's work directory; used for the temporary rule file.
wxString WorkFile(const wxString& name) { return wxFileName(App().GetWorkDirectory(), name).GetFullPath(); }

} // namespace

// In test mode the device path is NUL:, otherwise the filter driver's control device. Both writers
// are constructed with this thread and fill the slots WriteRulesHaveLock walks in order.
CConfigUpdateThread::CConfigUpdateThread(bool testMode)
    : CRunnable(false, -1, false), m_testMode(testMode),
      m_devicePath(testMode ? wxString(TEST_MODE_DEVICE_PATH) : wxString(ZorPlatform::FilterDriver::CONTROL_DEVICE))
{
    LogTrace(ConfigTraceCategory, L"CConfigUpdateThread()");
    m_writers[PacketWriterSlot] = std::make_unique<CPacketDriverInterface>(this);
    m_writers[PayloadWriterSlot] = std::make_unique<CPayloadDriverInterface>(this);
}

CConfigUpdateThread::~CConfigUpdateThread()
{
    LogTrace(ConfigTraceCategory, L"~CConfigUpdateThread()");
    CloseDriver();
    // Requests still queued belong to their waiting callers: answer them.
    std::lock_guard<std::mutex> lock(m_queueLock);
    // The driver is closed first. Each queued request is then marked done with result still false,
    // so its waiting caller wakes and reports a failed update instead of waiting on. The caller
    // keeps its reference and releases the request itself. Null entries have no waiter and are
    // skipped.
    for (CConfigUpdateData* request : m_queue) {
        if (!request)
            continue;
        std::lock_guard<std::mutex> answer(request->mutex);
        request->done = true;
        request->condition.notify_all();
    }
    m_queue.clear();
}

CConfigUpdateThread* CConfigUpdateThread::StartForAgent(CAgentApp& app, std::function<void(bool)> terminate)
{
    const wxString stored = app.Paths().storedConfiguration;
    // An existing stored file is secured and must then be readable and writable. A missing file is
    // fine, since LoadStoredConfiguration then starts from an empty configuration.
    if (wxFileName::FileExists(stored)) {
        ZorRpc::SecureFileOrDirectory(stored);
        if (!wxFileName::IsFileReadable(stored) || !wxFileName::IsFileWritable(stored)) {
            LogError(L"Unable to access the following configuration file for read and write: %.128s", stored);
            return nullptr;
        }
    }
    auto* thread = new CConfigUpdateThread(app.IsTestMode());
    thread->SetTerminateHandler(std::move(terminate));
    // The lambda captures app by reference, so app must outlive the thread.
    thread->SetLocalInterfaceSource([&app](ZorRpc::CInterfaces& list) {
        ZorPlatform::DWORD errorCode = 0;
        wxString errorText;
        return app.GetLocalInterfaces(list, errorCode, errorText);
    });
    app.SetDriverVersionSource(thread);
    // On a failed start the version source is unset before the delete, so the application never
    // keeps a pointer to the deleted thread.
    if (!thread->start(50)) {
        app.SetDriverVersionSource(nullptr);
        delete thread;
        return nullptr;
    }
    return thread;
}

void CConfigUpdateThread::Stop()
{
    // requestExit comes first so the running loop can see the stop request; join then blocks until
    // the thread has finished.
    requestExit();
    join();
}

void CConfigUpdateThread::SetRuleWriter(int slot, std::unique_ptr<CDriverInterface> writer)
{
    // Slots outside 0 to WriterSlots-1 are ignored without notice.
    if (slot >= 0 && slot < WriterSlots)
        m_writers[static_cast<size_t>(slot)] = std::move(writer);
}

void CConfigUpdateThread::SetTerminateHandler(std::function<void(bool)> handler) { m_terminate = std::move(handler); }

void CConfigUpdateThread::SetLocalInterfaceSource(std::function<bool(ZorRpc::CInterfaces&)> source)
{
    m_localInterfaceSource = std::move(source);
}

void CConfigUpdateThread::SetTrust(std::shared_ptr<CConfigurationTrust> trust) { m_trust = std::move(trust); }

void CConfigUpdateThread::SetChangedBroadcast(std::function<void()> broadcast)
{
    m_changedBroadcast = std::move(broadcast);
}

CConfigurationTrust* CConfigUpdateThread::Trust()
{
    // Creates the default file-based trust on first use; the lock keeps two callers from both
    // creating it. A trust set with SetTrust is used as given.
    std::lock_guard<std::mutex> lock(m_trustLock);
    if (!m_trust)
        m_trust = NewFileConfigurationTrust(App().GetAgentCertificateFilename(), App().GetHVMCertificateFilename());
    return m_trust.get();
}

void CConfigUpdateThread::Terminate()
{
    // Passes false as userRequested: the stop comes from a failure, not from the user.
    if (m_terminate)
        m_terminate(false);
}

void CConfigUpdateThread::Release(CConfigUpdateData* request)
{
    // fetch_sub returns the previous count, so 1 means this call dropped the last reference.
    // Example: caller and thread both hold it (2); the first Release leaves 1, and the second
    // deletes.
    if (request->references.fetch_sub(1) == 1)
        delete request;
}

// ---- Update (callers' threads) --------------------------------------------------

bool CConfigUpdateThread::Update(ZorRpc::CSecurityConfiguration* configuration, const wxString& signedText,
                                 const wxString& digest, wxString* errorText)
{
    LogTrace(ConfigTraceCategory, L"Update()");
    auto* request = new CConfigUpdateData;
    request->configuration.reset(configuration);
    request->signedText = signedText;
    request->digest = digest;
    wxString error;
    bool result = false;
    {
        // request->mutex is taken before the request is queued, so the thread cannot set done and
        // notify until this caller is inside wait_for. The predicate also covers spurious
        // wake-ups.
        std::unique_lock<std::mutex> waiting(request->mutex);
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_queue.push_back(request);
        }
        Awaken();
        LogTrace(ConfigTraceCategory, L"Update() - waiting up to %d seconds for update to complete.",
                 static_cast<int>(m_updateWaitMs / 1000));
        bool signalled = request->condition.wait_for(waiting, std::chrono::milliseconds(m_updateWaitMs),
                                                     [request] { return request->done; });
        // On time-out the queue decides who owns the outcome. An entry still queued was never seen
        // by the thread, so removing it leaves this caller as sole holder, and Release below
        // deletes it with its configuration. An entry already gone was taken by the thread or
        // answered by the destructor, so its result is awaited without limit.
        if (!signalled) {
            bool removed = false;
            {
                std::lock_guard<std::mutex> lock(m_queueLock);
                auto found = std::find(m_queue.begin(), m_queue.end(), request);
                if (found != m_queue.end()) {
                    m_queue.erase(found);
                    removed = true;
                }
            }
            if (removed) {
                LogTrace(ConfigTraceCategory,
                         L"Update() - request was not picked up by the update thread, deleting it.");
                LogError(L"5002|");
                error = wxS("Operation timed out");
            } else {
                // The thread is applying it: its outcome is the caller's, and a
                // configuration it applies must reach the other threads too.
                LogTrace(ConfigTraceCategory, L"Update() - the update thread is applying the request; waiting for it.");
                request->condition.wait(waiting, [request] { return request->done; });
                signalled = true;
            }
        }
        if (signalled) {
            result = request->result;
            if (!result)
                error = wxS("Update failed - check agent events for cause");
        }
    }
    // Released only after the lock scope ends, because deleting the request while its mutex is
    // held would destroy a locked mutex.
    Release(request);
    if (errorText)
        *errorText = error;
    if (result) {
        LogTrace(ConfigTraceCategory, L"Update() - configuration applied successfully.");
        // The change broadcast runs on the caller's thread after every lock is dropped. Without
        // one, the running agent, if any, is told directly.
        if (m_changedBroadcast)
            m_changedBroadcast();
        else if (CAgentApp* app = FindAgentApp())
            app->OnSecurityConfigurationChanged();
    } else if (!error.empty()) {
        LogTrace(ConfigTraceCategory, L"Update() - %.256s", error);
    }
    return result;
}

bool CConfigUpdateThread::UpdateSigned(const ZorRpc::CSignedSecurityConfiguration& signedConfiguration,
                                       wxString* errorText)
{
    ZorRpc::CSecurityConfiguration* configuration = nullptr;
    wxString signedText;
    wxString digest;
    wxString error;
    // Any configuration and signed text left by a failed verification are freed, and the text is
    // scrubbed so it does not linger in memory.
    if (!VerifySignedConfiguration(signedConfiguration, configuration, signedText, digest, error, Trust())) {
        delete configuration;
        ZorRpc::Scrub(signedText);
        if (errorText)
            *errorText = error;
        return false;
    }
    // Ownership of configuration passes to Update.
    return Update(configuration, signedText, digest, errorText);
}

bool CConfigUpdateThread::ClearConfiguration()
{
    // Empty signed text makes SaveCurrentConfig delete the stored and compiled files; the
    // blacklist is cleared only once the empty configuration was applied.
    bool result = Update(new ZorRpc::CSecurityConfiguration(), wxString(), wxString(), nullptr);
    if (result)
        DriverClearBlacklist();
    return result;
}

bool CConfigUpdateThread::RequestKernelUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // A null entry is a kernel update of the current configuration with no one to answer. The
        // call returns at once, always true, without waiting for the outcome.
        m_queue.push_back(nullptr);
    }
    Awaken();
    return true;
}

size_t CConfigUpdateThread::GetPendingRequestCount()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Counts null kernel update entries as well as waiting requests.
    return m_queue.size();
}

// ---- The thread -----------------------------------------------------------------

void CConfigUpdateThread::OnRun()
{
    LogTrace(ConfigTraceCategory, L"OnRun()");
    // A load failure has already called Terminate, so the thread just returns. The driver install
    // check is skipped in test mode.
    if (!LoadStoredConfiguration())
        return;
    if (!m_testMode && !RunDriverInstallCheck()) {
        Terminate();
        return;
    }
    // OpenDriver's result is not checked: the loop starts either way and forces an update once
    // IsDriverOpen turns true. m_ready is set only after the stored configuration is current.
    OpenDriver(true);
    m_ready = true;
    m_lastUpdateTick = ZorRpc::SystemTickCount();
    UpdateKernelLoop();
}

void CConfigUpdateThread::OnExit()
{
    LogTrace(ConfigTraceCategory, L"OnExit()");
    // Closes the driver before the base class's exit handling.
    CloseDriver();
    CRunnable::OnExit();
}

bool CConfigUpdateThread::LoadStoredConfiguration()
{
    const wxString path = GetStoredConfigurationPath();
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    // A missing or unreadable stored file is not an error: the thread starts with an empty
    // configuration and no signed text, which SaveCurrentConfig treats as nothing to store.
    if (!wxFileName::FileExists(path) || !wxFileName::IsFileReadable(path)) {
        m_configuration.reset(new ZorRpc::CSecurityConfiguration());
        ZorRpc::Scrub(m_signedText);
        return true;
    }
    ZorRpc::CSignedSecurityConfiguration stored;
    wxFileInputStream file(path);
    // A file that fails to open, parse or verify calls Terminate and returns false, so OnRun ends
    // without opening the driver.
    if (!file.IsOk() || stored.FromXML(file) != 0 || !stored.ElementWasParsed()) {
        LogError(L"Unable to load signed security profile from file %.128s", path);
        Terminate();
        return false;
    }
    ZorRpc::CSecurityConfiguration* configuration = nullptr;
    wxString error;
    if (!VerifySignedConfiguration(stored, configuration, m_signedText, m_digest, error, Trust())) {
        delete configuration;
        Terminate();
        return false;
    }
    m_configuration.reset(configuration);
    // Overrides change the loaded configuration only; the signed text stays as verified.
    ApplyOverrides();
    return true;
}

bool CConfigUpdateThread::ProcessNextRequest()
{
    CConfigUpdateData* request = nullptr;
    {
        // Takes the front entry, first in, first out. An empty queue or a null entry still runs
        // UpdateKernel on the current configuration.
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (!m_queue.empty()) {
            request = m_queue.front();
            m_queue.pop_front();
            if (request) {
                // The extra reference keeps the request alive while this thread locks its mutex to
                // publish the result, even though the woken caller may Release at once.
                request->references.fetch_add(1);
                LogTrace(ConfigTraceCategory,
                         L"UpdateKernelLoop() - dequeued a config update request from another thread.");
            }
        }
    }
    if (request)
        ReplaceConfiguration(std::move(request->configuration), request->signedText, request->digest);
    bool updated = UpdateKernel();
    if (updated)
        m_lastUpdateTick = ZorRpc::SystemTickCount();
    if (request) {
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            request->result = updated;
            request->done = true;
            request->condition.notify_all();
        }
        Release(request);
    }
    return updated;
}

void CConfigUpdateThread::ReplaceConfiguration(std::unique_ptr<ZorRpc::CSecurityConfiguration> configuration,
                                               const wxString& signedText, const wxString& digest)
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    m_digest = digest;
    // The old signed text is scrubbed before it is overwritten so its characters do not stay in
    // memory.
    ZorRpc::Scrub(m_signedText);
    m_signedText = signedText;
    m_configuration = std::move(configuration);
    ApplyOverrides();
}

bool CConfigUpdateThread::QueueIsEmpty()
{
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.empty();
}

void CConfigUpdateThread::UpdateKernelLoop()
{
    LogTrace(ConfigTraceCategory, L"UpdateKernelLoop()");
    // updateNow starts true so the stored configuration is sent once at start. driverWasOpen
    // follows the driver across passes: a closed-to-open change forces another update, while an
    // open-to-closed change is only recorded.
    bool updateNow = true;
    bool driverWasOpen = IsDriverOpen();
    std::uint32_t lastAttemptEnd = 0;
    do {
        LogTrace(ConfigTraceCategory, L"UpdateKernelLoop() doing");
        bool succeeded = false;
        if (updateNow) {
            succeeded = ProcessNextRequest();
            updateNow = false;
            lastAttemptEnd = ZorRpc::SystemTickCount();
        }
        if (succeeded) {
            driverWasOpen = true;
        } else if (IsDriverOpen() != driverWasOpen) {
            driverWasOpen = !driverWasOpen;
            if (driverWasOpen) {
                LogTrace(ConfigTraceCategory, L"UpdateKernelLoop() - driver just came back up; forcing an update.");
                updateNow = true;
            }
        }
        // Keeps going while entries remain, one per pass, so a burst of requests is drained with
        // the spacing below between attempts.
        if (!updateNow && !QueueIsEmpty()) {
            LogTrace(ConfigTraceCategory,
                     L"UpdateKernelLoop() - We still have configurations - set bUpdateKernelNow again");
            updateNow = true;
        }
        // With nothing to do, waits up to KERNEL_LOOP_WAIT_MS, and a true TestDestroy ends the
        // thread. If the queue is still empty, continue jumps to the loop's condition and the next
        // pass re-checks the driver.
        if (!updateNow) {
            LogTrace(ConfigTraceCategory, L"UpdateKernelLoop() done");
            if (TestDestroy(KERNEL_LOOP_WAIT_MS))
                return;
            updateNow = !QueueIsEmpty();
            if (!updateNow)
                continue;
        }
        // Unsigned subtraction stays right across tick wrap-around: a last end of 0xFFFFFF00 and
        // now 0x00000100 give 0x200, 512 ms.
        std::uint32_t elapsed = ZorRpc::SystemTickCount() - lastAttemptEnd;
        if (elapsed < m_updateSpacingMs) {
            LogTrace(ConfigTraceCategory, L"UpdateKernelLoop() - wait %d msec", static_cast<int>(m_updateSpacingMs));
            // The full spacing; only a stop request ends it early.
            std::uint32_t start = ZorRpc::SystemTickCount();
            // waited is measured from start, so a TestDestroy that returns early without a stop
            // resumes with only the remainder. Example: 2000 ms spacing, 700 ms waited, next wait
            // 1300.
            for (std::uint32_t waited = 0; waited < m_updateSpacingMs;
                 waited = ZorRpc::SystemTickCount() - start) {
                if (TestDestroy(m_updateSpacingMs - waited))
                    return;
            }
        }
    } while (!TestDestroy(0));
}

// ---- Kernel update ----------------------------------------------------------------

bool CConfigUpdateThread::UpdateKernel()
{
    LogTrace(ConfigTraceCategory, L"UpdateKernel()");
    {
        std::lock_guard<std::recursive_mutex> lock(m_configLock);
        // Without a current configuration nothing is saved or sent.
        if (!m_configuration)
            return false;
    }
    // The signed text is saved before the driver is touched, so a failed save sends nothing.
    if (!SaveCurrentConfig())
        return false;
    bool result = false;
    // Any exception from writing or sending is logged as event 5001 with its text or number and
    // becomes a failed update rather than ending the thread.
    try {
        result = WriteAndSendRules();
    } catch (const std::exception& e) {
        LogError(L"5001|%.128s", e.what());
    } catch (const char* text) {
        LogError(L"5001|%.128s", text);
    } catch (unsigned number) {
        LogError(L"5001|%#x", number);
    } catch (...) {
        LogError(L"5001|unknown");
    }
    // After a failure each writer's PostUpdateCleanup runs, since the third pass of
    // WriteRulesHaveLock may never have been reached.
    if (!result)
        PostUpdateCleanupAll();
    return result;
}

bool CConfigUpdateThread::WriteAndSendRules()
{
    // m_configLock is held for the whole write and send. The interface list is reset and refilled
    // by the source on every update; a closed driver, a failing source or a failed mapping ends
    // the update before any file is created.
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    int changes = 0;
    if (!IsDriverOpen())
        return false;
    m_localInterfaces.SetToDefaults();
    if (m_localInterfaceSource && !m_localInterfaceSource(m_localInterfaces))
        return false;
    if (!MapConfiguredInterfaces())
        return false;
    const wxString ruleFile = WorkFile(wxS("config.zorc"));
    LogTrace(ConfigTraceCategory, L"Writing definitions to '%.128s'", ruleFile);
    ERR_clear_error();
    // The file BIO is opened and secured first; PushRuleFileCipher then extends the chain, and a
    // failure there frees the whole chain.
    BIO* chain = BIO_new_file(ruleFile.utf8_str(), "wb");
    if (!chain) {
        LogError(L"3007|%.256s|%.256s", ruleFile, ZorRpc::OpenSSLError());
        ZorRpc::LogQueuedOpenSSLErrors(L"CConfigUpdateThread::UpdateKernel(): %.128s");
        return false;
    }
    ZorRpc::SecureFileOrDirectory(ruleFile);
    if (!PushRuleFileCipher(chain)) {
        BIO_free_all(chain);
        return false;
    }
    bool written;
    {
        ZorRpc::CBioOutputStream output(chain, 60);
        {
            wxSecureTextOutputStream text(output, wxEOL_DOS, wxConvUTF8);
            written = WriteRulesHaveLock(*m_configuration, text, changes, nullptr);
        }
        output.Close();
        // written counts only if the output stream is still OK after it is closed.
        written = written && output.IsOk();
    }
    // Freeing the chain closes the file before SendCompiledConfig uses it. Sending and the
    // credential check run even when writing failed, and the rule file is removed whatever their
    // outcome.
    BIO_free_all(chain);
    bool sent = SendCompiledConfig(ruleFile);
    bool credentials = CheckSslCredentials();
    // Event 2000 is logged only when all three steps succeeded and at least one writer's Update
    // reported a change.
    if (written && sent && credentials && changes != 0)
        ZorRpc::LogInfo(L"2000|");
    wxRemoveFile(ruleFile);
    return written && sent && credentials;
}

bool CConfigUpdateThread::WriteRules(const ZorRpc::CSecurityConfiguration& configuration, wxOutputStream& stream,
                                     const ZorRpc::CInterfaces* interfaces)
{
    // Takes m_configLock itself, which the recursive mutex allows even on a thread already holding
    // it; the change count is discarded.
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    int changes = 0;
    wxSecureTextOutputStream text(stream, wxEOL_DOS, wxConvUTF8);
    return WriteRulesHaveLock(configuration, text, changes, interfaces);
}

bool CConfigUpdateThread::WriteRulesHaveLock(const ZorRpc::CSecurityConfiguration& configuration,
                                             wxSecureTextOutputStream& stream, int& changes,
                                             const ZorRpc::CInterfaces* interfaces)
{
    // Three passes over the slots in order. Pass 0 writes <fset> and calls each PreUpdate, pass 1
    // each Update, and pass 2 each PostUpdateCleanup before </fset>. changes counts writers whose
    // Update returned true; a false Update or cleanup makes the result false, but every pass still
    // runs. Example: packet true, payload false gives changes 1 and result false. An empty slot is
    // logged only in pass 0.
    const ZorRpc::CInterfaces& matched = interfaces ? *interfaces : m_localInterfaces;
    bool result = true;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 0)
            stream.WriteString(wxS("<fset>\n"));
        for (int slot = 0; slot < WriterSlots; ++slot) {
            CDriverInterface* writer = m_writers[static_cast<size_t>(slot)].get();
            if (!writer) {
                if (pass == 0)
                    LogError(L"CConfigUpdateThread::WriteRulesHaveLock() - no driver object in slot %d!", slot);
                continue;
            }
            const wxString name = writer->GetName();
            if (pass == 0) {
                LogTrace(ConfigTraceCategory, L"WriteRulesHaveLock() - calling PreUpdate() for %.32s", name);
                writer->PreUpdate(configuration, stream);
            } else if (pass == 1) {
                LogTrace(ConfigTraceCategory, L"WriteRulesHaveLock() - calling Update() for %.32s", name);
                if (writer->Update(configuration, matched, stream))
                    ++changes;
                else
                    result = false;
            } else {
                LogTrace(ConfigTraceCategory, L"WriteRulesHaveLock() - calling PostUpdateCleanup() for %.32s", name);
                if (!writer->PostUpdateCleanup())
                    result = false;
            }
            LogTrace(ConfigTraceCategory, L"WriteRulesHaveLock() - done state %d processing for %.32s", pass, name);
        }
        if (pass == 2)
            stream.WriteString(wxS("</fset>\n"));
    }
    return result;
}

void CConfigUpdateThread::PostUpdateCleanupAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_configLock);
    // Cleanup for every installed writer, results ignored; used after a failed update.
    for (auto& writer : m_writers) {
        if (writer)
            writer->PostUpdateCleanup();
    }
}

void CConfigUpdateThread::ApplyOverrides()
{
    LogTrace(ConfigTraceCategory, L"ApplyOverrides()");
    // Runs only when the configuration allows local overrides and the settings file exists.
    if (!m_configuration || !m_configuration->m_AgentConfiguration.GetAllowLocalOverrides())
        return;
    CAgentApp* app = FindAgentApp();
    if (!app || !wxFileName::FileExists(app->Paths().settingsFile))
        return;
    wxFileConfig settings(wxEmptyString, wxEmptyString, app->Paths().settingsFile, wxEmptyString,
                          wxCONFIG_USE_LOCAL_FILE);
    settings.SetPath(wxS("/Override"));
    wxString entry;
    long cookie = 0;
    // Each /Override entry named IP:, MAC: or Port: passes the rest of its name and its value to
    // the matching Replace call; other entries are ignored. Example: entry IP:Servers calls
    // ReplaceIpList with Servers and that entry's value.
    for (bool more = settings.GetFirstEntry(entry, cookie); more; more = settings.GetNextEntry(entry, cookie)) {
        const wxString value = settings.Read(entry, wxString());
        wxString rest;
        if (entry.StartsWith(wxS("IP:"), &rest))
            m_configuration->ReplaceIpList(rest, value);
        else if (entry.StartsWith(wxS("MAC:"), &rest))
            m_configuration->ReplaceMacList(rest, value);
        else if (entry.StartsWith(wxS("Port:"), &rest))
            m_configuration->ReplacePortList(rest, value);
    }
}

bool CConfigUpdateThread::MapConfiguredInterfaces()
{
    int unknownId = -1;
    // The caller must hold m_configLock, which guards m_localInterfaces and m_configuration here.
    // A local interface found by binary MAC takes the configured settings with its own MAC
    // restored after the copy. One not found gets type -1, no type name and a negative ID counting
    // down, so two unknown interfaces become -1 and -2.
    for (ZorRpc::CInterface* local : m_localInterfaces) {
        if (const ZorRpc::CInterface* configured = m_configuration->FindInterface(local->GetMACBinary())) {
            const std::string mac = local->GetMACBinary();
            local->CopyFrom(*configured);
            local->SetMACBinary(mac);
        } else {
            local->SetTypeID(-1);
            local->SetTypeName(wxString());
            local->SetID(unknownId--);
        }
    }
    // After DriverGetInterfaces, the index-to-ID map is rebuilt from m_indexByMac: each MAC the
    // configuration knows maps its driver index to the configured ID, and others get no entry. The
    // map is rebuilt even when DriverGetInterfaces fails, whose result is returned.
    std::lock_guard<std::mutex> lock(m_indexLock);
    bool result = DriverGetInterfaces();
    m_idByIndex.clear();
    for (const auto& entry : m_indexByMac) {
        if (const ZorRpc::CInterface* configured = m_configuration->FindInterface(entry.first))
            m_idByIndex[entry.second] = configured->GetID();
    }
    return result;
}

// ---- Stored configuration ---------------------------------------------------------------

wxString CConfigUpdateThread::GetStoredConfigurationPath() const { return App().Paths().storedConfiguration; }

bool CConfigUpdateThread::SaveCurrentConfig()
{
    LogTrace(ConfigTraceCategory, L"SaveCurrentConfig()");
    const wxString path = GetStoredConfigurationPath();
    wxString signedText;
    {
        // The signed text is copied under m_configLock so the file work runs without it.
        std::lock_guard<std::recursive_mutex> lock(m_configLock);
        signedText = m_signedText;
    }
    // Empty text means no configuration to keep: the stored and compiled files are deleted and the
    // save counts as done.
    if (signedText.empty()) {
        if (wxFileName::FileExists(path))
            wxRemoveFile(path);
        const wxString& compiled = App().Paths().compiledConfiguration;
        if (wxFileName::FileExists(compiled))
            wxRemoveFile(compiled);
        return true;
    }
    wxString storedText = signedText;
    // Line ends become CR LF in two steps so existing pairs are not doubled: a\r\nb\nc first
    // becomes a\nb\nc, then a\r\nb\r\nc.
    storedText.Replace(wxS("\r\n"), wxS("\n"));
    storedText.Replace(wxS("\n"), wxS("\r\n"));
    std::string bytes(storedText.utf8_str());
    // Each plain copy of the signed text is scrubbed once its UTF-8 bytes exist, and the bytes
    // once written.
    ZorRpc::Scrub(storedText);
    ZorRpc::Scrub(signedText);
    // The text goes to path.tmp with a flush and is secured, then moved over the stored file, so
    // the stored file is replaced by one move rather than rewritten in place.
    const wxString temporary = path + wxS(".tmp");
    int error = ZorPlatform::WriteFileFlushed(std::string(temporary.utf8_str()), bytes);
    ZorRpc::Scrub(bytes);
    // A failed write or move leaves no partial copy of the configuration behind.
    if (error != 0) {
        LogError(L"2003|%.128s|%.128s", temporary, ZorRpc::ErrnoToString(error));
        wxRemoveFile(temporary);
        return false;
    }
    ZorRpc::SecureFileOrDirectory(temporary);
    error = ZorPlatform::MoveFileReplaceWriteThrough(std::string(temporary.utf8_str()), std::string(path.utf8_str()));
    if (error != 0) {
        ZorRpc::LogSysErrorCode(error, L"2003|%.128s|", path);
        wxRemoveFile(temporary);
        return false;
    }
    ZorRpc::SecureFileOrDirectory(path);
    return true;
}

} // namespace ZorAgent
