// The interface compiler and type libraries: the generated header of a test
// definition, definitions the compiler refuses, the binary form read back
// and refused when damaged, loading from a module and from a file, and the
// registry keys registration writes and removes.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "AutomationTestKinds_i.h"
#include "platform/OleAutomation.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "platform/tools/InterfaceDefinition.h"
#include "support/PlatformRoot.h"
#include "support/TempDir.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// The generated signatures are the definition's, with out parameters as pointers.
static_assert(std::is_same_v<decltype(&IAutomationTestKinds::Describe),
                             HRESULT (IAutomationTestKinds::*)(ULONGLONG, LONG, ULONG, VARIANT_BOOL, BSTR, VARIANT*)>);
// MakeHandle's [in] VARIANT stays a pointer, the only in parameter allowed one (see the compiler's
// refusal below), and its out ULONGLONG becomes ULONGLONG*.
static_assert(std::is_same_v<decltype(&IAutomationTestKinds::MakeHandle),
                             HRESULT (IAutomationTestKinds::*)(BSTR, VARIANT*, ULONGLONG*)>);
// Both the dual interface and the event dispinterface derive from IDispatch, which lets
// AutomationTest treat m_kinds as an IDispatch directly.
static_assert(std::is_base_of_v<IDispatch, IAutomationTestKinds>);
static_assert(std::is_base_of_v<IDispatch, _IAutomationTestEvents>);
// DISPIDs come from the definition's id attributes, independent of method order.
static_assert(IAutomationTestKinds::DISPID_Rows == 7 && IAutomationTestKinds::DISPID_Fail == 9);
// Methods follow IDispatch's seven slots in their order, whatever their DISPIDs.
static_assert(IAutomationTestKinds::SLOT_Describe == 7 && IAutomationTestKinds::SLOT_Rows == 10 &&
              IAutomationTestKinds::SLOT_ProcessId == 12);

// Writes the default text of a key under HKEY_CLASSES_ROOT; the tests use it to plant keys that
// registration must keep or leave alone.
DWORD RegSetKeyText(const std::u16string& path, const std::u16string& text)
{
    return RegSetKeyValue(HKEY_CLASSES_ROOT, path, u"", REG_SZ, RegStringData(text));
}

std::u16string Value(const std::u16string& path, const std::u16string& name = u"")
{
    std::u16string text;
    return RegGetStringValue(HKEY_CLASSES_ROOT, path, name, text) == ERROR_SUCCESS ? text : u"<none>";
}

// Opening for read is the existence test, so a key without values still counts as present.
bool KeyExists(const std::u16string& path)
{
    CRegistryKey key;
    return key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) == ERROR_SUCCESS;
}

// These texts are those of the library, interface and event GUIDs, as the first InterfaceCompiler
// test checks.
constexpr const char16_t* LIBRARY_KEY = u"TypeLib\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E01}";
constexpr const char16_t* INTERFACE_KEY = u"Interface\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02}";
constexpr const char16_t* EVENTS_KEY = u"Interface\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E03}";

} // namespace

TEST(InterfaceCompiler, TheHeaderCarriesTheDefinitionsIdentifiers)
{
    EXPECT_EQ(GuidText(LIBID_AutomationTestLib), u"{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E01}");
    EXPECT_EQ(GuidText(IID_IAutomationTestKinds), u"{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02}");
    EXPECT_EQ(GuidText(DIID__IAutomationTestEvents), u"{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E03}");
    EXPECT_EQ(GuidText(CLSID_AutomationTest), u"{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E04}");
}

