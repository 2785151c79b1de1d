/*
 * Tests for the agent's SQLite layer: UpgradeSchemas creating and upgrading the four databases,
 * encryption of the log-inspection and integrity databases under the application's key, and how
 * CSqliteDatabase opens, encrypts, checkpoints and waits on busy files. The room guard is checked
 * too: on a small volume it refuses writes before the last free space is used, and it keeps more
 * free space back for the other databases than for the event store. Tests run in the
 * CDatabaseFixture and read results back through CPeekDatabase, a separate connection on the file
 * with or without a key. Tests that need a small volume skip when CSmallVolume cannot mount one.
 * Busy tests restore the wait limits to 3000 and 120000.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "DatabaseTestSupport.h"
#include "core/SchemaScripts.h"
#include "core/SchemaUpgrade.h"
#include "core/SqliteRoomGuard.h"
#include "host/PlatformServices.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Runnable.h"
#include "support/LogCapture.h"
#include "support/SmallVolume.h"
#include "support/WaitUntil.h"

using namespace ZorAgent;
using HvaTest::CPeekDatabase;
using HvaTest::FileStart;
using HvaTest::TEST_KEY;

namespace {

using AgentDatabase = HvaTest::CDatabaseFixture;

// Every DatabaseInfo table is expected to have these columns in this order.
const std::vector<wxString> DATABASE_INFO = {wxS("guid TEXT"), wxS("creationTime INTEGER"),
                                             wxS("createdOnHostname TEXT"), wxS("agentPlatform TEXT")};

bool IsEncryptedFile(const wxString& file)
{
    // A plain SQLite file starts with the 16-byte header "SQLite format 3" and its NUL. An
    // existing file that starts with anything else counts as encrypted, and a missing file does
    // not.
    return wxFileExists(file) && FileStart(file, 16) != std::string("SQLite format 3\0", 16);
}

// The SQLite code of the first statement on the file under the key (0: it worked).
int AccessCode(const wxString& file, const char* key)
{
    try {
        // The count over sqlite_master makes the connection read the first page, which is where a
        // wrong or missing key fails with SQLITE_NOTADB.
        CPeekDatabase peek(file, key);
        peek.ExecuteScalar("SELECT count(*) FROM sqlite_master;");
        return 0;
    } catch (const wxSQLite3Exception& e) {
        return e.GetErrorCode();
    }
}

void MakePlainDatabase(const wxString& file, const char* sql)
{
    // Opened without a key, so the file is written in plain SQLite form.
    CPeekDatabase plain(file);
    plain.ExecuteUpdate(sql);
}

} // namespace

TEST_F(AgentDatabase, AFreshWorkDirectoryGetsTheFourDatabasesAtTheirVersions)
{
    // The call with the first flag set is the one that creates the main database, and the one with
    // the second flag set creates the two encrypted ones, as the next test shows for each of them
    // on its own.
    ASSERT_TRUE(UpgradeSchemas(true, false));
    ASSERT_TRUE(UpgradeSchemas(false, true));

    CPeekDatabase main(File(DB_MAIN));
    EXPECT_EQ(main.UserVersion(), 3);
    EXPECT_EQ(main.Objects("table"), (std::vector<wxString>{wxS("AgentEvents"), wxS("DatabaseInfo"), wxS("Settings")}));
    EXPECT_EQ(main.Objects("index"), (std::vector<wxString>{wxS("Settings_Name"), wxS("idx_AgentEvents_jTime")}));
    EXPECT_EQ(main.Columns(wxS("AgentEvents")),
              (std::vector<wxString>{wxS("jTime INTEGER"), wxS("severity INTEGER"), wxS("data TEXT"),
                                     wxS("time INTEGER"), wxS("code INTEGER")}));
    EXPECT_EQ(main.Columns(wxS("Settings")),
              (std::vector<wxString>{wxS("name TEXT"), wxS("value TEXT"), wxS("valueBinary BLOB")}));
    EXPECT_EQ(main.Columns(wxS("DatabaseInfo")), DATABASE_INFO);
    // A guid of 36 characters and a positive creation time, in exactly one row.
    EXPECT_EQ(main.ExecuteScalar("SELECT count(*) FROM DatabaseInfo WHERE length(guid) = 36 AND creationTime > 0;"), 1);
    // The platform in the agent's own form: "<system>;<major>;<minor>;...;0;1".
    const wxString platform = main.ExecuteQuery("SELECT agentPlatform FROM DatabaseInfo;").GetString(0);
    EXPECT_EQ(platform, GetOSDescription());
    EXPECT_TRUE(platform.StartsWith(wxS("Linux;")) && platform.EndsWith(wxS(";0;1"))) << platform;
    // The main database has 4096-byte pages and runs with a write-ahead log.
    EXPECT_EQ(main.ExecuteScalar("PRAGMA page_size;"), 4096);
    EXPECT_EQ(main.ExecuteQuery("PRAGMA journal_mode;").GetString(0), "wal");

    CPeekDatabase antiMalware(File(DB_ANTI_MALWARE));
    EXPECT_EQ(antiMalware.UserVersion(), 2);
    EXPECT_EQ(antiMalware.Objects("table"), (std::vector<wxString>{wxS("AntiMalwareEvents"), wxS("DatabaseInfo")}));
    std::vector<wxString> amColumns = antiMalware.Columns(wxS("AntiMalwareEvents"));
    // Only the first two and last two of the 13 columns are checked by name.
    ASSERT_EQ(amColumns.size(), 13u);
    EXPECT_EQ(amColumns[0], "eventId INTEGER");
    EXPECT_EQ(amColumns[1], "amConfigId INTEGER");
    EXPECT_EQ(amColumns[11], "quarantineFileId TEXT(40)");
    EXPECT_EQ(amColumns[12], "quarantineFileSizeBytes INT");

    CPeekDatabase logInspection(File(DB_LOG_INSPECTION), TEST_KEY);
    EXPECT_EQ(logInspection.UserVersion(), 2);
    std::vector<wxString> liColumns = logInspection.Columns(wxS("LogInspectionEvents"));
    ASSERT_EQ(liColumns.size(), 26u);
    EXPECT_EQ(liColumns[0], "logInspectionEventId INTEGER");
    EXPECT_EQ(liColumns[10], "sourceIP TEXT(40)");
    EXPECT_EQ(liColumns[25], "description TEXT");
    EXPECT_EQ(logInspection.Columns(wxS("DatabaseInfo")), DATABASE_INFO);
    EXPECT_EQ(logInspection.ExecuteScalar("SELECT count(*) FROM DatabaseInfo;"), 1);

    // The integrity schema in detail: agent_integrity_tests.
    CPeekDatabase integrity(File(DB_INTEGRITY), TEST_KEY);
    EXPECT_EQ(integrity.UserVersion(), 23);
    EXPECT_EQ(integrity.Columns(wxS("DatabaseInfo")), DATABASE_INFO);
    EXPECT_EQ(integrity.ExecuteScalar("SELECT count(*) FROM DatabaseInfo;"), 1);
}

TEST_F(AgentDatabase, TheEncryptedDatabasesAreUnreadableWithoutTheKey)
{
    ASSERT_TRUE(UpgradeSchemas(false, true));
    for (int number : {DB_LOG_INSPECTION, DB_INTEGRITY}) {
        SCOPED_TRACE(number);
        EXPECT_TRUE(IsEncryptedFile(File(number)));
        // Neither no key nor a different key can read the file; only TEST_KEY can.
        EXPECT_EQ(AccessCode(File(number), nullptr), SQLITE_NOTADB);
        EXPECT_EQ(AccessCode(File(number), "another key"), SQLITE_NOTADB);
        EXPECT_EQ(AccessCode(File(number), TEST_KEY), 0);
    }
    ASSERT_TRUE(UpgradeSchemas(true, false));
    EXPECT_FALSE(IsEncryptedFile(File(DB_MAIN)));
    EXPECT_EQ(AccessCode(File(DB_MAIN), nullptr), 0);
}

TEST_F(AgentDatabase, AVersionOneMainDatabaseReceivesScriptsOneAndTwo)
{
    // A version 1 main database with one event in it; the upgrade must run both scripts, keep the
    // event and add the index, Settings and DatabaseInfo.
    MakePlainDatabase(File(DB_MAIN),
                      "CREATE TABLE AgentEvents (jTime INTEGER, severity INTEGER, data TEXT, time INTEGER, code INTEGER);"
                      "CREATE INDEX idx_AgentEvents_jTime ON AgentEvents (jTime);"
                      "INSERT INTO AgentEvents VALUES (1000, 1, 'kept', 1, 5000);"
                      "PRAGMA user_version = 1;");
    HvaTest::CLogCapture log;
    ASSERT_TRUE(UpgradeSchemas(true, false));

    CPeekDatabase main(File(DB_MAIN));
    EXPECT_EQ(main.UserVersion(), 3);
    EXPECT_EQ(main.Objects("index"), (std::vector<wxString>{wxS("Settings_Name"), wxS("idx_AgentEvents_jTime")}));
    EXPECT_EQ(main.ExecuteScalar("SELECT count(*) FROM DatabaseInfo;"), 1);
    EXPECT_EQ(main.ExecuteQuery("SELECT data FROM AgentEvents;").GetString(0), "kept");
    // Each step logs its own message exactly once.
    EXPECT_EQ(log.Count(wxS("from schema version 1 to version 2")), 1u);
    EXPECT_EQ(log.Count(wxS("from schema version 2 to version 3")), 1u);
}

TEST_F(AgentDatabase, VersionOneEventTablesGainTheirNewColumn)
{
    struct Case {
        int number;
        const char* sql;
        const char* table;
        const char* added;
    };
    const Case cases[] = {
        {DB_ANTI_MALWARE,
         "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);"
         "CREATE TABLE AntiMalwareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, recordTime INTEGER);"
         "PRAGMA user_version = 1;",
         "AntiMalwareEvents", "amConfigId INTEGER"},
        // A plain file where an encrypted one belongs is encrypted first.
        {DB_LOG_INSPECTION,
         "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);"
         "CREATE TABLE LogInspectionEvents (logInspectionEventId INTEGER PRIMARY KEY AUTOINCREMENT, log TEXT);"
         "INSERT INTO LogInspectionEvents (log) VALUES ('old line');"
         "PRAGMA user_version = 1;",
         "LogInspectionEvents", "description TEXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        MakePlainDatabase(File(c.number), c.sql);
        // UpdateDatabaseSchema is driven directly with the database's target version and scripts,
        // rather than going through UpgradeSchemas.
        const CSchemaScripts& schema = SchemaScriptsOf(c.number);
        ASSERT_TRUE(UpdateDatabaseSchema(c.number, schema.targetVersion, schema.scripts));
        // The key is chosen by the database number, so the log-inspection file is only readable
        // afterwards if the upgrade encrypted it.
        const char* key = CSqliteDatabase::IsEncrypted(c.number) ? TEST_KEY : nullptr;
        CPeekDatabase upgraded(File(c.number), key);
        EXPECT_EQ(upgraded.UserVersion(), 2);
        // The added column ends up last in the table.
        EXPECT_EQ(upgraded.Columns(wxString(c.table)).back(), c.added);
        EXPECT_EQ(upgraded.ExecuteScalar("SELECT count(*) FROM DatabaseInfo;"), 1);
    }
    // The row written before the upgrade survives the encryption and the upgrade.
    CPeekDatabase logInspection(File(DB_LOG_INSPECTION), TEST_KEY);
    EXPECT_EQ(logInspection.ExecuteQuery("SELECT log FROM LogInspectionEvents;").GetString(0), "old line");
    EXPECT_TRUE(IsEncryptedFile(File(DB_LOG_INSPECTION)));
}

TEST_F(AgentDatabase, APlainIntegrityDatabaseIsEncryptedInPlaceWithItsRows)
{
    MakePlainDatabase(File(DB_INTEGRITY), "CREATE TABLE Scans (id INTEGER); INSERT INTO Scans VALUES (42);"
                                          "PRAGMA user_version = 7;");
    // Opening the plain integrity file encrypts it in place, keeping its rows and its user_version
    // of 7. The integrity database runs with synchronous 0.
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(database.ExecuteScalar("SELECT id FROM Scans;"), 42);
    EXPECT_EQ(database.ExecuteScalar("PRAGMA user_version;"), 7);
    EXPECT_EQ(database.ExecuteScalar("PRAGMA synchronous;"), 0);
    database.Close();
    EXPECT_TRUE(IsEncryptedFile(File(DB_INTEGRITY)));
    // The ".encrypting" copy no longer exists once encryption has finished.
    EXPECT_FALSE(wxFileExists(File(DB_INTEGRITY) + wxS(".encrypting")));
}

TEST_F(AgentDatabase, AFileUnderAnotherKeyIsNotOpened)
{
    ASSERT_TRUE(UpgradeSchemas(false, true));
    // The application's key changes after the files were encrypted under TEST_KEY.
    App().SetDatabaseKey(HvaTest::KeyBuffer("a different key"));
    HvaTest::CLogCapture log;
    CSqliteDatabase database;
    EXPECT_FALSE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log.Contains(wxS("!3010!Unable to access encrypted database ") + File(DB_LOG_INSPECTION) +
                             wxS(". The agent will have to be removed and re-installed.")));
    // The failed open leaves the file unchanged under its own key.
    EXPECT_EQ(AccessCode(File(DB_LOG_INSPECTION), TEST_KEY), 0);
}

TEST_F(AgentDatabase, APlainFileThatCannotBeEncryptedIsNotOpenedUnencrypted)
{
    MakePlainDatabase(File(DB_LOG_INSPECTION), "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('plain');");
    // Nothing can be written where the encrypted copy goes.
    ASSERT_TRUE(wxMkdir(File(DB_LOG_INSPECTION) + wxS(".encrypting")));
    HvaTest::CLogCapture log;
    CSqliteDatabase database;
    EXPECT_FALSE(database.Open(DB_LOG_INSPECTION, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_FALSE(database.IsOpen());
    EXPECT_TRUE(log.Contains(wxS("!3010!") + File(DB_LOG_INSPECTION) + wxS(": ")));
    // The file is still plain and readable without a key, so the failed encryption harmed nothing.
    EXPECT_EQ(AccessCode(File(DB_LOG_INSPECTION), nullptr), 0);
}

TEST_F(AgentDatabase, ADatabaseOfANewerAgentIsRebuiltAndKeepsTheDatabaseKey)
{
    ASSERT_TRUE(UpgradeSchemas(true, true));
    wxMemoryBuffer wrapped = HvaTest::KeyBuffer("wrapped key bytes");
    ASSERT_TRUE(App().SetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, wrapped));
    ASSERT_TRUE(App().SetSetting(wxS("lastBoot"), wxS("12345")));
    {
        CPeekDatabase main(File(DB_MAIN));
        // A user_version of 9 is above the main database's 3 and the log-inspection database's 2.
        main.ExecuteUpdate("PRAGMA user_version = 9;");
        CPeekDatabase logInspection(File(DB_LOG_INSPECTION), TEST_KEY);
        logInspection.ExecuteUpdate("CREATE TABLE FromTheFuture (x); PRAGMA user_version = 9;");
    }
    // A version newer than the target makes the database be rebuilt. Settings are lost ("lastBoot"
    // reads as empty), but the wrapped database key survives, and the unknown table is gone.
    ASSERT_TRUE(UpgradeSchemas(true, true));

    CPeekDatabase main(File(DB_MAIN));
    EXPECT_EQ(main.UserVersion(), 3);
    EXPECT_EQ(App().GetSetting(wxS("lastBoot")), "");
    wxMemoryBuffer kept;
    ASSERT_TRUE(App().GetSettingBinary(SETTING_WRAPPED_DATABASE_KEY, kept));
    EXPECT_EQ(std::string(static_cast<const char*>(kept.GetData()), kept.GetDataLen()), "wrapped key bytes");

    CPeekDatabase logInspection(File(DB_LOG_INSPECTION), TEST_KEY);
    EXPECT_EQ(logInspection.UserVersion(), 2);
    EXPECT_EQ(logInspection.Objects("table"),
              (std::vector<wxString>{wxS("DatabaseInfo"), wxS("LogInspectionEvents")}));
}

TEST_F(AgentDatabase, OpenRefusesWhatHasNoFile)
{
    HvaTest::CLogCapture log;
    wxString file = wxS("unchanged");
    // 7 is no database number. The name is emptied and the error logged.
    CSqliteDatabase::GetDatabaseFilename(7, file);
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(log.Contains(wxS("Invalid database ID 7 supplied to CSqliteDatabase::GetDatabaseFilename()")));

    log.Clear();
    CSqliteDatabase database;
    // Open with a bad number logs nothing, fails, and leaves the database number at DB_COUNT.
    EXPECT_FALSE(database.Open(7, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(database.GetDatabaseNumber(), DB_COUNT);

    // With an empty key, the encrypted database is refused before any file is created.
    App().SetDatabaseKey(wxMemoryBuffer());
    EXPECT_FALSE(database.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log.Contains(wxS("Attempt to open an encrypted database before the database key is available.")));
    EXPECT_FALSE(wxFileExists(File(DB_INTEGRITY)));
    // A thread that stops after a failed open closes its database all the same.
    EXPECT_NO_THROW(database.Close());
}

TEST_F(AgentDatabase, EachDatabaseRunsAtItsSynchronousLevel)
{
    for (int number = DB_MAIN; number < DB_COUNT; ++number) {
        SCOPED_TRACE(number);
        CSqliteDatabase database;
        // Opened in DELETE mode, so the journal mode read back proves the requested mode is
        // applied.
        ASSERT_TRUE(database.Open(number, WXSQLITE_JOURNALMODE_DELETE));
        EXPECT_EQ(database.ExecuteScalar("PRAGMA synchronous;"), CSqliteDatabase::GetSynchronous(number));
        EXPECT_EQ(database.ExecuteQuery("PRAGMA journal_mode;").GetString(0), "delete");
    }
    // A number outside the range gets synchronous 1, no encryption and no hash aggregate.
    EXPECT_EQ(CSqliteDatabase::GetSynchronous(9), 1);
    EXPECT_FALSE(CSqliteDatabase::IsEncrypted(9));
    EXPECT_FALSE(CSqliteDatabase::UsesHashAggregate(9));
}

TEST_F(AgentDatabase, CheckpointAndTruncateEmptiesTheLogAndNeverWaitsForAReader)
{
    ASSERT_TRUE(UpgradeSchemas(true, false));
    const wxString log = File(DB_MAIN) + wxS("-wal");
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    const auto insertEvents = [&] {
        for (int i = 0; i < 20; ++i)
            database.ExecuteUpdate("INSERT INTO AgentEvents (jTime, severity, data, time, code) "
                                   "VALUES (1, 1, 'x', 1, 6000);");
    };
    insertEvents();
    ASSERT_GT(wxFileName::GetSize(log), 0u);
    EXPECT_TRUE(database.CheckpointAndTruncate());
    EXPECT_EQ(wxFileName::GetSize(log), 0u);
    EXPECT_EQ(CPeekDatabase(File(DB_MAIN)).ExecuteScalar("SELECT COUNT(*) FROM AgentEvents;"), 20);

    // A reader in the middle of a read keeps the log. The call comes back
    // while the reader still reads (the busy handler would wait for it for
    // ten minutes), and the log is emptied once the reader is done.
    CSqliteDatabase::SetBusyWaitLimits(600000, 600000);
    insertEvents();
    CPeekDatabase reader(File(DB_MAIN));
    reader.Begin();
    EXPECT_EQ(reader.ExecuteScalar("SELECT COUNT(*) FROM AgentEvents;"), 40);
    insertEvents();
    // -1 means the checkpoint has not returned yet; 1 and 0 are its answers.
    std::atomic<int> result{-1};
    std::thread checkpoint([&] { result = database.CheckpointAndTruncate() ? 1 : 0; });
    // The checkpoint must return while the reader still holds its read transaction.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return result != -1; }));
    reader.Commit();
    // A checkpoint that waited would wake here, so that the failure ends.
    database.SignalWaiters();
    checkpoint.join();
    // The checkpoint failed and the log was kept. After the commit, a second checkpoint empties
    // it.
    EXPECT_EQ(result, 0);
    EXPECT_GT(wxFileName::GetSize(log), 0u);
    EXPECT_TRUE(database.CheckpointAndTruncate());
    EXPECT_EQ(wxFileName::GetSize(log), 0u);
    // Restores the default limits; this line is reached only if every earlier step of the test
    // returned.
    CSqliteDatabase::SetBusyWaitLimits(3000, 120000);
}

namespace {

// A 2 MiB volume.
constexpr std::uint64_t SMALL_VOLUME = 2 * 1024 * 1024;

// The agent's four databases at their schemas on the volume.
testing::AssertionResult SetUpDatabasesOn(HvaTest::CSmallVolume& volume, CAgentApp& app)
{
    // The work folder on the volume must not exist yet; wxMkdir failing on an existing one makes
    // the setup fail.
    const wxString work = wxString(volume.File("work"));
    if (!wxMkdir(work))
        return testing::AssertionFailure() << "no folder " << work;
    // Points the application's paths at the volume before the schemas are built, so the databases
    // are created there.
    app.SetPaths(CAgentPaths::Derive(wxString(volume.File("hv_agent")), work));
    if (!UpgradeSchemas(true, false) || !UpgradeSchemas(false, true))
        return testing::AssertionFailure() << "no schemas";
    return testing::AssertionSuccess();
}

// What the database's writes leave free: the event store goes furthest.
std::uint64_t FloorOf(int number)
{
    // The secondary floor depends on the volume's size. The last test shows it lies above the
    // event store's floor, s_DatabaseReserveBytes.
    return number == DB_MAIN ? CSqliteRoomGuard::s_DatabaseReserveBytes
                             : CSqliteRoomGuard::SecondaryReserve(SMALL_VOLUME);
}

// An event of 4 KiB of data.
void InsertEvent(CSqliteDatabase& database)
{
    // hex() of 2048 random bytes gives 4096 characters.
    database.ExecuteUpdate("INSERT INTO AgentEvents (jTime, severity, data, time, code) "
                           "VALUES (1, 1, hex(randomblob(2048)), 1, 6000);");
}

// Inserts, one a transaction, until the database is refused for room; the
// count inserted. The least room seen on the volume meanwhile goes into
// leastFree.
template <typename Insert>
int InsertUntilRefused(HvaTest::CSmallVolume& volume, std::uint64_t& leastFree, Insert insert)
{
    int rows = 0;
    try {
        // rows is counted only after an insert returns, so it is the number that succeeded; the
        // insert that throws is not counted.
        for (;; ++rows) {
            insert();
            leastFree = std::min(leastFree, volume.FreeBytes());
        }
    } catch (const wxSQLite3Exception& e) {
        // Only the low byte is compared, so an extended code whose primary code is SQLITE_FULL
        // passes. An exception of any other type is not caught here.
        EXPECT_EQ(e.GetErrorCode() & 0xFF, SQLITE_FULL) << e.GetMessage();
    }
    return rows;
}

// Rows of 16 KiB until the database is refused for room; the least room seen
// on the volume meanwhile.
int FillUntilRefused(CSqliteDatabase& database, HvaTest::CSmallVolume& volume, std::uint64_t& leastFree)
{
    database.ExecuteUpdate("CREATE TABLE IF NOT EXISTS Filler (data BLOB);");
    // Starts from the current free space, so leastFree is a minimum over this fill only.
    leastFree = volume.FreeBytes();
    return InsertUntilRefused(volume, leastFree,
                              [&] { database.ExecuteUpdate("INSERT INTO Filler VALUES (randomblob(16384));"); });
}

} // namespace

TEST_F(AgentDatabase, EveryDatabaseStopsShortOfItsVolumesLastRoomAndKeepsWhatItStored)
{
    // Each database as the agent writes it: the log-inspection one with a
    // rollback journal, the others with a write-ahead log.
    for (int number = DB_MAIN; number < DB_COUNT; ++number) {
        SCOPED_TRACE(number);
        HvaTest::CSmallVolume volume(SMALL_VOLUME);
        // Without a volume of its own, the test skips rather than filling a shared disk.
        if (!volume.Mounted())
            GTEST_SKIP() << "a full volume needs a tmpfs of the test's own";
        ASSERT_TRUE(SetUpDatabasesOn(volume, App()));
        // Log inspection uses a rollback journal, and the other databases a write-ahead log.
        const bool walMode = number != DB_LOG_INSPECTION;

        CSqliteDatabase database;
        ASSERT_TRUE(database.Open(number, walMode ? WXSQLITE_JOURNALMODE_WAL : WXSQLITE_JOURNALMODE_DELETE));
        std::uint64_t leastFree = 0;
        const int rows = FillUntilRefused(database, volume, leastFree);
        // More than 40 rows of 16 KiB must fit before the refusal, and free space never dropped
        // below the floor.
        EXPECT_GT(rows, 40);
        EXPECT_GE(leastFree, FloorOf(number));
        EXPECT_GE(volume.FreeBytes(), FloorOf(number));
        // The log goes into the database, which its floor has room for.
        if (walMode) {
            // Even at the floor, the checkpoint must still be able to move the log into the
            // database and truncate it.
            EXPECT_TRUE(database.CheckpointAndTruncate());
            EXPECT_EQ(wxFileName::GetSize(File(number) + wxS("-wal")), 0u);
        }
        database.Close();
        CPeekDatabase peek(File(number), CSqliteDatabase::IsEncrypted(number) ? TEST_KEY : nullptr);
        // Every row that was accepted is still there, and the file passes its integrity check.
        EXPECT_EQ(peek.ExecuteScalar("SELECT count(*) FROM Filler;"), rows);
        EXPECT_EQ(peek.ExecuteQuery("PRAGMA integrity_check;").GetString(0), "ok");
        std::printf("[small volume] database %d: %d rows of 16 KiB on a 2 MiB volume, at least %ju bytes free "
                    "throughout\n",
                    number, rows, static_cast<std::uintmax_t>(leastFree));
    }
}

TEST_F(AgentDatabase, TheRoomGuardStillGuardsOnceSQLiteIsSetUpAgain)
{
    // SQLite is shut down and configured again before the volume is set up, so the guard must be
    // installed again by ConfigureSQLite.
    CSqliteDatabase::ShutdownSQLite();
    ConfigureSQLite();
    HvaTest::CSmallVolume volume(SMALL_VOLUME);
    if (!volume.Mounted())
        GTEST_SKIP() << "a full volume needs a tmpfs of the test's own";
    ASSERT_TRUE(SetUpDatabasesOn(volume, App()));
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_ANTI_MALWARE, WXSQLITE_JOURNALMODE_WAL));
    std::uint64_t leastFree = 0;
    FillUntilRefused(database, volume, leastFree);
    EXPECT_GE(leastFree, FloorOf(DB_ANTI_MALWARE));
}

TEST_F(AgentDatabase, TheEventStoreIsFirstInLineForAVolumesLastRoom)
{
    // A 2.5 MiB volume.
    HvaTest::CSmallVolume volume(SMALL_VOLUME + 512 * 1024);
    if (!volume.Mounted())
        GTEST_SKIP() << "a full volume needs a tmpfs of the test's own";
    ASSERT_TRUE(SetUpDatabasesOn(volume, App()));
    CSqliteDatabase events;
    ASSERT_TRUE(events.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    CSqliteDatabase other;
    ASSERT_TRUE(other.Open(DB_ANTI_MALWARE, WXSQLITE_JOURNALMODE_WAL));

    // A transaction whose log would leave no room to move it into its
    // database is refused before it commits, and takes no room for good.
    const std::uint64_t freeBefore = volume.FreeBytes();
    other.ExecuteUpdate("CREATE TABLE Filler (data BLOB);");
    other.Begin();
    try {
        // 84 rows of 16 KiB, 1344 KiB in one transaction, cannot be moved into the database
        // without going below the floor. The commit must be refused, and nothing is stored.
        for (int i = 0; i < 84; ++i)
            other.ExecuteUpdate("INSERT INTO Filler VALUES (randomblob(16384));");
        other.Commit();
        ADD_FAILURE() << "1.3 MiB committed with " << freeBefore << " bytes free";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode() & 0xFF, SQLITE_FULL) << e.GetMessage();
        other.Rollback();
    }
    EXPECT_TRUE(other.CheckpointAndTruncate());
    // After the rollback and checkpoint, free space is back to within 64 KiB of what it was
    // before.
    EXPECT_GE(volume.FreeBytes() + 64 * 1024, freeBefore);

    // Filled as far as it may go, the other database leaves the event store
    // room of its own, where it goes on storing and moving its log.
    const std::uint64_t secondaryFloor = CSqliteRoomGuard::SecondaryReserve(SMALL_VOLUME + 512 * 1024);
    std::uint64_t leastFree = 0;
    // The other database stops at the secondary floor.
    EXPECT_GT(FillUntilRefused(other, volume, leastFree), 40);
    EXPECT_GE(leastFree, secondaryFloor);
    // The event store keeps writing below the secondary floor, though never below its own smaller
    // floor, and can still checkpoint there.
    const int stored = InsertUntilRefused(volume, leastFree, [&] { InsertEvent(events); });
    EXPECT_GT(stored, 30);
    EXPECT_LT(leastFree, secondaryFloor);
    EXPECT_GE(leastFree, CSqliteRoomGuard::s_DatabaseReserveBytes);
    EXPECT_TRUE(events.CheckpointAndTruncate());
    std::printf("[small volume] 1.3 MiB refused with %ju bytes free; the other database filled down to its floor "
                "(%ju bytes), then %d events of 4 KiB stored, at least %ju bytes free throughout\n",
                static_cast<std::uintmax_t>(freeBefore), static_cast<std::uintmax_t>(secondaryFloor), stored,
                static_cast<std::uintmax_t>(leastFree));
}

namespace {

// Counts its rows and answers "<count>:<digest name>".
class CCountingAggregate : public wxSQLite3AggregateFunction {
public:
    // Counts rows and keeps the second argument, the digest name, from the last row.
    void Aggregate(wxSQLite3FunctionContext& ctx) override
    {
        ++m_rows;
        m_digest = ctx.GetString(1);
    }
    void Finalize(wxSQLite3FunctionContext& ctx) override
    {
        ctx.SetResult(wxString::Format(wxS("%d:%s"), m_rows, m_digest));
        // Resets the count so the object can serve the next query; the digest name is not reset.
        m_rows = 0;
    }

private:
    int m_rows = 0;
    wxString m_digest;
};

} // namespace

TEST_F(AgentDatabase, TheIntegrityDatabaseRegistersTheApplicationsHashAggregate)
{
    // Replaces the application's aggregate before the integrity database is opened, so Open
    // registers this one under the name hash.
    App().SetHashAggregate(std::make_unique<CCountingAggregate>());
    CSqliteDatabase integrity;
    ASSERT_TRUE(integrity.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL));
    integrity.ExecuteUpdate("CREATE TABLE v (x TEXT); INSERT INTO v VALUES ('a'); INSERT INTO v VALUES ('b');");
    // Two rows with the digest name "SHA1".
    EXPECT_EQ(integrity.ExecuteQuery("SELECT hash(x, 'SHA1') FROM v;").GetString(0), "2:SHA1");

    CSqliteDatabase main;
    ASSERT_TRUE(main.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    // The main database does not register hash, so the query fails.
    EXPECT_THROW(main.ExecuteQuery("SELECT hash('a', 'SHA1');"), wxSQLite3Exception);
}

TEST_F(AgentDatabase, TheApplicationHoldsTheSha1HashAggregateFromTheStart)
{
    CSqliteDatabase integrity;
    ASSERT_TRUE(integrity.Open(DB_INTEGRITY, WXSQLITE_JOURNALMODE_WAL));
    integrity.ExecuteUpdate("CREATE TABLE v (x TEXT); INSERT INTO v VALUES ('a'); INSERT INTO v VALUES ('bc');");
    wxMemoryBuffer digest;
    // The default aggregate returns the digest as a blob.
    integrity.ExecuteQuery("SELECT hash(x, 'sha1') FROM v;").GetBlob(0, digest);
    // SHA-1 of "abc".
    EXPECT_EQ(ZorRpc::toHexString(digest, true), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(AgentDatabase, CopyTableSchemaCreatesTheTableWithItsIndexesInTheTarget)
{
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_ANTI_MALWARE, WXSQLITE_JOURNALMODE_WAL));
    database.ExecuteUpdate("CREATE TABLE Items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                           "CREATE INDEX Items_name ON Items (name);"
                           "INSERT INTO Items (name) VALUES ('x'); INSERT INTO Items (name) VALUES ('y');");
    database.Attach(Work().File("copy's target.db"), wxS("target"));
    // No rows are copied, but with the flag set the index is created in the target and the
    // AUTOINCREMENT counter is copied (2, after two inserts).
    database.CopyTableSchema(wxS("main"), wxS("target"), wxS("Items"), true);
    EXPECT_EQ(database.ExecuteScalar("SELECT count(*) FROM target.sqlite_master WHERE name='Items_name';"), 1);
    EXPECT_EQ(database.ExecuteScalar("SELECT count(*) FROM target.Items;"), 0);
    EXPECT_EQ(database.ExecuteScalar("SELECT seq FROM target.sqlite_sequence WHERE name='Items';"), 2);
    database.Detach(wxS("target"));
    // Once the target is detached, its tables can no longer be reached.
    EXPECT_THROW(database.ExecuteScalar("SELECT count(*) FROM target.Items;"), wxSQLite3Exception);
}

TEST_F(AgentDatabase, MemoryStatisticsAreTracedUnderTheirCategory)
{
    CSqliteDatabase database;
    ASSERT_TRUE(database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    HvaTest::CLogCapture log;
    // Without the trace mask, nothing is logged.
    database.LogMemoryStats(L"SQL-Mem", true);
    EXPECT_TRUE(log.Records().empty());
    wxLog::AddTraceMask(wxS("SQL-Mem"));
    database.LogMemoryStats(L"SQL-Mem", true);
    wxLog::RemoveTraceMask(wxS("SQL-Mem"));
    EXPECT_TRUE(log.Contains(wxS("SQLite memory usage stats for <Unknown>:")));
    EXPECT_TRUE(log.Contains(wxS(" Lookaside cache slots (128 bytes each) for DB 0 - current: ")));
    // "Max request" appears twice in the logged statistics.
    EXPECT_EQ(log.Count(wxS("  Max request  : ")), 2u);
}

namespace {

// Gives the busy handler an owner whose name shows up in the timeout message.
class CNamedThread : public ZorRpc::CRunnable {
public:
    const char* GetName() override { return "CNamedThread"; }

protected:
    void OnRun() override {}
};

// Reaches the busy handler's clock.
class CBusyProbe : public CSqliteDatabase {
public:
    using CSqliteDatabase::CSqliteDatabase;
    // Backdates the start of the wait, so the next BusyHandler call sees elapsedMs as already
    // spent.
    void BusySince(std::uint32_t elapsedMs) { m_busyStart = ZorRpc::SystemTickCount() - elapsedMs; }
};

class AgentDatabaseBusy : public AgentDatabase {
protected:
    // Restores the default limits even when a test fails early.
    void TearDown() override
    {
        CSqliteDatabase::SetBusyWaitLimits(3000, 120000);
        AgentDatabase::TearDown();
    }
};

} // namespace

TEST_F(AgentDatabaseBusy, AWaitOfMoreThan120SecondsGivesUp)
{
    // A one-millisecond wait keeps each BusyHandler call short.
    CSqliteDatabase::SetBusyWaitLimits(1, 120000);
    CNamedThread owner;
    CBusyProbe database(&owner);
    ASSERT_TRUE(database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    HvaTest::CLogCapture log;
    database.BusySince(119000);
    // 119 s of 120 is still within the limit, so it waits on; at 120001 ms it gives up and names
    // its owner in the log.
    EXPECT_TRUE(database.BusyHandler(5));
    database.BusySince(120001);
    EXPECT_FALSE(database.BusyHandler(6));
    EXPECT_TRUE(log.Contains(wxS("Thread CNamedThread timed out waiting on a locked database.")));

    log.Clear();
    CBusyProbe unowned;
    ASSERT_TRUE(unowned.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    unowned.BusySince(120001);
    // Without an owner it gives up just the same but logs nothing.
    EXPECT_FALSE(unowned.BusyHandler(6));
    EXPECT_TRUE(log.Records().empty());
}

TEST_F(AgentDatabaseBusy, AWaiterWakesWhenAnotherHandleOfItsDatabaseLetsGo)
{
    // Without a signal the wait would take a minute.
    CSqliteDatabase::SetBusyWaitLimits(60000, 120000);
    CSqliteDatabase waiter, other;
    ASSERT_TRUE(waiter.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    ASSERT_TRUE(other.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    std::atomic<bool> woke{false};
    std::thread thread([&] {
        waiter.BusyHandler(0);
        woke = true;
    });
    // Keeps signalling until the waiter wakes, because a signal sent before it starts waiting
    // would be missed.
    while (!woke)
        other.SignalWaiters();
    thread.join();
    EXPECT_TRUE(woke);
}

TEST_F(AgentDatabaseBusy, AWriterBlockedByAnotherConnectionGoesOnAfterItsCommit)
{
    CSqliteDatabase::SetBusyWaitLimits(50, 120000);
    ASSERT_TRUE(UpgradeSchemas(true, false));
    CSqliteDatabase holder;
    ASSERT_TRUE(holder.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
    // The exclusive transaction keeps every other connection from writing until it commits.
    holder.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    holder.ExecuteUpdate("INSERT INTO Settings (name, value) VALUES ('first', '1');");
    std::atomic<bool> started{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        CSqliteDatabase database;
        ASSERT_TRUE(database.Open(DB_MAIN, WXSQLITE_JOURNALMODE_WAL));
        started = true;
        written = database.ExecuteUpdate("INSERT INTO Settings (name, value) VALUES ('second', '2');");
    });
    // The writer's connection is open before the commit, so its insert meets the lock and must
    // wait, in waits of 50 ms.
    while (!started)
        std::this_thread::yield();
    holder.Commit();
    writer.join();
    // After the holder's commit, the blocked insert goes on and writes its one row.
    EXPECT_EQ(written, 1);
    EXPECT_EQ(App().GetSetting(wxS("second")), "2");
}
