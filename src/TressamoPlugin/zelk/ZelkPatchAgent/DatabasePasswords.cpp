/*
 * Sets up the add-on's two database passwords and reads plain registry text settings.
 * SetUpDatabasePasswords first draws a fresh password for each account. UseStoredOrStore then
 * keeps a value already in the protected store in place of the fresh one, or writes the fresh one
 * through SetRegStrSetting. Random bytes come from g_randomSource when it is set, else from
 * CryptGenRandom. Failures are logged, and a store that cannot be read or written is also reported
 * through ReportError.
 */
#include "zelk/ZelkPatchAgent/DatabasePasswords.h"

#include <algorithm>

#include "platform/CryptRandom.h"
#include "platform/LastError.h"
#include "platform/MessageTables.h"
#include "platform/Registry.h"
#include "zelk/ZelkPatchAgent/ErrorReport.h"
#include "zelk/common/DebugLog.h"
#include "zelk/common/ProtectedValue.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

const char16_t* const SOURCE = u"DatabasePasswords";

// The room GetRegStrSetting reads a value into.
constexpr DWORD SETTING_BUFFER_BYTES = 2050;
// The classes in front: capitals, punctuation, small letters, digits.
constexpr unsigned LETTERS = 26;
// Only the first 26 entries of PASSWORD_ALPHABET are punctuation, so a byte taken modulo 26 always
// picks one of them.
constexpr unsigned PUNCTUATION = 26;
constexpr unsigned DIGITS = 10;
// A password has 23 characters less up to 7.
constexpr unsigned LONGEST_PASSWORD = 23;
// b[4] % 8 gives 0..7, taken from 23, so the last byte index used runs from 16 to 23.
constexpr unsigned LENGTH_CHOICES = 8;
// Bytes 0..4 go to the four front classes and the length; bytes 5 and up feed the rest of the
// password.
constexpr unsigned FIRST_FREE_BYTE = 5;

// Null means CryptGenRandom is used; only SetPasswordRandomSource changes it.
PasswordRandomSource g_randomSource = nullptr;

bool DrawRandomBytes(DWORD length, BYTE* buffer)
{
    return g_randomSource ? g_randomSource(length, buffer) : CryptGenRandom(length, buffer);
}

// Bytes of the generator, wiped when they go.
struct CRandomBytes {
    BYTE bytes[PASSWORD_RANDOM_BYTES] = {};
    ~CRandomBytes() { WipeMemory(bytes, sizeof(bytes)); }
};

void CopyBounded(char16_t* out, DWORD size, std::u16string_view text)
{
    if (size == 0)
        return;
    // Keeps room for the NUL: with size 4 and text "hello", 3 units are copied and out holds
    // "hel".
    const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.begin(), count, out);
    out[count] = u'\0';
}

// The stored password, else the new one stored; false when it must stop.
bool UseStoredOrStore(const char16_t* valueName, CWipingU16String& password, bool generated)
{
    CWipingU16String stored;
    const DWORD read = ReadProtectedValue(ZELK_PASSWORD_STORE_KEY, valueName, stored);
    // A readable stored value replaces the fresh one, and the fresh one leaves with stored when
    // that goes out of scope.
    if (read == ERROR_SUCCESS) {
        password.swap(stored);
        return true;
    }
    // A stored value that cannot be unprotected on this machine is not overwritten here: it is
    // logged, reported below, and false is returned.
    if (read == ERROR_INVALID_DATA) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[EndItem] The stored value '%s' cannot be read on this machine.", valueName);
    } else if (!generated) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[EndItem] No password for '%s': no random bytes to generate one.", valueName);
        return false;
    } else if (SetRegStrSetting(password, valueName)) {
        return true;
    }
    // Reached for an unreadable stored value and for a failed write; both put the store's key path
    // in the message.
    ReportError(AgentMessage(MSG_REGISTRY_NOT_WRITABLE, {TextInsert(ZELK_PASSWORD_STORE_KEY)}), 2);
    return false;
}

} // namespace

void SetPasswordRandomSource(PasswordRandomSource source)
{
    g_randomSource = source;
}