TEST(InterfaceCompiler, RefusesDefinitionsItCannotCompileSoundly)
{
    // head and iface are valid beginnings; each case below breaks exactly one rule after them or
    // in them.
    const std::string head = "[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E01), version(1.0)] library L {\n";
    const std::string iface = "[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02), dual] interface I : IDispatch {\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"library L {};", "line 1: attribute uuid is needed"},
        {"[uuid(nonsense), version(1.0)] library L {};", "malformed uuid"},
        {"[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E01), version(1)] library L {};", "major.minor"},
        {head + "}; trailing", "text after the library"},
        {head + iface + "[id(1)] HRESULT A(); [id(1)] HRESULT B(); }; };", "DISPID used twice"},
        {head + iface + "[id(1)] HRESULT A(); [id(2)] HRESULT a(); }; };", "method names"},
        {head + iface + "[id(1)] HRESULT A([out] LONG value); }; };", "an out parameter must be a pointer"},
        {head + iface + "[id(1)] HRESULT A([in] BSTR* text); }; };", "only a VARIANT is passed in by pointer"},
        {head + iface + "[id(1)] HRESULT A([in] double value); }; };", "unknown parameter type double"},
        {head + iface + "[id(1)] HRESULT A(LONG value); }; };", "the direction must be in, out or both"},
        {head + iface + "[id(1)] HRESULT A([in] LONG v, [in] LONG V); }; };", "parameter names"},
        {head + "[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02), dual] interface I : IUnknown { }; };",
         "a dual interface derives from IDispatch"},
        {head + "[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02)] interface I : IOther { }; };",
         "derives from IUnknown or IDispatch"},
        {head + "[uuid(3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E04)] coclass C { [default] interface Missing; }; };",
         "Missing is not in the library"},
        {head + iface + "[id(1), bogus] HRESULT A(); }; };", "attribute bogus does not apply here"},
        {head + iface + "[id(1)] HRESULT A(); /* open", "unclosed comment"},
        {head + "importlib(\"open);\n};", "line 2: unclosed text"},
        {head + iface + "[id(99999999999)] HRESULT A(); }; };", "number expected"},
    };
    for (const auto& test : cases) {
        // Each case parses into a fresh description. The message only has to contain the expected
        // text, so line numbers or details may surround it.
        CTypeLibraryDescription library;
        std::string error;
        EXPECT_FALSE(ParseInterfaceDefinition(test.text, library, error)) << test.text;
        EXPECT_NE(error.find(test.error), std::string::npos) << test.text << "\n -> " << error;
    }
}

