// The services through which the agent's components reach each other: the
// Settings table, the manager's version, the clock check, the account-name
// caches, the notification state, the host's interfaces as the agent reports
// them and the configuration broadcast.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <wx/regex.h>

#include "core/AgentApp.h"
#include "comm/ListenThread.h"
#include "comm/SSLCertThread.h"
#include "core/ConfigUpdateThread.h"
#include "core/SqliteDatabase.h"
#include "driver/LogReaderThread.h"
#include "host/NetworkInterfaces.h"
#include "host/SecuritySummaries.h"
#include "integrity/SystemIntegrityThread.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

// Runs the work on a connection of its own to the main database. False when
// the database cannot be opened or the work failed (logged as event 3010).
bool WithMainDatabase(const std::function<void(CSqliteDatabase&)>& work)
{
    // Each call opens its own connection and drops it on return, so no handle is shared between
    // threads.
    CSqliteDatabase database;
    if (!database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL))
        return false;
    // Only SQLite exceptions are caught. Any other exception thrown by the work propagates to the
    // caller.
    try {
        work(database);
        return true;
    } catch (const wxSQLite3Exception& e) {
        wxString file;
        CSqliteDatabase::GetDatabaseFilename(DB_MAIN, file);
        ZorRpc::LogError(L"!3010!%s: %s", file, e.GetMessage());
        return false;
    }
}

// Re-bases the clock reference only when the clock runs true for a minute.
constexpr std::uint32_t CLOCK_REBASE_MS = 60000;

// No manager can tell such an interface from another.
bool HasNoMacAddress(const ZorRpc::CInterface& interface)
{
    // An empty MAC counts as no MAC, because find_first_not_of on an empty string also returns
    // npos.
    return interface.GetMACBinary().find_first_not_of('\0') == std::string::npos;
}

} // namespace

// The result is empty both when the name is missing and when the database fails, the same as a
// stored empty value.
wxString CAgentApp::GetSetting(const wxString& name)
{
    wxString value;
    WithMainDatabase([&](CSqliteDatabase& database) {
        wxSQLite3Statement select = database.PrepareStatement("SELECT [value] FROM Settings WHERE [name]=?1;");
        select.Bind(1, name);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        // Only the first matching row is read.
        if (rows.NextRow())
            value = rows.GetString(0);
    });
    return value;
}

// Only the text column is written. If the insert conflicts with an existing row, REPLACE deletes
// that row, so a binary value under the same name is lost.
bool CAgentApp::SetSetting(const wxString& name, const wxString& value)
{
    return WithMainDatabase([&](CSqliteDatabase& database) {
        wxSQLite3Statement insert =
            database.PrepareStatement("INSERT OR REPLACE INTO [Settings] ([name],[value]) VALUES (?1,?2);");
        insert.Bind(1, name);
        insert.Bind(2, value);
        insert.ExecuteUpdate();
    });
}

// Returns false when the row is missing or the database fails; in those cases the buffer is left
// as it was.
bool CAgentApp::GetSettingBinary(const wxString& name, wxMemoryBuffer& value)
{
    bool found = false;
    WithMainDatabase([&](CSqliteDatabase& database) {
        wxSQLite3Statement select = database.PrepareStatement("SELECT [valueBinary] FROM Settings WHERE [name]=?1;");
        select.Bind(1, name);
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        if (!rows.NextRow())
            return;
        found = true;
        // The buffer is emptied first, so the blob replaces its contents rather than being
        // appended to them.
        value.SetDataLen(0);
        int length = 0;
        const unsigned char* blob = rows.GetBlob(0, length);
        value.AppendData(blob, static_cast<size_t>(length));
    });
    return found;
}

bool CAgentApp::SetSettingBinary(const wxString& name, const wxMemoryBuffer& value)
{
    return WithMainDatabase([&](CSqliteDatabase& database) {
        wxSQLite3Statement insert =
            database.PrepareStatement("INSERT OR REPLACE INTO [Settings] ([name],[valueBinary]) VALUES (?1,?2);");
        insert.Bind(1, name);
        // The buffer length is passed as an int, as the binding takes it.
        insert.Bind(2, static_cast<const unsigned char*>(value.GetData()), static_cast<int>(value.GetDataLen()));
        insert.ExecuteUpdate();
    });
}

