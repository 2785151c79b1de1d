/*
 * Builds and runs the paged reads of an event table. Each load first trims the rows that lie far
 * enough behind the acknowledged id, then selects the next page, and compacts the file when the
 * trim left many free pages. EventRowLimit clamps the page size, and EventRowsQuery chooses
 * between paging by id and reading a time range. LoadEventRows opens the database and runs these
 * steps in that order. It turns an open failure or a SQLite exception into status 500 with a
 * reason.
 */
#include "core/EventTableQuery.h"

#include "core/SqliteDatabase.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"
#include "rpc/base/Trace.h"
#include "rpc/xml/XMLObject.h"

namespace ZorAgent {

namespace {

// Free pages after a purge beyond which the file is compacted.
constexpr int VACUUM_FREE_PAGES = 1023;

} // namespace

int EventRowLimit(int limit)
{
    // A zero or negative limit becomes 1 rather than an empty or unbounded LIMIT, and for example
    // 50000 becomes 20000.
    if (limit <= 0)
        return 1;
    return limit > MAX_EVENT_ROWS ? MAX_EVENT_ROWS : limit;
}

wxString EventRowsQuery(const CEventTable& table, std::int64_t lastId, std::int64_t fromTime, std::int64_t toTime,
                        int limit)
{
    // Without a positive time bound the query pages by id alone, returning the rows after lastId
    // in ascending order; lastId 0 reads from the start.
    if (fromTime <= 0 && toTime <= 0)
        return ZorRpc::Format(L"SELECT * FROM [%1$s] WHERE [%2$s]>%3$I64d ORDER BY [%2$s] LIMIT %4$d;", table.table,
                              table.idColumn, lastId, limit);
    wxString condition;
    // Each present condition is appended with AND placed only between parts, so any subset of the
    // three bounds still yields valid SQL.
    auto join = [&condition](const wxString& part) {
        if (!condition.empty())
            condition += wxS(" AND ");
        condition += part;
    };
    if (fromTime > 0)
        join(ZorRpc::Format(L"[%s]>=%I64d", table.timeColumn, fromTime));
    if (toTime > 0)
        join(ZorRpc::Format(L"[%s]<=%I64d", table.timeColumn, toTime));
    // In the time form lastId filters only when it is positive, unlike the id form, which always
    // applies it.
    if (lastId > 0)
        join(ZorRpc::Format(L"[%s]>%I64d", table.idColumn, lastId));
    // The inner query takes the newest limit rows by time, with id breaking ties, and the outer
    // query re-sorts them by id. A range holding more rows than limit therefore returns its latest
    // part, in id order.
    return ZorRpc::Format(L"SELECT * FROM (SELECT * FROM [%1$s] WHERE %2$s ORDER BY [%3$s] DESC, [%4$s] DESC LIMIT "
                          L"%5$d) ORDER BY [%4$s];",
                          table.table, condition, table.timeColumn, table.idColumn, limit);
}

int PurgeEventRows(CSqliteDatabase& database, const CEventTable& table, std::int64_t lastId)
{
    // Nothing is deleted until lastId exceeds the kept margin. For example, with keptBehindLastId
    // 1000 and lastId 5000, ids up to 4000 are deleted.
    if (lastId <= table.keptBehindLastId)
        return 0;
    const std::uint32_t start = ZorRpc::SystemTickCount();
    const int purged = database.ExecuteUpdate(ZorRpc::Format(L"DELETE FROM [%s] WHERE [%s]<=%I64d;", table.table,
                                                             table.idColumn, lastId - table.keptBehindLastId));
    // Only a nonzero duration is traced, and the unsigned subtraction stays correct across a
    // tick-count wraparound.
    if (const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start)
        ZorRpc::LogTrace(table.traceCategory, L"%u msec purging %d event records.", elapsed, purged);
    return purged;
}

bool LoadEventRows(const CEventTable& table, ZorRpc::CRunnable* owner, std::int64_t lastId, std::int64_t fromTime,
                   std::int64_t toTime, int limit, ZorRpc::XMLObjectList& rows, int& status, wxString& statusText)
{
    CSqliteDatabase database(owner, table.traceCategory);
    if (!database.Open(table.database, WXSQLITE_JOURNALMODE_DELETE)) {
        status = 500;
        statusText = table.openError;
        return false;
    }
    try {
        // The purge runs before the read and inside the try, so a SQLite error while deleting also
        // answers 500.
        const int purged = PurgeEventRows(database, table, lastId);
        const std::uint32_t start = ZorRpc::SystemTickCount();
        wxSQLite3ResultSet result = database.ExecuteQuery(EventRowsQuery(table, lastId, fromTime, toTime, EventRowLimit(limit)));
        rows.SQLLoad(result);
        // The result set is finalized before any vacuum, because SQLite refuses VACUUM while a
        // statement is still active.
        result.Finalize();
        if (const std::uint32_t elapsed = ZorRpc::SystemTickCount() - start)
            ZorRpc::LogTrace(table.traceCategory, L"%u msec loading %Id event records.", elapsed, rows.GetCount());
        // Compaction follows only a purge that deleted rows and left more than VACUUM_FREE_PAGES
        // free pages, which keeps the costly VACUUM off most loads.
        if (purged > 0 && database.GetFreelistCount() > VACUUM_FREE_PAGES)
            database.Vacuum();
        database.Close();
        return true;
    } catch (const wxSQLite3Exception& e) {
        ZorRpc::LogError(L"!3010!%s", e.GetMessage());
        status = 500;
        statusText = e.GetMessage();
        return false;
    }
}

} // namespace ZorAgent
