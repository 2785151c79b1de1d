/*
 * Keeps one text record per installed product in the platform's installer/products folder, named
 * by the product code in upper case so that codes compare without case. Every public entry first
 * checks the code with IsInstallerGuid, which holds file names to one fixed 38-character form.
 * SerializeInstalledProduct writes one name=value line per item and ParseInstalledProduct reads
 * them back, which is why KeepInstalledProduct refuses values with line ends. A record is written
 * under a ".new" name and then moved over the old one. InstalledProducts lists the folder and
 * loads each record through LoadInstalledProduct.
 */
#include "platform/InstallerProducts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Only ASCII a to z change, so digits, braces and hyphens pass through and "{abc...}" becomes
// "{ABC...}".
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

std::string ProductsFolder()
{
    return PlatformPath("installer/products");
}

// Only a GUID names a file, so no code leads outside the folder.
std::string ProductFile(const std::string& productCode)
{
    return ProductsFolder() + "/" + Upper(productCode);
}

bool HasLineEnd(const std::string& value)
{
    return value.find_first_of("\r\n") != std::string::npos;
}

} // namespace

bool IsInstallerGuid(const std::string& code)
{
    static const char pattern[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // The pattern is 38 characters long, so only a code of exactly that length is checked further.
    if (code.size() != sizeof pattern - 1)
        return false;
    for (size_t i = 0; i < code.size(); ++i) {
        // Each X position needs a character that HexDigitValue accepts, and every other position
        // must be the same brace or hyphen as the pattern.
        if (pattern[i] == 'X' ? HexDigitValue(code[i]) < 0 : code[i] != pattern[i])
            return false;
    }
    return true;
}

std::string SerializeInstalledProduct(const CInstalledProduct& product)
{
    // The single values come first in a fixed order, then one line per list item, so the lists
    // keep their order when read back.
    std::string text = "productCode=" + product.productCode + "\nupgradeCode=" + product.upgradeCode +
                       "\nproductName=" + product.productName + "\nproductVersion=" + product.productVersion +
                       "\ninstallDate=" + product.installDate + "\ninstallLocation=" + product.installLocation + "\n";
    for (const std::string& file : product.files)
        text += "file=" + file + "\n";
    for (const std::string& feature : product.features)
        text += "feature=" + feature + "\n";
    for (const std::string& feature : product.absentFeatures)
        text += "absentFeature=" + feature + "\n";
    return text;
}

bool ParseInstalledProduct(const std::string& text, CInstalledProduct& product)
{
    // Reset first so that no field of the caller's earlier product survives a record that leaves
    // it out.
    product = CInstalledProduct();
    for (const std::string& line : SplitLines(text)) {
        // Splits at the first '=', so a value may itself hold '='. A repeated single-value name
        // keeps its last value.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string name = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (name == "productCode") product.productCode = value;
        else if (name == "upgradeCode") product.upgradeCode = value;
        else if (name == "productName") product.productName = value;
        else if (name == "productVersion") product.productVersion = value;
        else if (name == "installDate") product.installDate = value;
        else if (name == "installLocation") product.installLocation = value;
        else if (name == "file") product.files.push_back(value);
        else if (name == "feature") product.features.push_back(value);
        else if (name == "absentFeature") product.absentFeatures.push_back(value);
        else return false;
    }
    // Lines may come in any order, and the record counts only if the product code read from it is
    // a GUID.
    return IsInstallerGuid(product.productCode);
}

DWORD KeepInstalledProduct(const CInstalledProduct& product)
{
    // Each value becomes one line of the record. A CR or LF would end that line early, and the
    // rest would then read as another item or make the record unparsable.
    bool valid = IsInstallerGuid(product.productCode);
    for (const std::string& value : {product.upgradeCode, product.productName, product.productVersion,
                                     product.installDate, product.installLocation})
        valid = valid && !HasLineEnd(value);
    for (const auto* list : {&product.files, &product.features, &product.absentFeatures}) {
        for (const std::string& item : *list)
            valid = valid && !HasLineEnd(item);
    }
    if (!valid)
        return ERROR_INVALID_PARAMETER;
    if (const int error = MakeOwnerDirectories(ProductsFolder()))
        return Win32ErrorFromErrno(error);
    const std::string path = ProductFile(product.productCode);
    // The record is written and flushed under another name before the move, so a write that fails
    // does not touch the existing record.
    const std::string staged = path + ".new";
    int error = WriteFileFlushed(staged, SerializeInstalledProduct(product));
    if (error == 0)
        error = MoveFileReplaceWriteThrough(staged, path);
    // Both helpers give errno values, and 0 maps to ERROR_SUCCESS.
    return Win32ErrorFromErrno(error);
}

std::string InstalledPackagePath(const std::string& productCode)
{
    return IsInstallerGuid(productCode) ? ProductFile(productCode) + ".db" : std::string();
}

DWORD LoadInstalledProduct(const std::string& productCode, CInstalledProduct& product)
{
    std::string text;
    if (!IsInstallerGuid(productCode) || ReadTextFile(ProductFile(productCode), text) != 0)
        return ERROR_UNKNOWN_PRODUCT;
    return ParseInstalledProduct(text, product) ? ERROR_SUCCESS : ERROR_BAD_CONFIGURATION;
}

DWORD RemoveInstalledProduct(const std::string& productCode)
{
    if (!IsInstallerGuid(productCode))
        return ERROR_UNKNOWN_PRODUCT;
    ::unlink(InstalledPackagePath(productCode).c_str());
    if (::unlink(ProductFile(productCode).c_str()) != 0)
        return errno == ENOENT ? ERROR_UNKNOWN_PRODUCT : Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

std::vector<CInstalledProduct> InstalledProducts()
{
    std::vector<std::string> codes;
    // A folder that cannot be opened gives an empty list.
    if (DIR* folder = ::opendir(ProductsFolder().c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            // The ".new" and ".db" files have names longer than 38 characters, so only record
            // names pass.
            if (IsInstallerGuid(entry->d_name))
                codes.emplace_back(entry->d_name);
        }
        ::closedir(folder);
    }
    std::sort(codes.begin(), codes.end());
    std::vector<CInstalledProduct> products;
    for (const std::string& code : codes) {
        CInstalledProduct product;
        // Records that fail to read or parse are left out of the list.
        if (LoadInstalledProduct(code, product) == ERROR_SUCCESS)
            products.push_back(product);
    }
    return products;
}

} // namespace ZorPlatform
