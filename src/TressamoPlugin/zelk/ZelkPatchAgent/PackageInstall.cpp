/*
 * Runs the install steps that put the add-on on the server, each taking its paths from
 * PatchAgentState(). InstallZelk opens the package to read its product code and version. If that
 * product already has an install date it stops; otherwise it installs quietly with a property line
 * holding the passwords. CopyAndDuplicateClientFiles copies the client folder with the shell, then
 * has the update library duplicate three client items into the download folder through
 * DuplicateClientPackage. RegisterZelkServerPlugin loads the installed plug-in and calls its
 * registration export.
 */
#include "zelk/ZelkPatchAgent/PackageInstall.h"

#include <cstring>
#include <vector>

#include "platform/DynamicLibraries.h"
#include "platform/InstallerCalls.h"
#include "platform/ShellFileOperations.h"
#include "platform/UpdateLibrary.h"
#include "platform/WideText.h"
#include "platform/WindowsPaths.h"
#include "platform/WipingString.h"
#include "zelk/ZelkPatchAgent/PatchAgentState.h"
#include "zelk/common/CommonUtility.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/QKuLoader.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"PackageInstall";
constexpr WORD FILE_OPERATION_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
constexpr DWORD PROPERTY_UNITS = 64;

struct CClientItem {
    DWORD itemClass;
    DWORD itemType;
};
// Class and type of each client item to duplicate, one DuplicateClientPackage call each.
constexpr CClientItem CLIENT_ITEMS[] = {{190, 1}, {527, 1}, {528, 5889}};

// A property of the open package into out; the installer's code.
UINT PackageProperty(MSIHANDLE package, const char16_t* name, std::u16string& out)
{
    char16_t value[PROPERTY_UNITS] = {};
    DWORD size = PROPERTY_UNITS;
    // A value that does not fit in the 64 units gives a non-success code, and out is then left
    // empty.
    const UINT result = MsiGetPropertyW(package, name, value, &size);
    out = result == ERROR_SUCCESS ? value : u"";
    return result;
}

// The installer's property list; ZELKCOMPUTERNAME only with a computer name.
// The passwords make it a secret: it lives in a wiping string.
CWipingU16String InstallCommandLine(const char16_t* adminPassword, const char16_t* addonPassword)
{
    const CPatchAgentState& state = PatchAgentState();
    CWipingU16String line;
    // Each pair is written as name="value", with one space before every pair but the first, e.g.
    // ZELKLOCALE="en" ZELKCOMPUTERNAME="SRV1". Values are not escaped; the password alphabet has
    // no double quote.
    const auto add = [&line](const char16_t* name, const char16_t* value) {
        if (!line.empty())
            line += u' ';
        line += name;
        line += u"=\"";
        line += value;
        line += u'"';
    };
    add(u"TARGETDIR", state.installFolder.c_str());
    // The add-on password goes to ZELKPASSWD and the administrator one to SQLSAPASSWD, though
    // callers pass the administrator one first.
    add(u"ZELKPASSWD", addonPassword);
    add(u"SQLSAPASSWD", adminPassword);
    add(u"ZELKLOCALE", state.locale.c_str());
    if (!state.computerName.empty())
        add(u"ZELKCOMPUTERNAME", state.computerName.c_str());
    return line;
}

template <typename T>
void Put(std::vector<BYTE>& record, std::size_t offset, T value)
{
    // Has no bounds check: offset plus sizeof(T) must lie within the record, which the QKU_*_SIZE
    // constants must allow for.
    std::memcpy(record.data() + offset, &value, sizeof value);
}

int AlwaysGoOn(DWORD, DWORD, DWORD, void*)
{
    return 1;
}

} // namespace

