// Calls between a test client and a real server process of the test class:
// every kind of parameter through the generated proxy and stub, the same
// calls through IDispatch by name, connection points that keep their sinks
// here, and the registration entries of the proxy/stub library.
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "AutomationTestKinds_i.h"
#include "platform/ConnectionPoints.h"
#include "platform/OleAutomation.h"
#include "platform/ProxyStubs.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ComRegistration.h"
#include "support/PlatformRoot.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// Key under HKEY_CLASSES_ROOT that names the test interface. DllRegisterServer of the proxy/stub
// library writes it, and DllUnregisterServer removes all of it unless a type library registration
// has also written its TypeLib subkey there.
const std::u16string INTERFACE_KEY = u"Interface\\" + GuidText(IID_IAutomationTestKinds);
// The proxy/stub class is registered under the interface's own GUID, so this CLSID key is built
// from the IID. The test at 276 checks that ProxyStubClsid32 points back to it.
const std::u16string PROXY_STUB_KEY = u"CLSID\\" + GuidText(IID_IAutomationTestKinds);

// Wraps the listed bytes in a VARIANT through MakeVariantBytes; VariantBytes reads them back for
// the comparisons.
VARIANT Bytes(std::initializer_list<BYTE> bytes)
{
    return MakeVariantBytes(bytes.begin(), bytes.size());
}

// Sets only vt and the raw 64 bits in ullVal, so any numeric type can be given without a dedicated
// helper. Typed(VT_UI8, 7), for example, supplies Describe's count as an unsigned 64-bit value
// that IDispatch must narrow to ULONG.
VARIANT Typed(VARTYPE type, ULONGLONG bits)
{
    VARIANT value;
    value.vt = type;
    value.ullVal = bits;
    return value;
}

// Each test gets fresh registrations and a newly created object in a separate server process.
class AutomationTest : public testing::Test {
protected:
    // The order matters. LocalServer32 lets CoCreateInstance start the server program. The
    // proxy/stub library makes the interface marshal. The type library registration lets IDispatch
    // resolve names. Only then is the object created. Any failed ASSERT ends SetUp, and with it
    // the test.
    void SetUp() override
    {
        // The default value of LocalServer32 is the quoted server path; the broker starts that
        // program for CLSID_AutomationTest.
        ASSERT_EQ(RegSetKeyValue(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(CLSID_AutomationTest) + u"\\LocalServer32",
                                 u"", REG_SZ, RegStringData(u"\"" + Utf8ToUtf16(HVA_AUTOMATION_SERVER) + u"\"")),
                  ERROR_SUCCESS);
        // The proxy/stub library is registered before the type library. RegisterTypeLib keeps a
        // ProxyStubClsid32 that is already there (see
        // RegistrationKeepsARegisteredProxyStubLibrary), so calls keep going through the generated
        // proxy and stub.
        ASSERT_EQ(CallLibraryEntry(HVA_AUTOMATION_PS, "DllRegisterServer"), S_OK);
        std::shared_ptr<ITypeLib> library;
        ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_SERVER, library), S_OK);
        ASSERT_EQ(RegisterTypeLib(*library, HVA_AUTOMATION_SERVER, ""), S_OK);
        std::shared_ptr<IUnknown> object;
        // CLSCTX_ALL still yields an out-of-process object here; the first test proves this by
        // comparing process ids.
        ASSERT_EQ(CoCreateInstance(CLSID_AutomationTest, nullptr, CLSCTX_ALL, IID_IAutomationTestKinds, object), S_OK);
        // The cast yields null if the returned object is not an IAutomationTestKinds, and the next
        // line catches that.
        m_kinds = std::dynamic_pointer_cast<IAutomationTestKinds>(object);
        ASSERT_TRUE(m_kinds);
    }

    // Asks the server object for IDispatch as a remote interface of its own, which gives the
    // platform's IDispatch proxy rather than the dual interface's vtable. If the query or the cast
    // fails, it records a failed expectation and returns null.
    std::shared_ptr<IDispatch> Dispatch() const
    {
        std::shared_ptr<IUnknown> other;
        EXPECT_EQ(QueryRemoteInterface(m_kinds, IID_IDispatch, other), S_OK);
        return std::dynamic_pointer_cast<IDispatch>(other);
    }

    // Resolves one member name with locale 0. On failure it puts the name in the message and
    // returns DISPID_UNKNOWN, so the following Invoke fails instead of calling another member.
    DISPID IdOf(IDispatch& dispatch, const std::u16string& name) const
    {
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(dispatch.GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK) << Utf16ToUtf8(name);
        return id;
    }

    // The arguments in declaration order; Invoke takes them last first.
    static HRESULT InvokeByName(IDispatch& dispatch, DISPID id, std::vector<VARIANT>& arguments, UINT* argErr = nullptr)
    {
        DISPPARAMS params;
        // Reverses into rgvarg: declaration order {a, b, c} becomes {c, b, a}, as Invoke expects.
        params.rgvarg.assign(arguments.rbegin(), arguments.rend());
        VARIANT result;
        // The result is preset to a non-empty type so the check below proves that Invoke wrote
        // VT_EMPTY. These methods return only an HRESULT, and their out values come back through
        // the arguments.
        result.vt = VT_I4;
        const HRESULT invoked = dispatch.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, argErr);
        EXPECT_EQ(result.vt, VT_EMPTY);
        // Reversing back puts each out value Invoke wrote at its declaration index, so callers
        // read describe[5] or makeHandle[2].
        arguments.assign(params.rgvarg.rbegin(), params.rgvarg.rend());
        return invoked;
    }

    // Declared before m_kinds, so it is destroyed after it: the object is released while the
    // temporary root still exists.
    CTempPlatformRoot m_root;
    std::shared_ptr<IAutomationTestKinds> m_kinds;
};

} // namespace

