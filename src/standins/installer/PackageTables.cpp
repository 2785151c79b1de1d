/*
 * Reads the File, Registry, Feature, ServiceInstall, ServiceControl, InstallExecuteSequence,
 * CustomAction, Binary and Property tables of an opened package into plain rows, and refuses the
 * whole package at the first row that breaks its rules. Every table read goes through ForEachRow,
 * which runs a query, passes each record to a checking lambda and turns a refusal or a fetch error
 * into ERROR_INSTALL_PACKAGE_INVALID. ReadPackageTables clears the tables and reads the files
 * first, because the service check looks up each service program among them. The other readers run
 * after it, and the chain stops at the first failure.
 */
#include "standins/installer/PackageTables.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/InstallerDatabase.h"
#include "platform/Services.h"

namespace ZorPlatform {

namespace {

// Highest mode a File row may carry. 0644 and 0755 pass, while 04755 (2541) and 01777 carry set-id
// or sticky bits above 0777 and are refused.
constexpr std::int64_t PERMISSION_BITS = 0777;
// Registry root value for HKEY_LOCAL_MACHINE; a row with any other root refuses the package.
constexpr std::int64_t HKLM_ROOT = 2;
// Registry Attributes bit that selects the 64-bit registry view.
constexpr unsigned ATTRIBUTE_64BIT = 0x100;
// The low six bits of a custom action type give its base kind, and 1 means an entry of a Binary
// library. Bit 0x40 ignores the action's result and bit 0x400 defers it. For type 0x441 the base
// is 1, and Deferred and IgnoresResult are both true.
constexpr unsigned CUSTOM_ACTION_BASE_TYPE = 0x3F;
constexpr unsigned CUSTOM_ACTION_BINARY_DLL = 1;
constexpr unsigned CUSTOM_ACTION_CONTINUE = 0x40;
constexpr unsigned CUSTOM_ACTION_IN_SCRIPT = 0x400;

// A single path element: not empty, not '.' or '..', and with no slash and no embedded NUL.
bool IsFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// One or more letters, digits or underscores. Used for custom action entries and for Binary names
// placed into a query.
bool IsEntryName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Reads the field's text with no length limit.
std::string Text(const CMsiRecord& record, unsigned field)
{
    std::string text;
    record.GetString(field, text, SIZE_MAX);
    return text;
}

// Each row of the query over a table; ERROR_SUCCESS without the table,
// ERROR_INSTALL_PACKAGE_INVALID when a row is refused or cannot be read.
DWORD ForEachRow(CMsiDatabase& database, const std::string& table, const std::string& query,
                 const std::function<bool(const CMsiRecord&)>& row)
{
    if (!database.HasTable(table))
        return ERROR_SUCCESS;
    CMsiView view;
    if (database.OpenView(query, view) != ERROR_SUCCESS || view.Execute() != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_INVALID;
    CMsiRecord record;
    DWORD fetched;
    // Rows are fetched until Fetch stops succeeding. Only ERROR_NO_MORE_ITEMS counts as a normal
    // end; any other code refuses the package.
    while ((fetched = view.Fetch(record)) == ERROR_SUCCESS) {
        // Rows that the callback stored before a refusal stay in the caller's vector.
        if (!row(record))
            return ERROR_INSTALL_PACKAGE_INVALID;
    }
    return fetched == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : ERROR_INSTALL_PACKAGE_INVALID;
}

DWORD ReadRegistry(CMsiDatabase& database, std::vector<CRegistryRow>& rows)
{
    return ForEachRow(database, "Registry", "SELECT Root, Key, Name, Value, Attributes FROM Registry ORDER BY Registry",
                      [&rows](const CMsiRecord& record) {
                          std::int64_t root = 0;
                          std::int64_t attributes = 0;
                          CRegistryRow row;
                          row.key = Text(record, 2);
                          row.name = Text(record, 3);
                          row.value = Text(record, 4);
                          record.GetInteger(5, attributes);
                          row.view64 = (attributes & ATTRIBUTE_64BIT) != 0;
                          rows.push_back(row);
                          // The row is stored before this check, so a refused row is already in
                          // rows when the read fails. A root other than 2 or an empty key refuses
                          // it.
                          return record.GetInteger(1, root) && root == HKLM_ROOT && !row.key.empty();
                      });
}

DWORD ReadFeatures(CMsiDatabase& database, std::vector<CFeatureRow>& rows)
{
    return ForEachRow(database, "Feature", "SELECT Feature, Level FROM Feature ORDER BY Feature",
                      [&rows](const CMsiRecord& record) {
                          std::int64_t level = 0;
                          record.GetInteger(2, level);
                          rows.push_back(CFeatureRow{Text(record, 1), level});
                          // Only an empty feature name refuses the row.
                          return !rows.back().name.empty();
                      });
}

// Finds the service row of that name, or appends a new one with only the name set. The returned
// reference stays valid only until the next append to the vector.
CServiceRow& ServiceNamed(std::vector<CServiceRow>& services, const std::string& name)
{
    for (CServiceRow& service : services) {
        if (service.name == name)
            return service;
    }
    services.emplace_back();
    services.back().name = name;
    return services.back();
}

DWORD ReadServices(CMsiDatabase& database, const std::vector<CPackageFile>& files, std::vector<CServiceRow>& rows)
{
    const auto isPackageFile = [&files](const std::string& name) {
        return std::any_of(files.begin(), files.end(), [&name](const CPackageFile& file) { return file.name == name; });
    };
    // ServiceInstall rows are read first and mark their services as installed. A refused row ends
    // the read before ServiceControl is looked at.
    const DWORD installs = ForEachRow(
        database, "ServiceInstall", "SELECT Name, DisplayName, StartType, File_ FROM ServiceInstall ORDER BY ServiceInstall",
        [&](const CMsiRecord& record) {
            std::int64_t startType = 0;
            CServiceRow& service = ServiceNamed(rows, Text(record, 1));
            service.install = true;
            service.displayName = Text(record, 2);
            service.file = Text(record, 4);
            // The start type must lie between SERVICE_AUTO_START and SERVICE_DISABLED (2 to 4).
            // The program named by File_ must match a name among the File rows already read.
            const bool typed = record.GetInteger(3, startType) && startType >= SERVICE_AUTO_START &&
                               startType <= SERVICE_DISABLED;
            service.startType = static_cast<DWORD>(startType);
            return typed && !service.name.empty() && isPackageFile(service.file);
        });
    if (installs != ERROR_SUCCESS)
        return installs;
    // ServiceControl rows merge into the same list by name and OR their event bits together, so
    // rows with 0x01 and 0x20 give 0x21. A name that ServiceInstall lacks gets a row with install
    // left false.
    return ForEachRow(database, "ServiceControl", "SELECT Name, Event FROM ServiceControl ORDER BY ServiceControl",
                      [&rows](const CMsiRecord& record) {
                          std::int64_t events = 0;
                          const std::string name = Text(record, 1);
                          if (name.empty() || !record.GetInteger(2, events) || events < 0)
                              return false;
                          ServiceNamed(rows, name).events |= static_cast<unsigned>(events);
                          return true;
                      });
}

DWORD ReadCustomActions(CMsiDatabase& database, std::vector<CCustomActionRow>& rows)
{
    // A package without a sequence has no custom actions. A package with a sequence must also have
    // both the CustomAction and Binary tables.
    if (!database.HasTable("InstallExecuteSequence"))
        return ERROR_SUCCESS;
    if (!database.HasTable("CustomAction") || !database.HasTable("Binary"))
        return ERROR_INSTALL_PACKAGE_INVALID;
    // Each sequenced action is joined to its CustomAction row and to a Binary row matching its
    // source, so an action that has no CustomAction row is refused. Rows come in sequence order,
    // with ties ordered by action name.
    return ForEachRow(
        database, "InstallExecuteSequence",
        "SELECT s.Action, s.Condition, s.Sequence, c.Type, c.Source, c.Target, b.Name IS NOT NULL"
        " FROM InstallExecuteSequence s LEFT JOIN CustomAction c ON c.Action = s.Action"
        " LEFT JOIN Binary b ON b.Name = c.Source ORDER BY s.Sequence, s.Action",
        [&rows](const CMsiRecord& record) {
            std::int64_t sequence = 0;
            std::int64_t type = -1;
            std::int64_t hasBinary = 0;
            CCustomActionRow row;
            row.action = Text(record, 1);
            row.condition = Text(record, 2);
            row.binary = Text(record, 5);
            row.entry = Text(record, 6);
            // A row is valid only with a readable sequence, a non-negative type whose base is a
            // Binary library entry, an existing Binary row and an entry that IsEntryName accepts.
            const bool valid = record.GetInteger(3, sequence) && record.GetInteger(4, type) && type >= 0 &&
                               (type & CUSTOM_ACTION_BASE_TYPE) == CUSTOM_ACTION_BINARY_DLL &&
                               record.GetInteger(7, hasBinary) && hasBinary == 1 && IsEntryName(row.entry);
            row.sequence = sequence;
            row.type = static_cast<unsigned>(type);
            rows.push_back(row);
            return valid;
        });
}

} // namespace

bool CCustomActionRow::Deferred() const
{
    return (type & CUSTOM_ACTION_IN_SCRIPT) != 0;
}

bool CCustomActionRow::IgnoresResult() const
{
    return (type & CUSTOM_ACTION_CONTINUE) != 0;
}

// Unlike the other tables, a missing File table refuses the package.
DWORD ReadPackageFiles(CMsiDatabase& database, std::vector<CPackageFile>& files)
{
    files.clear();
    if (!database.HasTable("File"))
        return ERROR_INSTALL_PACKAGE_INVALID;
    return ForEachRow(database, "File", "SELECT FileName, Mode, Data FROM File", [&files](const CMsiRecord& record) {
        CPackageFile file;
        file.name = Text(record, 1);
        std::int64_t mode = -1;
        // The mode must read as a number from 0 to 0777.
        if (!IsFileName(file.name) || !record.GetInteger(2, mode) || mode < 0 || mode > PERMISSION_BITS)
            return false;
        file.mode = static_cast<unsigned>(mode);
        file.data = record.GetBytes(3);
        files.push_back(std::move(file));
        return true;
    });
}

DWORD ReadPackageTables(CMsiDatabase& database, CPackageTables& tables)
{
    // Resets every vector so that rows from an earlier read do not remain.
    tables = CPackageTables();
    // The readers run in this order and the first failing code is returned. The tables then keep
    // the rows read up to that point.
    for (const auto& read : std::initializer_list<std::function<DWORD()>>{
             [&] { return ReadPackageFiles(database, tables.files); },
             [&] { return ReadRegistry(database, tables.registry); },
             [&] { return ReadFeatures(database, tables.features); },
             [&] { return ReadServices(database, tables.files, tables.services); },
             [&] { return ReadCustomActions(database, tables.customActions); }}) {
        if (const DWORD result = read(); result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

DWORD ReadPackageProperties(CMsiDatabase& database, std::map<std::string, std::string>& properties)
{
    // Every row is accepted. A repeated property name keeps its last value.
    return ForEachRow(database, "Property", "SELECT Property, Value FROM Property", [&properties](const CMsiRecord& record) {
        properties[Text(record, 1)] = Text(record, 2);
        return true;
    });
}

bool ReadPackageBinary(CMsiDatabase& database, const std::string& name, std::string& bytes)
{
    CMsiView view;
    CMsiRecord record;
    // IsEntryName limits the name before it goes between the quotes of the query. Only the first
    // matching row is read.
    if (!IsEntryName(name) ||
        database.OpenView("SELECT Data FROM Binary WHERE Name = '" + name + "'", view) != ERROR_SUCCESS ||
        view.Execute() != ERROR_SUCCESS || view.Fetch(record) != ERROR_SUCCESS)
        return false;
    bytes = record.GetBytes(1);
    return true;
}

} // namespace ZorPlatform
