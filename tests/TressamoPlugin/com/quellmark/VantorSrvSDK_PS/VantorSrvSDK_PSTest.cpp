// The SDK server's interface definition as it is compiled: the type
// library's library, types and the sixteen methods with their DISPIDs, slots,
// parameters and help strings; and the registration entries of the
// proxy/stub library generated from it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/OleAutomation.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ComRegistration.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// One expected parameter: its VARTYPE, whether it is passed by reference, its PARAMFLAG direction
// bits, and its name as the type library holds it.
struct CParam {
    VARTYPE type;
    bool byReference;
    WORD flags;
    const char* name;
};

// Short names for the direction flags; IN | OUT marks the in/out buffers of GetHTTPHeader and
// HasLoginSessionExpired.
constexpr WORD IN = PARAMFLAG_FIN;
constexpr WORD OUT = PARAMFLAG_FOUT;

// The methods in slot order, with their parameters (type, pointer, direction, name).
const struct {
    // An entry's position in METHODS is its method's position in the interface: the second test
    // expects DISPID i + 1 and vtable slot 7 + i for index i.
    const char* name;
    std::vector<CParam> params;
} METHODS[] = {
    {"AddClientInDeployingSession", {{VT_UI8, false, IN, "ullDeployingSessionHandle"}, {VT_BSTR, false, IN, "bstrGUID"}}},
    {"AddClientInNotificationSession", {{VT_UI8, false, IN, "ullSessionHandle"}, {VT_BSTR, false, IN, "bstrGUID"}}},
    {"CloseDeployingSessionAndSendCommandByPlatform",
     {{VT_UI8, false, IN, "ullSessionHandle"}, {VT_I4, false, IN, "lPlatformID"}}},
    {"CloseDeployingSessionAndSendCommand", {{VT_UI8, false, IN, "ullSessionHandle"}}},
    {"CloseNotificationSessionAndSendCommand", {{VT_UI8, false, IN, "ullSessionHandle"}}},
    {"CreateDeployingSession", {{VT_BSTR, false, IN, "bstrVantorID"}, {VT_UI8, true, OUT, "pullSessionHandle"}}},
    {"CreateNotificationSessionBinary",
     {{VT_BSTR, false, IN, "bstrVantorID"},
      {VT_VARIANT, true, IN, "pvBlob"},
      {VT_UI4, false, IN, "ulBytesClientWillDownload"},
      {VT_UI8, true, OUT, "pullSessionHandle"}}},
    {"GetHTTPHeader", {{VT_I4, false, IN, "lSettingId"}, {VT_VARIANT, true, IN | OUT, "pvHTTPHeaderBuffer"}}},
    {"GetTRESSAClients", {{VT_BSTR, false, IN, "bstrDomainGUID"}, {VT_VARIANT, true, OUT, "pvInfo"}}},
    {"GetTRESSADomains", {{VT_VARIANT, true, OUT, "pvInfo"}}},
    {"GetTRESSASetting", {{VT_I4, false, IN, "iSettingId"}, {VT_VARIANT, true, OUT, "pvSetting"}}},
    {"GetPathInfo",
     {{VT_I4, false, IN, "lType"}, {VT_BSTR, false, IN, "bstrVantorID"}, {VT_VARIANT, true, OUT, "pvBuff"}}},
    {"HasLoginSessionExpired",
     {{VT_BSTR, false, IN, "bstrSessionID"},
      {VT_BSTR, false, IN, "bstrSessionKey"},
      {VT_BOOL, false, IN, "bKeepSessionAlive"},
      {VT_VARIANT, true, IN | OUT, "pvBuff"}}},
    {"ReplaceClientQFIDForDeployingSession", {{VT_UI8, false, IN, "ullSessionHandle"}, {VT_I4, false, IN, "lQFID"}}},
    {"SeparateClientGroupsByPlatform",
     {{VT_VARIANT, true, IN, "pvClientGUID"}, {VT_VARIANT, true, OUT, "pvResult"}}},
    {"GetTRESSADomainsM", {{VT_VARIANT, true, OUT, "pvInfo"}}},
};

} // namespace