// The compiled file holds three type informations: the interface, the events and the class.
// GetTypeInfo(3) is therefore one past the end.
TEST(TypeLibrary, TheCompiledLibraryReadsBackWithEverythingTheDefinitionSays)
{
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_TLB, library), S_OK);
    const CTypeLibraryDescription& description = library->Description();
    EXPECT_EQ(description.name, "AutomationTestLib");
    EXPECT_EQ(description.helpString, "Automation test library");
    EXPECT_EQ(description.majorVersion, 2);
    EXPECT_EQ(description.minorVersion, 3);
    EXPECT_EQ(description.imports, std::vector<std::string>{"stdole2.tlb"});
    ASSERT_EQ(library->GetTypeInfoCount(), 3u);

    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IAutomationTestKinds, info), S_OK);
    const CTypeDescription& kinds = info->Description();
    // The dual interface is also marked for automation and as not extensible, flags the definition
    // implies.
    EXPECT_EQ(kinds.flags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE);
    ASSERT_EQ(kinds.methods.size(), 6u);
    // Methods are stored in declaration order; index 2 is MakeHandle, whatever its DISPID.
    const CMethodDescription& makeHandle = kinds.methods[2];
    EXPECT_EQ(makeHandle.helpString, "method MakeHandle");
    ASSERT_EQ(makeHandle.params.size(), 3u);
    EXPECT_EQ(makeHandle.params[1].name, "pvBlob");
    EXPECT_EQ(makeHandle.params[1].type, VT_VARIANT);
    EXPECT_TRUE(makeHandle.params[1].byReference);
    EXPECT_EQ(makeHandle.params[1].flags, PARAMFLAG_FIN);
    EXPECT_EQ(makeHandle.params[2].type, VT_UI8);
    EXPECT_EQ(makeHandle.params[2].flags, PARAMFLAG_FOUT);
    // The first parameter of the second method is both in and out, and carries both flags.
    EXPECT_EQ(kinds.methods[1].params[0].flags, PARAMFLAG_FIN | PARAMFLAG_FOUT);

    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_AutomationTest, info), S_OK);
    EXPECT_EQ(info->Description().flags, TYPEFLAG_FCANCREATE);
    ASSERT_EQ(info->Description().implemented.size(), 2u);
    // The class's second implemented interface is the default source, its event interface.
    EXPECT_EQ(info->Description().implemented[1].flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    EXPECT_EQ(library->GetTypeInfo(3, info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_IUnknown, info), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, TypeInformationNamesMembersWithoutRegardToCase)
{
    std::shared_ptr<ITypeLib> library;
    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_TLB, library), S_OK);
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IAutomationTestKinds, info), S_OK);
    // The first name is a member and the rest are its parameters, all matched without regard to
    // case. "makehandle" gets DISPID 3, and MakeHandle's parameters bstrSeed, pvBlob and
    // pullHandle take indexes 0, 1 and 2. This is why the compiler refuses two names that differ
    // only in case.
    const std::u16string names[] = {u"makehandle", u"PULLHANDLE", u"bstrSeed", u"nothing"};
    MEMBERID ids[4] = {};
    EXPECT_EQ(info->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
    // With the fourth name unknown, the call fails, and only that slot is DISPID_UNKNOWN.
    EXPECT_EQ(info->GetIDsOfNames(names, 4, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[3], DISPID_UNKNOWN);
    const std::u16string unknown[] = {u"Make"};
    // Only whole names match; the prefix "Make" finds nothing.
    EXPECT_EQ(info->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);

    BSTR name;
    BSTR help;
    EXPECT_EQ(info->GetDocumentation(9, &name, &help), S_OK);
    EXPECT_EQ(name, u"Fail");
    EXPECT_EQ(help, u"method Fail");
    // MEMBERID_NIL documents the interface itself.
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help), S_OK);
    EXPECT_EQ(help, u"IAutomationTestKinds Interface");
    EXPECT_EQ(info->GetDocumentation(4, &name, &help), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibrary, DamagedBytesAreRefused)
{
    const std::string bytes = ReadFileBytes(HVA_AUTOMATION_TLB);
    CTypeLibraryDescription library;
    // Decoding and re-encoding reproduce the file byte for byte, the basis for the checks below.
    ASSERT_TRUE(DecodeTypeLibrary(bytes, library));
    EXPECT_EQ(EncodeTypeLibrary(library), bytes);
    // Every proper prefix is refused, from zero bytes up to one byte short, and so is one extra
    // trailing byte.
    for (std::size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(DecodeTypeLibrary(bytes.substr(0, length), library)) << length;
    EXPECT_FALSE(DecodeTypeLibrary(bytes + '\0', library));
    // Every changed byte either fails or reads as a library that encodes to the same bytes.
    for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
        std::string damaged = bytes;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0xA5);
        if (DecodeTypeLibrary(damaged, library)) {
            EXPECT_EQ(EncodeTypeLibrary(library), damaged) << offset;
        }
    }
    std::shared_ptr<ITypeLib> loaded;
    // A four-byte input is refused as an invalid library rather than as one that cannot be loaded.
    EXPECT_EQ(CreateTypeLibFromBytes("HVTL", loaded), TYPE_E_INVALIDSTATE);
}

TEST(TypeLibrary, LoadsFromAModuleOrAFileAndRefusesOthers)
{
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_SERVER, library), S_OK);
    // The server module carries the same bytes as the compiled file, so loading from either gives
    // one library.
    EXPECT_EQ(library->Bytes(), ReadFileBytes(HVA_AUTOMATION_TLB));
    CTempDir directory;
    // A missing file and a directory give TYPE_E_CANTLOADLIBRARY: there is nothing to read. A file
    // that reads but is not a library gives TYPE_E_INVALIDSTATE.
    EXPECT_EQ(LoadTypeLib(directory.File("missing.tlb"), library), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLib(directory.Path(), library), TYPE_E_CANTLOADLIBRARY);
    // The temporary stream is flushed and closed at the end of the statement, before LoadTypeLib
    // reads the file.
    std::ofstream(directory.File("text.tlb")) << "not a library";
    EXPECT_EQ(LoadTypeLib(directory.File("text.tlb"), library), TYPE_E_INVALIDSTATE);
    // A module without a type library.
    EXPECT_EQ(LoadTypeLib(HVA_MODULE_WITHOUT_TYPE_LIBRARY, library), TYPE_E_CANTLOADLIBRARY);
}

