// The object broker: activation of a registered server program, calls and
// their values through real processes and Unix sockets, references that a
// closed connection gives up, and the admission of clients by their user.
// The call frames alone: values that travel and frames that are refused.
#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ObjectBrokerTestServer.h"
#include "platform/CallFrames.h"
#include "platform/Environment.h"
#include "platform/LocalSockets.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/PlatformRoot.h"
#include "support/WaitUntil.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// Encodes values as a successful reply body. Tests compare value lists by these bytes, treating
// two lists as equal when they encode identically. A list the encoder refuses fails the enclosing
// test.
std::string Encoded(const std::vector<VARIANT>& values)
{
    std::string body;
    EXPECT_TRUE(EncodeReply({S_OK, values}, body));
    return body;
}

// Builds a two-dimensional array value. The first dimension has rows elements from index 0, the
// second has columns elements from index 1. The given cells replace the array's elements, so
// callers pass rows × columns cells, e.g. six for the 2 × 3 table below.
VARIANT Table(VARTYPE element, std::vector<VARIANT> cells, ULONG rows, ULONG columns)
{
    const SAFEARRAYBOUND bounds[] = {{rows, 0}, {columns, 1}};
    VARIANT value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value.parray = SafeArrayCreate(element, 2, bounds);
    value.parray->elements = std::move(cells);
    return value;
}

// Values that exercise the frames' edge cases: a 64-bit value with its top bit set, a negative and
// an all-ones 32-bit value, non-ASCII and empty text, an empty VARIANT, bytes including 0 and
// 0xFF, a one-dimensional text array, and two-dimensional tables of text and of mixed values.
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

// A counter of the test's own process: no proxy, so it cannot travel.
class CLocalCounter : public ITestCounter {
public:
    // Reports a fixed total of 1 whatever is added. The other methods report E_NOTIMPL. It is
    // enough for a stub to wrap it and for the broker to refuse it as an argument.
    HRESULT Add(LONG, LONG* total) override
    {
        *total = 1;
        return S_OK;
    }
    HRESULT Spawn(std::shared_ptr<ITestCounter>*) override { return E_NOTIMPL; }
    HRESULT Merge(const std::shared_ptr<ITestCounter>&, LONG*) override { return E_NOTIMPL; }
    HRESULT Live(ULONG*) override { return E_NOTIMPL; }
    HRESULT ProcessId(LONG*) override { return E_NOTIMPL; }
};

// A client that speaks the frames by hand, so that it can stop where a
// broker's client never would.
class CRawPeer {
public:
    // Opens a Unix stream socket and connects it to the endpoint's path. If the address cannot be
    // formed or connect fails, m_connected stays false. The descriptor is still kept and is closed
    // by the destructor. SOCK_CLOEXEC keeps it from leaking into started programs.
    explicit CRawPeer(const std::string& endpoint) : m_socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        m_connected = LocalSocketAddress(endpoint, address) &&
                      ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~CRawPeer() { ::close(m_socket); }
    CRawPeer(const CRawPeer&) = delete;
    CRawPeer& operator=(const CRawPeer&) = delete;

    bool Connected() const { return m_connected; }

    // Encodes a request and wraps it as a frame. A refusal fails the enclosing test and returns
    // whatever frame was built.
    static std::string Frame(const CCallRequest& request)
    {
        std::string body, frame;
        EXPECT_TRUE(EncodeRequest(request, body) && MakeCallFrame(body, frame));
        return frame;
    }

    // Succeeds only when every byte was written.
    bool Send(const std::string& bytes) { return SendAll(m_socket, bytes.data(), bytes.size()); }

    // RPC_E_DISCONNECTED when the server closed the connection.
    CCallReply Read()
    {
        std::string body;
        CCallReply reply;
        // A read failure and an undecodable body are reported the same way.
        if (!ReadCallFrame(m_socket, body) || !DecodeReply(body, reply))
            reply.result = RPC_E_DISCONNECTED;
        return reply;
    }

private:
    int m_socket;
    bool m_connected = false;
};

