// The integrity database's schema: a new si.db, a version-1 file brought up
// by the upgrade scripts, and the delete cascades of both.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include "DatabaseTestSupport.h"
#include "core/SchemaUpgrade.h"
#include "support/FixtureText.h"
#include "support/LogCapture.h"

using namespace ZorAgent;
using HvaTest::CPeekDatabase;
using HvaTest::TEST_KEY;

namespace {

using Columns = std::vector<std::string>;

// "name TYPE" of each column, "=default" where it has one, in table order.
Columns TableColumns(wxSQLite3Database& database, const wxString& table)
{
    Columns columns;
    wxSQLite3ResultSet rows = database.ExecuteQuery(wxS("PRAGMA table_info([") + table + wxS("]);"));
    while (rows.NextRow()) {
        std::string column =
            std::string(rows.GetString(1).utf8_str()) + " " + std::string(rows.GetString(2).utf8_str());
        // The default text comes as SQLite keeps it, e.g. "onChange INTEGER(1)=0"; a column with
        // no default gets no "=".
        if (!rows.IsNull(4))
            column += "=" + std::string(rows.GetString(4).utf8_str());
        columns.push_back(column);
    }
    return columns;
}

// What a schema consists of: each table's columns (sorted, as upgrades append
// theirs) and the text of each index, view and trigger.
struct CSchema {
    // Each table's columns are stored sorted, so a column appended by an upgrade compares equal to
    // one declared in place.
    std::map<std::string, Columns> tables;
    std::map<std::string, std::string> indexes, views, triggers;
};

// Reads every named object in sqlite_master: tables by their column lists, and indexes, views and
// triggers by their stored SQL text, each keyed by name.
CSchema ReadSchema(wxSQLite3Database& database)
{
    CSchema schema;
    // Names starting with sqlite_, such as sqlite_sequence and automatic indexes, are skipped, so
    // only objects the schema declares are compared.
    wxSQLite3ResultSet rows =
        database.ExecuteQuery("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%';");
    // Points each non-table type at its map; at() would throw for a type that is not listed.
    std::map<std::string, std::map<std::string, std::string>*> byType = {
        {"index", &schema.indexes}, {"view", &schema.views}, {"trigger", &schema.triggers}};
    while (rows.NextRow()) {
        const std::string type(rows.GetString(0).utf8_str()), name(rows.GetString(1).utf8_str());
        // ALTER TABLE rewrites a table's stored SQL, so tables are compared by their columns only.
        // Index, view and trigger text is compared as stored, whitespace included.
        if (type == "table") {
            Columns columns = TableColumns(database, rows.GetString(1));
            std::sort(columns.begin(), columns.end());
            schema.tables[name] = columns;
        } else {
            (*byType.at(type))[name] = std::string(rows.GetString(2).utf8_str());
        }
    }
    return schema;
}

// Every set table starts with entitySetId, integrityRuleId and onChange (default 0), then the
// given typed columns, then one INTEGER(1) default-0 column per flag. For example, WqlSets has the
// three common columns, then namespace, wql, provider and timeout, and no flags.
Columns SetColumns(Columns typed, std::initializer_list<const char*> flags)
{
    Columns columns = {"entitySetId INTEGER", "integrityRuleId INTEGER", "onChange INTEGER(1)=0"};
    columns.insert(columns.end(), typed.begin(), typed.end());
    for (const char* flag : flags)
        columns.push_back(std::string(flag) + " INTEGER(1)=0");
    return columns;
}

// Shared by FileSets and DirectorySets; FileSets appends its size and hash flags after these.
const std::initializer_list<const char*> DIRECTORY_FLAGS = {"followLinks",
                                                            "includeRemovable",
                                                            "monitorCreated",
                                                            "monitorLastModified",
                                                            "monitorLastAccessed",
                                                            "monitorOwner",
                                                            "monitorGroup",
                                                            "monitorPermissions",
                                                            "monitorFlags",
                                                            "monitorFlagsAll",
                                                            "monitorSymLinkPath",
                                                            "monitorInodeNumber",
                                                            "monitorInodeGenerationNumber",
                                                            "monitorDeviceNumber"};
// Directory- and registry-keyed sets store the base as written, its search base and its
// expression.
const Columns DIRECTORY_TEXTS = {"directory TEXT", "directorySearchBase TEXT", "directoryRegEx TEXT"};
const Columns REGISTRY_TEXTS = {"registryKey TEXT", "registryKeySearchBase TEXT", "registryKeyRegEx TEXT"};

// The tables of a new database, in the order created, as the schema defines them.
const std::vector<std::pair<std::string, Columns>> NEW_TABLES = {
    {"DatabaseInfo", {"guid TEXT", "creationTime INTEGER", "createdOnHostname TEXT", "agentPlatform TEXT"}},
    {"IntegrityRules",
     {"integrityRuleId INTEGER", "name TEXT", "identifier TEXT", "confidential INTEGER(1)=0", "type INTEGER",
      "severity INTEGER", "allowOnChange INTEGER(1)=0", "hash BLOB"}},
    {"FileSets",
     [] {
         // FileSets is the DirectorySets layout followed by these seven flags, in this order.
         Columns columns = SetColumns(DIRECTORY_TEXTS, DIRECTORY_FLAGS);
         for (const char* flag : {"monitorSize", "monitorSha1", "monitorSha256", "monitorMd5", "monitorBlocksAllocated",
                                  "monitorGrowing", "monitorShrinking"})
             columns.push_back(std::string(flag) + " INTEGER(1)=0");
         return columns;
     }()},
    {"DirectorySets", SetColumns(DIRECTORY_TEXTS, DIRECTORY_FLAGS)},
    {"GroupSets", SetColumns({}, {"monitorDescription", "monitorGroup", "monitorMembers", "monitorSubGroups"})},
    {"InstalledSoftwareSets", SetColumns({}, {"monitorInstalledDate", "monitorInstallLocation", "monitorManufacturer",
                                              "monitorName", "monitorParent", "monitorSize", "monitorVersion"})},
    {"PortSets", SetColumns({}, {"monitorCreated", "monitorGroup", "monitorPath", "monitorProcess", "monitorProcessId",
                                 "monitorUser"})},
    {"ProcessSets", SetColumns({}, {"monitorCommandLine", "monitorGroup", "monitorParent", "monitorPath",
                                    "monitorProcess", "monitorThreads", "monitorUser"})},
    {"RegistryKeySets",
     SetColumns(REGISTRY_TEXTS, {"monitorOwner", "monitorGroup", "monitorPermissions", "monitorClass",
                                 "monitorLastModified", "monitorSecurityDescriptorSize"})},
    {"RegistryValueSets",
     SetColumns(REGISTRY_TEXTS, {"monitorSize", "monitorSha1", "monitorSha256", "monitorMd5", "monitorType"})},
    {"ServiceSets",
     SetColumns({},
                {"monitorOwner", "monitorGroup", "monitorPermissions", "monitorBinaryPathName", "monitorDescription",
                 "monitorDisplayName", "monitorState", "monitorStartType", "monitorLogOnAs", "monitorFirstFailure",
                 "monitorSecondFailure", "monitorSubsequentFailures", "monitorResetFailCountAfter", "monitorRunProgram",
                 "monitorDependsOn", "monitorLoadOrderGroup", "monitorRebootMessage", "monitorProcessId"})},
    {"UserSets", SetColumns({}, {"monitorCannotChangePassword",
                                 "monitorDescription",
                                 "monitorDisabled",
                                 "monitorFullName",
                                 "monitorGroup",
                                 "monitorGroups",
                                 "monitorHomeDriveLetter",
                                 "monitorHomeFolder",
                                 "monitorLockedOut",
                                 "monitorLogonScript",
                                 "monitorLogonShell",
                                 "monitorPasswordExpiredDaysBeforeDisabled",
                                 "monitorPasswordExpiry",
                                 "monitorPasswordExpiryInDays",
                                 "monitorPasswordHasExpired",
                                 "monitorPasswordLastChanged",
                                 "monitorPasswordMinDaysBetweenChanges",
                                 "monitorPasswordNeverExpires",
                                 "monitorPasswordWarningDays",
                                 "monitorProfilePath",
                                 "monitorUser"})},
    {"WqlSets", SetColumns({"namespace TEXT", "wql TEXT", "provider TEXT", "timeout INTEGER"}, {})},
    {"IncludeExcludes", {"includeExcludeId INTEGER", "entityType TEXT", "entitySetId INTEGER", "exclude INTEGER(1)"}},
    {"Patterns", {"includeExcludeId INTEGER", "pattern TEXT", "regExPattern TEXT", "caseSensitive INTEGER(1)=2"}},
    {"Features", {"includeExcludeId INTEGER", "name TEXT", "value TEXT", "caseSensitive INTEGER(1)=2"}},
    {"Entitys",
     {"entityId INTEGER", "entityType TEXT", "entitySetId INTEGER", "integrityRuleId INTEGER",
      "integrityRuleSeverity INTEGER", "keyCanonical TEXT", "key TEXT", "whenScanned INTEGER", "attributeHash BLOB",
      "supercededBy INTEGER"}},
    {"Attributes",
     {"attributeId INTEGER", "entityId INTEGER", "name TEXT", "value TEXT", "friendlyValue TEXT",
      "internalValue TEXT"}},
    {"Scans",
     {"scanId INTEGER", "startTime INTEGER", "endTime INTEGER", "startingHighestExistingEntityId INTEGER",
      "endingHighestExistingEntityId INTEGER", "incrementalScan INTEGER(1)"}},
    {"ScanEntitySetIds", {"scanId INTEGER", "entityType TEXT", "entitySetId INTEGER"}},
    {"ScanIntegrityRuleIds", {"scanId INTEGER", "integrityRuleId INTEGER"}},
    {"Subscans",
     {"subscanId INTEGER", "scanId INTEGER", "startTime INTEGER", "endTime INTEGER", "entityType TEXT",
      "scanStep INTEGER", "numEntitiesDeleted INTEGER", "checkpointInfo TEXT"}},
    {"IntegrityEvents",
     {"integrityEventId INTEGER", "recorded INTEGER", "status INTEGER", "integrityRuleId INTEGER", "change INTEGER",
      "severity INTEGER", "wasEntity INTEGER", "isEntity INTEGER", "user TEXT", "process TEXT", "entityType TEXT",
      "key TEXT", "description TEXT"}},
    {"RealtimeChanges", {"realtimeChangeId INTEGER", "entityType TEXT", "keyCanonical TEXT", "entitySetIds TEXT"}},
    {"ChangeDetails",
     {"realtimeChangeId INTEGER", "change INTEGER", "whenChangedFirst INTEGER", "whenChangedLast INTEGER",
      "keyCanonicalOld TEXT", "user TEXT", "process TEXT"}},
};

// Each set table paired with the entityType value its IncludeExcludes rows carry.
const char* const SET_TABLES[][2] = {
    {"FileSets", "File"},
    {"DirectorySets", "Directory"},
    {"GroupSets", "Group"},
    {"InstalledSoftwareSets", "InstalledSoftware"},
    {"PortSets", "Port"},
    {"ProcessSets", "Process"},
    {"RegistryKeySets", "RegistryKey"},
    {"RegistryValueSets", "RegistryValue"},
    {"ServiceSets", "Service"},
    {"UserSets", "User"},
    {"WqlSets", "Wql"},
};

// Returns the first column of the first row as a number, for the count(*) queries below.
long long Count(wxSQLite3Database& database, const std::string& sql)
{
    return database.ExecuteScalar(wxString::FromUTF8(sql.c_str()));
}

// Deleting a rule, a scan, an entity or a real-time change takes its
// dependent rows with it, and no other rows.
void ExpectDeleteCascades(wxSQLite3Database& database)
{
    // Rule 1 is deleted below; rule 2 must survive with every row that hangs from it.
    database.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name) VALUES (1, 'gone'), (2, 'kept');");
    // Set ids are unique per table only: every table has a set 1, of rule 1.
    int entry = 0;
    // Each of the 11 set tables gets set 1 of rule 1, plus include/exclude entry 1 to 11 tied to
    // it by entityType and set id, each with one pattern and one feature. Deleting rule 1 must
    // clear all of them.
    for (const auto& set : SET_TABLES) {
        ++entry;
        database.ExecuteUpdate(
            wxString::Format("INSERT INTO %s (entitySetId, integrityRuleId) VALUES (1, 1);", set[0]));
        database.ExecuteUpdate(wxString::Format(
            "INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, exclude) VALUES (%d, '%s', 1, 0);"
            "INSERT INTO Patterns (includeExcludeId, pattern) VALUES (%d, '*');"
            "INSERT INTO Features (includeExcludeId, name, value) VALUES (%d, 'f', 'v');",
            entry, set[1], entry, entry));
    }
    // FileSets set 2 belongs to rule 2. Its entry 99 shares the entityType "File" with entry 1, so
    // the cascade has to tell entries apart by set id as well. exclude is left NULL here.
    database.ExecuteUpdate(
        "INSERT INTO FileSets (entitySetId, integrityRuleId) VALUES (2, 2);"
        "INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId) VALUES (99, 'File', 2);"
        "INSERT INTO Patterns (includeExcludeId, pattern) VALUES (99, 'kept');"
        "INSERT INTO Features (includeExcludeId, name) VALUES (99, 'kept');");
    database.ExecuteUpdate("DELETE FROM IntegrityRules WHERE integrityRuleId=1;");
    // The comparison yields 1 for FileSets and 0 for every other table: only rule 2's set is left.
    for (const auto& set : SET_TABLES)
        EXPECT_EQ(Count(database, std::string("SELECT count(*) FROM ") + set[0] + ";"),
                  set[0] == std::string("FileSets"))
            << set[0];
    EXPECT_EQ(Count(database, "SELECT count(*) FROM IncludeExcludes WHERE includeExcludeId=99;"), 1);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM IncludeExcludes;"), 1);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM Patterns WHERE pattern='kept';"), 1);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM Patterns;"), 1);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM Features;"), 1);

    // Scan 12's rows and a ScanEntitySetIds row with no scan id must all outlive the deletion of
    // scan 11.
    database.ExecuteUpdate("INSERT INTO Scans (scanId) VALUES (11), (12);"
                           "INSERT INTO Subscans (scanId, entityType) VALUES (11, 'File'), (12, 'File');"
                           "INSERT INTO ScanEntitySetIds (scanId, entityType, entitySetId) VALUES (11, 'File', 2),"
                           " (12, 'File', 2), (NULL, 'File', 2);"
                           "INSERT INTO ScanIntegrityRuleIds (scanId, integrityRuleId) VALUES (11, 2), (12, 2);"
                           "DELETE FROM Scans WHERE scanId=11;");
    for (const char* table : {"Subscans", "ScanEntitySetIds", "ScanIntegrityRuleIds"}) {
        EXPECT_EQ(Count(database, std::string("SELECT count(*) FROM ") + table + " WHERE scanId=11;"), 0) << table;
        EXPECT_EQ(Count(database, std::string("SELECT count(*) FROM ") + table + " WHERE scanId=12;"), 1) << table;
    }
    // A NULL scanId belongs to no scan, so no scan's deletion removes it.
    EXPECT_EQ(Count(database, "SELECT count(*) FROM ScanEntitySetIds WHERE scanId IS NULL;"), 1);

    // Attributes follow their entity and change details follow their real-time change; entity 22
    // and change 32 keep one row each.
    database.ExecuteUpdate(
        "INSERT INTO Entitys (entityId, entityType) VALUES (21, 'File'), (22, 'File');"
        "INSERT INTO Attributes (entityId, name) VALUES (21, 'size'), (21, 'sha1'), (22, 'size');"
        "INSERT INTO RealtimeChanges (realtimeChangeId, entityType) VALUES (31, 'File'), (32, 'File');"
        "INSERT INTO ChangeDetails (realtimeChangeId, change) VALUES (31, 1), (31, 2), (32, 3);"
        "DELETE FROM Entitys WHERE entityId=21; DELETE FROM RealtimeChanges WHERE realtimeChangeId=31;");
    EXPECT_EQ(Count(database, "SELECT count(*) FROM Attributes WHERE entityId=21;"), 0);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM Attributes;"), 1);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM ChangeDetails WHERE realtimeChangeId=31;"), 0);
    EXPECT_EQ(Count(database, "SELECT count(*) FROM ChangeDetails;"), 1);
}

