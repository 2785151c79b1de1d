// VantorSrvSDK_Wrapper started by the object broker on a client's activation
// by CLSID, in a platform root with the antivirus server stand-in: handles
// across objects, the session lines reaching the add-on manager, the server's
// lifetime, automation and connection points, and clients served in turn.
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../VantorSrvSDK/VantorTestSupport.h"
#include "WrapperTestSupport.h"
#include "VantorSrvSDK_Wrapper_i.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/VantorSrvSDK_WrapperModule.h"
#include "platform/CallFrames.h"
#include "platform/ConnectionPoints.h"
#include "platform/DynamicLibraries.h"
#include "platform/Environment.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/ChildProcess.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
using namespace VantorTest;
using HvaTest::CHostInstallation;
using HvaTest::RunProgram;
using HvaTest::WaitUntil;

namespace {

// The wrapper's server program, registered here with /RegServer and started by the broker with
// -Embedding.
const std::string PROGRAM = HVA_WRAPPER_PROGRAM;
const char16_t* const GUID_A = u"a1b2c3d4-0000-1111-2222-333344445555";

// Runs a program and returns its output; a non-zero exit code fails the test, but the output is
// still returned.
std::string Output(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_EQ(RunProgram(arguments, output), 0) << output;
    return output;
}

// A value in its call-frame bytes, so that two values compare whole.
std::string EncodedValue(const VARIANT& value)
{
    // Encoding the value into an S_OK reply frame covers its type and every byte of its data, so
    // two VARIANTs compare as whole values.
    std::string body;
    EXPECT_TRUE(EncodeReply({S_OK, {value}}, body));
    return body;
}

bool Running(pid_t process)
{
    // Signal 0 delivers nothing, so kill only reports whether the process exists and may be
    // signalled.
    return ::kill(process, 0) == 0;
}

class WrapperServer : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
        std::string output;
        ASSERT_EQ(RunProgram({PROGRAM, "/RegServer"}, output), 0) << output;
        HMODULE proxyStub = LoadLibraryA(HVA_WRAPPER_PROXY_STUB);
        ASSERT_NE(proxyStub, nullptr);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(proxyStub, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        ASSERT_EQ(registerServer(), S_OK);
        // ShutdownTimeout 1, ShutdownPause 0 and SessionIdleTimeout 900000 (15 * 60 * 1000); a
        // test that needs a short idle time calls SetSettings again before its first activation.
        SetSettings(1, 0, 15 * 60 * 1000);
    }

    static void SetSettings(DWORD shutdownTimeout, DWORD shutdownPause, DWORD sessionIdleTimeout)
    {
        CRegistryKey key;
        // The settings key is created in the 32-bit registry view, chosen by KEY_WOW64_32KEY.
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, WRAPPER_SETTINGS_KEY, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
        for (const auto& [name, value] : {std::pair<const char16_t*, DWORD>{u"ShutdownTimeout", shutdownTimeout},
                                          {u"ShutdownPause", shutdownPause},
                                          {u"SessionIdleTimeout", sessionIdleTimeout}})
            ASSERT_EQ(key.SetValue(name, REG_DWORD, RegDwordData(value)), ERROR_SUCCESS);
    }

    static std::shared_ptr<IVantorSrvSDK_Wrapper> NewObject()
    {
        std::shared_ptr<IUnknown> object;
        // CLSCTX_ALL lets the broker start the server process or reach the one already running;
        // the first test gets both of its objects from one process.
        EXPECT_EQ(CoCreateInstance(CLSID_CoCVantorSrvSDK_Wrapper, nullptr, CLSCTX_ALL, IID_IVantorSrvSDK_Wrapper, object),
                  S_OK);
        return std::dynamic_pointer_cast<IVantorSrvSDK_Wrapper>(object);
    }

    // Another interface of the server's object, through its proxy.
    template <typename Interface>
    static std::shared_ptr<Interface> Query(const std::shared_ptr<IVantorSrvSDK_Wrapper>& object, const IID& iid)
    {
        std::shared_ptr<IUnknown> unknown;
        EXPECT_EQ(QueryRemoteInterface(object, iid, unknown), S_OK);
        return std::dynamic_pointer_cast<Interface>(unknown);
    }

    static std::string EndpointPath()
    {
        // The endpoint's socket path is named after the class GUID under com/endpoints in the
        // platform root.
        return PlatformPath("com/endpoints/" + Utf16ToUtf8(GuidText(CLSID_CoCVantorSrvSDK_Wrapper)));
    }