class ObjectBrokerTest : public testing::Test {
protected:
    // Registers the test server's quoted command under both test classes, since the path may
    // contain spaces. It also registers the proxy/stub library and maps the counter and label
    // interfaces to it. ITestEcho gets no proxy/stub here, which later tests rely on.
    void SetUp() override
    {
        const std::u16string server = u"\"" + Utf8ToUtf16(HVA_BROKER_TEST_SERVER) + u"\"";
        Register(server);
        SetDefault(u"CLSID\\" + GuidText(CLSID_BrokerTestCounter) + u"\\LocalServer32", server);
        SetDefault(u"CLSID\\" + GuidText(CLSID_BrokerTestProxyStub) + u"\\InprocServer32",
                   Utf8ToUtf16(HVA_BROKER_TEST_PS));
        for (const IID& iid : {IID_ITestCounter, IID_ITestLabel})
            RegisterProxyStub(iid, GuidText(CLSID_BrokerTestProxyStub));
    }

    // Replaces the server class's start command, which lets a test point it at a program that does
    // not exist.
    void Register(const std::u16string& command)
    {
        SetDefault(u"CLSID\\" + GuidText(CLSID_BrokerTestServer) + u"\\LocalServer32", command);
    }

    static void RegisterProxyStub(const IID& iid, const std::u16string& proxyStubClass)
    {
        SetDefault(u"Interface\\" + GuidText(iid) + u"\\ProxyStubClsid32", proxyStubClass);
    }

    // Creates the key path and sets its unnamed default value. An ASSERT failing here returns only
    // from this helper, so the calling test continues.
    static void SetDefault(const std::u16string& path, const std::u16string& text)
    {
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"", REG_SZ, RegStringData(text)), ERROR_SUCCESS);
    }

    // The users the class's AppID admits.
    static void Admit(const CLSID& clsid, const std::vector<std::u16string>& users)
    {
        // Every admitted class is linked to this one AppID, so a second call rewrites the same
        // user list.
        const std::u16string appId = u"{6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B0FF}";
        CRegistryKey key;
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid), KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"AppID", REG_SZ, RegStringData(appId)), ERROR_SUCCESS);
        ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"AppID\\" + appId, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"AccessPermission", REG_MULTI_SZ, RegMultiStringData(users)), ERROR_SUCCESS);
    }

    // Activates a counter and returns its typed proxy. The result is null if activation failed or
    // the object is not an ITestCounter.
    static std::shared_ptr<ITestCounter> NewCounter()
    {
        std::shared_ptr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, object), S_OK);
        return std::dynamic_pointer_cast<ITestCounter>(object);
    }

    // Asks the counter for the process id of the server that holds it.
    static pid_t ServerOf(ITestCounter& counter)
    {
        LONG server = 0;
        EXPECT_EQ(counter.ProcessId(&server), S_OK);
        return static_cast<pid_t>(server);
    }

    static ULONG LiveCounters(ITestCounter& counter)
    {
        ULONG live = 0;
        EXPECT_EQ(counter.Live(&live), S_OK);
        return live;
    }

    // Calls a slot without arguments and returns its only out value. If the call does not return
    // exactly one value, an empty VARIANT comes back.
    static VARIANT One(const CRemoteObject& object, ULONG slot)
    {
        std::vector<VARIANT> out;
        EXPECT_EQ(object.Call(slot, {}, out), S_OK);
        return out.size() == 1 ? out[0] : VARIANT();
    }

    // Runs a program, requires exit status 0, and returns its output.
    static std::string Program(const std::vector<std::string>& arguments)
    {
        std::string output;
        EXPECT_EQ(RunProgram(arguments, output), 0) << output;
        return output;
    }

    // Ends the server through its endpoint's listener, which ss names.
    static void EndListeningServer()
    {
        // ss with -p prints the owning process as "pid=" followed by the number. The first "pid="
        // after the endpoint's line belongs to its listener.
        const std::string listing = Program({"/usr/bin/ss", "-xlp"});
        const size_t line = listing.find(EndpointPath());
        ASSERT_NE(line, std::string::npos) << listing;
        const size_t pid = listing.find("pid=", line);
        ASSERT_NE(pid, std::string::npos) << listing;
        // std::stol stops at the first character that is not a digit, so text after the number is
        // ignored.
        const pid_t server = static_cast<pid_t>(std::stol(listing.substr(pid + 4)));
        ASSERT_EQ(::kill(server, SIGTERM), 0);
        // Signal 0 only probes the process. Once the process is gone the probe fails.
        EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
    }

    static std::string EndpointPath() { return PlatformPath("com/endpoints/" + Utf16ToUtf8(GuidText(CLSID_BrokerTestServer))); }

    // A fresh platform root for each test. The registry and the endpoints both live under it.
    CTempPlatformRoot m_root;
};

