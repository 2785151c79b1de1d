// The SDK object's methods in this process, against the antivirus server
// stand-in over the real pipes: argument checks, session handles, the Brix
// Manager version gate, the byte and row array conversions and the module
// locks that objects and open sessions hold.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../VantorSrvSDK/VantorTestSupport.h"
#include "WrapperTestSupport.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/CoCVantorSrvSDK_Wrapper.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/VantorSrvSDK_WrapperModule.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/WrapperArrays.h"
#include "platform/ObjectBroker.h"
#include "platform/Registry.h"
#include "platform/WideText.h"
#include "support/HostInstallation.h"
#include "support/PlatformRoot.h"

using namespace ZorPlatform;
using namespace VantorTest;
using HvaTest::CHostInstallation;

namespace {

// Tests CCVantorSrvSDK_Wrapper's methods in this process against a CTressamoServer reached over
// its pipes, with a temporary platform root and host installation made for each test. Most tests
// use the fixture's module and one object, which start with a module lock count of 1. Each open
// session adds a lock, and its 64-bit handle is matched on the low 32 bits only. Tests write a
// Brix Manager component version into the host installation between calls, which changes the
// HRESULTs the gated methods return. RowTexts and the byte helpers turn the returned SAFEARRAYs
// into vectors, so a whole result can be compared in one check.
const char16_t* const GUID_A = u"a1b2c3d4-0000-1111-2222-333344445555";
// D, E and F are the domain GUIDs that come back from the fixture database under addon/tree. ALL
// is the parent column of the top-level records in GetTRESSADomainsM's rows.
const std::u16string D = u"11111111-1111-1111-1111-111111111111";
const std::u16string E = u"22222222-2222-2222-2222-222222222222";
const std::u16string F = u"33333333-3333-3333-3333-333333333333";
const std::u16string ALL = u"00000000-0000-0000-0000-000000000000";

// Builds a byte-array VARIANT from the vector. BytesOf({}) gives the empty array that the input
// checks reject with E_INVALIDARG.
VARIANT BytesOf(const std::vector<BYTE>& bytes)
{
    return MakeVariantBytes(bytes.data(), bytes.size());
}

// The UTF-16LE bytes of the units, as the SDK's wide buffers hold them.
std::vector<BYTE> UnitBytes(const std::u16string& units)
{
    // Each UTF-16 unit becomes two bytes, low byte first, so u"AB" gives 41 00 42 00 and the
    // result is twice the unit count.
    std::string bytes = Utf16LeBytes(units);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// The rows of a two-dimensional array as texts ("#n" for a VT_I4, "[a,b]" for
// a text array); the bounds checked on the way.
std::vector<std::vector<std::u16string>> RowTexts(const VARIANT& value)
{
    std::vector<std::vector<std::u16string>> rows;
    // A scalar or a null or non-two-dimensional array yields no rows, so it compares unequal to
    // any expected non-empty rows without touching parray.
    if (!(value.vt & VT_ARRAY) || !value.parray || SafeArrayGetDim(*value.parray) != 2)
        return rows;
    // A bound that is never set stays -1. For the lower bounds that fails the EXPECTs below, and
    // for the upper bounds it makes the loops visit nothing.
    LONG rowLow = -1, rowHigh = -1, columnLow = -1, columnHigh = -1;
    SafeArrayGetLBound(*value.parray, 1, rowLow);
    SafeArrayGetUBound(*value.parray, 1, rowHigh);
    SafeArrayGetLBound(*value.parray, 2, columnLow);
    SafeArrayGetUBound(*value.parray, 2, columnHigh);
    // The loops index from 0, so they visit every element only when both lower bounds are 0; these
    // checks report any other lower bound.
    EXPECT_EQ(rowLow, 0);
    EXPECT_EQ(columnLow, 0);
    for (LONG row = 0; row <= rowHigh; ++row) {
        rows.emplace_back();
        for (LONG column = 0; column <= columnHigh; ++column) {
            const LONG indices[] = {row, column};
            VARIANT element;
            EXPECT_EQ(SafeArrayGetElement(*value.parray, indices, element), S_OK);
            std::u16string text;
            // A BSTR is kept as it is, an integer becomes "#" plus its decimal value, a text array
            // becomes its items in brackets, and any other element becomes "?" plus its VARTYPE
            // number.
            if (element.vt == VT_BSTR) {
                text = element.bstrVal;
            } else if (element.vt == VT_I4) {
                text = u"#" + Utf8ToUtf16(std::to_string(element.lVal));
            } else if (element.vt == (VT_ARRAY | VT_BSTR)) {
                text = u"[";
                for (const VARIANT& item : element.parray->elements)
                    text += (text.size() > 1 ? u"," : u"") + item.bstrVal;
                text += u"]";
            } else {
                text = u"?" + Utf8ToUtf16(std::to_string(element.vt));
            }
            rows.back().push_back(text);
        }
    }
    return rows;
}

// Members are constructed in declaration order, so the temporary platform root exists before the
// host installation, the server, the module and the object are built.
class WrapperMethods : public testing::Test {
protected:
    void SetUp() override
    {
        AddonTest::ResetDebugLog();
        // Stops the test at once, with the server's output, if the server could not start.
        ASSERT_TRUE(m_server.Started()) << m_server.Output();
    }

    // The Brix Manager of the version is the one installed.
    static void InstallBrixManager(const std::u16string& version)
    {
        // Deleting the Vantor service key drops any component an earlier call added, so only this
        // version is seen. With the key deleted and nothing added, a gated call returns E_FAIL
        // further down.
        RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor");
        CHostInstallation::AddComponent(u"TRESSA_ADDON_BRIX", u"1_ENU_" + version,
                                        {{u"ID", u"TRESSA_ADDON_BRIX"}, {u"Platform", u"1"}, {u"Language", u"ENU"},
                                         {u"Version", version}, {u"Status", u"8"}});
    }

    ULONGLONG NewDeployingSession()
    {
        ULONGLONG handle = 0;
        // A failed EXPECT does not stop the test, so the handle returned is still 0 when creation
        // failed.
        EXPECT_EQ(m_object->CreateDeployingSession(u"ZelkAddon", &handle), S_OK);
        return handle;
    }

    HvaTest::CTempPlatformRoot m_root;
    CHostInstallation m_host;
    // The get_qf_info reply lets a deploying-session close send its command, and the database
    // folder supplies the domain and client records that the row tests compare.
    CTressamoServer m_server{{{"vantormgr_notify_get_qf_info.reply.text", "5\t1\tENU\t2.0\t1000"},
                              {"database", std::string(HVA_FIXTURES_DIR) + "/addon/tree"}}};
    CVantorSrvSDK_WrapperModule m_module{CWrapperSettings{}};
    // With only this object alive, the module's lock count is 1.
    std::shared_ptr<CCVantorSrvSDK_Wrapper> m_object = std::make_shared<CCVantorSrvSDK_Wrapper>(m_module);
};

} // namespace

TEST_F(WrapperMethods, AHandleServesEveryObjectThroughItsLow32Bits)
{
    ULONGLONG handle = NewDeployingSession();
    // The SDK's 32-bit handle widened with its sign.
    ASSERT_NE(handle & 0xFFFFFFFFu, 0u);
    // A 32-bit handle 0x80000010 comes back as 0xFFFFFFFF80000010, and 0x00000010 comes back with
    // a zero high half.
    EXPECT_EQ(handle >> 32, (handle & 0x80000000u) ? 0xFFFFFFFFu : 0u);
    // A second object on the same module finds the session, so sessions are looked up through the
    // module, not through the object that opened them.
    CCVantorSrvSDK_Wrapper second(m_module);
    for (const WrapperTest::CHandleCase& c : WrapperTest::HandleCases(handle))
        EXPECT_EQ(second.AddClientInDeployingSession(c.handle, GUID_A), c.expected) << c.name;
    // A text that is not a GUID is refused even with a valid handle.
    EXPECT_EQ(second.AddClientInDeployingSession(handle, u"no guid"), E_FAIL);

    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommand(handle), S_OK);
    // The close sends three lines to the manager pipe, and the middle one carries the added
    // client's GUID twice, tab-separated.
    std::vector<std::u16string> lines = ReceivedLines(m_server, VANTOR_MANAGER);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(u"\t2\t" + std::u16string(GUID_A) + u"\t" + GUID_A), std::u16string::npos);
    // The successful close removed the session, so the same handle now fails.
    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommand(handle), E_FAIL);
}