// Checks the library's name, GUID, version 1.0 and help string, then its event dispinterface,
// which declares no methods, and the creatable class, which has the interface as its default and
// the events as its default source.
TEST(VantorSrvSDKInterface, TheTypeLibraryDescribesTheLibraryAndItsThreeTypes)
{
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_VANTOR_TLB, library), S_OK);
    const CTypeLibraryDescription& description = library->Description();
    EXPECT_EQ(description.name, "VantorSrvSDK_WrapperLib");
    EXPECT_EQ(GuidText(description.guid), u"{141031B5-8F6C-4CC0-87B8-356B5B8F6865}");
    EXPECT_EQ(description.majorVersion, 1);
    EXPECT_EQ(description.minorVersion, 0);
    EXPECT_EQ(description.helpString, "VantorSrvSDK_Wrapper 1.0 Type Library");

    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__IVantorSrvSDK_WrapperEvents, info), S_OK);
    EXPECT_EQ(info->Description().kind, TKIND_DISPATCH);
    EXPECT_EQ(info->Description().helpString, "_IVantorSrvSDK_WrapperEvents Interface");
    EXPECT_TRUE(info->Description().methods.empty());

    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_CoCVantorSrvSDK_Wrapper, info), S_OK);
    EXPECT_EQ(GuidText(CLSID_CoCVantorSrvSDK_Wrapper), u"{FE5B2E88-4FE7-486C-87DF-0F4A033BCCA7}");
    EXPECT_EQ(info->Description().helpString, "CoCVantorSrvSDK_Wrapper Class");
    EXPECT_EQ(info->Description().flags, TYPEFLAG_FCANCREATE);
    ASSERT_EQ(info->Description().implemented.size(), 2u);
    EXPECT_EQ(info->Description().implemented[0].name, "IVantorSrvSDK_Wrapper");
    EXPECT_EQ(info->Description().implemented[0].flags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(info->Description().implemented[1].name, "_IVantorSrvSDK_WrapperEvents");
    EXPECT_EQ(info->Description().implemented[1].flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
}

// Slots start at 7 because an interface derived from IDispatch first holds the three IUnknown
// methods and the four IDispatch methods; the sixteenth method, GetTRESSADomainsM, is at 7 + 15 =
// 22, which is also checked at compile time below.
TEST(VantorSrvSDKInterface, TheSixteenMethodsFollowIDispatchWithTheirDispidsAndParameters)
{
    std::shared_ptr<ITypeLib> library;
    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(LoadTypeLib(HVA_VANTOR_TLB, library), S_OK);
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVantorSrvSDK_Wrapper, info), S_OK);
    const CTypeDescription& type = info->Description();
    EXPECT_EQ(GuidText(type.guid), u"{5DC4F315-A3AA-41C1-99EB-44372EFBD6E3}");
    EXPECT_EQ(type.helpString, "IVantorSrvSDK_Wrapper Interface");
    EXPECT_EQ(type.baseName, "IDispatch");
    EXPECT_EQ(type.flags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE);
    // The method count must equal the table's sixteen entries before the loop indexes both.
    ASSERT_EQ(type.methods.size(), std::size(METHODS));
    for (std::size_t i = 0; i < type.methods.size(); ++i) {
        const CMethodDescription& method = type.methods[i];
        SCOPED_TRACE(method.name);
        EXPECT_EQ(method.name, METHODS[i].name);
        EXPECT_EQ(method.id, static_cast<DISPID>(i + 1));
        EXPECT_EQ(MethodSlot(type, i), 7 + i);
        EXPECT_EQ(method.helpString, std::string("method ") + METHODS[i].name);
        ASSERT_EQ(method.params.size(), METHODS[i].params.size());
        for (std::size_t p = 0; p < method.params.size(); ++p) {
            EXPECT_EQ(method.params[p].name, METHODS[i].params[p].name);
            EXPECT_EQ(method.params[p].type, METHODS[i].params[p].type);
            EXPECT_EQ(method.params[p].byReference, METHODS[i].params[p].byReference);
            EXPECT_EQ(method.params[p].flags, METHODS[i].params[p].flags);
        }
    }
    static_assert(IVantorSrvSDK_Wrapper::SLOT_GetTRESSADomainsM == 22);
}

// DllRegisterServer must write the interface key with its name and ProxyStubClsid32, and an
// InprocServer32 under the same GUID as a CLSID that points at the library's canonical path;
// DllUnregisterServer must remove both keys.
TEST(VantorSrvSDK_PS, RegistersItsInterfaceAndClassAndRemovesThem)
{
    CTempPlatformRoot root;
    const std::u16string interfaceKey = u"Interface\\{5DC4F315-A3AA-41C1-99EB-44372EFBD6E3}";
    const std::u16string classKey = u"CLSID\\{5DC4F315-A3AA-41C1-99EB-44372EFBD6E3}";
    ASSERT_EQ(CallLibraryEntry(HVA_VANTOR_PS, "DllRegisterServer"), S_OK);
    EXPECT_EQ(ClassesValue(interfaceKey), u"IVantorSrvSDK_Wrapper");
    EXPECT_EQ(ClassesValue(interfaceKey + u"\\ProxyStubClsid32"), u"{5DC4F315-A3AA-41C1-99EB-44372EFBD6E3}");
    EXPECT_EQ(ClassesValue(classKey + u"\\InprocServer32"),
              Utf8ToUtf16(std::filesystem::canonical(HVA_VANTOR_PS).string()));
    const IProxyStubFactory* factory = nullptr;
    // After registration the proxy/stub factory for the interface can be obtained.
    ASSERT_EQ(CoGetProxyStubFactory(IID_IVantorSrvSDK_Wrapper, factory), S_OK);

    ASSERT_EQ(CallLibraryEntry(HVA_VANTOR_PS, "DllUnregisterServer"), S_OK);
    EXPECT_EQ(ClassesValue(interfaceKey), u"<none>");
    EXPECT_EQ(ClassesValue(classKey + u"\\InprocServer32"), u"<none>");
}