TEST_F(AutomationTest, EveryKindOfParameterCrossesToTheServerProcessAndBack)
{
    // ProcessId reports the server's process id. Because it differs from ours, every call below
    // really crossed to another process.
    ULONG serverProcess = 0;
    ASSERT_EQ(m_kinds->ProcessId(&serverProcess), S_OK);
    EXPECT_NE(serverProcess, static_cast<ULONG>(::getpid()));

    VARIANT text;
    // The values sit at the edges of their types. 0xFFFFFFFF00000001 prints as
    // 18446744069414584321 (2^64 − 2^32 + 1). 4000000000 is above LONG's range but survives as
    // ULONG. VARIANT_TRUE prints as -1. The non-ASCII text comes back unchanged.
    ASSERT_EQ(m_kinds->Describe(0xFFFFFFFF00000001ull, -5, 4000000000u, VARIANT_TRUE, u"\u00FCn\u00EF", &text), S_OK);
    ASSERT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(text.bstrVal, u"handle=18446744069414584321 number=-5 count=4000000000 flag=-1 text=\u00FCn\u00EF");

    VARIANT bytes = Bytes({1, 2, 3, 250});
    ASSERT_EQ(m_kinds->Reverse(&bytes), S_OK);
    EXPECT_EQ(VariantBytes(bytes), (std::vector<BYTE>{250, 3, 2, 1}));
    // A failing call still brings its in/out value back, here unchanged.
    VARIANT notBytes = MakeVariantBstr(u"text");
    // A BSTR instead of bytes makes Reverse return E_INVALIDARG.
    EXPECT_EQ(m_kinds->Reverse(&notBytes), E_INVALIDARG);
    EXPECT_EQ(notBytes.bstrVal, u"text");

    // An in VARIANT the server empties stays as it was here.
    VARIANT blob = Bytes({9, 8, 7, 6, 5});
    ULONGLONG handle = 0;
    // The handle is the text length shifted into the high 32 bits, ORed with the blob's size:
    // "abc" and 5 bytes give (3 << 32) | 5 = 12884901893.
    ASSERT_EQ(m_kinds->MakeHandle(u"abc", &blob, &handle), S_OK);
    EXPECT_EQ(handle, (3ull << 32) | 5);
    EXPECT_EQ(VariantBytes(blob).size(), 5u);

    VARIANT rows;
    // Rows(3) returns a two-dimensional array of BSTRs. Three rows give upper bound 2 in dimension
    // 1. The element at {2, 1} reads "r2c1", so the first index selects the row.
    ASSERT_EQ(m_kinds->Rows(3, &rows), S_OK);
    ASSERT_EQ(rows.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(SafeArrayGetDim(*rows.parray), 2u);
    LONG upper = 0;
    EXPECT_EQ(SafeArrayGetUBound(*rows.parray, 1, upper), S_OK);
    EXPECT_EQ(upper, 2);
    const LONG indices[] = {2, 1};
    VARIANT element;
    ASSERT_EQ(SafeArrayGetElement(*rows.parray, indices, element), S_OK);
    EXPECT_EQ(element.bstrVal, u"r2c1");

    // A failure's code comes back with the out value the method wrote.
    ULONGLONG written = 0;
    // Fail returns the code it is given, and the out value 77 it wrote arrives even with a failure
    // code. S_FALSE, a success code, passes through the same way.
    EXPECT_EQ(m_kinds->Fail(static_cast<LONG>(E_ACCESSDENIED), &written), E_ACCESSDENIED);
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(m_kinds->Fail(S_FALSE, &written), S_FALSE);

    // A null pointer does not travel.
    EXPECT_EQ(m_kinds->Reverse(nullptr), RPC_X_NULL_REF_POINTER);
    EXPECT_EQ(m_kinds->MakeHandle(u"abc", &blob, nullptr), RPC_X_NULL_REF_POINTER);
}

TEST_F(AutomationTest, CallsByNameThroughIDispatchEqualTheDirectCalls)
{
    VARIANT direct;
    // The directly returned text is the reference that both IDispatch paths must reproduce.
    ASSERT_EQ(m_kinds->Describe(42, -5, 7, VARIANT_TRUE, u"same", &direct), S_OK);
    // Through the platform's IDispatch proxy and through the dual interface's own.
    for (const std::shared_ptr<IDispatch>& dispatch : {Dispatch(), std::shared_ptr<IDispatch>(m_kinds)}) {
        ASSERT_TRUE(dispatch);
        // Arguments of other types are converted to the parameters' types.
        std::vector<VARIANT> describe = {MakeVariantBstr(u"42"), MakeVariantBstr(u" -5 "), Typed(VT_UI8, 7),
                                         MakeVariantI4(1), MakeVariantBstr(u"same"), VARIANT()};
        // Names are looked up without regard to case: "DESCRIBE", "reverse" and "MakeHandle" all
        // resolve.
        ASSERT_EQ(InvokeByName(*dispatch, IdOf(*dispatch, u"DESCRIBE"), describe), S_OK);
        EXPECT_EQ(describe[5].bstrVal, direct.bstrVal);

        std::vector<VARIANT> reverse = {Bytes({1, 2})};
        ASSERT_EQ(InvokeByName(*dispatch, IdOf(*dispatch, u"reverse"), reverse), S_OK);
        EXPECT_EQ(VariantBytes(reverse[0]), (std::vector<BYTE>{2, 1}));

        std::vector<VARIANT> makeHandle = {MakeVariantBstr(u"abcd"), Bytes({1}), VARIANT()};
        ASSERT_EQ(InvokeByName(*dispatch, IdOf(*dispatch, u"MakeHandle"), makeHandle), S_OK);
        ASSERT_EQ(makeHandle[2].vt, VT_UI8);
        // "abcd" and one byte give (4 << 32) | 1, the same rule as the direct MakeHandle call.
        EXPECT_EQ(makeHandle[2].ullVal, (4ull << 32) | 1);

        std::vector<VARIANT> fail = {MakeVariantI4(static_cast<LONG>(E_ACCESSDENIED)), VARIANT()};
        // DISPID 9 is Fail's, as the generated header's DISPID_Fail asserts. The failure code
        // still brings back the out value 77.
        EXPECT_EQ(InvokeByName(*dispatch, 9, fail), E_ACCESSDENIED);
        EXPECT_EQ(fail[1].ullVal, 77u);
    }
}

TEST_F(AutomationTest, IDispatchRefusesWhatDoesNotMatchTheTypeInformation)
{
    const std::shared_ptr<IDispatch> dispatch = Dispatch();
    ASSERT_TRUE(dispatch);
    const std::u16string names[] = {u"Rows", u"lcount", u"nothing"};
    DISPID ids[3] = {};
    // After the first name, the following names are parameters of that member. "lcount" is Rows'
    // first parameter, so it gets 0. "nothing" matches nothing, which makes the whole call
    // DISP_E_UNKNOWNNAME while the names that did resolve keep their ids.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    // Any riid other than IID_NULL is refused.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);

    // Each case passes rgvarg as written, last parameter first, with no reordering. argErr is
    // checked against 0 where Invoke must leave it untouched. In the fifth case, index 1 is Rows'
    // first parameter and "three" cannot become a number, so argErr is 1. In the DISPID 1 case,
    // index 3 holds -1, which cannot become a ULONG, so argErr is 3. DISPID 4 is no member; a
    // property put on a method is refused; one or three arguments for two parameters are a bad
    // count; named arguments are refused.
    struct {
        DISPID id;
        WORD flags;
        std::vector<VARIANT> arguments;
        std::vector<DISPID> named;
        HRESULT expected;
        UINT argErr;
    } cases[] = {
        {4, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0},
        {7, DISPATCH_PROPERTYPUT, {MakeVariantI4(1), VARIANT()}, {}, DISP_E_MEMBERNOTFOUND, 0},
        {7, DISPATCH_METHOD, {MakeVariantI4(1)}, {}, DISP_E_BADPARAMCOUNT, 0},
        {7, DISPATCH_METHOD, {VARIANT(), VARIANT(), VARIANT()}, {}, DISP_E_BADPARAMCOUNT, 0},
        {7, DISPATCH_METHOD, {VARIANT(), MakeVariantBstr(u"three")}, {}, DISP_E_TYPEMISMATCH, 1},
        {1, DISPATCH_METHOD, {VARIANT(), MakeVariantBstr(u"t"), MakeVariantI4(1), MakeVariantI4(-1),
                              MakeVariantI4(1), MakeVariantI4(1)}, {}, DISP_E_TYPEMISMATCH, 3},
        {7, DISPATCH_METHOD, {VARIANT(), MakeVariantI4(1)}, {0}, DISP_E_NONAMEDARGS, 0},
    };
    for (auto& test : cases) {
        DISPPARAMS params;
        params.rgvarg = test.arguments;
        params.rgdispidNamedArgs = test.named;
        UINT argErr = 0;
        EXPECT_EQ(dispatch->Invoke(test.id, IID_NULL, 0, test.flags, &params, nullptr, &argErr), test.expected)
            << test.id;
        EXPECT_EQ(argErr, test.argErr) << test.id;
    }
    // The interface id is checked before the DISPID or the arguments, so an empty DISPPARAMS is
    // enough.
    DISPPARAMS none;
    EXPECT_EQ(dispatch->Invoke(10, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // There is exactly one type information, for index 0. Its documentation of DISPID 7 gives Rows
    // and its help string, and index 1 is DISP_E_BADINDEX.
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    std::shared_ptr<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info), S_OK);
    BSTR name;
    BSTR help;
    ASSERT_EQ(info->GetDocumentation(7, &name, &help), S_OK);
    EXPECT_EQ(name, u"Rows");
    EXPECT_EQ(help, u"method Rows");
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, info), DISP_E_BADINDEX);
}

