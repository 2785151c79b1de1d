// Windows Installer packages and their databases. A package is a CMS
// signed-data file (DER) whose content is the installer database: an SQLite
// file with the tables `Property` (`Property`, `Value`) and `File`
// (`FileName`, `Mode`, `Data`: a file of the target folder, its permission
// bits and its bytes), and those of INSTALLER_TABLES when it needs them. A
// package is read only when its signature verifies and each signer's
// certificate chains to a certificate of the installer's trust store
// (Installer.h); nothing of its content is read before.
//
// A transform (".mst") is signed the same way and holds a database of the
// same tables: each of its rows adds a row to the package's table or replaces
// the row with the same key (the first column), and the rows of its table
// `_TransformDelete` (`Table`, `Key`) delete rows by key, before any row is
// added. A transform may only name tables and columns that the package has.
//
// The database calls answer Win32 codes as the Windows Installer's do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ZorPlatform {

// The tables the installer knows besides `Property` and `File`, as a package
// declares them (hva_installer_database makes every one):
//   Registry      a value written under HKEY_LOCAL_MACHINE on install and
//                 removed on removal; `Value` is formatted text ("#n" a
//                 REG_DWORD), `Attributes` 0x100 the 64-bit view
//   Feature       the features, installed when 0 < `Level` <= INSTALLLEVEL
//   ServiceInstall a service whose program is a file of the File table
//   ServiceControl what happens to a service: `Event` bits 0x1 start on
//                 install, 0x20 stop and 0x80 delete on removal
//   Binary        the bytes of custom actions' libraries
//   CustomAction  an entry of a Binary library (`Type` 1, plus 0x400 deferred,
//                 0x40 its result ignored)
//   InstallExecuteSequence the custom actions in `Sequence` order, each run
//                 when its `Condition` holds
constexpr char INSTALLER_TABLES[] =
    "CREATE TABLE Registry (Registry TEXT PRIMARY KEY, Root INTEGER, Key TEXT, Name TEXT, Value TEXT,"
    " Attributes INTEGER);"
    "CREATE TABLE Feature (Feature TEXT PRIMARY KEY, Title TEXT, Level INTEGER);"
    "CREATE TABLE ServiceInstall (ServiceInstall TEXT PRIMARY KEY, Name TEXT, DisplayName TEXT, StartType INTEGER,"
    " File_ TEXT);"
    "CREATE TABLE ServiceControl (ServiceControl TEXT PRIMARY KEY, Name TEXT, Event INTEGER);"
    "CREATE TABLE Binary (Name TEXT PRIMARY KEY, Data BLOB);"
    "CREATE TABLE CustomAction (Action TEXT PRIMARY KEY, Type INTEGER, Source TEXT, Target TEXT);"
    "CREATE TABLE InstallExecuteSequence (Action TEXT PRIMARY KEY, Condition TEXT, Sequence INTEGER);";
// The table of a transform's deletions.
constexpr char TRANSFORM_DELETE_TABLE[] = "CREATE TABLE _TransformDelete (\"Table\" TEXT, Key TEXT);";

// Verifies a package's bytes and gives its content: ERROR_SUCCESS, or
// TRUST_E_NOSIGNATURE (no CMS signed data, no signer, or no content),
// TRUST_E_BAD_DIGEST (the content or a signature was altered),
// CERT_E_EXPIRED (a signer's chain is outside its validity), or
// CERT_E_UNTRUSTEDROOT (a signer whose certificate is missing or does not
// chain to a trusted publisher). The content is empty unless it verified.
// Takes any bytes: the entry point of the package parser.
DWORD VerifyInstallerPackageBytes(const std::string& package, std::string& content);
// The same for a package file, whose content goes to the caller's file
// (truncated first, removed again unless it verified);
// ERROR_INSTALL_PACKAGE_OPEN_FAILED when the package cannot be read or the
// content cannot be written.
DWORD VerifyInstallerPackage(const std::string& packagePath, const std::string& contentPath);

// One row of a view: its fields, numbered from 1.
class CMsiRecord {
public:
    unsigned FieldCount() const { return static_cast<unsigned>(m_fields.size()); }
    bool IsNull(unsigned field) const;
    // MsiRecordGetString into a buffer of the capacity (UTF-16 units with the
    // terminating zero): ERROR_MORE_DATA when the text does not fit. The text
    // is UTF-8; a null or missing field is empty.
    DWORD GetString(unsigned field, std::string& text, size_t capacity) const;
    // MsiRecordGetInteger; false for a field that holds no integer.
    bool GetInteger(unsigned field, std::int64_t& value) const;
    // MsiRecordReadStream, whole: the bytes of a field.
    std::string GetBytes(unsigned field) const;

private:
    friend class CMsiView;
    struct CField {
        int type = 0;  // an SQLite column type
        std::int64_t integer = 0;
        std::string bytes;
    };
    std::vector<CField> m_fields;
};

class CMsiView {
public:
    CMsiView() = default;
    ~CMsiView();
    CMsiView(const CMsiView&) = delete;
    CMsiView& operator=(const CMsiView&) = delete;

    // MsiViewExecute: the query runs from its first row.
    DWORD Execute();
    // MsiViewFetch: the next row; ERROR_NO_MORE_ITEMS after the last one.
    DWORD Fetch(CMsiRecord& record);
    void Close();

private:
    friend class CMsiDatabase;
    sqlite3_stmt* m_statement = nullptr;
};

class CMsiDatabase {
public:
    CMsiDatabase() = default;
    ~CMsiDatabase();
    CMsiDatabase(const CMsiDatabase&) = delete;
    CMsiDatabase& operator=(const CMsiDatabase&) = delete;

    // MsiOpenDatabase of a package, read-only: the package is verified
    // (VerifyInstallerPackage's codes) and its database opened from a copy of
    // the content under the platform root; ERROR_INSTALL_PACKAGE_INVALID when
    // the content is no database.
    // writable: the installer's own copy, which transforms change.
    DWORD OpenPackage(const std::string& packagePath, bool writable = false);
    // Opens read-only a database that the installer saved itself (SaveCopy).
    DWORD OpenSavedCopy(const std::string& path);
    // Applies a transform to a package opened writable: ERROR_SUCCESS, or
    // ERROR_INSTALL_TRANSFORM_FAILURE (the package unchanged) when it cannot
    // be read, does not verify, or does not fit the package.
    DWORD ApplyTransform(const std::string& transformPath);
    // Writes the database as it is now to a new file.
    DWORD SaveCopy(const std::string& path);
    // Whether the database has the table.
    bool HasTable(const std::string& table);
    // MsiDatabaseOpenView: ERROR_BAD_QUERY_SYNTAX for a query that does not
    // compile (a missing table or column included).
    DWORD OpenView(const std::string& query, CMsiView& view);
    void Close();

private:
    bool OpenFile(const std::string& path, bool writable);
    bool Execute(const std::string& sql);
    // The table's column names, in order; none for a table it lacks.
    std::vector<std::string> Columns(const std::string& schema, const std::string& table);
    bool ApplyTransformRows();
    bool DeleteTransformedRows();
    bool AddTransformedRows(const std::string& table);

    sqlite3* m_database = nullptr;
};

// A value of the package's Property table; empty when it has none. The name
// is a property name (letters, digits, "_" and "."), checked by the caller.
std::string ReadPackageProperty(CMsiDatabase& database, const std::string& name);

} // namespace ZorPlatform