TEST_F(ObjectBrokerTest, ActivationFailsForAnUnregisteredOrUnstartableClass)
{
    const CLSID unregistered = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Only its address matters: any non-null outer object asks for aggregation.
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
        // A failed activation must leave the object unbound.
        EXPECT_FALSE(object.IsBound()) << c.name;
    }
    // The class stays registered, but its program cannot be started. The path's space is why the
    // command is quoted.
    Register(u"\"" + Utf8ToUtf16(m_root.Directory().Path()) + u"/missing program\" -Embedding");
    CRemoteObject object;
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object),
              CO_E_SERVER_EXEC_FAILURE);
}

TEST_F(ObjectBrokerTest, OneStartedServerServesCallsAndInterfacesUntilItQuits)
{
    CRemoteObject first;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, first), S_OK);
    // The started server's command line must be the registered program with -Embedding, and its
    // endpoint must be listening.
    const pid_t server = static_cast<pid_t>(One(first, SLOT_PROCESS_ID).lVal);
    EXPECT_NE(Program({"/usr/bin/ps", "-o", "args=", "-p", std::to_string(server)}).find(
                  std::string(HVA_BROKER_TEST_SERVER) + " -Embedding"),
              std::string::npos);
    EXPECT_NE(Program({"/usr/bin/ss", "-xl"}).find(EndpointPath()), std::string::npos);

    std::vector<VARIANT> echoed;
    // Every sample value must come back from the server encoding the same as it went in.
    ASSERT_EQ(first.Call(SLOT_ECHO, SampleValues(), echoed), S_OK);
    EXPECT_EQ(Encoded(echoed), Encoded(SampleValues()));

    CRemoteObject second;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, second), S_OK);
    // A second activation reuses the running server, which now holds two objects.
    EXPECT_EQ(One(second, SLOT_PROCESS_ID).lVal, server);
    EXPECT_EQ(One(first, SLOT_LIVE_OBJECTS).ulVal, 2u);

    CRemoteObject named, unknown;
    ASSERT_EQ(second.QueryInterface(IID_ITestNamed, named), S_OK);
    EXPECT_EQ(One(named, SLOT_NAME).bstrVal, u"named");
    // A class id that is no interface of the object is refused with E_NOINTERFACE.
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

    // After Quit the process exits, and a call on the old connection reports RPC_E_DISCONNECTED.
    EXPECT_EQ(first.Call(SLOT_QUIT, {}, out), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
    EXPECT_EQ(first.Call(SLOT_PROCESS_ID, {}, out), RPC_E_DISCONNECTED);
}

// A forked child takes three references and exits without releasing them. The server must drop
// them when the child's connection closes, leaving only mine.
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
    // Polled, because the server notices the closed connection only some time after the child has
    // exited.
    EXPECT_TRUE(WaitUntil([&] { return One(mine, SLOT_LIVE_OBJECTS).ulVal == 1u; }));
    std::vector<VARIANT> out;
    EXPECT_EQ(mine.Call(SLOT_QUIT, {}, out), S_OK);
}

TEST_F(ObjectBrokerTest, ConcurrentActivationsStartOneServer)
{
    // Each child writes its server's pid to the pipe. A child whose activation failed writes 0.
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
    // Each write of one LONG is below PIPE_BUF and so atomic, which means the three values never
    // interleave.
    for (LONG& server : servers)
        ASSERT_EQ(::read(pipe[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(pipe[0]);
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    CRemoteObject object;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object), S_OK);
    const LONG server = One(object, SLOT_PROCESS_ID).lVal;
    EXPECT_NE(server, 0);
    // All three children and the parent must have reached the same server process.
    EXPECT_EQ(servers, std::vector<LONG>(children.size(), server));
    std::vector<VARIANT> out;
    EXPECT_EQ(object.Call(SLOT_QUIT, {}, out), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
}

TEST_F(ObjectBrokerTest, TheServerAdmitsOnlyTheUsersItsAppIdNames)
{
    // Only nobody is admitted, and the test's own user is asserted not to be nobody, so activation
    // must be refused with E_ACCESSDENIED.
    Admit(CLSID_BrokerTestServer, {u"nobody"});
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_NE(::geteuid(), nobody->pw_uid);

    CRemoteObject object;
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, object), E_ACCESSDENIED);
    EXPECT_FALSE(object.IsBound());
    // The refused activation still leaves a started server listening, and no admitted connection
    // is left to tell it to quit.
    EndListeningServer();
}

