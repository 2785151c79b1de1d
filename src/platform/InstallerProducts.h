// The Windows Installer's record of installed products, kept under the
// platform root (installer/products/<product code>): what the installer
// program writes after an installation and removes with the product, and
// what the product queries read. One "name=value" line per item; each
// installed file on a "file=" line of its own, each feature of the package on
// a "feature=" (installed) or "absentFeature=" (not installed) line.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

struct CInstalledProduct {
    std::string productCode;
    std::string upgradeCode;
    std::string productName;
    std::string productVersion;
    // "yyyymmdd", as the installer answers "InstallDate".
    std::string installDate;
    // TARGETDIR as the installation's properties had it.
    std::string installLocation;
    // The Linux paths of the files the installation placed.
    std::vector<std::string> files;
    // The features of the package's Feature table, by what the installation
    // did with them.
    std::vector<std::string> features;
    std::vector<std::string> absentFeatures;
};

// A product or upgrade code: a GUID in braces ("{8-4-4-4-12}" hexadecimal).
bool IsInstallerGuid(const std::string& code);

// ERROR_SUCCESS, ERROR_INVALID_PARAMETER for a product code that is no GUID
// or a value holding a line end, or the file system's error.
DWORD KeepInstalledProduct(const CInstalledProduct& product);
// The installed product's database, as its installation applied it, which
// its removal reads (beside the record, owner-only; empty for a code that is
// no GUID).
std::string InstalledPackagePath(const std::string& productCode);

// ERROR_UNKNOWN_PRODUCT when it is not installed (codes compare without case).
DWORD LoadInstalledProduct(const std::string& productCode, CInstalledProduct& product);
// Removes the record and the product's database.
DWORD RemoveInstalledProduct(const std::string& productCode);
// Every installed product, ordered by product code.
std::vector<CInstalledProduct> InstalledProducts();

// The record's text, and the record read from one (false for text that is no
// record: a line without "=", an unknown name, a product code that is no GUID).
std::string SerializeInstalledProduct(const CInstalledProduct& product);
bool ParseInstalledProduct(const std::string& text, CInstalledProduct& product);

} // namespace ZorPlatform