class IntegritySchema : public HvaTest::CDatabaseFixture {
protected:
    // Runs the upgrade into an empty directory and returns the schema it made, as the reference an
    // upgraded file must match. EXPECT is used instead of ASSERT because the function returns a
    // value.
    CSchema FreshSchema()
    {
        EXPECT_TRUE(UpgradeSchemas(false, true));
        CPeekDatabase integrity(File(DB_INTEGRITY), TEST_KEY);
        return ReadSchema(integrity);
    }
    // Removes the database together with its -wal and -shm files, so the next open starts from an
    // empty file.
    void RemoveIntegrityDatabase()
    {
        for (const wchar_t* suffix : {L"", L"-wal", L"-shm"}) {
            if (wxFileExists(File(DB_INTEGRITY) + suffix))
                wxRemoveFile(File(DB_INTEGRITY) + suffix);
        }
    }
};

} // namespace

TEST_F(IntegritySchema, ANewDatabaseHoldsTheWholeSchemaAtVersion23)
{
    HvaTest::CLogCapture log;
    // A new database is created straight at version 23: a single log line from 0 to 23 rather than
    // one per step, and no line naming DatabaseInfo.
    ASSERT_TRUE(UpgradeSchemas(false, true));
    EXPECT_EQ(log.Count(wxS("si.db from schema version 0 to version 23")), 1u);
    EXPECT_EQ(log.Count(wxS("DatabaseInfo")), 0u);

    CPeekDatabase integrity(File(DB_INTEGRITY), TEST_KEY);
    EXPECT_EQ(integrity.UserVersion(), 23);
    // New files use 4096-byte pages.
    EXPECT_EQ(integrity.ExecuteScalar("PRAGMA page_size;"), 4096);
    // sqlite_master rowids follow creation order, so the tables must be created exactly in
    // NEW_TABLES order, each with its columns in declared order.
    wxSQLite3ResultSet tables = integrity.ExecuteQuery(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid;");
    for (const auto& table : NEW_TABLES) {
        ASSERT_TRUE(tables.NextRow());
        // A wrong name is reported and the loop goes on, while the ASSERT above stops at the first
        // missing table.
        EXPECT_EQ(std::string(tables.GetString(0).utf8_str()), table.first);
        EXPECT_EQ(TableColumns(integrity, wxString::FromUTF8(table.first.c_str())), table.second) << table.first;
    }
    // No table exists beyond the 25 listed.
    EXPECT_FALSE(tables.NextRow());
    EXPECT_EQ(NEW_TABLES.size(), 25u);
    // The single DatabaseInfo row is filled on creation: a 36-character guid, a positive creation
    // time, a non-empty host name and a platform text starting with "Linux;".
    EXPECT_EQ(integrity.ExecuteScalar("SELECT count(*) FROM DatabaseInfo WHERE length(guid) = 36 AND creationTime > 0 "
                                      "AND createdOnHostname <> '' AND agentPlatform LIKE 'Linux;%';"),
              1);
    // Every key is AUTOINCREMENT: SQLite keeps a sequence for each.
    EXPECT_EQ(
        integrity.ExecuteScalar("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%PRIMARY KEY AUTOINCREMENT%';"),
        19);

    const CSchema schema = ReadSchema(integrity);
    const std::map<std::string, std::string> indexes = {
        {"Entitys_KeyCanonical", "CREATE INDEX Entitys_KeyCanonical ON Entitys (keyCanonical)"},
        {"Attributes_EntityId_Name", "CREATE UNIQUE INDEX Attributes_EntityId_Name ON Attributes (entityId, name)"},
        {"Attributes_EntityId", "CREATE INDEX Attributes_EntityId ON Attributes (entityId)"},
        {"RealtimeChanges_EntityType_KeyCanonical",
         "CREATE INDEX RealtimeChanges_EntityType_KeyCanonical ON RealtimeChanges (entityType, keyCanonical)"},
        {"ChangeDetails_RealtimeChangeId",
         "CREATE INDEX ChangeDetails_RealtimeChangeId ON ChangeDetails (realtimeChangeId)"},
        {"ChangeDetails_WhenChangedFirst",
         "CREATE INDEX ChangeDetails_WhenChangedFirst ON ChangeDetails (whenChangedFirst)"},
        {"ChangeDetails_WhenChangedLast",
         "CREATE INDEX ChangeDetails_WhenChangedLast ON ChangeDetails (whenChangedLast)"},
    };
    // Index text must match exactly as SQLite stores it in sqlite_master.
    EXPECT_EQ(schema.indexes, indexes);
    // Each view's natural join works through the one column its tables share (includeExcludeId,
    // entityId or realtimeChangeId). The LEFT joins keep entities and changes that have no
    // attributes or details.
    const std::map<std::string, std::string> views = {
        {"IncludeExcludePatterns",
         "CREATE VIEW IncludeExcludePatterns AS SELECT * FROM Patterns NATURAL JOIN IncludeExcludes"},
        {"IncludeExcludeFeatures",
         "CREATE VIEW IncludeExcludeFeatures AS SELECT * FROM Features NATURAL JOIN IncludeExcludes"},
        {"EntityAttributes", "CREATE VIEW EntityAttributes AS SELECT * FROM Entitys NATURAL LEFT JOIN Attributes"},
        {"RealtimeChangeDetails",
         "CREATE VIEW RealtimeChangeDetails AS SELECT * FROM RealtimeChanges NATURAL LEFT JOIN ChangeDetails"},
    };
    EXPECT_EQ(schema.views, views);
    // Only trigger names are compared here, in the map's alphabetical order: one per set table
    // plus rules, include/excludes, entities, scans and real-time changes, 16 in all. What they
    // delete is checked by ExpectDeleteCascades.
    std::vector<std::string> triggers;
    for (const auto& trigger : schema.triggers)
        triggers.push_back(trigger.first);
    EXPECT_EQ(triggers,
              (std::vector<std::string>{"DirectorySets_Delete", "Entitys_Delete", "FileSets_Delete", "GroupSets_Delete",
                                        "IncludeExcludes_Delete", "InstalledSoftwareSets_Delete",
                                        "IntegrityRules_Delete", "PortSets_Delete", "ProcessSets_Delete",
                                        "RealtimeChanges_Delete", "RegistryKeySets_Delete", "RegistryValueSets_Delete",
                                        "Scans_Delete", "ServiceSets_Delete", "UserSets_Delete", "WqlSets_Delete"}));
    // The rule trigger names every set table.
    for (const auto& set : SET_TABLES)
        EXPECT_NE(schema.triggers.at("IntegrityRules_Delete").find(std::string("DELETE FROM ") + set[0] + " WHERE"),
                  std::string::npos)
            << set[0];
    // Runs on the new file, whose tables are still empty apart from DatabaseInfo.
    ExpectDeleteCascades(integrity);
}

TEST_F(IntegritySchema, AVersionOneDatabaseRunsEveryUpgradeToTheSameSchema)
{
    // The reference schema is read first, then its file removed, so the version-1 fixture is
    // written into a new file.
    const CSchema fresh = FreshSchema();
    RemoveIntegrityDatabase();
    {
        // Scoped to the block, so this connection's lifetime ends before the upgrade opens the
        // file.
        CPeekDatabase old(File(DB_INTEGRITY), TEST_KEY);
        old.ExecuteUpdate(HvaTest::ReadFixtureText("integrity", "si-version-1.sql"));
        ASSERT_EQ(old.UserVersion(), 1);
    }
    HvaTest::CLogCapture log;
    ASSERT_TRUE(UpgradeSchemas(false, true));
    // One log line for each of the 22 steps, 1 to 2 through 22 to 23, so each step runs exactly
    // once.
    for (int version = 1; version < 23; ++version)
        EXPECT_EQ(log.Count(wxString::Format("si.db from schema version %d to version %d", version, version + 1)), 1u)
            << version;

    CPeekDatabase upgraded(File(DB_INTEGRITY), TEST_KEY);
    EXPECT_EQ(upgraded.UserVersion(), 23);
    const CSchema schema = ReadSchema(upgraded);
    // The upgraded file has the same columns per table (compared sorted) and the same index, view
    // and trigger text as a new file.
    EXPECT_EQ(schema.tables, fresh.tables);
    EXPECT_EQ(schema.indexes, fresh.indexes);
    EXPECT_EQ(schema.views, fresh.views);
    EXPECT_EQ(schema.triggers, fresh.triggers);
    // Columns that upgrades added stand last.
    EXPECT_EQ(TableColumns(upgraded, wxS("Subscans")).back(), "numEntitiesDeleted INTEGER");
    EXPECT_EQ(TableColumns(upgraded, wxS("ServiceSets")).back(), "monitorProcessId INTEGER(1)=0");
    EXPECT_EQ(TableColumns(upgraded, wxS("Features")).back(), "caseSensitive INTEGER(1)=2");
    // The upgrade also leaves exactly one DatabaseInfo row.
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT count(*) FROM DatabaseInfo;"), 1);

    // The rows of version 1 are still there, with the new columns' defaults.
    EXPECT_EQ(upgraded.ExecuteQuery("SELECT name FROM IntegrityRules WHERE integrityRuleId=7;").GetString(0),
              "kept rule");
    // Columns added after version 1 hold their declared defaults: 0 for monitorFlagsAll, 2 for
    // caseSensitive, and NULL for numEntitiesDeleted, which has no default.
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT monitorFlagsAll FROM FileSets WHERE entitySetId=3;"), 0);
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT caseSensitive FROM IncludeExcludeFeatures WHERE entitySetId=3;"), 2);
    // The version-1 pattern row keeps its expression text through every upgrade.
    EXPECT_EQ(
        upgraded.ExecuteQuery("SELECT regExPattern FROM IncludeExcludePatterns WHERE entityType='File';").GetString(0),
        "^([^/]*)\\.conf$");
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT count(*) FROM Subscans WHERE scanId=5 AND numEntitiesDeleted IS NULL;"),
              1);
    // Deleting the rule of version 1 takes its set along, through the triggers of version 23.
    upgraded.ExecuteUpdate("DELETE FROM IntegrityRules;");
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT count(*) FROM Features;"), 0);
    // The Scans trigger removes the fixture's subscans as well.
    upgraded.ExecuteUpdate("DELETE FROM Scans;");
    EXPECT_EQ(upgraded.ExecuteScalar("SELECT count(*) FROM Subscans;"), 0);
    // With rules and scans emptied, the full cascade check runs again on the upgraded file, whose
    // triggers must act like those of a new one.
    ExpectDeleteCascades(upgraded);
}