TEST_F(ObjectBrokerTest, OtherUsersTheAppIdNamesAreServedAndUnnamedOnesRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running clients as other users needs root";
    // root, the test's user, is admitted so that mine can be made, and daemon is admitted
    // alongside it. nobody is not named.
    Admit(CLSID_BrokerTestCounter, {u"root", u"daemon"});
    // The platform root as an installation has it: others may pass through it
    // and read the registry, but reach the broker's folders only as far as
    // the endpoints.
    const std::string root = m_root.Directory().Path();
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // X adds execute permission only for directories and for files already executable by someone,
    // so other users can traverse the registry and read it.
    Program({"/bin/chmod", "-R", "go+rX", root + "/registry"});

    const std::shared_ptr<ITestCounter> mine = NewCounter();
    ASSERT_TRUE(mine);
    struct Case {
        const char* user;
        const char* output;
    };
    // The exact output the test client prints for each user, compared whole.
    const Case cases[] = {{"daemon", "00000000 1\n"}, {"nobody", "80070005 0\n"}};
    for (const Case& c : cases) {
        const passwd* user = ::getpwnam(c.user);
        ASSERT_TRUE(user) << c.user;
        const std::string uid = std::to_string(user->pw_uid), gid = std::to_string(user->pw_gid);
        // setpriv runs the client under the user's real and effective ids, without supplementary
        // groups.
        EXPECT_EQ(Program({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups",
                           HVA_BROKER_TEST_CLIENT}),
                  c.output)
            << c.user;
    }
    // The served client's counter went with its connection.
    EXPECT_TRUE(WaitUntil([&] { return LiveCounters(*mine) == 1u; }));
}