void CAgentApp::SetHVMVersion(const wxString& version)
{
    std::lock_guard<std::mutex> lock(m_versionLock);
    m_hvmVersion = version;
    // The first parenthesised dotted triple of an "HVM" text.
    static const wxRegEx triple(wxS("[(]([[:digit:]]+)[.]([[:digit:]]+)[.]([[:digit:]]+)[)]"), wxRE_EXTENDED);
    unsigned long numbers[3] = {0, 0, 0};
    // For "HVM (4.0.191)" this gives 4, 0, 191. A text without the "HVM" prefix or without the
    // triple gives 0.0.0.
    if (version.StartsWith(wxS("HVM")) && triple.Matches(version) &&
        triple.GetMatch(version, 1).ToULong(&numbers[0], 10)) {
        for (size_t i = 1; i < 3; ++i) {
            // A minor or build part that fails to parse becomes 0, while the other parts are kept.
            if (!triple.GetMatch(version, i + 1).ToULong(&numbers[i], 10))
                numbers[i] = 0;
        }
    } else {
        numbers[0] = 0;
    }
    m_hvmMajor = static_cast<unsigned>(numbers[0]);
    m_hvmMinor = static_cast<unsigned>(numbers[1]);
    m_hvmBuild = static_cast<unsigned>(numbers[2]);
}

wxString CAgentApp::GetHVMVersion() const
{
    std::lock_guard<std::mutex> lock(m_versionLock);
    return m_hvmVersion;
}

// Compares the parts in order, major first. For example, 4.1.0 against 4.0.191 decides at the
// minor part (1 > 0) and returns true. Equal versions also return true.
bool CAgentApp::IsHVMVersionAtLeast(unsigned major, unsigned minor, unsigned build) const
{
    unsigned own[3] = {m_hvmMajor, m_hvmMinor, m_hvmBuild};
    unsigned wanted[3] = {major, minor, build};
    for (int i = 0; i < 3; ++i) {
        if (own[i] != wanted[i])
            return own[i] > wanted[i];
    }
    return true;
}

void CAgentApp::CheckForTimeChange(bool report)
{
    CheckForTimeChangeAt(report, static_cast<std::int64_t>(std::time(nullptr)), ZorRpc::SystemTickCount());
}

// A time of 0 or -1 is taken as a failed clock read and skipped.
void CAgentApp::CheckForTimeChangeAt(bool report, std::int64_t now, std::uint32_t tick)
{
    if (now == 0 || now == -1)
        return;
    // Unsigned subtraction keeps the elapsed time right across a tick wrap. For example, a
    // reference of 4294967000 and a tick of 704 give an elapsed time of 1000.
    std::uint32_t elapsed = tick - m_clockTick;
    // Milliseconds are rounded to the nearest second: 1499 adds 1 and 1500 adds 2.
    std::int64_t expected = m_clockTime + (static_cast<std::int64_t>(elapsed) + 500) / 1000;
    if (now == expected) {
        // While the clock agrees, the reference stays put until a minute has passed; after that it
        // moves to the current time.
        if (elapsed < CLOCK_REBASE_MS)
            return;
    } else {
        unsigned maxShift = 0;
        // Without reporting, or without a configuration store, the reference is kept, so the same
        // shift is seen again at the next check.
        if (!report || !GetMaxClockShift(maxShift))
            return;
        // With a limit of 60, an expected time of 1000 and a current time of 1100 differ by 100,
        // so event 5004 is logged with the data "1000|1100". There is no "!" prefix, so no
        // event-log record is written. The reference moves either way.
        if (m_activated && static_cast<std::int64_t>(maxShift) < std::llabs(now - expected))
            ZorRpc::LogWarning(L"5004|%I64u|%I64u", static_cast<unsigned long long>(expected),
                               static_cast<unsigned long long>(now));
    }
    m_clockTick = tick;
    m_clockTime = now;
}

bool CAgentApp::GetMaxClockShift(unsigned& seconds) const
{
    CConfigUpdateThread* store = m_configThread;
    if (store == nullptr)
        return false;
    const int shift = store->GetMaxClockShift();
    // A zero or negative setting becomes 0, so any difference at all is over the limit.
    seconds = shift > 0 ? static_cast<unsigned>(shift) : 0;
    return true;
}

bool CAgentApp::LookupOwnerName(const wxString& path, const wxString& sidText, wxString& name)
{
    return m_ownerNames.Lookup(path, sidText, name);
}

bool CAgentApp::LookupGroupName(const wxString& path, const wxString& sidText, wxString& name)
{
    return m_groupNames.Lookup(path, sidText, name);
}

bool CAgentApp::LookupOwnerName(const wxString& path, const sekra::sid& sid, wxString& sidText, wxString& name)
{
    // sidText is filled in for the caller as well as being used as the cache key.
    SidToString(sid, sidText);
    return m_ownerNames.Lookup(path, sidText, name);
}

bool CAgentApp::LookupGroupName(const wxString& path, const sekra::sid& sid, wxString& sidText, wxString& name)
{
    SidToString(sid, sidText);
    return m_groupNames.Lookup(path, sidText, name);
}

