// The antivirus server's stored settings as the add-on modules read them. The
// first byte (modulo 3) chooses what the rest is: 0 INI text, looked up, set
// and looked up again (a value just set must be found as set); 1 a stored
// value, deciphered (never growing); 2 the same as UTF-16LE text.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "platform/ProfileFiles.h"
#include "platform/WideText.h"
#include "zelk/common/CryptValue.h"

using namespace ZorPlatform;

namespace {

void ReadProfile(const std::string& text)
{
    std::u16string value;
    FindProfileValue(text, u"Common", u"ServerName", value);
    FindProfileValue(text, u"", u"", value);
    const std::string changed = SetProfileValue(text, u"Fuzz", u"Key", u"set value");
    if (!FindProfileValue(changed, u"fuzz", u"KEY", value) || value != u"set value")
        __builtin_trap();
}

void Decipher(std::string stored)
{
    const size_t length = std::strlen(stored.c_str());
    DecryptCryptValue(&stored[0]);
    if (std::strlen(stored.c_str()) > length)
        __builtin_trap();
}

void DecipherWide(const std::string& bytes)
{
    std::u16string stored = FromUtf16LeBytes(bytes);
    const size_t length = Utf16Length(stored.c_str());
    DecryptCryptValueW(&stored[0]);
    if (Utf16Length(stored.c_str()) > length)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 3, input))
        return 0;
    switch (input.kind) {
    case 0:
        ReadProfile(input.Bytes());
        break;
    case 1:
        Decipher(input.Bytes());
        break;
    default:
        DecipherWide(input.Bytes());
        break;
    }
    return 0;
}