TEST_F(AutomationTest, AdvisedSinksStayWithTheClientAndCookiesWithTheServer)
{
    std::shared_ptr<IUnknown> other;
    // The connection point container is a further remote interface of the same server object.
    ASSERT_EQ(QueryRemoteInterface(m_kinds, IID_IConnectionPointContainer, other), S_OK);
    const auto container = std::dynamic_pointer_cast<IConnectionPointContainer>(other);
    ASSERT_TRUE(container);
    std::shared_ptr<IConnectionPoint> point;
    // Only the source interface has a connection point; asking with the object's own interface
    // finds none.
    EXPECT_EQ(container->FindConnectionPoint(IID_IAutomationTestKinds, point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IAutomationTestEvents, point), S_OK);
    ASSERT_TRUE(point);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == DIID__IAutomationTestEvents);

    const auto sink = std::make_shared<IUnknown>();
    DWORD first = 0;
    DWORD second = 0;
    // A null sink is refused with E_POINTER before any cookie is written.
    EXPECT_EQ(point->Advise(nullptr, &first), E_POINTER);
    ASSERT_EQ(point->Advise(sink, &first), S_OK);
    ASSERT_EQ(point->Advise(sink, &second), S_OK);
    // Each Advise, even of the same sink, gets a cookie of its own.
    EXPECT_NE(first, second);
    // The proxy holds the sink; nothing of the server does.
    EXPECT_EQ(sink.use_count(), 3);
    EXPECT_EQ(point->Unadvise(first), S_OK);
    EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sink.use_count(), 2);

    // The point leads back to the container, which finds the same point.
    std::shared_ptr<IConnectionPointContainer> back;
    // A point obtained afresh through the container accepts the second cookie, so the server keeps
    // the cookies and not the proxy object that issued them.
    ASSERT_EQ(point->GetConnectionPointContainer(back), S_OK);
    std::shared_ptr<IConnectionPoint> again;
    ASSERT_EQ(back->FindConnectionPoint(DIID__IAutomationTestEvents, again), S_OK);
    EXPECT_EQ(again->Unadvise(second), S_OK);
}

