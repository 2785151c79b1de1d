// The object broker: activation of a registered server program, calls and
// their values through real processes and Unix sockets, references that a
// closed connection gives up, and the admission of clients by their user.
// The call frames alone: values that travel and frames that are refused.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ObjectBrokerTestServer.h"
#include "platform/CallFrames.h"
#include "platform/Environment.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

std::string Encoded(const std::vector<VARIANT>& values)
{
    std::string body;
    EXPECT_TRUE(EncodeReply({S_OK, values}, body));
    return body;
}

VARIANT Typed(VARTYPE type, ULONGLONG bits)
{
    VARIANT value;
    value.vt = type;
    value.ullVal = bits;
    return value;
}

VARIANT Table(VARTYPE element, std::vector<VARIANT> cells, ULONG rows, ULONG columns)
{
    const SAFEARRAYBOUND bounds[] = {{rows, 0}, {columns, 1}};
    VARIANT value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value.parray = SafeArrayCreate(element, 2, bounds);
    value.parray->elements = std::move(cells);
    return value;
}

std::vector<VARIANT> SampleValues()
{
    const BYTE bytes[] = {0, 1, 0xFF};
    return {Typed(VT_UI8, 0xFEDCBA9876543210ull),
            MakeVariantI4(-5),
            Typed(VT_UI4, 0xFFFFFFFFu),
            MakeVariantBool(true),
            MakeVariantBstr(u"t\u00e9xt"),
            MakeVariantBstr(u""),
            VARIANT(),
            MakeVariantBytes(bytes, sizeof bytes),
            MakeVariantArray(VT_BSTR, {MakeVariantBstr(u"a"), MakeVariantBstr(u"b")}),
            Table(VT_BSTR, {MakeVariantBstr(u"1"), MakeVariantBstr(u"2"), MakeVariantBstr(u"3"),
                            MakeVariantBstr(u"4"), MakeVariantBstr(u"5"), MakeVariantBstr(u"6")}, 2, 3),
            Table(VT_VARIANT, {MakeVariantI4(1), MakeVariantBstr(u"x"), MakeVariantBytes(bytes, 1), VARIANT()}, 2,
                  2)};
}

class ObjectBrokerTest : public testing::Test {
protected:
    void SetUp() override { Register(u"\"" + Utf8ToUtf16(HVA_BROKER_TEST_SERVER) + u"\""); }

    void Register(const std::u16string& command)
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(CLSID_BrokerTestServer) + u"\\LocalServer32",
                             KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"", REG_SZ, RegStringData(command)), ERROR_SUCCESS);
    }

    static VARIANT One(const CRemoteObject& object, ULONG slot)
    {
        std::vector<VARIANT> out;
        EXPECT_EQ(object.Call(slot, {}, out), S_OK);
        return out.size() == 1 ? out[0] : VARIANT();
    }

    static std::string Program(const std::vector<std::string>& arguments)
    {
        std::string output;
        EXPECT_EQ(RunProgram(arguments, output), 0) << output;
        return output;
    }

    // Ends the server through its endpoint's listener, which ss names.
    static void EndListeningServer()
    {
        const std::string listing = Program({"/usr/bin/ss", "-xlp"});
        const size_t line = listing.find(EndpointPath());
        ASSERT_NE(line, std::string::npos) << listing;
        const size_t pid = listing.find("pid=", line);
        ASSERT_NE(pid, std::string::npos) << listing;
        const pid_t server = static_cast<pid_t>(std::stol(listing.substr(pid + 4)));
        ASSERT_EQ(::kill(server, SIGTERM), 0);
        EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
    }

    static std::string EndpointPath() { return PlatformPath("com/endpoints/" + Utf16ToUtf8(GuidText(CLSID_BrokerTestServer))); }

    CTempPlatformRoot m_root;
};