TEST(TypeLibrary, RegistrationWritesTheLibraryAndInterfaceKeysAndRemovesThem)
{
    CTempPlatformRoot root;
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_SERVER, library), S_OK);
    ASSERT_EQ(RegisterTypeLib(*library, HVA_AUTOMATION_SERVER, ""), S_OK);

    // Library keys live under the version text "major.minor", here 2.3 from the definition.
    const std::u16string version = std::u16string(LIBRARY_KEY) + u"\\2.3";
    EXPECT_EQ(Value(version), u"Automation test library");
    EXPECT_EQ(Value(version + u"\\FLAGS"), u"0");
    // The module path is registered under locale 0, platform win32.
    EXPECT_EQ(Value(version + u"\\0\\win32"), Utf8ToUtf16(HVA_AUTOMATION_SERVER));
    const std::string server = HVA_AUTOMATION_SERVER;
    // An empty help directory argument registers the folder of the module, cut at its last '/'.
    EXPECT_EQ(Value(version + u"\\HELPDIR"), Utf8ToUtf16(server.substr(0, server.rfind('/'))));
    EXPECT_EQ(Value(INTERFACE_KEY), u"IAutomationTestKinds");
    // Without a proxy/stub library of its own, a dual interface gets the automation marshaler
    // under both value names. The event dispinterface gets the dispatch marshaler.
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\ProxyStubClsid32"), GuidText(CLSID_PSOAInterface));
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\ProxyStubClsid"), GuidText(CLSID_PSOAInterface));
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\TypeLib"), GuidText(LIBID_AutomationTestLib));
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\TypeLib", u"Version"), u"2.3");
    EXPECT_EQ(Value(EVENTS_KEY), u"_IAutomationTestEvents");
    EXPECT_EQ(Value(std::u16string(EVENTS_KEY) + u"\\ProxyStubClsid32"), GuidText(CLSID_PSDispatch));
    // The class is not an interface: nothing under Interface names it.
    EXPECT_FALSE(KeyExists(u"Interface\\" + GuidText(CLSID_AutomationTest)));

    std::shared_ptr<ITypeLib> registered;
    // A request for locale 0x409 still finds the library registered under locale 0. Version 2.4 is
    // not registered.
    ASSERT_EQ(LoadRegTypeLib(LIBID_AutomationTestLib, 2, 3, 0x409, registered), S_OK);
    EXPECT_EQ(registered->Bytes(), library->Bytes());
    EXPECT_EQ(LoadRegTypeLib(LIBID_AutomationTestLib, 2, 4, 0, registered), TYPE_E_LIBNOTREGISTERED);

    // Another version and an unrelated interface stay when this version goes.
    ASSERT_EQ(RegSetKeyText(u"TypeLib\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E01}\\1.0", u"older"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyText(u"Interface\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E09}", u"other"), ERROR_SUCCESS);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_AutomationTestLib, 2, 3, 0), S_OK);
    EXPECT_FALSE(KeyExists(version));
    EXPECT_FALSE(KeyExists(INTERFACE_KEY));
    EXPECT_FALSE(KeyExists(EVENTS_KEY));
    EXPECT_TRUE(KeyExists(std::u16string(LIBRARY_KEY) + u"\\1.0"));
    EXPECT_TRUE(KeyExists(u"Interface\\{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E09}"));
    // Unregistering twice fails the second time.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_AutomationTestLib, 2, 3, 0), TYPE_E_LIBNOTREGISTERED);
    // The planted 1.0 key counts as a registered version. Removing it, the last version, removes
    // the whole library key.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_AutomationTestLib, 1, 0, 0), S_OK);
    EXPECT_FALSE(KeyExists(LIBRARY_KEY));
}

TEST(TypeLibrary, RegistrationKeepsARegisteredProxyStubLibrary)
{
    CTempPlatformRoot root;
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_TLB, library), S_OK);
    const std::u16string proxyStub = u"{3C6F1E20-5A4B-4D2E-9F10-7B8A9C0D1E02}";
    // An existing ProxyStubClsid32 is planted before registration, and registration must leave it.
    ASSERT_EQ(RegSetKeyText(std::u16string(INTERFACE_KEY) + u"\\ProxyStubClsid32", proxyStub), ERROR_SUCCESS);
    // An explicit help directory is stored as given.
    ASSERT_EQ(RegisterTypeLib(*library, HVA_AUTOMATION_TLB, "/help"), S_OK);
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\ProxyStubClsid32"), proxyStub);
    EXPECT_EQ(Value(std::u16string(LIBRARY_KEY) + u"\\2.3\\HELPDIR"), u"/help");
    EXPECT_EQ(Value(std::u16string(INTERFACE_KEY) + u"\\TypeLib"), GuidText(LIBID_AutomationTestLib));
}
