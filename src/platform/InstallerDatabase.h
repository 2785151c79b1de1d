// Windows Installer packages and their databases. A package is a CMS
// signed-data file (DER) whose content is the installer database: an SQLite
// file with the tables `Property` (`Property`, `Value`) and `File`
// (`FileName`, `Mode`, `Data`: a file of the target folder, its permission
// bits and its bytes). A package is read only when its signature verifies and
// each signer's certificate chains to a certificate of the installer's trust
// store (Installer.h); nothing of its content is read before.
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
    DWORD OpenPackage(const std::string& packagePath);
    // MsiDatabaseOpenView: ERROR_BAD_QUERY_SYNTAX for a query that does not
    // compile (a missing table or column included).
    DWORD OpenView(const std::string& query, CMsiView& view);
    void Close();

private:
    sqlite3* m_database = nullptr;
};

// A value of the package's Property table; empty when it has none. The name
// is a property name (letters, digits, "_" and "."), checked by the caller.
std::string ReadPackageProperty(CMsiDatabase& database, const std::string& name);

} // namespace ZorPlatform
