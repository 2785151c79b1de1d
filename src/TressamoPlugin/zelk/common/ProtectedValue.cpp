/*
 * Stores and reads secrets in HKLM registry text values. Writing turns the secret into UTF-16LE
 * bytes, protects them with the machine-bound data protection, Base64-encodes the blob and stores
 * the text as REG_SZ; reading undoes these steps in reverse order. Wherever the secret is plain it
 * is held in wiping strings.
 */
#include "zelk/common/ProtectedValue.h"

#include <string>

#include "platform/DataProtection.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "zelk/common/Base64Coder.h"
#include "zelk/common/os_RegKey.h"

using namespace ZorPlatform;

namespace {

// The secret's UTF-16LE bytes.
CWipingNarrowString SecretBytes(const CWipingU16String& value)
{
    CWipingNarrowString bytes;
    bytes.reserve(value.size() * 2);
    for (char16_t unit : value) {
        // Low byte first: u'A' (0x0041) becomes 0x41, 0x00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

DWORD Unprotect(const std::u16string& text, CWipingU16String& value)
{
    Base64Coder coder;
    // Text that is not valid Base64 ends here, before any unprotection is tried.
    if (!coder.DecodeText(Utf16ToUtf8(text).c_str()))
        return ERROR_INVALID_DATA;
    const std::string blob(reinterpret_cast<const char*>(coder.GetDecoded()), coder.GetDecodedLength());
    CWipingNarrowString plain;
    const DWORD result = CryptUnprotectData(blob, plain);
    if (result != ERROR_SUCCESS)
        return result;
    // An odd byte count cannot form whole UTF-16 units, so such plain data is refused.
    if (plain.size() % 2 != 0)
        return ERROR_INVALID_DATA;
    for (size_t at = 0; at < plain.size(); at += 2)
        value += static_cast<char16_t>(static_cast<unsigned char>(plain[at]) | static_cast<unsigned char>(plain[at + 1]) << 8);
    return ERROR_SUCCESS;
}

} // namespace

DWORD ReadProtectedValue(const char16_t* subKey, const char16_t* name, CWipingU16String& value)
{
    // Wiped first so every early return below leaves the empty secret.
    value.Wipe();
    OS::CRegKey key;
    if (const DWORD opened = key.Open(HKEY_LOCAL_MACHINE, subKey))
        return opened;
    DWORD type = REG_NONE;
    std::string data;
    if (const DWORD read = key.Key().QueryValue(name, type, data))
        return read;
    // Only REG_SZ is accepted; REG_EXPAND_SZ or binary data under the same name is refused.
    if (type != REG_SZ)
        return ERROR_INVALID_DATA;
    const std::u16string text = RegStringFromData(data);
    // An empty stored text is the empty secret and skips decoding and unprotection.
    const DWORD result = text.empty() ? ERROR_SUCCESS : Unprotect(text, value);
    if (result != ERROR_SUCCESS)
        value.Wipe();
    return result;
}

DWORD WriteProtectedValue(const char16_t* subKey, const char16_t* name, const CWipingU16String& value)
{
    OS::CRegKey key;
    // Create opens the key when it exists and makes it otherwise; its nonzero code is returned as
    // it is.
    if (const DWORD created = key.Create(HKEY_LOCAL_MACHINE, subKey))
        return created;
    std::string blob;
    if (const DWORD sealed = CryptProtectData(SecretBytes(value), blob))
        return sealed;
    Base64Coder coder;
    coder.Encode(reinterpret_cast<const BYTE*>(blob.data()), static_cast<DWORD>(blob.size()));
    const std::string encoded(coder.GetEncoded(), coder.GetEncodedLength());
    // The Base64 text is ASCII, so converting it from UTF-8 to UTF-16 keeps it unit for unit.
    return key.Key().SetValue(name, REG_SZ, RegStringData(Utf8ToUtf16(encoded)));
}
