// The event tables that the manager collects by id (log inspection and
// anti-malware events): the rows after the id it acknowledged, or the newest
// of a time range, with the table trimmed behind that id first.
#pragma once

#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "rpc/status/Events.h"

namespace ZorRpc {
class CRunnable;
class XMLObjectList;
} // namespace ZorRpc

namespace ZorAgent {

class CSqliteDatabase;

struct CEventTable {
    int database;                   // database number
    const wchar_t* table;
    const wchar_t* idColumn;        // the row's id, ascending
    const wchar_t* timeColumn;      // milliseconds since 1970
    std::int64_t keptBehindLastId;  // rows this far below the acknowledged id stay
    const wchar_t* traceCategory;
    const wchar_t* openError;       // the answer when the database does not open
};

// The most rows one query returns.
constexpr int MAX_EVENT_ROWS = 20000;

// The limit of one query: 1 for 0 or less, at most MAX_EVENT_ROWS.
int EventRowLimit(int limit);
// The query of the events after lastId in id order, or with a time range (a
// bound above 0) the newest of the range in id order; limit as given.
wxString EventRowsQuery(const CEventTable& table, std::int64_t lastId, std::int64_t fromTime, std::int64_t toTime,
                        int limit);
// Deletes the rows at least keptBehindLastId ids below lastId; the count deleted.
int PurgeEventRows(CSqliteDatabase& database, const CEventTable& table, std::int64_t lastId);

// Loads into rows the events after lastId in id order, at most limit (clamped
// to 1 ... 20,000); with a time range (a bound above 0, in the time column's
// unit) the newest rows of the range instead, still in id order. Before that,
// rows at least keptBehindLastId ids below lastId are deleted; when that left
// more than 1023 free pages the file is compacted. False with status 500 and
// the reason when the database cannot be opened or read (a database error is
// logged as event 3010).
bool LoadEventRows(const CEventTable& table, ZorRpc::CRunnable* owner, std::int64_t lastId, std::int64_t fromTime,
                   std::int64_t toTime, int limit, ZorRpc::XMLObjectList& rows, int& status, wxString& statusText);

// LoadEventRows into a new list of the table's rows, as the answer of an
// event query: a new CEvents owned by the caller, or null.
template <typename Rows>
ZorRpc::CEvents* QueryEventTable(const CEventTable& table, ZorRpc::CRunnable* owner, std::int64_t lastId,
                                 std::int64_t fromTime, std::int64_t toTime, int limit, int& status,
                                 wxString& statusText)
{
    auto* rows = new Rows();
    std::unique_ptr<ZorRpc::CEvents> result(new ZorRpc::CEvents());
    result->AddEvents(rows);
    if (!LoadEventRows(table, owner, lastId, fromTime, toTime, limit, *rows, status, statusText))
        return nullptr;
    return result.release();
}

} // namespace ZorAgent
