// Single-row commits to a real database file in write-ahead-log mode, with
// synchronous off as the integrity database runs: through the agent's handle,
// over the room guard and with its checkpoint after each commit, against a
// handle on SQLite's own file layer with SQLite's own checkpoint. The files lie
// side by side in one folder of the machine's temporary volume, which has
// room to spare, as a volume mostly has. The aim is at most 1.10 times the
// reference's time per commit.
#include <cstdio>
#include <string>

#include "BenchAgentApp.h"
#include "BenchRatios.h"
#include "BenchWx.h"
#include "core/SqliteDatabase.h"
// After wxsqlite3.h, whose enumerators sqlite3.h names as macros.
#include <sqlite3.h>

namespace {

const char ROWS_TABLE[] = "CREATE TABLE IF NOT EXISTS Rows (id INTEGER PRIMARY KEY, value TEXT);";
const char INSERT_ROW[] = "INSERT INTO Rows (value) VALUES ('a value of some forty bytes, as rows hold');";

// Commits one row each iteration; the state fails when a commit does.
void CommitRows(benchmark::State& state, sqlite3* database)
{
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_exec(database, ROWS_TABLE, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(database, INSERT_ROW, -1, &insert, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(database));
        return;
    }
    for (auto _ : state) {
        if (sqlite3_step(insert) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(database));
            break;
        }
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

HvaBench::CBenchAgentApp* g_app = nullptr;

// The agent's handle, whose SQLite handle the loop drives as the reference's.
class CBenchDatabase : public ZorAgent::CSqliteDatabase {
public:
    using ZorAgent::CSqliteDatabase::GetDatabaseHandle;
};

void BM_GuardedCommits(benchmark::State& state)
{
    CBenchDatabase database;
    if (!database.Open(ZorAgent::DB_ANTI_MALWARE, WXSQLITE_JOURNALMODE_WAL)) {
        state.SkipWithError("am.db cannot be opened");
        return;
    }
    database.SetSynchronous(0);
    CommitRows(state, static_cast<sqlite3*>(database.GetDatabaseHandle()));
}

void BM_DefaultLayerCommits(benchmark::State& state)
{
    sqlite3* database = nullptr;
    const std::string file = g_app->WorkFile("reference.db");
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix") != SQLITE_OK ||
        sqlite3_exec(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=0;", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        state.SkipWithError("the reference database cannot be opened");
    } else {
        CommitRows(state, database);
    }
    sqlite3_close(database);
}

// Other work on the machine sways single runs: the medians of five are compared.
BENCHMARK(BM_GuardedCommits)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(5);
BENCHMARK(BM_DefaultLayerCommits)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    HvaBench::CBenchWx wx;
    if (!wx.IsOk())
        return 2;
    ZorAgent::ConfigureSQLite();
    HvaBench::CBenchAgentApp app;
    if (!app.Ready()) {
        std::fprintf(stderr, "the agent's databases could not be set up\n");
        return 1;
    }
    g_app = &app;
    return HvaBench::RunWithRatios(argc, argv,
                                   {{"BM_GuardedCommits/min_time:1.000/repeats:5_median",
                                     "BM_DefaultLayerCommits/min_time:1.000/repeats:5_median", 1.10}});
}
