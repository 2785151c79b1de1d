/*
 * Holds the SQL that creates and upgrades the agent's four SQLite databases, as null-ended script
 * arrays paired with the version each database must reach, and hands out a database's pair by
 * number. Each array is indexed by the user_version a script starts from: script 0 builds the full
 * current schema and jumps straight to the target, and script k moves version k one step on. Most
 * scripts wrap their changes and the new user_version in one transaction. The integrity scripts
 * are built from string macros, so a table's column list is written once and shared by the fresh
 * schema and the upgrade that creates that table.
 */
#include "core/SchemaScripts.h"

#include "core/SqliteDatabase.h"

namespace ZorAgent {

namespace {

// The scripts are plain text in a section of their own in the program image.
#define HVA_SCHEMA_TEXT __attribute__((section("hva_schema")))

// Every database names itself in one row of this table.
#define DATABASE_INFO_TABLE \
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"

// The main database, version 3.
const char MAIN_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    DATABASE_INFO_TABLE
    "CREATE TABLE AgentEvents (jTime INTEGER, severity INTEGER, data TEXT, time INTEGER, code INTEGER);\n"
    "CREATE INDEX idx_AgentEvents_jTime ON AgentEvents (jTime);\n"
    "CREATE TABLE Settings (name TEXT, value TEXT, valueBinary BLOB);\n"
    "CREATE UNIQUE INDEX Settings_Name ON Settings (name);\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n";
// Upgrades version 1 to 2 by adding only the identifying table; AgentEvents and its index are left
// as they are.
const char MAIN_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    DATABASE_INFO_TABLE
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
// Upgrades 2 to 3 with the settings table. The unique index on name is what lets INSERT OR REPLACE
// overwrite a setting by name, as the key restore in the upgrade code does.
const char MAIN_2[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE Settings (name TEXT, value TEXT, valueBinary BLOB);\n"
    "CREATE UNIQUE INDEX Settings_Name ON Settings (name);\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n";
// Indexed by starting version. A main database at version 0 runs MAIN_0 and lands on 3; one at
// version 1 runs MAIN_1 and then MAIN_2. The null entry ends the search for a script.
const char* const MAIN_SCRIPTS[] = {MAIN_0, MAIN_1, MAIN_2, nullptr};

// The log inspection database (lca.db), version 2.
const char LOG_INSPECTION_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    DATABASE_INFO_TABLE
    "CREATE TABLE LogInspectionEvents (logInspectionEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER,"
    " logInspectionRuleId INTEGER, ruleId INTEGER, level INTEGER, groups TEXT, hostname TEXT, programName TEXT,"
    " log TEXT, location TEXT, sourceIP TEXT(40), sourcePort TEXT(40), destinationIP TEXT(40),"
    " destinationPort TEXT(40), protocol TEXT, action TEXT, sourceUser TEXT, destinationUser TEXT, id TEXT,"
    " status TEXT, command TEXT, url TEXT, data TEXT, systemName TEXT, fullLog TEXT, description TEXT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
// Upgrades 1 to 2. The added description column is also the last one in LOG_INSPECTION_0, so fresh
// and upgraded tables have the same column order.
const char LOG_INSPECTION_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE LogInspectionEvents ADD COLUMN description TEXT;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char* const LOG_INSPECTION_SCRIPTS[] = {LOG_INSPECTION_0, LOG_INSPECTION_1, nullptr};

// The integrity database (si.db), version 23: rules as entity-set rows, the
// baseline's entity records, scans and their progress, integrity events and
// real-time changes. Script 0 builds the current schema; script k upgrades
// version k to k + 1, so a column added by an upgrade stands last in its table
// (every access goes by column name). Each IntegrityRules_Delete lists the set
// tables of its version in alphabetical order.

#define SI_BEGIN "BEGIN TRANSACTION;\n"
#define SI_END(version) "PRAGMA user_version = " #version ";\nCOMMIT TRANSACTION;\n"
// A 0/1 monitor flag column with a leading comma. The default of 0 means rows that already exist
// when an upgrade adds a flag read as unset.
#define SI_FLAG(column) ", " column " INTEGER(1) DEFAULT 0"
// Every set table starts with its own id, the owning rule's id and the onChange flag. The columns
// argument supplies the rest, each column with a leading comma.
#define SI_SET_TABLE(table, columns)                                                                  \
    "CREATE TABLE " table " (entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER" \
    SI_FLAG("onChange") columns ");\n"
// A set's clauses go with it; set ids are unique per table only, hence the type.
#define SI_SET_TRIGGER(table, type)                                                                   \
    "CREATE TRIGGER " table "_Delete AFTER DELETE ON " table " FOR EACH ROW BEGIN"                    \
    " DELETE FROM IncludeExcludes WHERE entitySetId=OLD.entitySetId AND entityType='" type "'; END;\n"
// Deleting a rule deletes its sets from each table in deletes. Those deletions fire the per-table
// set triggers, which delete the sets' IncludeExcludes rows, and IncludeExcludes_Delete then
// deletes their Patterns and Features.
#define SI_RULE_TRIGGER(deletes) \
    "CREATE TRIGGER IntegrityRules_Delete AFTER DELETE ON IntegrityRules FOR EACH ROW BEGIN" deletes " END;\n"
// SQLite has no way to alter a trigger, so each upgrade that adds a set table drops the rule
// trigger and recreates it listing every set table of the new version. A table left out of that
// list would keep its sets after their rule is deleted.
#define SI_NEW_RULE_TRIGGER(deletes) "DROP TRIGGER IF EXISTS IntegrityRules_Delete;\n" SI_RULE_TRIGGER(deletes)
// One clause of the rule trigger's body: it removes the deleted rule's rows from one set table.
#define SI_RULE_SETS(table) " DELETE FROM " table " WHERE integrityRuleId=OLD.integrityRuleId;"
// Appends one flag column to an existing table; its default of 0 fills the rows already there.
#define SI_ADD_FLAG(table, column) "ALTER TABLE " table " ADD COLUMN " column " INTEGER(1) DEFAULT 0;\n"

// The columns of the tables that upgrades create or extend.
#define SI_FILE_SYSTEM_COLUMNS                                                                        \
    ", directory TEXT, directorySearchBase TEXT, directoryRegEx TEXT" SI_FLAG("followLinks")           \
    SI_FLAG("includeRemovable") SI_FLAG("monitorCreated") SI_FLAG("monitorLastModified")               \
    SI_FLAG("monitorLastAccessed") SI_FLAG("monitorOwner") SI_FLAG("monitorGroup")                     \
    SI_FLAG("monitorPermissions") SI_FLAG("monitorFlags")
// Kept apart from SI_FILE_SYSTEM_COLUMNS so that script 0 can place monitorFlagsAll between them.
// Upgraded tables get that flag last, from INTEGRITY_18.
#define SI_FILE_SYSTEM_TAIL                                                                           \
    SI_FLAG("monitorSymLinkPath") SI_FLAG("monitorInodeNumber") SI_FLAG("monitorInodeGenerationNumber") \
    SI_FLAG("monitorDeviceNumber")
#define SI_FILE_COLUMNS                                                                               \
    SI_FLAG("monitorSize") SI_FLAG("monitorSha1") SI_FLAG("monitorSha256") SI_FLAG("monitorMd5")       \
    SI_FLAG("monitorBlocksAllocated") SI_FLAG("monitorGrowing") SI_FLAG("monitorShrinking")
#define SI_REGISTRY_COLUMNS ", registryKey TEXT, registryKeySearchBase TEXT, registryKeyRegEx TEXT"
#define SI_REGISTRY_KEY_COLUMNS                                                                       \
    SI_REGISTRY_COLUMNS SI_FLAG("monitorOwner") SI_FLAG("monitorGroup") SI_FLAG("monitorPermissions")  \
    SI_FLAG("monitorClass") SI_FLAG("monitorLastModified") SI_FLAG("monitorSecurityDescriptorSize")
#define SI_REGISTRY_VALUE_COLUMNS                                                                     \
    SI_REGISTRY_COLUMNS SI_FLAG("monitorSize") SI_FLAG("monitorSha1") SI_FLAG("monitorSha256")         \
    SI_FLAG("monitorMd5") SI_FLAG("monitorType")
// Split from SI_SERVICE_TAIL because script 0 places monitorDisplayName between the two parts,
// while INTEGRITY_9 appends it to an upgraded ServiceSets.
#define SI_SERVICE_HEAD                                                                               \
    SI_FLAG("monitorOwner") SI_FLAG("monitorGroup") SI_FLAG("monitorPermissions")                      \
    SI_FLAG("monitorBinaryPathName") SI_FLAG("monitorDescription")
#define SI_SERVICE_TAIL                                                                               \
    SI_FLAG("monitorState") SI_FLAG("monitorStartType") SI_FLAG("monitorLogOnAs")                      \
    SI_FLAG("monitorFirstFailure") SI_FLAG("monitorSecondFailure") SI_FLAG("monitorSubsequentFailures") \
    SI_FLAG("monitorResetFailCountAfter") SI_FLAG("monitorRunProgram") SI_FLAG("monitorDependsOn")     \
    SI_FLAG("monitorLoadOrderGroup") SI_FLAG("monitorRebootMessage")
#define SI_INSTALLED_SOFTWARE_COLUMNS                                                                 \
    SI_FLAG("monitorInstalledDate") SI_FLAG("monitorInstallLocation") SI_FLAG("monitorManufacturer")   \
    SI_FLAG("monitorName") SI_FLAG("monitorParent") SI_FLAG("monitorSize") SI_FLAG("monitorVersion")
#define SI_PROCESS_COLUMNS                                                                            \
    SI_FLAG("monitorCommandLine") SI_FLAG("monitorGroup") SI_FLAG("monitorParent") SI_FLAG("monitorPath") \
    SI_FLAG("monitorProcess") SI_FLAG("monitorThreads") SI_FLAG("monitorUser")
// Script 0 puts monitorCreated in front of these columns. INTEGRITY_13 creates PortSets without it
// and INTEGRITY_14 appends it after them.
#define SI_PORT_TAIL                                                                                  \
    SI_FLAG("monitorGroup") SI_FLAG("monitorPath") SI_FLAG("monitorProcess") SI_FLAG("monitorProcessId") \
    SI_FLAG("monitorUser")
#define SI_WQL_COLUMNS ", namespace TEXT, wql TEXT, provider TEXT, timeout INTEGER"
#define SI_USER_COLUMNS                                                                               \
    SI_FLAG("monitorCannotChangePassword") SI_FLAG("monitorDescription") SI_FLAG("monitorDisabled")    \
    SI_FLAG("monitorFullName") SI_FLAG("monitorGroup") SI_FLAG("monitorGroups")                        \
    SI_FLAG("monitorHomeDriveLetter") SI_FLAG("monitorHomeFolder") SI_FLAG("monitorLockedOut")         \
    SI_FLAG("monitorLogonScript") SI_FLAG("monitorLogonShell")                                         \
    SI_FLAG("monitorPasswordExpiredDaysBeforeDisabled") SI_FLAG("monitorPasswordExpiry")               \
    SI_FLAG("monitorPasswordExpiryInDays") SI_FLAG("monitorPasswordHasExpired")                        \
    SI_FLAG("monitorPasswordLastChanged") SI_FLAG("monitorPasswordMinDaysBetweenChanges")              \
    SI_FLAG("monitorPasswordNeverExpires") SI_FLAG("monitorPasswordWarningDays")                       \
    SI_FLAG("monitorProfilePath") SI_FLAG("monitorUser")
// Script 0 puts monitorGroup between head and tail. INTEGRITY_19 creates GroupSets without it and
// INTEGRITY_20 appends it, so the two column orders differ and only access by name works for both.
#define SI_GROUP_HEAD SI_FLAG("monitorDescription")
#define SI_GROUP_TAIL SI_FLAG("monitorMembers") SI_FLAG("monitorSubGroups")
// NATURAL LEFT JOIN matches on every column name the two tables share, here only entityId.
// Entities without attributes still appear, with null attribute columns. A column later added to
// both tables under the same name would silently become part of the join.
#define SI_ENTITY_ATTRIBUTES_VIEW "CREATE VIEW EntityAttributes AS SELECT * FROM Entitys NATURAL LEFT JOIN Attributes;\n"
// Each real-time change of an entity, identified by type and canonical key, owns detail rows
// linked by realtimeChangeId. The macro is shared by script 0 and INTEGRITY_15, so both build
// identical tables.
#define SI_REALTIME_CHANGES                                                                           \
    "CREATE TABLE RealtimeChanges (realtimeChangeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT,"   \
    " keyCanonical TEXT, entitySetIds TEXT);\n"                                                        \
    "CREATE TABLE ChangeDetails (realtimeChangeId INTEGER, change INTEGER, whenChangedFirst INTEGER,"    \
    " whenChangedLast INTEGER, keyCanonicalOld TEXT, user TEXT, process TEXT);\n"
// Indexes for finding a change by type and key, and details by change or by time. The trigger
// removes a change's details along with it, and the view joins the two tables on realtimeChangeId.
#define SI_REALTIME_CHANGES_EXTRAS                                                                    \
    "CREATE INDEX RealtimeChanges_EntityType_KeyCanonical ON RealtimeChanges (entityType, keyCanonical);\n" \
    "CREATE INDEX ChangeDetails_RealtimeChangeId ON ChangeDetails (realtimeChangeId);\n"              \
    "CREATE INDEX ChangeDetails_WhenChangedFirst ON ChangeDetails (whenChangedFirst);\n"              \
    "CREATE INDEX ChangeDetails_WhenChangedLast ON ChangeDetails (whenChangedLast);\n"                \
    "CREATE TRIGGER RealtimeChanges_Delete AFTER DELETE ON RealtimeChanges FOR EACH ROW BEGIN"        \
    " DELETE FROM ChangeDetails WHERE realtimeChangeId=OLD.realtimeChangeId; END;\n"                  \
    "CREATE VIEW RealtimeChangeDetails AS SELECT * FROM RealtimeChanges NATURAL LEFT JOIN ChangeDetails;\n"
// Shared by script 0 and INTEGRITY_22, which adds this table to older databases.
#define SI_SCAN_ENTITY_SET_IDS "CREATE TABLE ScanEntitySetIds (scanId INTEGER, entityType TEXT, entitySetId INTEGER);\n"
// Deleting a scan removes its subscans and both of its id lists. INTEGRITY_22 recreates this
// trigger so that it also covers ScanEntitySetIds.
#define SI_SCANS_TRIGGER                                                                              \
    "CREATE TRIGGER Scans_Delete AFTER DELETE ON Scans FOR EACH ROW BEGIN"                            \
    " DELETE FROM Subscans WHERE scanId=OLD.scanId;"                                                  \
    " DELETE FROM ScanEntitySetIds WHERE scanId=OLD.scanId;"                                          \
    " DELETE FROM ScanIntegrityRuleIds WHERE scanId=OLD.scanId; END;\n"
// Short forms for the rule trigger's delete lists. Within each list the tables keep alphabetical
// order: Directory before File, and Key before Value.
#define SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("DirectorySets") SI_RULE_SETS("FileSets")
#define SI_REGISTRY_RULE_SETS SI_RULE_SETS("RegistryKeySets") SI_RULE_SETS("RegistryValueSets")

// Builds version 23 in one pass. The page size comes first, outside the transaction, since SQLite
// applies it only before the file holds data; everything else then runs in a single transaction
// ending at user_version 23. Entitys holds the baseline records, found by canonical key, and their
// name/value pairs live in Attributes, unique per entity and name.
const char INTEGRITY_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n" SI_BEGIN DATABASE_INFO_TABLE
    "CREATE TABLE IntegrityRules (integrityRuleId INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, identifier TEXT,"
    " confidential INTEGER(1) DEFAULT 0, type INTEGER, severity INTEGER, allowOnChange INTEGER(1) DEFAULT 0,"
    " hash BLOB);\n"
    SI_SET_TABLE("FileSets", SI_FILE_SYSTEM_COLUMNS SI_FLAG("monitorFlagsAll") SI_FILE_SYSTEM_TAIL SI_FILE_COLUMNS)
    SI_SET_TABLE("DirectorySets", SI_FILE_SYSTEM_COLUMNS SI_FLAG("monitorFlagsAll") SI_FILE_SYSTEM_TAIL)
    SI_SET_TABLE("GroupSets", SI_GROUP_HEAD SI_FLAG("monitorGroup") SI_GROUP_TAIL)
    SI_SET_TABLE("InstalledSoftwareSets", SI_INSTALLED_SOFTWARE_COLUMNS)
    SI_SET_TABLE("PortSets", SI_FLAG("monitorCreated") SI_PORT_TAIL)
    SI_SET_TABLE("ProcessSets", SI_PROCESS_COLUMNS)
    SI_SET_TABLE("RegistryKeySets", SI_REGISTRY_KEY_COLUMNS)
    SI_SET_TABLE("RegistryValueSets", SI_REGISTRY_VALUE_COLUMNS)
    SI_SET_TABLE("ServiceSets", SI_SERVICE_HEAD SI_FLAG("monitorDisplayName") SI_SERVICE_TAIL SI_FLAG("monitorProcessId"))
    SI_SET_TABLE("UserSets", SI_USER_COLUMNS)
    SI_SET_TABLE("WqlSets", SI_WQL_COLUMNS)
    "CREATE TABLE IncludeExcludes (includeExcludeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT,"
    " entitySetId INTEGER, exclude INTEGER(1));\n"
    "CREATE TABLE Patterns (includeExcludeId INTEGER, pattern TEXT, regExPattern TEXT,"
    " caseSensitive INTEGER(1) DEFAULT 2);\n"
    "CREATE TABLE Features (includeExcludeId INTEGER, name TEXT, value TEXT, caseSensitive INTEGER(1) DEFAULT 2);\n"
    "CREATE TABLE Entitys (entityId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, entitySetId INTEGER,"
    " integrityRuleId INTEGER, integrityRuleSeverity INTEGER, keyCanonical TEXT, key TEXT, whenScanned INTEGER,"
    " attributeHash BLOB, supercededBy INTEGER);\n"
    "CREATE TABLE Attributes (attributeId INTEGER PRIMARY KEY AUTOINCREMENT, entityId INTEGER, name TEXT,"
    " value TEXT, friendlyValue TEXT, internalValue TEXT);\n"
    "CREATE TABLE Scans (scanId INTEGER PRIMARY KEY AUTOINCREMENT, startTime INTEGER, endTime INTEGER,"
    " startingHighestExistingEntityId INTEGER, endingHighestExistingEntityId INTEGER, incrementalScan INTEGER(1));\n"
    SI_SCAN_ENTITY_SET_IDS
    "CREATE TABLE ScanIntegrityRuleIds (scanId INTEGER, integrityRuleId INTEGER);\n"
    "CREATE TABLE Subscans (subscanId INTEGER PRIMARY KEY AUTOINCREMENT, scanId INTEGER, startTime INTEGER,"
    " endTime INTEGER, entityType TEXT, scanStep INTEGER, numEntitiesDeleted INTEGER, checkpointInfo TEXT);\n"
    "CREATE TABLE IntegrityEvents (integrityEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER,"
    " status INTEGER, integrityRuleId INTEGER, change INTEGER, severity INTEGER, wasEntity INTEGER,"
    " isEntity INTEGER, user TEXT, process TEXT, entityType TEXT, key TEXT, description TEXT);\n"
    SI_REALTIME_CHANGES
    SI_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("GroupSets") SI_RULE_SETS("InstalledSoftwareSets")
                    SI_RULE_SETS("PortSets") SI_RULE_SETS("ProcessSets") SI_REGISTRY_RULE_SETS
                    SI_RULE_SETS("ServiceSets") SI_RULE_SETS("UserSets") SI_RULE_SETS("WqlSets"))
    SI_SET_TRIGGER("FileSets", "File")
    SI_SET_TRIGGER("DirectorySets", "Directory")
    SI_SET_TRIGGER("GroupSets", "Group")
    SI_SET_TRIGGER("InstalledSoftwareSets", "InstalledSoftware")
    SI_SET_TRIGGER("PortSets", "Port")
    SI_SET_TRIGGER("ProcessSets", "Process")
    SI_SET_TRIGGER("RegistryKeySets", "RegistryKey")
    SI_SET_TRIGGER("RegistryValueSets", "RegistryValue")
    SI_SET_TRIGGER("ServiceSets", "Service")
    SI_SET_TRIGGER("UserSets", "User")
    SI_SET_TRIGGER("WqlSets", "Wql")
    "CREATE TRIGGER IncludeExcludes_Delete AFTER DELETE ON IncludeExcludes FOR EACH ROW BEGIN"
    " DELETE FROM Patterns WHERE includeExcludeId=OLD.includeExcludeId;"
    " DELETE FROM Features WHERE includeExcludeId=OLD.includeExcludeId; END;\n"
    "CREATE TRIGGER Entitys_Delete AFTER DELETE ON Entitys FOR EACH ROW BEGIN"
    " DELETE FROM Attributes WHERE entityId=OLD.entityId; END;\n"
    SI_SCANS_TRIGGER
    "CREATE INDEX Entitys_KeyCanonical ON Entitys (keyCanonical);\n"
    "CREATE UNIQUE INDEX Attributes_EntityId_Name ON Attributes (entityId, name);\n"
    "CREATE INDEX Attributes_EntityId ON Attributes (entityId);\n"
    SI_REALTIME_CHANGES_EXTRAS
    "CREATE VIEW IncludeExcludePatterns AS SELECT * FROM Patterns NATURAL JOIN IncludeExcludes;\n"
    "CREATE VIEW IncludeExcludeFeatures AS SELECT * FROM Features NATURAL JOIN IncludeExcludes;\n"
    SI_ENTITY_ATTRIBUTES_VIEW SI_END(23);
// Version 1 to 2. In a fresh Subscans, numEntitiesDeleted comes before checkpointInfo; in an
// upgraded one it is the last column.
const char INTEGRITY_1[] HVA_SCHEMA_TEXT =
    SI_BEGIN "ALTER TABLE Subscans ADD COLUMN numEntitiesDeleted INTEGER;\n" SI_END(2);
// Drops and recreates RegistryKeySets with the current columns, discarding any rows it held at
// version 2, and adds its set trigger.
const char INTEGRITY_2[] HVA_SCHEMA_TEXT =
    SI_BEGIN "DROP TABLE IF EXISTS RegistryKeySets;\n" SI_SET_TABLE("RegistryKeySets", SI_REGISTRY_KEY_COLUMNS)
    SI_SET_TRIGGER("RegistryKeySets", "RegistryKey") SI_END(3);
// Gives version 3 a rule trigger that covers the file system and registry set tables, the set
// tables of that version.
const char INTEGRITY_3[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_REGISTRY_RULE_SETS) SI_END(4);
// Only raises the version, with no schema change and no transaction of its own.
const char INTEGRITY_4[] HVA_SCHEMA_TEXT = "PRAGMA user_version = 5;\n";
// Adds the identifying table, which EnsureDatabaseInfo in the upgrade code fills.
const char INTEGRITY_5[] HVA_SCHEMA_TEXT = SI_BEGIN DATABASE_INFO_TABLE SI_END(6);
// Replaces EntityAttributes with the view definition that script 0 also uses.
const char INTEGRITY_6[] HVA_SCHEMA_TEXT =
    SI_BEGIN "DROP VIEW IF EXISTS EntityAttributes;\n" SI_ENTITY_ATTRIBUTES_VIEW SI_END(7);
// Creates ServiceSets and rewrites the rule trigger to include it. monitorDisplayName and
// monitorProcessId come later, from INTEGRITY_9 and INTEGRITY_11.
const char INTEGRITY_7[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("ServiceSets", SI_SERVICE_HEAD SI_SERVICE_TAIL) SI_SET_TRIGGER("ServiceSets", "Service")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_REGISTRY_RULE_SETS SI_RULE_SETS("ServiceSets")) SI_END(8);
// Adds InstalledSoftwareSets with the same column list as script 0, so no later upgrade touches
// it, and adds the table to the rule trigger.
const char INTEGRITY_8[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("InstalledSoftwareSets", SI_INSTALLED_SOFTWARE_COLUMNS)
    SI_SET_TRIGGER("InstalledSoftwareSets", "InstalledSoftware")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("InstalledSoftwareSets") SI_REGISTRY_RULE_SETS
                    SI_RULE_SETS("ServiceSets")) SI_END(9);
const char INTEGRITY_9[] HVA_SCHEMA_TEXT = SI_BEGIN SI_ADD_FLAG("ServiceSets", "monitorDisplayName") SI_END(10);
// The default of 2 matches the one on Patterns.caseSensitive in script 0.
const char INTEGRITY_10[] HVA_SCHEMA_TEXT =
    SI_BEGIN "ALTER TABLE Features ADD COLUMN caseSensitive INTEGER(1) DEFAULT 2;\n" SI_END(11);
const char INTEGRITY_11[] HVA_SCHEMA_TEXT = SI_BEGIN SI_ADD_FLAG("ServiceSets", "monitorProcessId") SI_END(12);
// Adds ProcessSets with the columns of script 0 and rewrites the rule trigger to cover it, keeping
// the list alphabetical.
const char INTEGRITY_12[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("ProcessSets", SI_PROCESS_COLUMNS) SI_SET_TRIGGER("ProcessSets", "Process")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("InstalledSoftwareSets") SI_RULE_SETS("ProcessSets")
                    SI_REGISTRY_RULE_SETS SI_RULE_SETS("ServiceSets")) SI_END(13);
// Creates PortSets without monitorCreated, which INTEGRITY_14 appends.
const char INTEGRITY_13[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("PortSets", SI_PORT_TAIL) SI_SET_TRIGGER("PortSets", "Port")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("InstalledSoftwareSets") SI_RULE_SETS("PortSets")
                    SI_RULE_SETS("ProcessSets") SI_REGISTRY_RULE_SETS SI_RULE_SETS("ServiceSets")) SI_END(14);
const char INTEGRITY_14[] HVA_SCHEMA_TEXT = SI_BEGIN SI_ADD_FLAG("PortSets", "monitorCreated") SI_END(15);
// Adds the real-time change tables together with their indexes, trigger and view.
const char INTEGRITY_15[] HVA_SCHEMA_TEXT = SI_BEGIN SI_REALTIME_CHANGES SI_REALTIME_CHANGES_EXTRAS SI_END(16);
// Adds WqlSets and extends the rule trigger with it.
const char INTEGRITY_16[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("WqlSets", SI_WQL_COLUMNS) SI_SET_TRIGGER("WqlSets", "Wql")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("InstalledSoftwareSets") SI_RULE_SETS("PortSets")
                    SI_RULE_SETS("ProcessSets") SI_REGISTRY_RULE_SETS SI_RULE_SETS("ServiceSets")
                    SI_RULE_SETS("WqlSets")) SI_END(17);
// Adds UserSets with the full column list of script 0 and rewrites the rule trigger.
const char INTEGRITY_17[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("UserSets", SI_USER_COLUMNS) SI_SET_TRIGGER("UserSets", "User")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("InstalledSoftwareSets") SI_RULE_SETS("PortSets")
                    SI_RULE_SETS("ProcessSets") SI_REGISTRY_RULE_SETS SI_RULE_SETS("ServiceSets")
                    SI_RULE_SETS("UserSets") SI_RULE_SETS("WqlSets")) SI_END(18);
// One flag on both file system set tables, so file and directory sets stay alike.
const char INTEGRITY_18[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_ADD_FLAG("FileSets", "monitorFlagsAll") SI_ADD_FLAG("DirectorySets", "monitorFlagsAll") SI_END(19);
// Recreates the rule trigger with GroupSets first, since alphabetical order puts Group ahead of
// InstalledSoftware.
const char INTEGRITY_19[] HVA_SCHEMA_TEXT =
    SI_BEGIN SI_SET_TABLE("GroupSets", SI_GROUP_HEAD SI_GROUP_TAIL) SI_SET_TRIGGER("GroupSets", "Group")
    SI_NEW_RULE_TRIGGER(SI_FILE_SYSTEM_RULE_SETS SI_RULE_SETS("GroupSets") SI_RULE_SETS("InstalledSoftwareSets")
                    SI_RULE_SETS("PortSets") SI_RULE_SETS("ProcessSets") SI_REGISTRY_RULE_SETS
                    SI_RULE_SETS("ServiceSets") SI_RULE_SETS("UserSets") SI_RULE_SETS("WqlSets")) SI_END(20);
const char INTEGRITY_20[] HVA_SCHEMA_TEXT = SI_BEGIN SI_ADD_FLAG("GroupSets", "monitorGroup") SI_END(21);
// Appends internalValue; in script 0 it is also the last column of Attributes.
const char INTEGRITY_21[] HVA_SCHEMA_TEXT =
    SI_BEGIN "ALTER TABLE Attributes ADD COLUMN internalValue TEXT;\n" SI_END(22);
// Adds ScanEntitySetIds, then replaces Scans_Delete with a trigger that also clears it. IF EXISTS
// lets the drop succeed even if the trigger is missing.
const char INTEGRITY_22[] HVA_SCHEMA_TEXT = SI_BEGIN SI_SCAN_ENTITY_SET_IDS "DROP TRIGGER IF EXISTS Scans_Delete;\n" SI_SCANS_TRIGGER SI_END(23);
// Entries 0 to 22 give 23 scripts, one per starting version below the target of 23. A new upgrade
// goes before nullptr and must end at the new target given in SCHEMAS.
const char* const INTEGRITY_SCRIPTS[] = {
    INTEGRITY_0,  INTEGRITY_1,  INTEGRITY_2,  INTEGRITY_3,  INTEGRITY_4,  INTEGRITY_5,  INTEGRITY_6,  INTEGRITY_7,
    INTEGRITY_8,  INTEGRITY_9,  INTEGRITY_10, INTEGRITY_11, INTEGRITY_12, INTEGRITY_13, INTEGRITY_14, INTEGRITY_15,
    INTEGRITY_16, INTEGRITY_17, INTEGRITY_18, INTEGRITY_19, INTEGRITY_20, INTEGRITY_21, INTEGRITY_22, nullptr};

// The anti-malware database (am.db), version 2.
const char ANTI_MALWARE_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    DATABASE_INFO_TABLE
    "CREATE TABLE AntiMalwareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER,"
    " recordTime INTEGER, infectedFilePath TEXT, malwareName TEXT, scanType INTEGER, scanResultAction1 INTEGER,"
    " scanResultAction2 INTEGER, scanAction1 INTEGER, scanAction2 INTEGER, errorCode INTEGER,"
    " quarantineFileId TEXT(40), quarantineFileSizeBytes INT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
// Version 1 to 2 appends amConfigId, while script 0 lists it second; reads by column name see the
// same data either way.
const char ANTI_MALWARE_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE AntiMalwareEvents ADD COLUMN amConfigId INTEGER;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char* const ANTI_MALWARE_SCRIPTS[] = {ANTI_MALWARE_0, ANTI_MALWARE_1, nullptr};

// Rows follow the database numbers that SchemaScriptsOf indexes by. Each targetVersion equals the
// user_version its script 0 sets, so a new database reaches its target in one run.
const CSchemaScripts SCHEMAS[DB_COUNT] = {
    {3, MAIN_SCRIPTS},
    {2, LOG_INSPECTION_SCRIPTS},
    {23, INTEGRITY_SCRIPTS},
    {2, ANTI_MALWARE_SCRIPTS},
};

} // namespace

const CSchemaScripts& SchemaScriptsOf(int number)
{
    // number indexes the table directly and must lie between 0 and DB_COUNT - 1.
    return SCHEMAS[number];
}

} // namespace ZorAgent
