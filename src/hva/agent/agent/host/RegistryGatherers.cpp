/*
 * Answers host-metadata queries from the registry: the subkey and value names of one key, the type
 * and contents of named values, and the installed products listed under the Uninstall keys. Each
 * key name is split by OpenRegistryKey into a root and a path and opened for reading only. Values
 * are fetched as a raw type and byte string, and the local helpers turn those into text, numbers
 * or hex before adding them as attributes of result entries. GetInstalledSoftware walks both
 * Uninstall keys, filters each product subkey, and hands the ones it keeps to AddProduct.
 */
#include "host/RegistryGatherers.h"

#include <vector>

#include "host/HostMetaDataQueries.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "rpc/base/Helpers.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

namespace {

using namespace ZorPlatform;

// The native Uninstall key comes first and the 32-bit registry view second. GetInstalledSoftware
// fails only when the first one cannot be opened.
const wchar_t* const UNINSTALL_KEYS[] = {
    L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"HKLM\\Software\\WOW6432node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

// True only when OpenRegistryKey answers ERROR_SUCCESS, so an unknown root and a missing path both
// give false.
bool OpenForReading(const wxString& name, CRegistryKey& key)
{
    return OpenRegistryKey(name, KEY_READ, key) == ERROR_SUCCESS;
}

// Tests only that the value exists: its type and data are discarded, so a value of any type
// counts, even one with empty data.
bool HasValue(const CRegistryKey& key, const char16_t* name)
{
    DWORD type = 0;
    std::string data;
    return key.QueryValue(name, type, data) == ERROR_SUCCESS;
}

// A text value (REG_SZ, or REG_EXPAND_SZ expanded unless raw).
bool ReadText(DWORD type, const std::string& data, wxString& text, bool raw = false)
{
    // Any non-text type, such as REG_DWORD, gives false and leaves text as it was.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    std::u16string value = RegStringFromData(data);
    // When raw is set, REG_EXPAND_SZ keeps its %VAR% references unexpanded; AppendValueAttributes
    // uses this to report both forms.
    if (type == REG_EXPAND_SZ && !raw)
        value = ExpandEnvironmentStrings(value);
    text = ZorRpc::FromUtf16(value);
    return true;
}

// False both when the value is missing and when it holds no text, so callers cannot tell those two
// cases apart.
bool ReadText(const CRegistryKey& key, const char16_t* name, wxString& text)
{
    DWORD type = 0;
    std::string data;
    return key.QueryValue(name, type, data) == ERROR_SUCCESS && ReadText(type, data, text);
}

// RegDwordFromData receives the type and decides whether the data counts as a number.
bool ReadNumber(const CRegistryKey& key, const char16_t* name, DWORD& number)
{
    DWORD type = 0;
    std::string data;
    return key.QueryValue(name, type, data) == ERROR_SUCCESS && RegDwordFromData(type, data, number);
}

// Joins the names in double quotes with commas between them, e.g. a and b give "a","b". An empty
// vector gives an empty string.
wxString Quoted(const std::vector<std::u16string>& names)
{
    wxString list;
    for (const std::u16string& name : names) {
        if (!list.empty())
            list += wxS(",");
        list += wxS("\"") + ZorRpc::FromUtf16(name) + wxS("\"");
    }
    return list;
}

// A "type" attribute holding the decimal type code is always added. A "value" is added only for
// the types handled below, so any other type, REG_QWORD for instance, gets the type alone.
void AppendValueAttributes(ZorRpc::CHostMetaData& entry, DWORD type, const std::string& data)
{
    entry.AppendAttribute(L"type", ZorRpc::Format(L"%u", type));
    wxString text;
    DWORD number = 0;
    switch (type) {
    case REG_SZ:
        if (ReadText(type, data, text))
            AppendIfNotEmpty(entry, L"value", text);
        break;
    case REG_EXPAND_SZ:
        if (ReadText(type, data, text, true))
            AppendIfNotEmpty(entry, L"rawValue", text);
        // text is reused here: this call overwrites the raw form read above with the expanded one.
        if (ReadText(type, data, text))
            AppendIfNotEmpty(entry, L"value", text);
        break;
    case REG_BINARY:
        AppendIfNotEmpty(entry, L"value", ZorRpc::toHexString(data));
        break;
    case REG_DWORD:
        if (RegDwordFromData(type, data, number))
            entry.AppendAttribute(L"value", ZorRpc::Format(L"%ld", static_cast<int>(number)));
        break;
    case REG_MULTI_SZ: {
        int position = 0;
        // Each string gets a numbered attribute, string1, string2 and so on, and the whole raw
        // data is also added as hex under "value".
        for (const std::u16string& string : RegMultiStringFromData(data))
            entry.AppendAttribute(ZorRpc::Format(L"string%d", ++position).wc_str(), ZorRpc::FromUtf16(string));
        AppendIfNotEmpty(entry, L"value", ZorRpc::toHexString(data));
        break;
    }
    default:
        break;
    }
}

// "DisplayVersion"; else the packed "Version"; else "VersionMajor" with
// "VersionMinor".
bool ProductVersion(const CRegistryKey& product, wxString& version)
{
    if (ReadText(product, u"DisplayVersion", version))
        return true;
    DWORD number = 0;
    if (ReadNumber(product, u"Version", number)) {
        // Major version in the top byte, minor in the next byte, build in the low 16 bits:
        // 0x0A020005 gives "10.2.5".
        version = ZorRpc::Format(L"%u.%u.%u", number >> 24, (number >> 16) & 0xFF, number & 0xFFFF);
        return true;
    }
    // VersionMinor is optional: VersionMajor 5 alone gives "5", and with VersionMinor 1 it gives
    // "5.1".
    if (!ReadNumber(product, u"VersionMajor", number))
        return false;
    version = ZorRpc::Format(L"%u", number);
    if (ReadNumber(product, u"VersionMinor", number))
        version += ZorRpc::Format(L".%u", number);
    return true;
}

// "InstallDate" as text (eight digits become yyyy-mm-dd) or as a number.
void AppendInstallDate(ZorRpc::CHostMetaData& entry, const CRegistryKey& product, const wxString& productName)
{
    DWORD type = 0;
    std::string data;
    if (product.QueryValue(u"InstallDate", type, data) != ERROR_SUCCESS)
        return;
    wxString date;
    DWORD number = 0;
    if (ReadText(type, data, date)) {
        // Only exactly eight digits get reformatted, e.g. "12345678" becomes "1234-56-78". Any
        // other text is passed through unchanged.
        if (date.length() == 8 && date.IsNumber())
            date = date.Left(4) + wxS("-") + date.Mid(4, 2) + wxS("-") + date.Mid(6);
        AppendIfNotEmpty(entry, L"installedDate", date);
    } else if (RegDwordFromData(type, data, number)) {
        entry.AppendAttribute(L"installedDate", ZorRpc::Format(L"%ld", static_cast<int>(number)));
    } else {
        // A value that is neither text nor a DWORD adds no attribute and is only logged.
        ZorRpc::LogWarning(L"Unsupported value type for %s\\%s: %d", productName, L"InstallDate", type);
    }
}

// The entry is keyed by the bare subkey name. productName, the full key path, is used only in
// AppendInstallDate's warning. text is reused, but each append sits behind a successful read, so a
// stale value is never appended.
void AddProduct(ZorRpc::CHostMetaDataQueryResult& result, const CRegistryKey& product, const wxString& subkey,
                const wxString& productName)
{
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"installedSoftware", subkey);
    wxString text;
    if (ReadText(product, u"DisplayName", text))
        AppendIfNotEmpty(entry, L"name", text);
    if (ProductVersion(product, text))
        AppendIfNotEmpty(entry, L"version", text);
    AppendInstallDate(entry, product, productName);
    if (ReadText(product, u"Publisher", text))
        AppendIfNotEmpty(entry, L"manufacturer", text);
    if (ReadText(product, u"InstallLocation", text))
        AppendIfNotEmpty(entry, L"installLocation", text);
    if (ReadText(product, u"ParentKeyName", text))
        AppendIfNotEmpty(entry, L"parent", text);
    DWORD type = 0;
    std::string data;
    DWORD size = 0;
    // EstimatedSize counts only as a REG_DWORD and is stored in KiB. It is widened before the
    // multiply so that large values cannot overflow, e.g. 2048 becomes 2097152 bytes.
    if (product.QueryValue(u"EstimatedSize", type, data) == ERROR_SUCCESS && type == REG_DWORD &&
        RegDwordFromData(type, data, size))
        entry.AppendAttribute(L"size", ZorRpc::Format(L"%I64d", static_cast<long long>(size) * 1024));
}

} // namespace