TEST_F(ObjectBrokerTest, ActivationFailsForAnUnregisteredOrUnstartableClass)
{
    const CLSID unregistered = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    IUnknown outer;
    struct Case {
        const char* name;
        const CLSID& clsid;
        IUnknown* outer;
        DWORD context;
        HRESULT result;
    };
    const Case cases[] = {
        {"unregistered", unregistered, nullptr, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"in-process only", CLSID_BrokerTestServer, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"aggregated", CLSID_BrokerTestServer, &outer, CLSCTX_ALL, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        CRemoteObject object;
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, IID_ITestEcho, object), c.result) << c.name;
        EXPECT_FALSE(object.IsBound()) << c.name;
    }
    Register(u"\"" + Utf8ToUtf16(m_root.Directory().Path()) + u"/missing program\" -Embedding");
    CRemoteObject object;
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object),
              CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(ObjectBrokerTest, OneStartedServerServesCallsAndInterfacesUntilItQuits)
{
    CRemoteObject first;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, first), S_OK);
    const pid_t server = static_cast<pid_t>(One(first, SLOT_PROCESS_ID).lVal);
    EXPECT_NE(Program({"/usr/bin/ps", "-o", "args=", "-p", std::to_string(server)}).find(
                  std::string(HVA_BROKER_TEST_SERVER) + " -Embedding"),
              std::string::npos);
    EXPECT_NE(Program({"/usr/bin/ss", "-xl"}).find(EndpointPath()), std::string::npos);

    std::vector<VARIANT> echoed;
    ASSERT_EQ(first.Call(SLOT_ECHO, SampleValues(), echoed), S_OK);
    EXPECT_EQ(Encoded(echoed), Encoded(SampleValues()));

    CRemoteObject second;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, second), S_OK);
    EXPECT_EQ(One(second, SLOT_PROCESS_ID).lVal, server);
    EXPECT_EQ(One(first, SLOT_LIVE_OBJECTS).ulVal, 2u);

    CRemoteObject named, unknown;
    ASSERT_EQ(second.QueryInterface(IID_ITestNamed, named), S_OK);
    EXPECT_EQ(One(named, SLOT_NAME).bstrVal, u"named");
    EXPECT_EQ(second.QueryInterface(CLSID_BrokerTestServer, unknown), E_NOINTERFACE);
    std::vector<VARIANT> out;
    EXPECT_EQ(named.Call(SLOT_QUIT, {}, out), E_NOTIMPL);
    EXPECT_EQ(second.Call(1, {}, out), E_NOINTERFACE);

    // The object lives while any interface of it is held, copies included.
    second.Reset();
    EXPECT_EQ(One(first, SLOT_LIVE_OBJECTS).ulVal, 2u);
    CRemoteObject copy(named);
    named.Reset();
    EXPECT_EQ(One(first, SLOT_LIVE_OBJECTS).ulVal, 2u);
    copy.Reset();
    EXPECT_EQ(One(first, SLOT_LIVE_OBJECTS).ulVal, 1u);

    EXPECT_EQ(first.Call(SLOT_QUIT, {}, out), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
    EXPECT_EQ(first.Call(SLOT_PROCESS_ID, {}, out), RPC_E_DISCONNECTED);
}

TEST_F(ObjectBrokerTest, AClosedConnectionReleasesTheReferencesItsClientHeld)
{
    CRemoteObject mine;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, mine), S_OK);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends without releasing anything.
        auto* held = new CRemoteObject[3];
        bool made = CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, held[0]) == S_OK &&
                    held[0].QueryInterface(IID_ITestNamed, held[1]) == S_OK &&
                    CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, held[2]) == S_OK;
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(WaitUntil([&] { return One(mine, SLOT_LIVE_OBJECTS).ulVal == 1u; }));
    std::vector<VARIANT> out;
    EXPECT_EQ(mine.Call(SLOT_QUIT, {}, out), S_OK);
}

TEST_F(ObjectBrokerTest, ConcurrentActivationsStartOneServer)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CRemoteObject object;
            LONG server = 0;
            if (CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object) == S_OK)
                server = One(object, SLOT_PROCESS_ID).lVal;
            ::_exit(::write(pipe[1], &server, sizeof server) == sizeof server ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(pipe[1]);
    std::vector<LONG> servers(children.size());
    for (LONG& server : servers)
        ASSERT_EQ(::read(pipe[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(pipe[0]);
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    CRemoteObject object;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object), S_OK);
    const LONG server = One(object, SLOT_PROCESS_ID).lVal;
    EXPECT_NE(server, 0);
    EXPECT_EQ(servers, std::vector<LONG>(children.size(), server));
    std::vector<VARIANT> out;
    EXPECT_EQ(object.Call(SLOT_QUIT, {}, out), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
}

TEST_F(ObjectBrokerTest, TheServerAdmitsOnlyTheUsersItsAppIdNames)
{
    const std::u16string appId = u"{6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B0FF}";
    CRegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(CLSID_BrokerTestServer), KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"AppID", REG_SZ, RegStringData(appId)), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"AppID\\" + appId, KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(u"AccessPermission", REG_MULTI_SZ, RegMultiStringData({u"nobody"})), ERROR_SUCCESS);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_NE(::geteuid(), nobody->pw_uid);

    CRemoteObject object;
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object), E_ACCESSDENIED);
    EXPECT_FALSE(object.IsBound());
    EndListeningServer();
}