    // The server's process, as ss names the listener of its endpoint; 0 when none listens.
    static pid_t ServerProcess()
    {
        // ss -xlp lists the listening Unix sockets with their processes; the first pid= after the
        // endpoint path is parsed, with stol stopping at the first character after the number, and
        // 0 comes back when the path or pid= is missing.
        const std::string listing = Output({"/usr/bin/ss", "-xlp"});
        const size_t line = listing.find(EndpointPath());
        const size_t pid = line == std::string::npos ? line : listing.find("pid=", line);
        return pid == std::string::npos ? 0 : static_cast<pid_t>(std::stol(listing.substr(pid + 4)));
    }

    HvaTest::CTempPlatformRoot m_root;
    CHostInstallation m_host;
    CTressamoServer m_server{{{"vantormgr_notify_get_qf_info.reply.text", "5\t1\tENU\t2.0\t1000"},
                              {"database", std::string(HVA_FIXTURES_DIR) + "/addon/tree"}}};
};

} // namespace

// A second object reaches the handle made by the first, so its session lives in the one server
// process; the count of 2 in the add-client line shows that GUID_A was added twice through the
// handle cases.
TEST_F(WrapperServer, AnActivatedServerServesOneSessionThroughEveryObject)
{
    std::shared_ptr<IVantorSrvSDK_Wrapper> first = NewObject();
    ASSERT_TRUE(first);
    const pid_t server = ServerProcess();
    ASSERT_NE(server, 0);
    // The broker started the program with -Embedding, and its endpoint is listening.
    EXPECT_NE(Output({"/usr/bin/ps", "-o", "args=", "-p", std::to_string(server)}).find(PROGRAM + " -Embedding"),
              std::string::npos);
    EXPECT_NE(Output({"/usr/bin/ss", "-xl"}).find(EndpointPath()), std::string::npos);

    ULONGLONG handle = 0;
    ASSERT_EQ(first->CreateDeployingSession(u"ZelkAddon", &handle), S_OK);
    std::shared_ptr<IVantorSrvSDK_Wrapper> second = NewObject();
    ASSERT_TRUE(second);
    for (const WrapperTest::CHandleCase& c : WrapperTest::HandleCases(handle))
        EXPECT_EQ(second->AddClientInDeployingSession(c.handle, GUID_A), c.expected) << c.name;
    EXPECT_EQ(first->CloseDeployingSessionAndSendCommand(handle), S_OK);
    std::vector<std::u16string> lines = ReceivedLines(m_server, VANTOR_MANAGER);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 28), u"vantormgr_notify_get_qf_info");
    EXPECT_NE(lines[1].find(u"/VANTOR?SvcID=ZelkAddon&Cmd=DoInstall&QFID=5&Platform=1&Language=ENU&Version=2.0\t1000\t2\t" +
                            std::u16string(GUID_A) + u"\t" + GUID_A),
              std::u16string::npos);
    EXPECT_EQ(lines[2].substr(0, 28), u"vantormgr_notify_session_run");
    // The same process served every call.
    EXPECT_EQ(ServerProcess(), server);
}

TEST_F(WrapperServer, AnOpenSessionKeepsTheServerUntilItIsDroppedAndItsHandleDiesWithIt)
{
    // The session stands longer than the server would wait for a further call.
    SetSettings(1, 0, 300);
    ULONGLONG handle = 0;
    pid_t server = 0;
    {
        // The object is released at the end of this block, and the open session alone keeps the
        // server; once the idle drop removes it, the process exits.
        std::shared_ptr<IVantorSrvSDK_Wrapper> object = NewObject();
        ASSERT_TRUE(object);
        server = ServerProcess();
        ASSERT_EQ(object->CreateDeployingSession(u"ZelkAddon", &handle), S_OK);
    }
    // The drop log names the session by the low 32 bits of its handle.
    const std::u16string dropped = u"[DropIdleSessions] session(" + Utf8ToUtf16(std::to_string(handle & 0xFFFFFFFFu)) +
                                   u") untouched for ";
    EXPECT_TRUE(Logged(m_server, dropped));
    EXPECT_TRUE(WaitUntil([&] { return !Running(server); }));

    std::shared_ptr<IVantorSrvSDK_Wrapper> later = NewObject();
    ASSERT_TRUE(later);
    // The new activation starts a new process, in which the old handle is unknown, so the add
    // fails with E_FAIL.
    EXPECT_NE(ServerProcess(), server);
    EXPECT_EQ(later->AddClientInDeployingSession(handle, GUID_A), E_FAIL);
}

