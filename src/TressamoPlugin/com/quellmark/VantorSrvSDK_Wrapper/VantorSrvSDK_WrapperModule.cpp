/*
 * Runs the wrapper as a COM local server. It registers the object factory and counts locks, with
 * one lock for each live object and each open SDK session. The apartment thread quits straight
 * away when the count reaches 0, unless shutdown is delayed. In that case a monitor thread, woken
 * through the shutdown event, waits for a quiet period first. The same thread times open sessions
 * and drops any left idle longer than the configured time. Session bookkeeping is guarded by the
 * SDK lock. Settings come from the registry.
 */
#include "com/quellmark/VantorSrvSDK_Wrapper/VantorSrvSDK_WrapperModule.h"

#include <chrono>
#include <system_error>

#include "com/quellmark/VantorSrvSDK/ClientNotificationSession.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/CoCVantorSrvSDK_Wrapper.h"
#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/Events.h"
#include "platform/ObjectBroker.h"
#include "platform/TickCount.h"
#include "platform/Waits.h"
#include "platform/WideText.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"VantorSrvSDK_WrapperModule";

void ReadSetting(const CRegistryKey& key, const char16_t* name, DWORD& setting)
{
    DWORD type = REG_NONE;
    std::string data;
    DWORD value = 0;
    // A missing value, or one that is not a DWORD, leaves the setting at its default.
    if (key.QueryValue(name, type, data) == ERROR_SUCCESS && RegDwordFromData(type, data, value))
        setting = value;
}

bool IsWord(const std::string& argument, const char16_t* word)
{
    // A switch needs a leading '/' or '-'. "--RegServer" fails, because "-RegServer" is what gets
    // compared.
    if (argument.empty() || (argument[0] != '/' && argument[0] != '-'))
        return false;
    return EqualsIgnoringCase(Utf8ToUtf16(argument.substr(1)), word);
}

} // namespace

CWrapperSettings CWrapperSettings::Read()
{
    CWrapperSettings settings;
    OS::CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, WRAPPER_SETTINGS_KEY) == ERROR_SUCCESS) {
        ReadSetting(key.Key(), u"ShutdownTimeout", settings.shutdownTimeout);
        ReadSetting(key.Key(), u"ShutdownPause", settings.shutdownPause);
        ReadSetting(key.Key(), u"SessionIdleTimeout", settings.sessionIdleTimeout);
    }
    return settings;
}

CWrapperCommand ParseWrapperCommandLine(const std::vector<std::string>& arguments)
{
    // The first argument matching either switch decides. For example, "-Embedding /RegServer"
    // registers.
    for (const std::string& argument : arguments) {
        if (IsWord(argument, u"UnregServer"))
            return CWrapperCommand::UnregServer;
        if (IsWord(argument, u"RegServer"))
            return CWrapperCommand::RegServer;
    }
    return CWrapperCommand::RunServer;
}

CVantorSrvSDK_WrapperModule::CVantorSrvSDK_WrapperModule(const CWrapperSettings& settings)
    : m_settings(settings), m_shutdownEvent(CreateEvent(false, false, nullptr))
{
}

CVantorSrvSDK_WrapperModule::~CVantorSrvSDK_WrapperModule()
{
    if (m_monitor.joinable()) {
        // The flag is set before signalling, so the woken wait returns false and the monitor exits
        // instead of waiting again.
        m_stopMonitor = true;
        SetEvent(m_shutdownEvent);
        m_monitor.join();
    }
    CloseHandle(m_shutdownEvent);
}

LONG CVantorSrvSDK_WrapperModule::Lock()
{
    return ++m_lockCount;
}

LONG CVantorSrvSDK_WrapperModule::Unlock()
{
    LONG count = --m_lockCount;
    if (count == 0) {
        // Marks activity and signals, so the monitor starts or restarts its quiet period rather
        // than quitting at once.
        if (m_delayShutdown) {
            m_activity = true;
            SetEvent(m_shutdownEvent);
        } else {
            PostQuitMessage(0);
        }
    }
    return count;
}

void CVantorSrvSDK_WrapperModule::NoteSession(std::uint32_t id)
{
    auto known = m_sessions.find(id);
    // A session the SDK no longer holds open gives back its lock. An unknown closed id changes
    // nothing.
    if (!VantorSrv_IsSessionOpen(id)) {
        if (known != m_sessions.end())
            ReleaseSession(known);
        return;
    }
    if (known == m_sessions.end()) {
        m_sessions.emplace(id, GetTickCount());
        // Each recorded session holds one lock, given back in ReleaseSession.
        Lock();
        // The monitor's wait now has a session to time.
        SetEvent(m_shutdownEvent);
    } else {
        // Refreshing the touch time pushes back this session's idle expiry.
        known->second = GetTickCount();
    }
}

