#include "core/SchemaScripts.h"

#include "core/SqliteDatabase.h"

namespace ZorAgent {

namespace {

// The scripts are plain text in a section of their own in the program image.
#define HVA_SCHEMA_TEXT __attribute__((section("hva_schema")))

// The main database, version 3.
const char MAIN_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"
    "CREATE TABLE AgentEvents (jTime INTEGER, severity INTEGER, data TEXT, time INTEGER, code INTEGER);\n"
    "CREATE INDEX idx_AgentEvents_jTime ON AgentEvents (jTime);\n"
    "CREATE TABLE Settings (name TEXT, value TEXT, valueBinary BLOB);\n"
    "CREATE UNIQUE INDEX Settings_Name ON Settings (name);\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n";
const char MAIN_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char MAIN_2[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE Settings (name TEXT, value TEXT, valueBinary BLOB);\n"
    "CREATE UNIQUE INDEX Settings_Name ON Settings (name);\n"
    "PRAGMA user_version = 3;\n"
    "COMMIT TRANSACTION;\n";
const char* const MAIN_SCRIPTS[] = {MAIN_0, MAIN_1, MAIN_2, nullptr};

// The log inspection database (lca.db), version 2.
const char LOG_INSPECTION_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"
    "CREATE TABLE LogInspectionEvents (logInspectionEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER,"
    " logInspectionRuleId INTEGER, ruleId INTEGER, level INTEGER, groups TEXT, hostname TEXT, programName TEXT,"
    " log TEXT, location TEXT, sourceIP TEXT(40), sourcePort TEXT(40), destinationIP TEXT(40),"
    " destinationPort TEXT(40), protocol TEXT, action TEXT, sourceUser TEXT, destinationUser TEXT, id TEXT,"
    " status TEXT, command TEXT, url TEXT, data TEXT, systemName TEXT, fullLog TEXT, description TEXT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char LOG_INSPECTION_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE LogInspectionEvents ADD COLUMN description TEXT;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char* const LOG_INSPECTION_SCRIPTS[] = {LOG_INSPECTION_0, LOG_INSPECTION_1, nullptr};

// The integrity database (si.db), version 23. Its 25 tables and 23 scripts
// belong to the integrity subsystem, which fills this table; until then the
// file is created and keyed but holds no tables.
const char* const INTEGRITY_SCRIPTS[] = {nullptr};

// The anti-malware database (am.db), version 2.
const char ANTI_MALWARE_0[] HVA_SCHEMA_TEXT =
    "PRAGMA page_size = 4096;\n"
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER, createdOnHostname TEXT, agentPlatform TEXT);\n"
    "CREATE TABLE AntiMalwareEvents (eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER,"
    " recordTime INTEGER, infectedFilePath TEXT, malwareName TEXT, scanType INTEGER, scanResultAction1 INTEGER,"
    " scanResultAction2 INTEGER, scanAction1 INTEGER, scanAction2 INTEGER, errorCode INTEGER,"
    " quarantineFileId TEXT(40), quarantineFileSizeBytes INT);\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char ANTI_MALWARE_1[] HVA_SCHEMA_TEXT =
    "BEGIN TRANSACTION;\n"
    "ALTER TABLE AntiMalwareEvents ADD COLUMN amConfigId INTEGER;\n"
    "PRAGMA user_version = 2;\n"
    "COMMIT TRANSACTION;\n";
const char* const ANTI_MALWARE_SCRIPTS[] = {ANTI_MALWARE_0, ANTI_MALWARE_1, nullptr};

const CSchemaScripts SCHEMAS[DB_COUNT] = {
    {3, MAIN_SCRIPTS},
    {2, LOG_INSPECTION_SCRIPTS},
    {23, INTEGRITY_SCRIPTS},
    {2, ANTI_MALWARE_SCRIPTS},
};

} // namespace

const CSchemaScripts& SchemaScriptsOf(int number)
{
    return SCHEMAS[number];
}

} // namespace ZorAgent