void CAgentApp::ClearAccountNameCaches()
{
    m_ownerNames.Clear();
    m_groupNames.Clear();
}

int CAgentApp::GetAgentStatusLevel() const
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    return m_agentStatusLevel;
}

void CAgentApp::RaiseAgentStatusLevel(int level)
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    // The level only ever rises; ResetAgentStatusLevel is the only way to lower it.
    if (level > m_agentStatusLevel)
        m_agentStatusLevel = level;
}

void CAgentApp::ResetAgentStatusLevel()
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    m_agentStatusLevel = STATUS_LEVEL_NONE;
}

bool CAgentApp::GetInterfacesChanged() const
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    return m_interfacesChanged;
}

void CAgentApp::SetInterfacesChanged(bool changed)
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    m_interfacesChanged = changed;
}

bool CAgentApp::GetInterfacesReported() const
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    return m_interfacesReported;
}

void CAgentApp::SetInterfacesReported(bool reported)
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    m_interfacesReported = reported;
}

bool CAgentApp::GetLocalInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText)
{
    const bool result = ListHostInterfaces(list, errorCode, errorText);
    // Older managers take an interface without addresses for a DHCP client.
    const bool markDhcp = !IsHVMVersionAtLeast(4, 0, 191);
    std::vector<ZorRpc::CInterface*> unnamed;
    for (ZorRpc::CInterface* interface : list) {
        if (HasNoMacAddress(*interface)) {
            unnamed.push_back(interface);
            continue;
        }
        // Only interfaces that have a MAC get the DHCP mark, because the interfaces without one
        // are removed below.
        if (markDhcp && interface->GetIPs().GetCount() == 0)
            interface->SetDHCP(true);
        // Several test agents on one host report distinct addresses.
        std::string mac = interface->GetMACBinary();
        if (m_testMode && mac.size() >= 2) {
            // The first two bytes become the listening port, high byte first. For example, port
            // 4118 (0x1016) gives 0x10 and 0x16.
            mac[0] = static_cast<char>(m_listenPort >> 8);
            mac[1] = static_cast<char>(m_listenPort & 0xFF);
            interface->SetMACBinary(mac);
        }
    }
    // The interfaces without a MAC are removed only after the walk, so the list is not changed
    // while it is being iterated.
    for (ZorRpc::CInterface* interface : unnamed)
        list.Children().DeleteObject(interface);
    // The outcome of the host listing is returned unchanged by the filtering.
    return result;
}

bool CAgentApp::ListHostInterfaces(ZorRpc::CInterfaces& list, ZorPlatform::DWORD& errorCode, wxString& errorText)
{
    return GetInterfaces(list, errorCode, errorText);
}

void CAgentApp::OnSecurityConfigurationChanged()
{
    // The threads that re-read the configuration hear of it in this order as
    // they join the hub: SSL certificate thread, driver log reader, listen
    // thread, integrity thread, log inspection thread (replaced), test-mode
    // data generator.
    std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
    if (m_sslCertThread)
        m_sslCertThread->OnSecurityConfigurationChanged();
    WithLogReader([](CLogReaderThread& reader) {
        reader.OnSecurityConfigurationChanged();
        return true;
    });
    TellListenThreadConfigurationChanged();
    // Starting first means a thread that has stopped is replaced before it is notified.
    StartIntegrityThread();
    if (m_integrityThread)
        m_integrityThread->OnSecurityConfigurationChanged();
    StartLogInspectionThread();
    NotifyTestModeDataGen();
}

void CAgentApp::TellListenThreadConfigurationChanged()
{
    // The listen thread has its own lock, so a null pointer is simply skipped.
    std::lock_guard<std::mutex> lock(m_listenThreadLock);
    if (CListenThread* listener = m_listenThread)
        listener->OnSecurityConfigurationChanged();
}

void CAgentApp::HeartbeatNow()
{
    std::lock_guard<std::mutex> lock(m_listenThreadLock);
    if (CListenThread* listener = m_listenThread)
        listener->UpdateLastHeartbeatTimestamp(false, true);
}

bool CAgentApp::Housekeeping()
{
    bool result = WithLogReader([](CLogReaderThread& reader) { return reader.DoPeriodicWork(); });
    {
        std::lock_guard<std::recursive_mutex> lock(m_subsystemLock);
        if (m_sslCertThread)
            result = m_sslCertThread->Housekeeping() && result;
    }
    // The caches are pruned whatever the result, outside the subsystems' lock.
    m_ownerNames.Prune();
    m_groupNames.Prune();
    return result;
}

} // namespace ZorAgent