TEST_F(ObjectBrokerTest, ProxiesAndStubsComeFromBuiltInFactoriesThenTheRegisteredLibrary)
{
    const IID builtIn = {0x6B1D2C40, 0x8E1A, 0x4F5B, {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0xF0}};
    const IID missingLibrary = {0x6B1D2C40, 0x8E1A, 0x4F5B, {0x9C, 0x31, 0x0A, 0x7E, 0x55, 0xD3, 0xB0, 0xF1}};
    const std::u16string missing = u"{6B1D2C40-8E1A-4F5B-9C31-0A7E55D3B0F2}";
    // This proxy/stub class names a library file that does not exist.
    SetDefault(u"CLSID\\" + missing + u"\\InprocServer32",
               Utf8ToUtf16(m_root.Directory().Path()) + u"/missing.so");
    RegisterProxyStub(missingLibrary, missing);
    // Named by the registry, but the library has no factory for it.
    RegisterProxyStub(IID_ITestEcho, GuidText(CLSID_BrokerTestProxyStub));
    // The built-in factory wins over the registry's library.
    RegisterProxyStub(builtIn, GuidText(CLSID_BrokerTestProxyStub));
    const IProxyStubFactory* counters = nullptr;
    ASSERT_EQ(CoGetProxyStubFactory(IID_ITestCounter, counters), S_OK);
    // builtIn maps to the counter factory, while the registry names the library for it. The "built
    // in" case expecting counters therefore shows the built-in table is consulted first.
    RegisterBuiltInProxyStub(builtIn, *counters);
    const IProxyStubFactory* labels = nullptr;
    ASSERT_EQ(CoGetProxyStubFactory(IID_ITestLabel, labels), S_OK);
    EXPECT_NE(labels, counters);

    struct Case {
        const char* name;
        IID iid;
        HRESULT result;
        const IProxyStubFactory* factory;
    };
    const Case cases[] = {
        {"from the library", IID_ITestLabel, S_OK, labels},
        {"built in", builtIn, S_OK, counters},
        {"not registered", CLSID_BrokerTestServer, E_NOINTERFACE, nullptr},
        {"library missing", missingLibrary, E_NOINTERFACE, nullptr},
        {"unknown to the library", IID_ITestEcho, E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        // On failure the factory pointer must stay null.
        const IProxyStubFactory* factory = nullptr;
        EXPECT_EQ(CoGetProxyStubFactory(c.iid, factory), c.result) << c.name;
        EXPECT_EQ(factory, c.factory) << c.name;
    }
    // A stub is made only over an object that has the interface.
    EXPECT_TRUE(labels->CreateStub(std::make_shared<CLocalCounter>()) == nullptr);
    EXPECT_TRUE(counters->CreateStub(std::make_shared<CLocalCounter>()) != nullptr);
}

TEST_F(ObjectBrokerTest, TypedProxiesCarryInterfacePointersBothWays)
{
    const std::shared_ptr<ITestCounter> counter = NewCounter();
    ASSERT_TRUE(counter);
    LONG total = 0;
    EXPECT_EQ(counter->Add(5, &total), S_OK);
    EXPECT_EQ(total, 5);

    // A method's new object arrives as its interface's proxy.
    std::shared_ptr<ITestCounter> child;
    // The new object arrives as a counter proxy on the same server, which now holds two counters.
    ASSERT_EQ(counter->Spawn(&child), S_OK);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Add(7, &total), S_OK);
    EXPECT_EQ(total, 7);
    EXPECT_EQ(ServerOf(*child), ServerOf(*counter));
    EXPECT_EQ(LiveCounters(*counter), 2u);

    // A proxy handed back reaches the server as the object it stands for;
    // anything else arrives as null.
    EXPECT_EQ(counter->Merge(child, &total), S_OK);
    EXPECT_EQ(total, 12);
    const std::shared_ptr<ITestCounter> otherConnection = NewCounter();
    ASSERT_TRUE(otherConnection);
    struct Case {
        const char* name;
        std::shared_ptr<ITestCounter> other;
    };
    // Each of these is refused with E_POINTER instead of being merged.
    const Case refused[] = {
        {"null", nullptr},
        {"object of this process", std::make_shared<CLocalCounter>()},
        {"proxy of another connection", otherConnection},
    };
    for (const Case& c : refused)
        EXPECT_EQ(counter->Merge(c.other, &total), E_POINTER) << c.name;

    // Other interfaces of the object, as their proxies.
    std::shared_ptr<IUnknown> label, none;
    // The label interface of the spawned counter arrives as a label proxy whose label is
    // "counter".
    ASSERT_EQ(QueryRemoteInterface(child, IID_ITestLabel, label), S_OK);
    BSTR text;
    ASSERT_TRUE(std::dynamic_pointer_cast<ITestLabel>(label));
    EXPECT_EQ(std::dynamic_pointer_cast<ITestLabel>(label)->Label(&text), S_OK);
    EXPECT_EQ(text, u"counter");
    EXPECT_EQ(QueryRemoteInterface(child, IID_ITestEcho, none), E_NOINTERFACE);
    // A local object is not a proxy, so the query is refused with E_INVALIDARG and none stays
    // null.
    EXPECT_EQ(QueryRemoteInterface(std::make_shared<CLocalCounter>(), IID_ITestLabel, none), E_INVALIDARG);
    EXPECT_FALSE(none);

    // Interfaces without a proxy, or without a stub in the server.
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestCounter, nullptr, CLSCTX_ALL, IID_ITestEcho, none), E_NOINTERFACE);
    CRemoteObject untyped;
    EXPECT_EQ(CoCreateInstance(CLSID_BrokerTestCounter, nullptr, CLSCTX_ALL, IID_ITestNamed, untyped),
              E_NOINTERFACE);
    // Three counters remain: counter, child and otherConnection.
    EXPECT_EQ(LiveCounters(*counter), 3u);
}

// Two counters keep the server alive. Releasing the first leaves one, and releasing the second
// lets the server exit.
TEST_F(ObjectBrokerTest, TheServerEndsWithItsLastServerLock)
{
    std::shared_ptr<ITestCounter> first = NewCounter();
    ASSERT_TRUE(first);
    std::shared_ptr<ITestCounter> second;
    ASSERT_EQ(first->Spawn(&second), S_OK);
    const pid_t server = ServerOf(*first);
    first.reset();
    EXPECT_EQ(LiveCounters(*second), 1u);
    second.reset();
    EXPECT_TRUE(WaitUntil([&] { return ::kill(server, 0) != 0; }));
}

