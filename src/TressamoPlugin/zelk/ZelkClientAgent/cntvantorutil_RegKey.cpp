/*
 * Reads and writes DWORD and string values under HKEY_LOCAL_MACHINE through CRegistryKey, always
 * in the default registry view. Both GetRegDWSetting forms share QueryDword and ReadDword and
 * differ only in key, value and trace level. They give 1 on success and 0 on failure, logging the
 * error. PutRegSetting writes the version DWORD under VANTOR_KEY and creates the key when it
 * cannot be opened. ReadAntivirusClientText returns REG_SZ text only and is empty otherwise.
 */
#include "zelk/ZelkClientAgent/cntvantorutil_RegKey.h"

#include "platform/Registry.h"
#include "platform/SystemMessages.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

constexpr char16_t SOURCE[] = u"cntvantorutil_RegKey";
constexpr int TRACE = 8;
// Used for the fixed version value, while READER_FAILURE is used for paths the caller supplies.
constexpr int FAILURE = 5;
constexpr int READER_FAILURE = 4;
constexpr char16_t ROOT_NAME[] = u"HKLM";
constexpr char16_t VERSION_VALUE[] = u"VantorMSXMLVer";

// A four-byte value of the key, of any type; the failing call's error.
DWORD QueryDword(const char16_t* keyPath, const char16_t* valueName, DWORD& value)
{
    // Zeroed first, so every failure leaves value at 0.
    value = 0;
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    DWORD error = key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | OS::DEFAULT_REGISTRY_VIEW);
    if (error == ERROR_SUCCESS)
        error = key.QueryValue(valueName, type, data);
    // Only exactly four bytes are accepted: an eight-byte value gives ERROR_INVALID_DATA and value
    // stays 0.
    if (error == ERROR_SUCCESS && data.size() != sizeof(DWORD))
        error = ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS)
        RegDwordFromData(REG_DWORD, data, value);
    return error;
}

int ReadDword(int traceLevel, const char16_t* keyPath, const char16_t* valueName, DWORD& value)
{
    const DWORD error = QueryDword(keyPath, valueName, value);
    // The registry error is logged, then reduced to 1 or 0.
    if (error == ERROR_SUCCESS)
        return 1;
    WriteDebugLog(traceLevel, SOURCE, __LINE__,
                  u"[VANTOR Client Util][GetRegDWSetting] Unable to query registry key '%s\\%s\\%s'. Error=%ld.",
                  ROOT_NAME, keyPath, valueName, error);
    return 0;
}

} // namespace

int GetRegDWSetting(DWORD& value)
{
    return ReadDword(FAILURE, VANTOR_KEY, VERSION_VALUE, value);
}

int GetRegDWSetting(const char16_t* keyPath, const char16_t* valueName, DWORD& value)
{
    return ReadDword(READER_FAILURE, keyPath, valueName, value);
}

std::u16string ReadAntivirusClientText(const char16_t* valueName)
{
    CRegistryKey key;
    DWORD type = REG_NONE;
    std::string data;
    // Any failure short-circuits to an empty string. This includes other string types such as
    // REG_EXPAND_SZ.
    if (key.Open(HKEY_LOCAL_MACHINE, ANTIVIRUS_CLIENT_KEY, KEY_READ | OS::DEFAULT_REGISTRY_VIEW) != ERROR_SUCCESS ||
        key.QueryValue(valueName, type, data) != ERROR_SUCCESS || type != REG_SZ)
        return std::u16string();
    return RegStringFromData(data);
}

int GetRegStrSetting(const char16_t* keyPath, const char16_t* valueName, char16_t* out, size_t units)
{
    // out must have room for at least one unit, since it is emptied before anything can fail.
    out[0] = u'\0';
    CRegistryKey key;
    const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | OS::DEFAULT_REGISTRY_VIEW);
    if (opened != ERROR_SUCCESS) {
        WriteDebugLog(READER_FAILURE, SOURCE, __LINE__,
                      u"[VANTOR Client Util][GetRegStrSetting] Unable to query registry key '%s\\%s\\%s'. Error=%ld.",
                      ROOT_NAME, keyPath, valueName, opened);
        return 0;
    }
    DWORD type = REG_NONE;
    std::string data;
    // A failed query returns 0 without logging, unlike a failed open.
    if (key.QueryValue(valueName, type, data) != ERROR_SUCCESS)
        return 0;
    // Read whole, whatever its type: a longer value is still there, cut to the room.
    const std::u16string text = RegStringFromData(data).substr(0, units - 1);
    // With units 4 and stored "abcdef", "abc" is copied and terminated at index 3.
    text.copy(out, text.size());
    out[text.size()] = u'\0';
    return 1;
}

int PutRegSetting(DWORD value)
{
    CRegistryKey key;
    // Opening with set-value access is tried first. Creation with full access happens only when
    // opening fails.
    const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, VANTOR_KEY, KEY_SET_VALUE | OS::DEFAULT_REGISTRY_VIEW);
    if (opened != ERROR_SUCCESS) {
        WriteDebugLog(FAILURE, SOURCE, __LINE__,
                      u"[VANTOR Client Util][PutRegSetting] Registry key '%s\\%s' does not exist. Will attempt to "
                      u"create the key. Error=%ld.",
                      ROOT_NAME, VANTOR_KEY, opened);
        DWORD disposition = 0;
        const DWORD created =
            key.Create(HKEY_LOCAL_MACHINE, VANTOR_KEY, KEY_ALL_ACCESS | OS::DEFAULT_REGISTRY_VIEW, &disposition);
        if (created != ERROR_SUCCESS) {
            WriteDebugLog(FAILURE, SOURCE, __LINE__,
                          u"[VANTOR Client Util][PutRegSetting] Can't create registry key '%s\\%s'. Error=%ld.",
                          ROOT_NAME, VANTOR_KEY, created);
            return 0;
        }
        WriteDebugLog(TRACE, SOURCE, __LINE__, u"[VANTOR Client Util][PutRegSetting] Registry key '%s\\%s' was %s.",
                      ROOT_NAME, VANTOR_KEY, disposition == REG_CREATED_NEW_KEY ? u"created" : u"opened");
    }
    // Either path reaches here with key open, whether it was opened or created.
    const DWORD written = key.SetValue(VERSION_VALUE, REG_DWORD, RegDwordData(value));
    if (written != ERROR_SUCCESS)
        WriteDebugLogA(FAILURE, "cntvantorutil_RegKey", __LINE__,
                       "[VANTOR Client Util][PutRegSetting] RegSetValueEx() failed with error %d: %s ]", int(written),
                       SystemMessageText(written).c_str());
    key.Close();
    // Any failed write gives 0, after its system message has been logged.
    return written == ERROR_SUCCESS ? 1 : 0;
}