// Everything before the first backslash is the root, and one trailing backslash is dropped:
// "HKLM\Software\X\" opens Software\X under HKLM. A name with no backslash gives an empty path.
DWORD OpenRegistryKey(const wxString& name, REGSAM access, CRegistryKey& key)
{
    RegistryRoot root;
    if (!ParseRegistryRoot(ZorRpc::ToUtf16(name.BeforeFirst('\\')), root))
        return ERROR_FILE_NOT_FOUND;
    wxString path = name.AfterFirst('\\');
    if (path.EndsWith(wxS("\\")))
        path.RemoveLast();
    return key.Open(root, ZorRpc::ToUtf16(path), access);
}

// The key is opened and closed on every call, so repeated reads from one key each open it again.
bool ReadRegistryText(const wxString& keyName, const wxString& valueName, wxString& text)
{
    CRegistryKey key;
    return OpenForReading(keyName, key) && ReadText(key, ZorRpc::ToUtf16(valueName).c_str(), text);
}

// arguments[0] is the key name. A key that cannot be opened gives false without a log entry here.
bool GetRegistryKey(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    if (count < 1) {
        ZorRpc::LogError(L"GetRegistryKey() - registry key must be supplied.");
        return false;
    }
    CRegistryKey key;
    if (!OpenForReading(arguments[0], key))
        return false;
    std::vector<std::u16string> subkeys, values;
    std::u16string name;
    // Enumeration stops at the first index whose call does not succeed, whether that is the end of
    // the list or an error.
    for (DWORD index = 0; key.EnumKey(index, name) == ERROR_SUCCESS; ++index)
        subkeys.push_back(name);
    for (DWORD index = 0; key.EnumValue(index, name) == ERROR_SUCCESS; ++index)
        values.push_back(name.empty() ? u"@" : name);
    ZorRpc::CHostMetaData& entry = AppendEntry(result, L"registryKey", arguments[0]);
    AppendIfNotEmpty(entry, L"subkeys", Quoted(subkeys));
    AppendIfNotEmpty(entry, L"valuenames", Quoted(values));
    result.SetCommandVersion(1);
    return true;
}

