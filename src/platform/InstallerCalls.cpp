/*
 * Implements part of the Windows Installer API on top of the installer program and the
 * installed-product records. Process-wide settings behind one mutex hold the UI level, the log
 * options and the opened package databases keyed by MSIHANDLE. MsiEnableLogW and MsiSetInternalUI
 * fill those settings, and RunInstallerProgram reads the log options each time it builds a command
 * line. Installs and removals run the program with /q and /pipe, pass properties on standard input
 * and read a decimal result from standard output. Queries read package or product records directly
 * and copy text out by the installer's buffer rules.
 */
#include "platform/InstallerCalls.h"

#include "platform/InstallerCustomActions.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Files.h"
#include "platform/InstallerDatabase.h"
#include "platform/InstallerProducts.h"
#include "platform/Processes.h"
#include "platform/TextFiles.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"

namespace ZorPlatform {

namespace {

// A braced GUID is 38 units, plus one for the terminator.
constexpr size_t PRODUCT_CODE_UNITS = 39;
constexpr std::uint64_t MAX_RESULT_TEXT = 64;

struct CInstallerSettings {
    std::mutex lock;
    int uiLevel = INSTALLUILEVEL_DEFAULT;
    std::string logPath;
    bool verbose = false;
    bool flush = false;
    std::map<MSIHANDLE, std::unique_ptr<CMsiDatabase>> packages;
    // Handles start at 1, so a package handle is never 0.
    MSIHANDLE nextHandle = 1;
};

CInstallerSettings& Settings()
{
    static CInstallerSettings settings;
    return settings;
}

// A property name as the Property table and a command line know it.
bool IsPropertyName(const std::string& name)
{
    // Only letters, digits, '_' and '.' may appear: "PUB_PROP.1" passes, "A-B" does not.
    if (name.empty())
        return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    }
    return true;
}

// The value into the caller's buffer by the installer's buffer rules.
UINT CopyOut(const std::string& text, char16_t* value, DWORD* size)
{
    const std::u16string units = Utf8ToUtf16(text);
    // A null size is accepted only when value is null too.
    if (size == nullptr)
        return value == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD capacity = *size;
    *size = static_cast<DWORD>(units.size());
    if (value == nullptr)
        return ERROR_SUCCESS;
    if (units.size() >= capacity) {
        if (capacity > 0)
            value[0] = u'\0';
        return ERROR_MORE_DATA;
    }
    units.copy(value, units.size());
    value[units.size()] = u'\0';
    return ERROR_SUCCESS;
}

DWORD MapText(const char16_t* windowsPath, std::string& linuxPath)
{
    return windowsPath == nullptr ? ERROR_INVALID_PARAMETER : MapWindowsPath(windowsPath, linuxPath);
}

std::string InstallerProgram()
{
    std::string program;
    // If mapping fails, the program path stays empty.
    MapWindowsPath(GetWindowsDirectoryText() + u"\\System32\\msiexec.exe", program);
    return program;
}

// Runs the installer program with the input on its standard input and gives
// its result from its standard output.
UINT RunInstallerProgram(std::vector<std::string> arguments, const std::string& input)
{
    CInstallerSettings& settings = Settings();
    {
        std::lock_guard<std::mutex> guard(settings.lock);
        if (!settings.logPath.empty()) {
            // Verbose logging with a flush on each line gives "/l*v!".
            arguments.push_back(std::string(settings.verbose ? "/l*v" : "/l*") + (settings.flush ? "!" : ""));
            arguments.push_back(settings.logPath);
        }
    }
    // The order is the program, the caller's arguments, the log options, then /q and /pipe.
    arguments.insert(arguments.begin(), InstallerProgram());
    arguments.push_back("/q");
    arguments.push_back("/pipe");
    std::string output;
    int exitStatus = 0;
    // A failure to run the program becomes ERROR_INSTALL_SERVICE_FAILURE; the exit status is not
    // consulted.
    if (RunWithInput(arguments, input, MAX_RESULT_TEXT, output, exitStatus) != 0)
        return ERROR_INSTALL_SERVICE_FAILURE;
    std::uint64_t result = 0;
    // One trailing newline is dropped, so "1603\n" parses as 1603.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    // Output that is not a number, or does not fit 32 bits, becomes ERROR_INSTALL_SERVICE_FAILURE.
    return ParseDecimal(output, result) && result <= 0xFFFFFFFFu ? static_cast<UINT>(result)
                                                                   : ERROR_INSTALL_SERVICE_FAILURE;
}

} // namespace