TEST_F(ObjectBrokerTest, AnActivationThatAnEndingServerLeavesUnansweredGoesToANewServer)
{
    std::shared_ptr<ITestCounter> first = NewCounter();
    ASSERT_TRUE(first);
    const pid_t ending = ServerOf(*first);
    // Once this marker file exists, the next counter activation must be answered by a different
    // process, and the first server must exit.
    std::ofstream(PlatformPath(END_ON_NEXT_COUNTER)) << "end";
    std::shared_ptr<ITestCounter> second = NewCounter();
    ASSERT_TRUE(second);
    EXPECT_NE(ServerOf(*second), ending);
    EXPECT_TRUE(WaitUntil([&] { return ::kill(ending, 0) != 0; }));
}

TEST_F(ObjectBrokerTest, AClientStoppedHalfwayThroughAFrameHoldsUpNobodyElse)
{
    CRemoteObject starter;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, starter), S_OK);
    // One peer stops halfway through its request, one never reads its reply
    // (far larger than a socket holds), one announces a frame above the limit.
    CRawPeer halfway(EndpointPath()), unread(EndpointPath()), tooLong(EndpointPath());
    // 1,048,576 UTF-16 units, so each echo is far larger than a socket buffer.
    const std::u16string text(1 << 20, u'x');
    std::string echo[2];
    CRawPeer* echoing[] = {&halfway, &unread};
    for (int i = 0; i < 2; ++i) {
        CRawPeer& peer = *echoing[i];
        ASSERT_TRUE(peer.Connected());
        // A fresh connection first receives a successful reply frame before any request has been
        // sent.
        ASSERT_EQ(peer.Read().result, S_OK);
        // Object 0 with Create makes a new object. Its id comes back as a 64-bit out value, and
        // the echo call then targets that id.
        ASSERT_TRUE(peer.Send(CRawPeer::Frame({CallKind::Create, 0, IID_ITestEcho, 0, {}})));
        const CCallReply created = peer.Read();
        ASSERT_EQ(created.result, S_OK);
        ASSERT_EQ(created.outArguments.size(), 1u);
        echo[i] = CRawPeer::Frame(
            {CallKind::Call, created.outArguments[0].ullVal, IID_ITestEcho, SLOT_ECHO, {MakeVariantBstr(text)}});
    }
    // Only the first half of the frame is sent, so the server has a partial request from this
    // peer.
    ASSERT_TRUE(halfway.Send(echo[0].substr(0, echo[0].size() / 2)));
    ASSERT_TRUE(unread.Send(echo[1]));
    ASSERT_EQ(tooLong.Read().result, S_OK);
    // The server must drop this peer, as the read after the later activation shows.
    ASSERT_TRUE(tooLong.Send(std::string(4, '\xFF')));

    // A client connected after them is served all the same.
    CRemoteObject later;
    ASSERT_EQ(CoCreateInstance(CLSID_BrokerTestServer, nullptr, CLSCTX_ALL, IID_ITestEcho, later), S_OK);
    // Four objects are live: starter's, halfway's, unread's and later's.
    EXPECT_EQ(One(later, SLOT_LIVE_OBJECTS).ulVal, 4u);
    EXPECT_EQ(tooLong.Read().result, RPC_E_DISCONNECTED);

    // The stopped ones carry on where they stopped.
    ASSERT_TRUE(halfway.Send(echo[0].substr(echo[0].size() / 2)));
    for (CRawPeer* peer : echoing) {
        const CCallReply echoed = peer->Read();
        EXPECT_EQ(echoed.result, S_OK);
        ASSERT_EQ(echoed.outArguments.size(), 1u);
        EXPECT_TRUE(echoed.outArguments[0].bstrVal == text);
    }
    std::vector<VARIANT> out;
    EXPECT_EQ(later.Call(SLOT_QUIT, {}, out), S_OK);
}

TEST(ServerLocks, CountUpAndDownToZeroButNotBelow)
{
    // base is the count after one add. The loop releases down to 0, and one more release must stay
    // at 0 rather than wrap.
    const ULONG base = CoAddRefServerProcess();
    EXPECT_EQ(CoAddRefServerProcess(), base + 1);
    EXPECT_EQ(CoReleaseServerProcess(), base);
    for (ULONG left = base; left > 0; --left)
        EXPECT_EQ(CoReleaseServerProcess(), left - 1);
    EXPECT_EQ(CoReleaseServerProcess(), 0u);
}

