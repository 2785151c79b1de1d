// The tables of the integrity database that the row classes read and write,
// with the columns that the rows store, and the views that join them.
#pragma once

#include <initializer_list>
#include <map>

#include "IntegrityRowFixtures.h"

namespace HvaTest {

namespace schema {

// Every set table starts with this column list. The other fragments begin with ", " so they can be
// appended straight after it; for example, DirectorySets is SET + DIRECTORY.
inline const char* const SET = "entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER";
// DirectorySets and FileSets share these columns. Many have no declared type, so SQLite gives them
// no type affinity and keeps each value in the type it was bound with.
inline const char* const DIRECTORY =
    ", directory TEXT, directorySearchBase TEXT, directoryRegEx TEXT, followLinks, includeRemovable, "
    "monitorPermissions, monitorCreated, monitorLastModified, monitorLastAccessed, monitorOwner, monitorGroup, "
    "monitorFlags, monitorFlagsAll, monitorSymLinkPath, monitorInodeNumber, monitorInodeGenerationNumber, "
    "monitorDeviceNumber";
// Both registry set tables append this fragment after SET, before their own monitor columns.
inline const char* const REGISTRY = ", registryKey TEXT, registryKeySearchBase TEXT, registryKeyRegEx TEXT";
// Entitys uses these columns after its own id. EntityAttributes repeats them so that its table
// form has the columns the view gets from e.*.
inline const char* const ENTITY =
    "entityType TEXT, entitySetId INTEGER, integrityRuleId INTEGER, integrityRuleSeverity INTEGER, "
    "keyCanonical TEXT, key TEXT, whenScanned INTEGER, attributeHash BLOB, supercededBy INTEGER";
// The attribute columns come after attributeId and entityId in Attributes, and after attributeId
// in the EntityAttributes table form.
inline const char* const ATTRIBUTE = "name TEXT, value TEXT, friendlyValue TEXT, internalValue TEXT";
// In the joined forms these clause columns come after the pattern or feature columns, the same
// order as the views' p.* or f.* followed by i.entityType, i.entitySetId, i.exclude.
inline const char* const CLAUSE = "entityType TEXT, entitySetId INTEGER, exclude INTEGER";
// RealtimeChanges puts these after its id. RealtimeChangeDetails joins them to DETAIL with ", ".
inline const char* const CHANGE = "entityType TEXT, keyCanonical TEXT, entitySetIds TEXT";
// ChangeDetails puts these after realtimeChangeId, which ties each detail to its change.
inline const char* const DETAIL =
    "change INTEGER, whenChangedFirst INTEGER, whenChangedLast INTEGER, keyCanonicalOld TEXT, user TEXT, process TEXT";

} // namespace schema

// Table name -> column definitions. The four joined forms are tables here, so
// that rows can be stored in them; IntegrityViews() gives them as the views.
inline const std::map<wxString, wxString>& IntegrityTables()
{
    using namespace schema;
    // The map is built once, on the first call. Callers look tables up with at(), which throws
    // std::out_of_range for a name that is not a key here. The joined forms use a plain INTEGER
    // PRIMARY KEY, without AUTOINCREMENT.
    static const std::map<wxString, wxString> tables = {
        {"DirectorySets", wxString(SET) + DIRECTORY},
        {"FileSets", wxString(SET) + DIRECTORY +
                         ", monitorSize, monitorSha1, monitorSha256, monitorMd5, monitorBlocksAllocated, "
                         "monitorGrowing, monitorShrinking"},
        {"GroupSets", wxString(SET) + ", monitorDescription, monitorGroup, monitorMembers, monitorSubGroups"},
        {"InstalledSoftwareSets", wxString(SET) + ", monitorInstalledDate, monitorInstallLocation, "
                                                  "monitorManufacturer, monitorName, monitorParent, monitorSize, "
                                                  "monitorVersion"},
        {"PortSets", wxString(SET) + ", monitorCreated, monitorGroup, monitorPath, monitorProcess, monitorProcessId, "
                                     "monitorUser"},
        {"ProcessSets", wxString(SET) + ", monitorCommandLine, monitorGroup, monitorParent, monitorPath, "
                                        "monitorProcess, monitorThreads, monitorUser"},
        {"RegistryKeySets", wxString(SET) + REGISTRY +
                                ", monitorOwner, monitorGroup, monitorPermissions, monitorLastModified, "
                                "monitorClass, monitorSecurityDescriptorSize"},
        {"RegistryValueSets",
         wxString(SET) + REGISTRY + ", monitorSize, monitorSha1, monitorSha256, monitorMd5, monitorType"},
        {"ServiceSets", wxString(SET) +
                            ", monitorOwner, monitorGroup, monitorPermissions, monitorBinaryPathName, "
                            "monitorDescription, monitorDisplayName, monitorState, monitorStartType, monitorLogOnAs, "
                            "monitorFirstFailure, monitorSecondFailure, monitorSubsequentFailures, "
                            "monitorResetFailCountAfter, monitorRunProgram, monitorDependsOn, monitorLoadOrderGroup, "
                            "monitorRebootMessage, monitorProcessId"},
        {"UserSets", wxString(SET) +
                         ", monitorCannotChangePassword, monitorDescription, monitorDisabled, monitorFullName, "
                         "monitorGroup, monitorGroups, monitorHomeDriveLetter, monitorHomeFolder, monitorLockedOut, "
                         "monitorLogonScript, monitorLogonShell, monitorPasswordExpiredDaysBeforeDisabled, "
                         "monitorPasswordExpiry, monitorPasswordExpiryInDays, monitorPasswordHasExpired, "
                         "monitorPasswordLastChanged, monitorPasswordMinDaysBetweenChanges, "
                         "monitorPasswordNeverExpires, monitorPasswordWarningDays, monitorProfilePath, monitorUser"},
        {"WqlSets", wxString(SET) + ", namespace TEXT, wql TEXT, provider TEXT, timeout INTEGER"},
        {"Entitys", wxString("entityId INTEGER PRIMARY KEY AUTOINCREMENT, ") + ENTITY},
        {"Attributes", wxString("attributeId INTEGER PRIMARY KEY AUTOINCREMENT, entityId INTEGER, ") + ATTRIBUTE},
        {"EntityAttributes",
         wxString("entityId INTEGER PRIMARY KEY, ") + ENTITY + ", attributeId INTEGER, " + ATTRIBUTE},
        {"IncludeExcludes", wxString("includeExcludeId INTEGER PRIMARY KEY AUTOINCREMENT, ") + CLAUSE},
        {"Patterns", "includeExcludeId INTEGER, pattern TEXT, regExPattern TEXT, caseSensitive INTEGER"},
        {"Features", "includeExcludeId INTEGER, name TEXT, value TEXT, caseSensitive INTEGER"},
        {"IncludeExcludePatterns",
         wxString("includeExcludeId INTEGER, pattern TEXT, regExPattern TEXT, caseSensitive INTEGER, ") + CLAUSE},
        {"IncludeExcludeFeatures",
         wxString("includeExcludeId INTEGER, name TEXT, value TEXT, caseSensitive INTEGER, ") + CLAUSE},
        {"Scans", "scanId INTEGER PRIMARY KEY AUTOINCREMENT, startTime INTEGER, endTime INTEGER, "
                  "startingHighestExistingEntityId INTEGER, endingHighestExistingEntityId INTEGER, "
                  "incrementalScan INTEGER"},
        {"Subscans", "subscanId INTEGER PRIMARY KEY AUTOINCREMENT, scanId INTEGER, startTime INTEGER, "
                     "endTime INTEGER, entityType TEXT, numEntitiesDeleted INTEGER, scanStep INTEGER, "
                     "checkpointInfo TEXT"},
        {"ScanEntitySetIds", "scanId INTEGER, entityType TEXT, entitySetId INTEGER"},
        {"ScanIntegrityRuleIds", "scanId INTEGER, integrityRuleId INTEGER"},
        {"RealtimeChanges", wxString("realtimeChangeId INTEGER PRIMARY KEY AUTOINCREMENT, ") + CHANGE},
        {"ChangeDetails", wxString("realtimeChangeId INTEGER, ") + DETAIL},
        {"RealtimeChangeDetails", wxString("realtimeChangeId INTEGER PRIMARY KEY, ") + CHANGE + ", " + DETAIL},
    };
    return tables;
}

// The joined forms as the integrity database defines them: views over tables.
inline const std::map<wxString, wxString>& IntegrityViews()
{
    // Each view has the same name as a joined table, so one database can hold only one of the two.
    // The IncludeExclude views join USING (includeExcludeId), which yields that column once.
    // RealtimeChangeDetails is a LEFT JOIN, so a change with no detail row still appears, with its
    // detail columns NULL.
    static const std::map<wxString, wxString> views = {
        {"EntityAttributes", "SELECT e.*, a.attributeId, a.name, a.value, a.friendlyValue, a.internalValue "
                             "FROM Entitys e JOIN Attributes a ON a.entityId = e.entityId"},
        {"IncludeExcludePatterns", "SELECT p.*, i.entityType, i.entitySetId, i.exclude "
                                   "FROM Patterns p JOIN IncludeExcludes i USING (includeExcludeId)"},
        {"IncludeExcludeFeatures", "SELECT f.*, i.entityType, i.entitySetId, i.exclude "
                                   "FROM Features f JOIN IncludeExcludes i USING (includeExcludeId)"},
        {"RealtimeChangeDetails", "SELECT r.*, d.change, d.whenChangedFirst, d.whenChangedLast, "
                                  "d.keyCanonicalOld, d.user, d.process "
                                  "FROM RealtimeChanges r LEFT JOIN ChangeDetails d USING (realtimeChangeId)"},
    };
    return views;
}

// Creates the tables in list order. Each name must be a key of IntegrityTables(), or at() throws
// before any SQL for that name runs.
inline void CreateTables(CRowDatabase& db, std::initializer_list<const char*> tables)
{
    for (const char* table : tables)
        db.Execute(wxString("CREATE TABLE [") + table + "] (" + IntegrityTables().at(table) + ")");
}

inline void CreateView(CRowDatabase& db, const char* view)
{
    // The view selects from its base tables, so the tests create those tables first; the name must
    // be a key of IntegrityViews().
    db.Execute(wxString("CREATE VIEW [") + view + "] AS " + IntegrityViews().at(view));
}

} // namespace HvaTest