bool ParseInstallerProperties(const std::u16string& commandLine,
                              std::vector<std::pair<std::string, std::string>>& properties)
{
    properties.clear();
    const std::string line = Utf16ToUtf8(commandLine);
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    // The line is a list of name=value pairs separated by blanks, and blanks are skipped around
    // each one.
    for (skipBlanks(); i < line.size(); skipBlanks()) {
        const size_t equals = line.find('=', i);
        // Each token needs an '=' after a valid name, so "A=1 B" fails at "B".
        if (equals == std::string::npos || !IsPropertyName(line.substr(i, equals - i)))
            return false;
        std::string name = line.substr(i, equals - i);
        std::string value;
        i = equals + 1;
        // In a quoted value, a doubled quote stands for one quote: A="say ""hi""" gives say "hi".
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"' && (i + 1 >= line.size() || line[i + 1] != '"'))
                    break;
                if (line[i] == '"')
                    ++i;
                value += line[i];
            }
            ++i;
            // A closing quote must be followed by a blank or the end of the line.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t')
                return false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                value += line[i++];
        }
        // A NUL is refused because NUL separates the pairs on the program's input.
        if (value.find('\0') != std::string::npos)
            return false;
        properties.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

int MsiSetInternalUI(int level, void** window)
{
    (void)window;
    CInstallerSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    const int previous = settings.uiLevel;
    // INSTALLUILEVEL_NOCHANGE only reports the current level.
    if (level != INSTALLUILEVEL_NOCHANGE)
        settings.uiLevel = level;
    return previous;
}

UINT MsiEnableLogW(DWORD logMode, const char16_t* logFile, DWORD attributes)
{
    std::string path;
    if (logFile != nullptr) {
        // A null log file leaves the path empty, which turns logging off in RunInstallerProgram.
        if (const DWORD mapped = MapWindowsPath(logFile, path); mapped != ERROR_SUCCESS)
            return ERROR_INVALID_PARAMETER;
    }
    CInstallerSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    settings.logPath = path;
    settings.verbose = (logMode & INSTALLLOGMODE_VERBOSE) != 0;
    settings.flush = (attributes & INSTALLLOGATTRIBUTES_FLUSHEACHLINE) != 0;
    return ERROR_SUCCESS;
}