// The child's counter and the one its Spawn handed out must both go when the child's connection
// closes. The server stays alive because mine is still held.
TEST_F(ObjectBrokerTest, AClosedConnectionReleasesTheObjectsItsMethodsHandedOut)
{
    const std::shared_ptr<ITestCounter> mine = NewCounter();
    ASSERT_TRUE(mine);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends without releasing anything.
        auto* held = new std::shared_ptr<ITestCounter>[2];
        held[0] = NewCounter();
        ::_exit(held[0] && held[0]->Spawn(&held[1]) == S_OK && held[1] ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(WaitUntil([&] { return LiveCounters(*mine) == 1u; }));
    const pid_t server = ServerOf(*mine);
    EXPECT_EQ(::kill(server, 0), 0);
}

TEST(CallFrames, RequestsAndRepliesCarryEveryValueTypeUnchanged)
{
    // The 64-bit object id, the IID, the slot and every sample value must survive a request round
    // trip.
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

TEST(CallFrames, InterfacePointersTravelAsTheServersIdAndTheInterface)
{
    VARIANT nullDispatch;
    nullDispatch.vt = VT_DISPATCH;
    CCallReply reply;
    ASSERT_TRUE(DecodeReply(Encoded({MakeVariantI4(1), Typed(VT_UI8, 0),
                                     [] {
                                         VARIANT value = MakeInterfaceValue(VT_UNKNOWN, nullptr, IID_ITestCounter);
                                         // Only the id and the IID travel. The decoded reference
                                         // has no object.
                                         static_cast<CInterfaceReference&>(*value.punkVal).id = 42;
                                         return value;
                                     }(),
                                     nullDispatch}),
                            reply));
    ASSERT_EQ(reply.outArguments.size(), 4u);
    struct Case {
        VARTYPE type;
        std::uint64_t id;
        IID iid;
    };
    // The VT_DISPATCH value with no pointer still decodes as a reference, with id 0 and an empty
    // IID.
    const Case expected[] = {{VT_UNKNOWN, 42, IID_ITestCounter}, {VT_DISPATCH, 0, IID{}}};
    for (size_t i = 0; i < 2; ++i) {
        const VARIANT& value = reply.outArguments[2 + i];
        EXPECT_EQ(value.vt, expected[i].type);
        const auto* reference = dynamic_cast<const CInterfaceReference*>(value.punkVal.get());
        ASSERT_TRUE(reference);
        EXPECT_EQ(reference->id, expected[i].id);
        EXPECT_TRUE(reference->iid == expected[i].iid);
        EXPECT_FALSE(reference->object);
    }
}

TEST(CallFrames, ValuesTheFramesDoNotCarryAreRefused)
{
    VARIANT nested = MakeVariantArray(VT_VARIANT, {MakeVariantI4(1)});
    for (int level = 0; level < 6; ++level)
        nested = MakeVariantArray(VT_VARIANT, {nested});
    VARIANT wrongElement = MakeVariantArray(VT_BSTR, {MakeVariantI4(1)});
    VARIANT noArray;
    // The array flag is set but no array is attached.
    noArray.vt = VT_ARRAY | VT_UI1;
    struct Case {
        const char* name;
        VARIANT value;
    };
    VARIANT plainObject;
    plainObject.vt = VT_UNKNOWN;
    plainObject.punkVal = std::make_shared<CLocalCounter>();
    const VARIANT objectInArray =
        MakeVariantArray(VT_VARIANT, {MakeInterfaceValue(VT_UNKNOWN, nullptr, IID_ITestCounter)});
    // Each value is one the encoder must refuse, so the whole reply fails to encode.
    const Case cases[] = {{"double", MakeVariantR8(1)},      {"I4 array", MakeVariantArray(VT_I4, {})},
                          {"deep nesting", nested},          {"element of another type", wrongElement},
                          {"array missing", noArray},        {"object without an id", plainObject},
                          {"object in an array", objectInArray}};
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
    // The first byte of a request body is overwritten with a kind value the decoder refuses.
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
    // The reply bodies have four zero bytes ahead of their value data. Each case must be refused
    // rather than decoded.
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