// Out values arrive in the shapes the methods write: a path buffer of 1040 bytes, settings as byte
// arrays even when the call fails, and domains as a two-dimensional array of BSTRs.
TEST_F(WrapperServer, ValuesCrossAsTheMethodsWriteThem)
{
    std::shared_ptr<IVantorSrvSDK_Wrapper> object = NewObject();
    ASSERT_TRUE(object);
    VARIANT path, setting, domains;
    EXPECT_EQ(object->GetPathInfo(1, u"Zelk", &path), S_OK);
    EXPECT_EQ(VariantBytes(path).size(), 1040u);
    // A failed call's out values travel with its result.
    EXPECT_EQ(object->GetTRESSASetting(10, &setting), E_FAIL);
    EXPECT_EQ(setting.vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(VariantBytes(setting).empty());
    // With the local path set to a folder that holds no plovscan.ini, setting 5 fails but still
    // carries 4096 zero bytes.
    m_host.SetLocalPath(u"C:\\Nothing\\");
    EXPECT_EQ(object->GetTRESSASetting(5, &setting), E_FAIL);
    EXPECT_EQ(VariantBytes(setting), std::vector<BYTE>(4096));
    m_host.SetLocalPath(CHostInstallation::SERVER_FOLDER);
    // With Client_LocalServer_Port 21112 in plovscan.ini, setting 5 comes back as the UTF-16LE
    // bytes of 0121112;.
    m_host.WriteServerFile(u"plovscan.ini", "[INI_CLIENT_SECTION]\r\nClient_LocalServer_Port=21112\r\n");
    EXPECT_EQ(object->GetTRESSASetting(5, &setting), S_OK);
    const std::string port = Utf16LeBytes(u"0121112;");
    EXPECT_EQ(VariantBytes(setting), std::vector<BYTE>(port.begin(), port.end()));
    EXPECT_EQ(object->GetTRESSADomains(&domains), S_OK);
    ASSERT_EQ(domains.vt, VT_ARRAY | VT_BSTR);
    LONG rows = -1, columns = -1;
    SafeArrayGetUBound(*domains.parray, 1, rows);
    SafeArrayGetUBound(*domains.parray, 2, columns);
    // Each dimension has an upper bound of 1.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(columns, 1);
    // The header buffer is in/out: 8192 bytes go in and 8192 come back.
    VARIANT header = MakeVariantBytes(std::vector<BYTE>(8192, 0xEE).data(), 8192);
    EXPECT_EQ(object->GetHTTPHeader(0, &header), S_OK);
    EXPECT_EQ(VariantBytes(header).size(), 8192u);
    VARIANT groups;
    VARIANT guids = MakeVariantArray(VT_BSTR, {MakeVariantBstr(u"11111111-1111-1111-1111-111111111111")});
    // Grouping one GUID by platform fails with E_FAIL against this fixture.
    EXPECT_EQ(object->SeparateClientGroupsByPlatform(&guids, &groups), E_FAIL);
}

TEST_F(WrapperServer, TwoClientsAreServedInTurn)
{
    // Each domain query waits this long for the stand-in's reply: served in
    // turn, the second ends no sooner than two waits after the first began.
    const std::chrono::milliseconds replyDelay(1500);
    m_server.SetState({{"database", std::string(HVA_FIXTURES_DIR) + "/addon/tree"},
                       {"CMDHO_DBCMD_GET_DOMAIN.reply.delayMs", std::to_string(replyDelay.count())}});
    std::shared_ptr<IVantorSrvSDK_Wrapper> first = NewObject();
    std::shared_ptr<IVantorSrvSDK_Wrapper> second = NewObject();
    ASSERT_TRUE(first && second);
    const auto start = std::chrono::steady_clock::now();
    std::thread firstClient([&] {
        VARIANT domains;
        EXPECT_EQ(first->GetTRESSADomains(&domains), S_OK);
    });
    // The first call is in the server, waiting for the stand-in's reply.
    EXPECT_TRUE(m_server.WaitForRecords(CTressamoServer::COMMAND_HANDLER, 1));
    VARIANT domains;
    EXPECT_EQ(second->GetTRESSADomains(&domains), S_OK);
    firstClient.join();
    // Served at once, the two calls would end near 1500 ms; served in turn, they take at least
    // 3000.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * replyDelay);
}

// Names resolve without regard to case to the DISPIDs of the interface table, and each parameter
// name resolves to its index; Invoke must write the same out value as the direct call.
TEST_F(WrapperServer, AutomationCallsGiveWhatTheDirectCallsGive)
{
    std::shared_ptr<IVantorSrvSDK_Wrapper> object = NewObject();
    ASSERT_TRUE(object);
    std::shared_ptr<IDispatch> automation = Query<IDispatch>(object, IID_IDispatch);
    ASSERT_TRUE(automation);
    struct Case {
        std::vector<std::u16string> names;
        std::vector<DISPID> ids;
        // The arguments, the last one first; out arguments empty.
        std::vector<VARIANT> arguments;
        HRESULT expected;
    };
    const Case cases[] = {
        {{u"GetPathInfo", u"lType", u"bstrVantorID", u"pvBuff"}, {12, 0, 1, 2},
         {VARIANT(), MakeVariantBstr(u"Zelk"), MakeVariantI4(1)}, S_OK},
        {{u"gettressasetting"}, {11}, {VARIANT(), MakeVariantI4(10)}, E_FAIL},
        {{u"GetTRESSADomains"}, {10}, {VARIANT()}, S_OK},
    };
    for (const Case& c : cases) {
        // The ids start as DISPID_UNKNOWN, so a name that is not resolved shows up in the
        // comparison.
        std::vector<DISPID> ids(c.names.size(), DISPID_UNKNOWN);
        ASSERT_EQ(automation->GetIDsOfNames(IID{}, c.names.data(), static_cast<UINT>(ids.size()), 0, ids.data()), S_OK);
        EXPECT_EQ(ids, c.ids);
        DISPPARAMS params;
        // Arguments are in reverse order, so rgvarg[0] is the out argument that receives the
        // method's value and is compared below with the direct call's.
        params.rgvarg = c.arguments;
        VARIANT result;
        UINT argErr = 0;
        EXPECT_EQ(automation->Invoke(ids[0], IID{}, 0, DISPATCH_METHOD, &params, &result, &argErr), c.expected);
        VARIANT direct;
        switch (ids[0]) {
        case 12:
            EXPECT_EQ(object->GetPathInfo(1, u"Zelk", &direct), c.expected);
            break;
        case 11:
            EXPECT_EQ(object->GetTRESSASetting(10, &direct), c.expected);
            break;
        default:
            EXPECT_EQ(object->GetTRESSADomains(&direct), c.expected);
        }
        EXPECT_EQ(EncodedValue(params.rgvarg[0]), EncodedValue(direct)) << Utf16ToUtf8(c.names[0]);
    }
    const std::u16string unknownName = u"NoSuchMethod";
    DISPID id = 0;
    // An unknown name is refused with DISP_E_UNKNOWNNAME.
    EXPECT_EQ(automation->GetIDsOfNames(IID{}, &unknownName, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// A sink that counts every call it gets.
class CCountingSink : public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT*) override { return Called(); }
    HRESULT GetTypeInfo(UINT, LCID, std::shared_ptr<ITypeInfo>&) override { return Called(); }
    HRESULT GetIDsOfNames(const IID&, const std::u16string*, UINT, LCID, DISPID*) override { return Called(); }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, UINT*) override { return Called(); }
    int Calls() const { return m_calls; }

private:
    HRESULT Called()
    {
        ++m_calls;
        return S_OK;
    }
    // Atomic, so calls arriving on any thread are counted without a race.
    std::atomic<int> m_calls{0};
};

// The container offers a connection point for the events interface and none for the main one; a
// sink is advised, receives no call during a full session and a domain query, and can be unadvised
// only once.
TEST_F(WrapperServer, AnAdvisingClientIsAcceptedAndNeverCalled)
{
    std::shared_ptr<IVantorSrvSDK_Wrapper> object = NewObject();
    ASSERT_TRUE(object);
    std::shared_ptr<IConnectionPointContainer> container =
        Query<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    std::shared_ptr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IID_IVantorSrvSDK_Wrapper, point), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IVantorSrvSDK_WrapperEvents, point), S_OK);
    auto sink = std::make_shared<CCountingSink>();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    ULONGLONG handle = 0;
    ASSERT_EQ(object->CreateDeployingSession(u"ZelkAddon", &handle), S_OK);
    EXPECT_EQ(object->AddClientInDeployingSession(handle, GUID_A), S_OK);
    EXPECT_EQ(object->CloseDeployingSessionAndSendCommand(handle), S_OK);
    VARIANT domains;
    EXPECT_EQ(object->GetTRESSADomains(&domains), S_OK);
    EXPECT_EQ(sink->Calls(), 0);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

// Needs root to run the test client as nobody through setpriv; the other user's calls get two
// failure codes and send nothing to the manager, while the server's own user gets zeros and a full
// three-line session.
TEST_F(WrapperServer, AnotherUsersCallerIsRefusedAndReachesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    // The platform root as an installation has it: others may pass through
    // it and read the registry.
    const std::string root = m_root.Directory().Path();
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    Output({"/bin/chmod", "-R", "go+rX", root + "/registry"});
    // The server is activated as this user before the other user's client runs.
    std::shared_ptr<IVantorSrvSDK_Wrapper> mine = NewObject();
    ASSERT_TRUE(mine);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(Output({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", HVA_WRAPPER_TEST_CLIENT}),
              "80070005 80004005\n");
    EXPECT_TRUE(ReceivedLines(m_server, VANTOR_MANAGER).empty());
    // The same client as the server's own user is served.
    EXPECT_EQ(Output({HVA_WRAPPER_TEST_CLIENT}), "00000000 00000000\n");
    EXPECT_EQ(ReceivedLines(m_server, VANTOR_MANAGER).size(), 3u);
}
