// The rows of a package's tables (InstallerDatabase.h) that an installation
// acts on, read and checked before anything changes. A table that the
// package does not have has no rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

class CMsiDatabase;

// A row of the File table.
struct CPackageFile {
    std::string name;
    unsigned mode = 0;
    std::string data;
};

// A value under HKEY_LOCAL_MACHINE; value is still to be formatted.
struct CRegistryRow {
    std::string key;
    std::string name;
    std::string value;
    bool view64 = false;
};

struct CFeatureRow {
    std::string name;
    long long level = 0;
};

// A service of the ServiceInstall table (install set) or one that only the
// ServiceControl table names, with the events of every ServiceControl row of
// its name.
struct CServiceRow {
    std::string name;
    bool install = false;
    std::string displayName;
    DWORD startType = 0;
    std::string file;
    unsigned events = 0;
};

constexpr unsigned SERVICE_EVENT_INSTALL_START = 0x01;
constexpr unsigned SERVICE_EVENT_UNINSTALL_STOP = 0x20;
constexpr unsigned SERVICE_EVENT_UNINSTALL_DELETE = 0x80;

// A custom action of the sequence: the entry of a Binary library.
struct CCustomActionRow {
    std::string action;
    unsigned type = 0;
    std::string binary;
    std::string entry;
    std::string condition;
    long long sequence = 0;

    bool Deferred() const;
    bool IgnoresResult() const;
};

struct CPackageTables {
    std::vector<CPackageFile> files;
    std::vector<CRegistryRow> registry;
    std::vector<CFeatureRow> features;
    std::vector<CServiceRow> services;
    // In the order of their sequence numbers.
    std::vector<CCustomActionRow> customActions;
};

// The rows of the File table, each a single file name in the target folder
// with permission bits only; ERROR_INSTALL_PACKAGE_INVALID otherwise.
DWORD ReadPackageFiles(CMsiDatabase& database, std::vector<CPackageFile>& files);
// Every table; ERROR_INSTALL_PACKAGE_INVALID for a row that is not valid: a
// registry root other than HKEY_LOCAL_MACHINE (2) or an empty key, a service
// whose program is no file of the package or whose start type is not 2, 3
// or 4, a custom action of another type than a Binary library's entry, or a
// sequenced action that the CustomAction table lacks.
DWORD ReadPackageTables(CMsiDatabase& database, CPackageTables& tables);
// Every row of the Property table.
DWORD ReadPackageProperties(CMsiDatabase& database, std::map<std::string, std::string>& properties);
// The bytes of a row of the Binary table; false when it has none.
bool ReadPackageBinary(CMsiDatabase& database, const std::string& name, std::string& bytes);

} // namespace ZorPlatform