UINT InstallZelk(const char16_t* adminPassword, const char16_t* addonPassword, std::u16string& productVersion,
                 std::u16string& productCode)
{
    const CPatchAgentState& state = PatchAgentState();
    const std::u16string package = state.packageFolder + u"zelk_setup.msi";
    StartQuietInstallerLog(state.msiLogFile);
    MSIHANDLE handle = 0;
    UINT result = MsiOpenPackageExW(package.c_str(), MSIOPENPACKAGEFLAGS_IGNOREMACHINESTATE, &handle);
    if (result != ERROR_SUCCESS) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[EndItem] MsiOpenPackageEx('%s') failed: %#x", package.c_str(), result);
        return result;
    }
    result = PackageProperty(handle, u"ProductCode", productCode);
    // ProductVersion is read only after ProductCode succeeds; either failure leaves result
    // nonzero, and the handle is closed on both paths before returning.
    if (result != ERROR_SUCCESS)
        WriteDebugLog(5, SOURCE, __LINE__, u"[InstallZelk] Unable to retrieve ProductCode property from file %s", package.c_str());
    else if ((result = PackageProperty(handle, u"ProductVersion", productVersion)) != ERROR_SUCCESS)
        WriteDebugLog(5, SOURCE, __LINE__, u"[InstallZelk] Unable to retrieve ProductVersion property from file %s",
                      package.c_str());
    MsiCloseHandle(handle);
    if (result != ERROR_SUCCESS)
        return result;
    char16_t installDate[PROPERTY_UNITS] = {};
    DWORD size = PROPERTY_UNITS;
    // Success here means the installer already knows the product: the function returns 0 with both
    // properties filled and installs nothing.
    if (MsiGetProductInfoW(productCode.c_str(), u"InstallDate", installDate, &size) == ERROR_SUCCESS) {
        WriteDebugLog(8, SOURCE, __LINE__, u"[EndItem] Product with GUID %s was installed on %s - skipping MSI install.",
                      productCode.c_str(), installDate);
        return 0;
    }
    // The property line is a temporary that lives until the end of this statement, so its c_str
    // stays valid for the whole install call.
    result = MsiInstallProductW(package.c_str(), InstallCommandLine(adminPassword, addonPassword).c_str());
    if (result != ERROR_SUCCESS)
        WriteDebugLog(4, SOURCE, __LINE__, u"[EndItem] ZELK installation failed. Check the logs in '%s' and '%sinstall.log'",
                      state.msiLogFile.c_str(), state.installFolder.c_str());
    return result;
}

bool CopyFiles(const std::u16string& from, const std::u16string& to, bool deleteDestinationFirst)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[CopyFiles] from '%ls' to '%ls'.", from.c_str(), to.c_str());
    if (deleteDestinationFirst) {
        // A failed delete is only logged; the copy still runs over whatever is left.
        if (const int deleted = ShellFileOperation(FO_DELETE, {to}, u"", FILE_OPERATION_FLAGS))
            WriteDebugLog(5, SOURCE, __LINE__, u"Delete of destination folder %s failed with err = %#x", to.c_str(), deleted);
    }
    if (const int copied = ShellFileOperation(FO_COPY, {from}, to, FILE_OPERATION_FLAGS)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[CopyFiles] SHFileOperation copying %s to %s failed. err = %#x", from.c_str(),
                      to.c_str(), copied);
        return false;
    }
    return true;
}

bool CopyAndDuplicateClientFiles()
{
    const CPatchAgentState& state = PatchAgentState();
    WriteDebugLog(8, SOURCE, __LINE__, u"[CopyAndDuplicateClientFiles] >>");
    const std::u16string installed = state.installFolder + u"Client";
    if (!CopyFiles(state.packageFolder + u"Client", installed, true)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[CopyAndDuplicateClientFiles] Copy of client files failed.");
        return false;
    }
    bool duplicated = true;
    // The call comes before &&, so every item is tried even after one fails; duplicated only
    // records whether all of them returned 0.
    for (const CClientItem& item : CLIENT_ITEMS)
        duplicated = DuplicateClientPackage(installed, state.downloadFolder, item.itemClass, item.itemType) == 0 && duplicated;
    return duplicated;
}