bool GenerateRandomPassword(CWipingU16String& password)
{
    // Declared before the draw so the bytes are wiped on every return, including the failure
    // return.
    CRandomBytes random;
    if (!DrawRandomBytes(PASSWORD_RANDOM_BYTES, random.bytes)) {
        WriteDebugLog(5, SOURCE, __LINE__, u"[GenerateRandomPassword] error %#lx from CryptGenRandom()",
                      static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const BYTE* b = random.bytes;
    // Wiped only after the draw succeeds, so a failed call leaves the caller's password as it was.
    password.Wipe();
    password.reserve(PASSWORD_RANDOM_BYTES);
    password += static_cast<char16_t>(u'A' + b[0] % LETTERS);
    password += static_cast<char16_t>(PASSWORD_ALPHABET[b[1] % PUNCTUATION]);
    password += static_cast<char16_t>(u'a' + b[2] % LETTERS);
    password += static_cast<char16_t>(u'0' + b[3] % DIGITS);
    // With b[4] = 10, 10 % 8 = 2 and last = 21; the loop adds b[21] down to b[5], 17 characters,
    // for 21 in all.
    const unsigned last = LONGEST_PASSWORD - b[4] % LENGTH_CHOICES;
    for (unsigned i = last; i >= FIRST_FREE_BYTE; --i)
        password += static_cast<char16_t>(PASSWORD_ALPHABET[b[i] % PASSWORD_ALPHABET_SIZE]);
    return true;
}

void GenerateRandomPasswords(CWipingU16String& addonPassword, bool& addonGenerated, CWipingU16String& adminPassword,
                             bool& adminGenerated)
{
    addonGenerated = GenerateRandomPassword(addonPassword);
    adminGenerated = GenerateRandomPassword(adminPassword);
}

std::int32_t GetRegStrSetting(const char16_t* defaultValue, char16_t* out, const char16_t* subKey,
                              const char16_t* valueName, DWORD size, bool logFailures)
{
    WriteDebugLog(8, SOURCE, __LINE__, u"[GetRegStrSetting] >>>");
    // out holds the default, or empty text, before any registry call, so every failure return
    // leaves that value in place.
    CopyBounded(out, size, defaultValue ? defaultValue : u"");
    OS::CRegKey key;
    DWORD result = key.Open(HKEY_LOCAL_MACHINE, subKey);
    if (result != ERROR_SUCCESS) {
        if (logFailures)
            WriteDebugLog(4, SOURCE, __LINE__, u"[GetRegStrSetting] Unable to open registry key 'HKLM\\%s\\%s'. Error=%ld.",
                          subKey, valueName, static_cast<long>(result));
        return 0;
    }
    BYTE buffer[SETTING_BUFFER_BYTES] = {};
    DWORD type = REG_NONE;
    DWORD bytes = sizeof(buffer);
    result = RegQueryValueEx(key.Key(), valueName, &type, buffer, &bytes);
    key.Close();
    if (result != ERROR_SUCCESS) {
        if (logFailures)
            WriteDebugLog(4, SOURCE, __LINE__, u"[GetRegStrSetting] Unable to query registry key 'HKLM\\%s\\%s'. Error=%ld.",
                          subKey, valueName, static_cast<long>(result));
        return 0;
    }
    const std::u16string text = RegStringFromData(std::string(reinterpret_cast<const char*>(buffer), bytes));
    CopyBounded(out, size, text);
    return 1;
}

std::int32_t SetRegStrSetting(const CWipingU16String& value, const char16_t* valueName)
{
    OS::CRegKey key;
    // Create opens the store key, making it when absent; a nonzero result is its error.
    if (const DWORD created = key.Create(HKEY_LOCAL_MACHINE, ZELK_PASSWORD_STORE_KEY)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[SetRegStrSetting] Unable to create registry key 'HKLM\\%s'. Error=%ld",
                      ZELK_PASSWORD_STORE_KEY, static_cast<long>(created));
        return 0;
    }
    // Only the key's existence is needed: WriteProtectedValue is given the key path, not this
    // handle.
    key.Close();
    if (const DWORD written = WriteProtectedValue(ZELK_PASSWORD_STORE_KEY, valueName, value)) {
        WriteDebugLog(4, SOURCE, __LINE__, u"[SetRegStrSetting] Unable to set registry value 'HKLM\\%s\\%s'. Error=%ld",
                      ZELK_PASSWORD_STORE_KEY, valueName, static_cast<long>(written));
        return 0;
    }
    return 1;
}

bool SetUpDatabasePasswords(CWipingU16String& addonPassword, CWipingU16String& adminPassword)
{
    bool addonGenerated = false;
    bool adminGenerated = false;
    // Both passwords are generated before the store is read, so a stored value still costs a draw
    // of random bytes.
    GenerateRandomPasswords(addonPassword, addonGenerated, adminPassword, adminGenerated);
    // && stops at the first failure, so the administrator password is neither read nor stored when
    // the add-on one fails.
    return UseStoredOrStore(ZELK_PASSWORD_VALUE, addonPassword, addonGenerated) &&
           UseStoredOrStore(SQL_SA_PASSWORD_VALUE, adminPassword, adminGenerated);
}