void CVantorSrvSDK_WrapperModule::ReleaseSession(std::map<std::uint32_t, DWORD>::iterator session)
{
    m_sessions.erase(session);
    // Erasing invalidates the iterator, so callers must not use it afterwards.
    Unlock();
}

bool CVantorSrvSDK_WrapperModule::StartMonitor()
{
    try {
        m_monitor = std::thread(&CVantorSrvSDK_WrapperModule::MonitorShutdown, this);
        return true;
    } catch (const std::system_error&) {
        // Thread creation failure surfaces as std::system_error and is reported as false.
        return false;
    }
}

bool CVantorSrvSDK_WrapperModule::WaitForShutdownEvent(DWORD milliseconds, bool& signalled)
{
    signalled = WaitForSingleObject(m_shutdownEvent, milliseconds) == WAIT_OBJECT_0;
    // Returns false once a stop is requested, whether or not the event fired.
    return !m_stopMonitor;
}

// Waits for the count to reach 0 and then for the time-out to pass without a
// further unlock; the apartment ends when the count is still 0 and no activity
// came. Open sessions are timed meanwhile.
void CVantorSrvSDK_WrapperModule::MonitorShutdown()
{
    bool signalled = false;
    for (;;) {
        // The wait is bounded by the next session expiry, and is INFINITE when no sessions are
        // open.
        if (!WaitForShutdownEvent(MillisecondsToNextSessionExpiry(), signalled))
            return;
        if (!signalled) {
            DropIdleSessions();
            continue;
        }
        // Locks are still held, so go back to waiting.
        if (m_lockCount != 0)
            continue;
        // Each signal within the time-out restarts the quiet period.
        do {
            m_activity = false;
            if (!WaitForShutdownEvent(m_settings.shutdownTimeout, signalled))
                return;
        } while (signalled);
        // Quits only if no unlock marked activity since the last reset and the count is still 0.
        if (!m_activity && m_lockCount == 0)
            break;
        WriteDebugLog('D', SOURCE, __LINE__, u"[MonitorShutdown] %d locks held, the server stays",
                      static_cast<int>(m_lockCount));
    }
    PostQuitMessage(0);
}

DWORD CVantorSrvSDK_WrapperModule::MillisecondsToNextSessionExpiry()
{
    std::lock_guard<std::mutex> lock(m_sdkLock);
    DWORD now = GetTickCount();
    DWORD next = INFINITE;
    for (const auto& [id, touched] : m_sessions) {
        // Unsigned subtraction survives tick wrap-around: now 100 and touched 0xFFFFFF00 give 356.
        // With a 60000 ms time-out, a session touched 45000 ms ago has 15000 left.
        DWORD standing = now - touched;
        DWORD left = standing >= m_settings.sessionIdleTimeout ? 0 : m_settings.sessionIdleTimeout - standing;
        next = std::min(next, left);
    }
    return next;
}

void CVantorSrvSDK_WrapperModule::DropIdleSessions()
{
    std::lock_guard<std::mutex> lock(m_sdkLock);
    DWORD now = GetTickCount();
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        // The next iterator is taken first, because ReleaseSession erases the current entry.
        auto next = std::next(session);
        if (now - session->second >= m_settings.sessionIdleTimeout) {
            VantorSrv_DropSession(session->first);
            WriteDebugLog('W', SOURCE, __LINE__, u"[DropIdleSessions] session(%u) untouched for %u ms, dropped",
                          session->first, now - session->second);
            ReleaseSession(session);
        }
        session = next;
    }
}

int CVantorSrvSDK_WrapperModule::RunServer()
{
    // Fails with -1 before anything is registered.
    if (CoInitialize(nullptr) < 0)
        return -1;
    DWORD cookie = 0;
    HRESULT result = CoRegisterClassObject(
        CLSID_CoCVantorSrvSDK_Wrapper,
        [this]() -> std::shared_ptr<IUnknown> {
            // Made with make_shared so the object's shared_from_this calls work.
            std::shared_ptr<IVantorSrvSDK_Wrapper> object = std::make_shared<CCVantorSrvSDK_Wrapper>(*this);
            return object;
        },
        CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, cookie);
    if (result < 0) {
        m_delayShutdown = false;
        CoUninitialize();
        return result;
    }
    // Without the monitor, the class object is revoked again and the run fails.
    if (!StartMonitor()) {
        CoRevokeClassObject(cookie);
        CoUninitialize();
        return E_FAIL;
    }
    RunApartment();
    result = CoRevokeClassObject(cookie);
    // Pauses after revoking and before uninitialising. The revoke's result is what gets returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settings.shutdownPause));
    CoUninitialize();
    return result;
}