std::int32_t DuplicateClientPackage(const std::u16string& source, const std::u16string& target, DWORD itemClass,
                                    DWORD itemType)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"DuplicateClientPackage: source: '%s', Target is '%s'", source.c_str(), target.c_str());
    std::string sourceText;
    std::string targetText;
    DWORD converted = zelk_common_utility::__W2A(source, sourceText);
    // The target is converted only when the source conversion succeeded; either failure returns
    // -1.
    if (converted == 0)
        converted = zelk_common_utility::__W2A(target, targetText);
    if (converted != 0) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[DuplicateClientPackage] zelk_common_utility::__W2A failed. %#lx",
                      static_cast<unsigned long>(converted));
        return -1;
    }
    std::vector<BYTE> item(QKU_ITEM_RECORD_SIZE);
    std::vector<BYTE> sourceRecord(QKU_SOURCE_RECORD_SIZE);
    std::vector<BYTE> targetRecord(QKU_TARGET_RECORD_SIZE);
    // The item record holds one item whose target field points at targetRecord. The source and
    // target records hold pointers into sourceText and targetText, so all these locals must
    // outlive the duplication call.
    Put<DWORD>(item, QKU_ITEM_COUNT_OFFSET, 1);
    Put<DWORD>(item, QKU_ITEM_CLASS_OFFSET, itemClass);
    Put<BYTE*>(item, QKU_ITEM_TARGET_OFFSET, targetRecord.data());
    Put<DWORD>(item, QKU_ITEM_LANGUAGE_OFFSET, PatchAgentState().updateLanguageId);
    Put<DWORD>(item, QKU_ITEM_TYPE_OFFSET, itemType);
    Put<const char*>(sourceRecord, 0, sourceText.c_str());
    Put<const char*>(targetRecord, 0, targetText.c_str());
    // The library stays loaded for the call and its context.
    if (QKuLoader_Load(nullptr, nullptr) != QKU_LOAD_OK)
        return static_cast<std::int32_t>(QKU_NOT_LOADED_RESULT);
    // The context is made after the library loads and released before the library is released, on
    // every path past the load.
    void* context = QKuCreateContext(0);
    const DWORD result = QKuLoader_DuplicateEx(item.data(), 1, sourceRecord.data(), 0, &AlwaysGoOn, 0, context, 0);
    WriteDebugLog(8, SOURCE, __LINE__, u"QKuDuplicateEx returns: %d", static_cast<int>(result));
    if (result == QKU_DUPLICATED) {
        WriteDebugLog(8, SOURCE, __LINE__, u"Duplicate successfully.");
    } else if (result == QKU_UP_TO_DATE) {
        WriteDebugLog(8, SOURCE, __LINE__, u"No need to duplicate, local items are up to date.");
    } else {
        std::vector<BYTE> error(QKU_ERROR_RECORD_SIZE);
        QKuLoader_GetLastError(error.data(), context);
        // Forces a zero at the end of the error record so the text read at QKU_ERROR_TEXT_OFFSET
        // is bounded.
        error.back() = 0;
        WriteDebugLog(5, SOURCE, __LINE__, u"Duplicate failed with %d: '%hs'", static_cast<int>(result),
                      reinterpret_cast<const char*>(error.data() + QKU_ERROR_TEXT_OFFSET));
    }
    QKuReleaseContext(context);
    QKuLoader_Release();
    // QKU_UP_TO_DATE is mapped to 0; every other result, QKU_DUPLICATED included, is returned
    // unchanged, and CopyAndDuplicateClientFiles counts only 0 as success.
    return result == QKU_UP_TO_DATE ? 0 : static_cast<std::int32_t>(result);
}

std::int32_t RegisterZelkServerPlugin(const std::u16string& productVersion, const std::u16string& productCode)
{
    const std::u16string plugin = PatchAgentState().installFolder + ZELK_PLUGIN_FILE;
    std::string path;
    // The plug-in path is mapped to a native path first; a failed mapping leaves library null and
    // takes the same path as a failed load.
    HMODULE library = MapWindowsPath(plugin, path) == ERROR_SUCCESS ? LoadLibraryA(path.c_str()) : nullptr;
    if (library == nullptr) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterZelkServerPlugin] Unable to load DLL '%s'", plugin.c_str());
        return 0;
    }
    using RegisterVantorEntry = std::uint32_t (*)(const char16_t* version, const char16_t* productCode);
    // The export is found by its decorated name, so its signature must match RegisterVantorEntry.
    const auto registerVantor = reinterpret_cast<RegisterVantorEntry>(GetProcAddress(library, REGISTER_VANTOR_EXPORT));
    if (registerVantor == nullptr) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterZelkServerPlugin] Unable to locate RegisterVantor entry point in DLL '%s'",
                      plugin.c_str());
        FreeLibrary(library);
        return 0;
    }
    const std::uint32_t result = registerVantor(productVersion.c_str(), productCode.c_str());
    if (result != 0)
        WriteDebugLog(5, SOURCE, __LINE__, u"[RegisterZelkServerPlugin] RegisterVantor returned %d", static_cast<int>(result));
    FreeLibrary(library);
    // The entry's 0 becomes 1, and any other value, already logged, becomes 0; the library is
    // freed on every path after a load.
    return result == 0 ? 1 : 0;
}
