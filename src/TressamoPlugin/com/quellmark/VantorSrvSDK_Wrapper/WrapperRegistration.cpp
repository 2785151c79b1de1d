/*
 * Registers and removes the server under HKEY_CLASSES_ROOT from two key tables, AppIdKeys and
 * ClassKeys. Registration writes the AppID keys, then the class keys with the program path, then
 * loads the type library from the program and registers it. Each step runs only if the one before
 * it returned S_OK. Unregistration reuses only the tables' paths, removing the class keys, then
 * the type library, then the AppID keys, so a key added to a table is also removed.
 */
#include "com/quellmark/VantorSrvSDK_Wrapper/WrapperRegistration.h"

#include <vector>

#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/OleAutomation.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

const std::u16string APPID = u"{2E507E1C-DD67-4959-86EF-D5255FE6FB9C}";
const std::u16string CLSID_TEXT = u"{fe5b2e88-4fe7-486c-87df-0f4a033bcca7}";
const std::u16string LIBID_TEXT = u"{141031B5-8F6C-4CC0-87B8-356B5B8F6865}";
const std::u16string PROGID = u"VantorSrvSDK_Wrapper.CoCVantorSrvSDK_Wrappe.1";
const std::u16string VERSION_INDEPENDENT_PROGID = u"VantorSrvSDK_Wrapper.CoCVantorSrvSDK_Wrapper";
const std::u16string CLASS_NAME = u"CoCVantorSrvSDK_Wrapper Class";
// The path is relative to HKEY_CLASSES_ROOT, like every path in the tables.
const std::u16string CLASS_KEY = u"CLSID\\" + CLSID_TEXT;

struct CValue {
    std::u16string name;
    std::u16string text;
};

// A key and its text values; a replaced key is deleted, with everything
// below it, before it is written.
struct CKey {
    std::u16string path;
    std::vector<CValue> values;
    // Deleting the key first clears values and subkeys left from an earlier registration that this
    // table no longer writes.
    bool replaced = false;
};

std::vector<CKey> AppIdKeys()
{
    return {
        {u"AppID\\" + APPID, {{u"", u"VantorSrvSDK_Wrapper"}}},
        {u"AppID\\VantorSrvSDK_Wrapper.EXE", {{u"AppID", APPID}}},
    };
}

// The class key is replaced, which deletes its whole tree, so it must come before its own subkeys
// in this list. Placed after them, it would erase them. The program path appears only in
// LocalServer32.
std::vector<CKey> ClassKeys(const std::u16string& programPath)
{
    return {
        {PROGID, {{u"", CLASS_NAME}}},
        {PROGID + u"\\CLSID", {{u"", CLSID_TEXT}}},
        {VERSION_INDEPENDENT_PROGID, {{u"", CLASS_NAME}}},
        {VERSION_INDEPENDENT_PROGID + u"\\CLSID", {{u"", CLSID_TEXT}}},
        {VERSION_INDEPENDENT_PROGID + u"\\CurVer", {{u"", PROGID}}},
        {CLASS_KEY, {{u"", CLASS_NAME}, {u"AppID", APPID}}, true},
        {CLASS_KEY + u"\\ProgID", {{u"", PROGID}}},
        {CLASS_KEY + u"\\VersionIndependentProgID", {{u"", VERSION_INDEPENDENT_PROGID}}},
        {CLASS_KEY + u"\\Programmable", {}, true},
        {CLASS_KEY + u"\\LocalServer32", {{u"", u"\"" + programPath + u"\""}}},
        {CLASS_KEY + u"\\TypeLib", {{u"", LIBID_TEXT}}},
    };
}

HRESULT WriteKeys(const std::vector<CKey>& keys)
{
    for (const CKey& entry : keys) {
        if (entry.replaced) {
            // A missing key is accepted so the first registration on a clean machine succeeds.
            DWORD deleted = RegDeleteTree(HKEY_CLASSES_ROOT, entry.path);
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
                return HRESULT_FROM_WIN32(deleted);
        }
        CRegistryKey key;
        // Create opens the key if it exists and creates it otherwise. The value loop stops at the
        // first error, and that error is returned.
        DWORD error = key.Create(HKEY_CLASSES_ROOT, entry.path, KEY_WRITE);
        for (size_t i = 0; error == ERROR_SUCCESS && i < entry.values.size(); ++i)
            error = key.SetValue(entry.values[i].name, REG_SZ, RegStringData(entry.values[i].text));
        if (error != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

// Deletes the keys' trees, the first of a nested set removing the rest;
// a key that is gone already is no failure.
HRESULT DeleteKeys(const std::vector<std::u16string>& paths)
{
    for (const std::u16string& path : paths) {
        // In ClassKeys order, deleting the ProgID tree also removes its CLSID subkey, so later
        // paths may report not found, which is accepted.
        DWORD error = RegDeleteTree(HKEY_CLASSES_ROOT, path);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
            return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

std::vector<std::u16string> Paths(const std::vector<CKey>& keys)
{
    std::vector<std::u16string> paths;
    for (const CKey& key : keys)
        paths.push_back(key.path);
    return paths;
}

} // namespace

HRESULT RegisterWrapperServer(const std::string& programPath)
{
    HRESULT result = WriteKeys(AppIdKeys());
    if (result == S_OK)
        result = WriteKeys(ClassKeys(Utf8ToUtf16(programPath)));
    std::shared_ptr<ITypeLib> library;
    if (result == S_OK)
        result = LoadTypeLib(programPath, library);
    if (result == S_OK)
        result = RegisterTypeLib(*library, programPath, "");
    return result;
}

HRESULT UnregisterWrapperServer()
{
    // Only the paths are used, so the empty program path has no effect on what is deleted.
    HRESULT result = DeleteKeys(Paths(ClassKeys(u"")));
    if (result == S_OK) {
        // Version 1.0 with locale 0. A library that is not registered counts as success, so
        // unregistering twice does not fail.
        result = UnRegisterTypeLib(LIBID_VantorSrvSDK_WrapperLib, 1, 0, 0);
        if (result == TYPE_E_LIBNOTREGISTERED)
            result = S_OK;
    }
    if (result == S_OK)
        result = DeleteKeys(Paths(AppIdKeys()));
    return result;
}
