// What the add-on modules read from their peers. The first byte (modulo 4)
// chooses what the rest is: 0 a message buffer, read as a setting category
// (which is then written and read again) and as a run of every item kind;
// 1 text, decoded as UTF-8 and as Base64; 2 UTF-16LE text, converted to each
// value type and read as a version; 3 a message of the add-on manager to the
// server plug-in, on a server whose folder is known.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Registry.h"
#include "platform/Variant.h"
#include "support/PlainSettingCategory.h"
#include "platform/WideText.h"
#include "zelk/ZelkServerPlugin/ConsoleMessages.h"
#include "zelk/common/Base64Coder.h"
#include "zelk/common/mbwc_MBWC.h"
#include "zelk/common/os_Exception.h"
#include "zelk/common/os_Version.h"
#include "zelk/common/util_cfg_ConfigurationSetting.h"
#include "zelk/common/util_ipc_msg_buffer.h"

using namespace ZorPlatform;

namespace {

void ReadCategory(const BYTE* bytes, DWORD count)
{
    CIPCMsgBuffer view(bytes, count);
    HvaTest::CPlainCategory category;
    try {
        category.Deserialize(view);
    } catch (const OS::CException&) {
        return;
    }
    CIPCMsgBuffer written;
    category.Serialize(written);
    HvaTest::CPlainCategory reread;
    reread.Deserialize(written);
}

// Every item kind in turn until the buffer refuses one.
void ReadItems(const BYTE* bytes, DWORD count)
{
    CIPCMsgBuffer view(bytes, count);
    bool flag = false;
    std::int16_t shortValue = 0;
    std::uint16_t unsignedShort = 0;
    std::int32_t value = 0;
    std::uint32_t unsignedValue = 0;
    const char16_t* text = nullptr;
    try {
        for (;;) {
            view >> flag >> shortValue >> unsignedShort >> value >> unsignedValue >> text;
            (void)view.ReadBytes(unsignedShort % 64);
            CIPCMsgBuffer nested;
            view.ReadBufferInto(nested);
            CIPCMsgBuffer copy(view);
            copy >> text;
        }
    } catch (const OS::CException&) {
    }
}

void DecodeText(const std::string& text)
{
    (void)DecodeUtf8Alloc(text.data(), text.size());
    (void)DecodeUtf8Alloc(text.c_str());
    Base64Coder coder;
    (void)coder.Decode(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
    (void)coder.DecodeText(text.c_str());
}

void ConvertText(const std::string& bytes)
{
    const std::u16string text = FromUtf16LeBytes(bytes);
    const VARIANT source = MakeVariantBstr(text);
    for (VARTYPE type : {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8,
                         VT_CY, VT_DATE, VT_BOOL, VT_BSTR}) {
        VARIANT target;
        if (VariantChangeType(target, source, 0, type) == S_OK) {
            VARIANT back;
            (void)VariantChangeType(back, target, 0, VT_BSTR);
        }
    }
    (void)_QKuMakeVersionBuildEx(text.c_str());
    (void)OS::CompareVersion(text.c_str(), u"10.6.1234");
}

// The server's folder, so that a console request is read to its end.
void InstallServerOnce()
{
    static const bool installed = [] {
        CRegistryKey key;
        return key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellmark\\Tressamo\\service\\Information",
                          KEY_ALL_ACCESS | KEY_WOW64_32KEY) == ERROR_SUCCESS &&
               key.SetValue(u"Local_Path", REG_SZ, RegStringData(u"C:\\Tressamo\\GANTSRV\\")) == ERROR_SUCCESS;
    }();
    if (!installed)
        std::abort();
}

void HandlePluginMessage(const BYTE* bytes, DWORD count)
{
    InstallServerOnce();
    CIPCMsgBuffer reply;
    HandleVantorMessage(bytes, static_cast<std::int32_t>(count), reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 4, input))
        return 0;
    switch (input.kind) {
    case 0:
        ReadCategory(input.data, static_cast<DWORD>(input.size));
        ReadItems(input.data, static_cast<DWORD>(input.size));
        break;
    case 1:
        DecodeText(input.Bytes());
        break;
    case 2:
        ConvertText(input.Bytes());
        break;
    default:
        HandlePluginMessage(input.data, static_cast<DWORD>(input.size));
        break;
    }
    return 0;
}