TEST(CallFrames, RequestsAndRepliesCarryEveryValueTypeUnchanged)
{
    CCallRequest request{CallKind::QueryInterface, 0x0102030405060708ull, IID_ITestNamed, 9, SampleValues()};
    std::string body;
    ASSERT_TRUE(EncodeRequest(request, body));
    CCallRequest decoded;
    ASSERT_TRUE(DecodeRequest(body, decoded));
    EXPECT_EQ(decoded.kind, CallKind::QueryInterface);
    EXPECT_EQ(decoded.object, request.object);
    EXPECT_TRUE(decoded.iid == IID_ITestNamed);
    EXPECT_EQ(decoded.slot, 9u);
    EXPECT_EQ(Encoded(decoded.arguments), Encoded(request.arguments));

    CCallReply reply;
    ASSERT_TRUE(DecodeReply(Encoded(SampleValues()), reply));
    EXPECT_EQ(reply.result, S_OK);
    EXPECT_EQ(Encoded(reply.outArguments), Encoded(SampleValues()));
}

TEST(CallFrames, ValuesTheFramesDoNotCarryAreRefused)
{
    VARIANT nested = MakeVariantArray(VT_VARIANT, {MakeVariantI4(1)});
    for (int level = 0; level < 6; ++level)
        nested = MakeVariantArray(VT_VARIANT, {nested});
    VARIANT wrongElement = MakeVariantArray(VT_BSTR, {MakeVariantI4(1)});
    VARIANT noArray;
    noArray.vt = VT_ARRAY | VT_UI1;
    struct Case {
        const char* name;
        VARIANT value;
    };
    const Case cases[] = {{"double", MakeVariantR8(1)},      {"I4 array", MakeVariantArray(VT_I4, {})},
                          {"deep nesting", nested},          {"element of another type", wrongElement},
                          {"array missing", noArray}};
    for (const Case& c : cases) {
        std::string body;
        EXPECT_FALSE(EncodeReply({S_OK, {c.value}}, body)) << c.name;
    }
}

TEST(CallFrames, MalformedBodiesAreRefused)
{
    std::string valid;
    ASSERT_TRUE(EncodeRequest({CallKind::Call, 1, IID_ITestEcho, 3, {MakeVariantBstr(u"ab")}}, valid));
    std::string badKind = valid;
    badKind[0] = 9;
    // count 1, VT_BSTR, length 0x7FFFFFFF
    const std::string hugeText("\x01\0\0\0\x08\0\xFF\xFF\xFF\x7F", 10);
    // count 1, VT_ARRAY|VT_UI1, 2 dimensions of 0x10000 elements each
    const std::string hugeArray("\x01\0\0\0\x11\x20\x02\0\0\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0", 26);
    // count 1, VT_R8
    const std::string unknownType("\x01\0\0\0\x05\0\0\0\0\0\0\0\0\0", 14);
    struct Case {
        const char* name;
        std::string body;
        bool request;
    };
    const Case cases[] = {
        {"truncated", valid.substr(0, valid.size() - 1), true},
        {"trailing byte", valid + '\0', true},
        {"unknown kind", badKind, true},
        {"empty", "", true},
        {"huge text", std::string(4, '\0') + hugeText, false},
        {"huge array", std::string(4, '\0') + hugeArray, false},
        {"unknown type", std::string(4, '\0') + unknownType, false},
        {"huge count", std::string(4, '\0') + "\xFF\xFF\xFF\x0F", false},
    };
    for (const Case& c : cases) {
        CCallRequest request;
        CCallReply reply;
        EXPECT_FALSE(c.request ? DecodeRequest(c.body, request) : DecodeReply(c.body, reply)) << c.name;
    }
}

} // namespace