TEST_F(WrapperMethods, AnOpenSessionHoldsAModuleLockUntilItIsClosed)
{
    // The object's own lock; each open session adds one.
    EXPECT_EQ(m_module.GetLockCount(), 1);
    ULONGLONG deploying = NewDeployingSession();
    ULONGLONG notifying = 0;
    VARIANT blob = BytesOf({1, 2, 3});
    ASSERT_EQ(m_object->CreateNotificationSessionBinary(u"Zelk", &blob, 7, &notifying), S_OK);
    // The input blob is unchanged by the call.
    EXPECT_EQ(VariantBytes(blob), (std::vector<BYTE>{1, 2, 3}));
    // 3 = the object plus the deploying session and the notification session.
    EXPECT_EQ(m_module.GetLockCount(), 3);
    // An empty get_qf_info reply makes the deploying close fail, while the notification close
    // below still succeeds without it.
    m_server.SetState({{"vantormgr_notify_get_qf_info.reply.text", ""}});
    // A close that fails before it sends keeps the session, and its lock.
    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommand(deploying), E_FAIL);
    EXPECT_EQ(m_module.GetLockCount(), 3);
    EXPECT_EQ(m_object->CloseNotificationSessionAndSendCommand(notifying), S_OK);
    EXPECT_EQ(m_module.GetLockCount(), 2);
    m_server.SetState({{"vantormgr_notify_get_qf_info.reply.text", "5\t1\tENU\t2.0\t1000"}});
    // Bits above the low 32 are ignored, so this closes the same session and releases its lock.
    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommand(deploying | 0xABCD000000000000u), S_OK);
    EXPECT_EQ(m_module.GetLockCount(), 1);
}

