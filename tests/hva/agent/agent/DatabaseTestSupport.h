// An agent over a temporary work directory with a database key, and ways to
// look at its database files from outside the agent's own handle.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include "AgentTestSupport.h"
#include "core/AgentLogWatcher.h"
#include "core/SqliteDatabase.h"
#include "rpc/status/AgentEvents.h"

namespace HvaTest {

inline wxMemoryBuffer KeyBuffer(const char* text)
{
    wxMemoryBuffer key;
    key.AppendData(text, strlen(text));
    return key;
}

inline std::string FileStart(const wxString& path, size_t n)
{
    std::ifstream in(std::string(path.utf8_str()), std::ios::binary);
    std::string bytes(n, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A connection of the test's own, keyed when a key is given (SQLCipher's
// default page size is not the agent's: keyed peeks set the agent's).
class CPeekDatabase : public wxSQLite3Database {
public:
    explicit CPeekDatabase(const wxString& file, const char* key = nullptr)
    {
        Open(file);
        if (key) {
            wxString literal(key);
            literal.Replace(wxS("'"), wxS("''"));
            ExecuteUpdate(wxS("PRAGMA key = '") + literal + wxS("';"));
            ExecuteUpdate("PRAGMA cipher_page_size = 4096;");
        }
    }
    int UserVersion() { return ExecuteScalar("PRAGMA user_version;"); }
    // The names of the tables or indexes, in name order.
    std::vector<wxString> Objects(const char* type)
    {
        std::vector<wxString> names;
        wxSQLite3Statement select =
            PrepareStatement("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name;");
        select.Bind(1, wxString(type));
        wxSQLite3ResultSet rows = select.ExecuteQuery();
        while (rows.NextRow())
            names.push_back(rows.GetString(0));
        return names;
    }
    // "name type" of each column, in table order.
    std::vector<wxString> Columns(const wxString& table)
    {
        std::vector<wxString> columns;
        wxSQLite3ResultSet rows = ExecuteQuery(wxS("PRAGMA table_info([") + table + wxS("]);"));
        while (rows.NextRow())
            columns.push_back(rows.GetString(1) + wxS(" ") + rows.GetString(2));
        return columns;
    }
};

// The agent's log watcher as the log target while it lives, so that coded
// messages become stored events and event-log records; what other threads
// queued before goes to the previous target first.
class CAgentEventCapture {
public:
    CAgentEventCapture()
    {
        wxLog::FlushActive();
        m_previous = wxLog::SetActiveTarget(&m_watcher);
    }
    ~CAgentEventCapture() { wxLog::SetActiveTarget(m_previous); }
    CAgentEventCapture(const CAgentEventCapture&) = delete;
    CAgentEventCapture& operator=(const CAgentEventCapture&) = delete;

private:
    ZorAgent::CAgentLogWatcher m_watcher;
    wxLog* m_previous = nullptr;
};

// The agent events that the manager's GetAgentEvents would receive now, as
// "code|data", pending ones first; they are gone from the agent afterwards.
inline std::vector<std::string> TakeAgentEvents()
{
    ZorRpc::CAgentEvents events;
    ZorAgent::CAgentEventsReceipt receipt;
    ZorAgent::CAgentLogWatcher::GetAgentEvents(events, nullptr, receipt);
    receipt.Delivered(nullptr);
    std::vector<std::string> texts;
    for (const ZorRpc::CAgentEvent* event : events)
        texts.push_back(std::to_string(event->GetEventCode()) + "|" + std::string(event->GetData().utf8_str()));
    return texts;
}

constexpr const char* TEST_KEY = "k3y-of-the-test's own 0123456789";

class CDatabaseFixture : public CAgentAppFixture {
protected:
    void SetUp() override
    {
        CAgentAppFixture::SetUp();
        App().SetDatabaseKey(KeyBuffer(TEST_KEY));
    }
    wxString File(int number)
    {
        wxString file;
        ZorAgent::CSqliteDatabase::GetDatabaseFilename(number, file);
        return file;
    }
};

} // namespace HvaTest