// Missing values are skipped silently. The result is true once the key opens, even when no value
// was found.
bool GetRegistryValue(ZorRpc::CHostMetaDataQueryResult& result, int count, const wxString* arguments)
{
    if (count < 2) {
        ZorRpc::LogError(L"GetRegistryValue() - registry key and value name(s) must be supplied.");
        return false;
    }
    CRegistryKey key;
    if (!OpenForReading(arguments[0], key))
        return false;
    for (int i = 1; i < count; ++i) {
        const wxString& name = arguments[i];
        DWORD type = 0;
        std::string data;
        // "@" is turned back into the empty name of the default value.
        if (key.QueryValue(name == wxS("@") ? std::u16string() : ZorRpc::ToUtf16(name), type, data) != ERROR_SUCCESS)
            continue;
        // Each entry is named by the key and value joined with a backslash.
        AppendValueAttributes(AppendEntry(result, L"registryValue", arguments[0] + wxS("\\") + name), type, data);
    }
    result.SetCommandVersion(1);
    return true;
}

bool GetInstalledSoftware(ZorRpc::CHostMetaDataQueryResult& result, int, const wxString*)
{
    // The version is set before either key is read, so it is present even when the result is
    // false. The count and arguments are not used.
    result.SetCommandVersion(2);
    if (!AddUninstallEntries(result, UNINSTALL_KEYS[0]))
        return false;
    // The result for the second key is ignored, so the first key's products still count when that
    // key is missing.
    AddUninstallEntries(result, UNINSTALL_KEYS[1]);
    return true;
}

bool AddUninstallEntries(ZorRpc::CHostMetaDataQueryResult& result, const wxString& keyName)
{
    CRegistryKey uninstall;
    if (!OpenForReading(keyName, uninstall))
        return false;
    std::u16string subkey;
    for (DWORD index = 0; uninstall.EnumKey(index, subkey) == ERROR_SUCCESS; ++index) {
        CRegistryKey product;
        // A subkey is skipped when it cannot be opened, has a SystemComponent value of any data,
        // or lacks UninstallString or DisplayName.
        if (product.Open(uninstall, subkey, KEY_READ) != ERROR_SUCCESS || HasValue(product, u"SystemComponent") ||
            !HasValue(product, u"UninstallString") || !HasValue(product, u"DisplayName"))
            continue;
        const wxString name = ZorRpc::FromUtf16(subkey);
        AddProduct(result, product, name, keyName + wxS("\\") + name);
    }
    return true;
}

} // namespace ZorAgent