TEST_F(AutomationTest, TheServerEndsWhenItsLastObjectIsReleased)
{
    ULONG serverProcess = 0;
    ASSERT_EQ(m_kinds->ProcessId(&serverProcess), S_OK);
    const pid_t server = static_cast<pid_t>(serverProcess);
    // Signal 0 checks only that the process exists; nothing is delivered.
    EXPECT_EQ(::kill(server, 0), 0);
    // Dropping the only reference releases the server's last object; WaitUntil then polls until
    // the process id no longer exists.
    m_kinds.reset();
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
}

TEST(ProxyStubLibrary, RegistrationWritesAndRemovesItsKeys)
{
    // This test makes its own temporary root, without the fixture's registrations, so only the
    // proxy/stub library's keys are present.
    CTempPlatformRoot root;
    ASSERT_EQ(CallLibraryEntry(HVA_AUTOMATION_PS, "DllRegisterServer"), S_OK);
    EXPECT_EQ(ClassesValue(INTERFACE_KEY), u"IAutomationTestKinds");
    // ProxyStubClsid32 names the interface's own GUID, which is also the proxy/stub class key read
    // below.
    EXPECT_EQ(ClassesValue(INTERFACE_KEY + u"\\ProxyStubClsid32"), GuidText(IID_IAutomationTestKinds));
    EXPECT_EQ(ClassesValue(PROXY_STUB_KEY), u"PSFactoryBuffer");
    // The library path is stored in canonical form, so the expected value is made canonical too.
    const std::string path = std::filesystem::canonical(HVA_AUTOMATION_PS).string();
    EXPECT_EQ(ClassesValue(PROXY_STUB_KEY + u"\\InprocServer32"), Utf8ToUtf16(path));
    EXPECT_EQ(ClassesValue(PROXY_STUB_KEY + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // The broker finds the library through these keys.
    const IProxyStubFactory* factory = nullptr;
    // CoGetProxyStubFactory succeeding shows the keys just written are enough to locate the
    // library.
    EXPECT_EQ(CoGetProxyStubFactory(IID_IAutomationTestKinds, factory), S_OK);

    ASSERT_EQ(CallLibraryEntry(HVA_AUTOMATION_PS, "DllUnregisterServer"), S_OK);
    // With no type library registered, unregistration removes both keys completely.
    EXPECT_FALSE(ClassesKeyExists(INTERFACE_KEY));
    EXPECT_FALSE(ClassesKeyExists(PROXY_STUB_KEY));
}

TEST(ProxyStubLibrary, UnregistrationLeavesTheTypeLibrarysInterfaceKeys)
{
    CTempPlatformRoot root;
    std::shared_ptr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(HVA_AUTOMATION_TLB, library), S_OK);
    ASSERT_EQ(CallLibraryEntry(HVA_AUTOMATION_PS, "DllRegisterServer"), S_OK);
    ASSERT_EQ(RegisterTypeLib(*library, HVA_AUTOMATION_TLB, ""), S_OK);
    EXPECT_EQ(ClassesValue(INTERFACE_KEY + u"\\ProxyStubClsid32"), GuidText(IID_IAutomationTestKinds));
    ASSERT_EQ(CallLibraryEntry(HVA_AUTOMATION_PS, "DllUnregisterServer"), S_OK);
    // The proxy/stub library removes only its own subkey; the TypeLib subkey written by the type
    // library registration keeps the Interface key alive.
    EXPECT_FALSE(ClassesKeyExists(INTERFACE_KEY + u"\\ProxyStubClsid32"));
    EXPECT_EQ(ClassesValue(INTERFACE_KEY + u"\\TypeLib"), GuidText(LIBID_AutomationTestLib));
}