TEST_F(WrapperMethods, TheBrixManagerVersionGatesFourMethods)
{
    ULONGLONG session = NewDeployingSession();
    VARIANT guids = MakeTextArray({D});
    // Any value other than 3, 14 and 15 reaches GetTRESSADomainsM, DISPID 16.
    auto call = [&](int dispid) {
        VARIANT out;
        switch (dispid) {
        case 3:
            // The low 32 bits of this handle are 0, so once the version passes, the call fails
            // with E_FAIL instead of closing a session.
            return m_object->CloseDeployingSessionAndSendCommandByPlatform(0x1234567800000000u, 1);
        case 14:
            return m_object->ReplaceClientQFIDForDeployingSession(session, 77);
        case 15:
            return m_object->SeparateClientGroupsByPlatform(&guids, &out);
        default:
            return m_object->GetTRESSADomainsM(&out);
        }
    };
    struct Case {
        std::u16string version;
        std::vector<HRESULT> expected;  // DISPIDs 3, 14, 15, 16
    };
    // At 1.9.0 every gated method returns E_NOINTERFACE, an empty or one-part version returns
    // E_POINTER, and 2.0.1100 and 10.1 both pass.
    const Case cases[] = {
        {u"1.9.0", {E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE, E_NOINTERFACE}},
        {u"", {E_POINTER, E_POINTER, E_POINTER, E_POINTER}},
        {u"2", {E_POINTER, E_POINTER, E_POINTER, E_POINTER}},
        {u"2.0.1100", {E_FAIL, S_OK, S_OK, S_OK}},
        {u"10.1", {E_FAIL, S_OK, S_OK, S_OK}},
    };
    for (const Case& c : cases) {
        InstallBrixManager(c.version);
        const int dispids[] = {3, 14, 15, 16};
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(call(dispids[i]), c.expected[i]) << ZorPlatform::Utf16ToUtf8(c.version) << " " << dispids[i];
    }
    RegDeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Quellmark\\Tressamo\\service\\Vantor");
    // With the Vantor key deleted, no Brix Manager is found and the call fails with E_FAIL instead
    // of a version error.
    EXPECT_EQ(call(16), E_FAIL);
    // The platform is checked before the version: only 0 and 1 pass.
    InstallBrixManager(u"1.9.0");
    for (LONG platform : {2, -1})
        EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommandByPlatform(session, platform), E_INVALIDARG) << platform;
    // A zero handle is also refused before the version check. The next call, with a real handle
    // and platform 0, reaches that check and gets E_NOINTERFACE.
    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommandByPlatform(0, 0), E_INVALIDARG);
    EXPECT_EQ(m_object->CloseDeployingSessionAndSendCommandByPlatform(session, 0), E_NOINTERFACE);
}