UINT MsiOpenPackageExW(const char16_t* packagePath, DWORD, MSIHANDLE* handle)
{
    std::string path;
    if (handle == nullptr || MapText(packagePath, path) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;
    // The package is opened outside the lock; only storing it needs the settings.
    auto database = std::make_unique<CMsiDatabase>();
    if (const DWORD opened = database->OpenPackage(path); opened != ERROR_SUCCESS)
        return opened;
    CInstallerSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    *handle = settings.nextHandle++;
    settings.packages[*handle] = std::move(database);
    return ERROR_SUCCESS;
}

UINT MsiGetPropertyW(MSIHANDLE handle, const char16_t* name, char16_t* value, DWORD* size)
{
    const std::string propertyName = name == nullptr ? std::string() : Utf16ToUtf8(name);
    if (!IsPropertyName(propertyName))
        return ERROR_INVALID_PARAMETER;
    std::string sessionValue;
    // Session properties are looked up first, and package handles only when the session has none.
    if (GetSessionProperty(handle, propertyName, sessionValue) == ERROR_SUCCESS)
        return CopyOut(sessionValue, value, size);
    CInstallerSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    const auto package = settings.packages.find(handle);
    if (package == settings.packages.end())
        return ERROR_INVALID_HANDLE;
    return CopyOut(ReadPackageProperty(*package->second, propertyName), value, size);
}

UINT MsiCloseHandle(MSIHANDLE handle)
{
    CInstallerSettings& settings = Settings();
    std::lock_guard<std::mutex> guard(settings.lock);
    // The checks run in order, and the first success stops the rest: package table, handle 0,
    // record handles, then session handles.
    const bool closed = settings.packages.erase(handle) == 1 || handle == 0 || CloseRecordHandle(handle) ||
                        CloseSessionHandle(handle);
    return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

UINT MsiGetProductInfoW(const char16_t* product, const char16_t* property, char16_t* value, DWORD* size)
{
    if (product == nullptr || property == nullptr)
        return ERROR_INVALID_PARAMETER;
    CInstalledProduct installed;
    if (const DWORD loaded = LoadInstalledProduct(Utf16ToUtf8(product), installed); loaded != ERROR_SUCCESS)
        return loaded;
    const std::u16string name = property;
    if (name == u"InstallDate")
        return CopyOut(installed.installDate, value, size);
    if (name == u"VersionString")
        return CopyOut(installed.productVersion, value, size);
    if (name == u"ProductName" || name == u"InstalledProductName")
        return CopyOut(installed.productName, value, size);
    // Any other property name is refused.
    return ERROR_UNKNOWN_PROPERTY;
}

UINT MsiEnumRelatedProductsW(const char16_t* upgradeCode, DWORD reserved, DWORD index, char16_t* productBuffer)
{
    const std::string code = upgradeCode == nullptr ? std::string() : Utf16ToUtf8(upgradeCode);
    if (reserved != 0 || productBuffer == nullptr || !IsInstallerGuid(code))
        return ERROR_INVALID_PARAMETER;
    DWORD seen = 0;
    for (const CInstalledProduct& product : InstalledProducts()) {
        // Upgrade codes are compared without case. seen grows only on matches, so index 1 gives
        // the second matching product.
        if (!EqualsIgnoringCase(Utf8ToUtf16(product.upgradeCode), Utf8ToUtf16(code)) || seen++ != index)
            continue;
        // The buffer is taken to hold 39 units; a longer code gives ERROR_MORE_DATA.
        DWORD size = PRODUCT_CODE_UNITS;
        return CopyOut(product.productCode, productBuffer, &size);
    }
    return ERROR_NO_MORE_ITEMS;
}

int MsiQueryFeatureStateW(const char16_t* product, const char16_t* feature)
{
    CInstalledProduct installed;
    if (product == nullptr || feature == nullptr ||
        LoadInstalledProduct(Utf16ToUtf8(product), installed) != ERROR_SUCCESS)
        return INSTALLSTATE_UNKNOWN;
    const std::string name = Utf16ToUtf8(feature);
    const auto has = [&name](const std::vector<std::string>& features) {
        return std::find(features.begin(), features.end(), name) != features.end();
    };
    if (has(installed.features))
        return INSTALLSTATE_LOCAL;
    // features is checked before absentFeatures, and a feature listed in neither is unknown.
    return has(installed.absentFeatures) ? INSTALLSTATE_ABSENT : INSTALLSTATE_UNKNOWN;
}

UINT MsiInstallProductW(const char16_t* packagePath, const char16_t* commandLine)
{
    std::string package;
    if (MapText(packagePath, package) != ERROR_SUCCESS)
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    std::vector<std::pair<std::string, std::string>> properties;
    // A null command line counts as empty.
    if (!ParseInstallerProperties(commandLine == nullptr ? u"" : commandLine, properties))
        return ERROR_INVALID_COMMAND_LINE;
    // The installer program maps the Windows folder of TARGETDIR itself, so
    // that its package formats the folder as Windows shows it.
    std::string input;
    for (const auto& [name, value] : properties) {
        input += name + "=" + value;
        // Each pair ends with a NUL: "A=1\0B=2\0".
        input += '\0';
    }
    return RunInstallerProgram({"/I", package}, input);
}

void StartQuietInstallerLog(const std::u16string& logFile)
{
    constexpr DWORD EVERY_LOG_KIND = 0x1FDF;
    // The UI is turned off with cancel hidden, and the log is flushed after each line.
    MsiSetInternalUI(INSTALLUILEVEL_NONE | INSTALLUILEVEL_HIDECANCEL, nullptr);
    MsiEnableLogW(EVERY_LOG_KIND, logFile.c_str(), INSTALLLOGATTRIBUTES_FLUSHEACHLINE);
}

std::vector<std::u16string> RelatedProducts(const char16_t* upgradeCode)
{
    std::vector<std::u16string> products;
    char16_t product[PRODUCT_CODE_UNITS] = {};
    // Enumeration stops at the first code other than ERROR_SUCCESS; the buffer is reused and each
    // code is copied into the vector.
    for (DWORD index = 0; MsiEnumRelatedProductsW(upgradeCode, 0, index, product) == ERROR_SUCCESS; ++index)
        products.emplace_back(product);
    return products;
}

UINT MsiConfigureProductW(const char16_t* product, int, int installState)
{
    // Only removal is supported.
    if (product == nullptr || installState != INSTALLSTATE_ABSENT)
        return ERROR_INVALID_PARAMETER;
    CInstalledProduct installed;
    if (const DWORD loaded = LoadInstalledProduct(Utf16ToUtf8(product), installed); loaded != ERROR_SUCCESS)
        return loaded;
    // The recorded product code is passed to the program, not the caller's text.
    return RunInstallerProgram({"/X", installed.productCode}, std::string());
}

} // namespace ZorPlatform