TEST_F(WrapperMethods, ByteArraysCarryTheWideBuffers)
{
    CHostInstallation::SetLocalPath(u"C:\\Srv\\");
    VARIANT path;
    EXPECT_EQ(m_object->GetPathInfo(1, u"Zelk", &path), S_OK);
    // "C:\Srv\Addon" is 12 units, or 24 bytes. The output is padded with zeros to 1040 bytes,
    // which is 520 units.
    std::vector<BYTE> expected = UnitBytes(u"C:\\Srv\\Addon");
    expected.resize(1040);
    EXPECT_EQ(VariantBytes(path), expected);
    // An unknown path id fails but still returns the full zero-filled 1040 bytes.
    EXPECT_EQ(m_object->GetPathInfo(9, u"Zelk", &path), E_FAIL);
    EXPECT_EQ(VariantBytes(path), std::vector<BYTE>(1040));

    CHostInstallation::SetLocalPath(CHostInstallation::SERVER_FOLDER);
    VARIANT setting = MakeVariantBstr(u"former");
    // On this failure the BSTR passed in is replaced by an empty byte array.
    EXPECT_EQ(m_object->GetTRESSASetting(10, &setting), E_FAIL);
    EXPECT_EQ(setting.vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(VariantBytes(setting).empty());
    CHostInstallation::SetLocalPath(u"C:\\Nothing\\");
    // Under a folder without settings, the failure instead returns 4096 zero bytes, so the two
    // failures differ in output size.
    EXPECT_EQ(m_object->GetTRESSASetting(5, &setting), E_FAIL);
    EXPECT_EQ(VariantBytes(setting), std::vector<BYTE>(4096));

    VARIANT header = BytesOf(std::vector<BYTE>(8192, 0xEE));
    // An 8192-byte buffer is accepted, and its size is kept after the header is written.
    EXPECT_EQ(m_object->GetHTTPHeader(0, &header), S_OK);
    EXPECT_EQ(VariantBytes(header).size(), 8192u);
    VARIANT small = BytesOf({0xEE, 0xEE, 0xEE});
    // A 3-byte buffer is refused and its bytes are left as they were.
    EXPECT_EQ(m_object->GetHTTPHeader(0, &small), E_FAIL);
    EXPECT_EQ(VariantBytes(small), (std::vector<BYTE>{0xEE, 0xEE, 0xEE}));
}

TEST_F(WrapperMethods, AnInputByteArrayMustBeANonEmptyArrayOfBytes)
{
    struct Case {
        const char* name;
        VARIANT value;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no array", MakeVariantI4(5), E_FAIL},
        {"an array of texts", MakeTextArray({u"a"}), DISP_E_TYPEMISMATCH},
        {"an empty array", BytesOf({}), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Separate variables let each method's effect on its own argument be checked.
        VARIANT blob = c.value, header = c.value, buffer = c.value;
        ULONGLONG handle = 1;
        EXPECT_EQ(m_object->CreateNotificationSessionBinary(u"Zelk", &blob, 0, &handle), c.expected) << c.name;
        EXPECT_EQ(m_object->GetHTTPHeader(0, &header), c.expected) << c.name;
        EXPECT_EQ(m_object->HasLoginSessionExpired(u"id", u"key", VARIANT_TRUE, &buffer), c.expected) << c.name;
        // A refused input keeps its VARTYPE, so none of the three methods clears or converts it.
        for (const VARIANT* after : {&blob, &header, &buffer})
            EXPECT_EQ(after->vt, c.value.vt) << c.name;
    }
    // A null output pointer is refused with E_INVALIDARG by each of these methods.
    EXPECT_EQ(m_object->GetHTTPHeader(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_object->GetPathInfo(1, u"Zelk", nullptr), E_INVALIDARG);
    EXPECT_EQ(m_object->GetTRESSASetting(5, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_object->CreateDeployingSession(u"Zelk", nullptr), E_INVALIDARG);
    // None of the refused calls opened a session, because the count is still only the object's
    // lock.
    EXPECT_EQ(m_module.GetLockCount(), 1);
}

TEST_F(WrapperMethods, RowArraysHoldTheRecordsInOrder)
{
    InstallBrixManager(u"2.0.1100");
    VARIANT domains, tree, clients, groups;
    EXPECT_EQ(m_object->GetTRESSADomains(&domains), S_OK);
    EXPECT_EQ(domains.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(RowTexts(domains), (std::vector<std::vector<std::u16string>>{{D, u"Sales"}, {E, u"Sales East"}}));
    // The M variant adds a parent column, which is ALL for top-level domains, and it also returns
    // F, which GetTRESSADomains leaves out.
    EXPECT_EQ(m_object->GetTRESSADomainsM(&tree), S_OK);
    EXPECT_EQ(tree.vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(RowTexts(tree), (std::vector<std::vector<std::u16string>>{
                                  {D, u"Sales", ALL}, {E, u"Sales East", D}, {F, u"Lab", ALL}}));
    EXPECT_EQ(m_object->GetTRESSAClients(D, &clients), S_OK);
    // Client rows are VARIANT arrays because their last column is an integer, and the first row's
    // fourth column is empty.
    EXPECT_EQ(clients.vt, VT_ARRAY | VT_VARIANT);
    std::vector<std::vector<std::u16string>> clientRows = RowTexts(clients);
    ASSERT_EQ(clientRows.size(), 4u);
    EXPECT_EQ(clientRows[0], (std::vector<std::u16string>{u"c0000000-0000-0000-0000-000000000001", u"pc-one",
                                                          u"192.168.0.1:80", u"", u"#2"}));
    // A domain argument that is not a GUID fails.
    EXPECT_EQ(m_object->GetTRESSAClients(u"root", &clients), E_FAIL);

    // A GUID given twice is asked for once.
    VARIANT twice = MakeTextArray({u"c0000000-0000-0000-0000-000000000007", D, u"c0000000-0000-0000-0000-000000000007"});
    // Only the command-handler lines sent after this point are counted below.
    size_t before = m_server.Records(CTressamoServer::COMMAND_HANDLER).size();
    EXPECT_EQ(m_object->SeparateClientGroupsByPlatform(&twice, &groups), S_OK);
    EXPECT_EQ(groups.vt, VT_ARRAY | VT_VARIANT);
    std::vector<std::vector<std::u16string>> groupRows = RowTexts(groups);
    ASSERT_FALSE(groupRows.empty());
    for (const std::vector<std::u16string>& row : groupRows)
        EXPECT_EQ(row.at(0).substr(0, 1), u"#");
    std::vector<std::u16string> asked = ReceivedLines(m_server, CTressamoServer::COMMAND_HANDLER);
    size_t mentions = 0;
    for (size_t i = before; i < asked.size(); ++i)
        mentions += asked[i].find(u"c0000000-0000-0000-0000-000000000007") != std::u16string::npos;
    EXPECT_EQ(mentions, 1u);

    // A single BSTR, a byte array and a VARIANT array holding a BSTR are all refused as type
    // mismatches.
    for (VARIANT refused : {MakeVariantBstr(D), BytesOf({1}), MakeVariantArray(VT_VARIANT, {MakeVariantBstr(D)})})
        EXPECT_EQ(m_object->SeparateClientGroupsByPlatform(&refused, &groups), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(m_object->SeparateClientGroupsByPlatform(nullptr, &groups), E_INVALIDARG);
}

TEST_F(WrapperMethods, ASessionLeftStandingIsDroppedWithItsLock)
{
    CWrapperSettings settings;
    // With a timeout of 0, any session the monitor finds is already past it.
    settings.sessionIdleTimeout = 0;
    CVantorSrvSDK_WrapperModule module(settings);
    ASSERT_TRUE(module.StartMonitor());
    CCVantorSrvSDK_Wrapper object(module);
    ULONGLONG handle = 0;
    ASSERT_EQ(object.CreateDeployingSession(u"ZelkAddon", &handle), S_OK);
    // The log names the session by its low 32 bits as an unsigned decimal.
    const std::u16string line = u"[DropIdleSessions] session(" + Utf8ToUtf16(std::to_string(handle & 0xFFFFFFFFu)) +
                                u") untouched for ";
    EXPECT_TRUE(Logged(m_server, line));
    // WaitUntil polls because the drop happens after CreateDeployingSession has returned; the drop
    // releases the session's lock.
    EXPECT_TRUE(HvaTest::WaitUntil([&] { return module.GetLockCount() == 1; }));
    // The dropped handle no longer finds a session.
    EXPECT_EQ(object.AddClientInDeployingSession(handle, GUID_A), E_FAIL);
    EXPECT_EQ(module.GetLockCount(), 1);
}
