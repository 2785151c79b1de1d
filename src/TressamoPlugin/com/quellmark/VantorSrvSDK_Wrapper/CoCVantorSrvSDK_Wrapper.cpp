/*
 * Implements the wrapper's COM methods as a fixed sequence: check the arguments, read any caller
 * array, enter the module's SDK lock, call the SDK, and write its output back into the caller's
 * VARIANTs. Callers hold 64-bit session handles, while the SDK sees only their low 32 bits.
 * SessionResult reports each handle to the module after every session call, so the module's record
 * of open sessions follows what the SDK says. Row queries collect records into a vector through
 * CollectRow, then hand them to WriteRowArray with a fixed column count. Methods needing Brix
 * Manager 2 check the version after taking the lock.
 */
#include "com/quellmark/VantorSrvSDK_Wrapper/CoCVantorSrvSDK_Wrapper.h"

#include <cstring>

#include "com/quellmark/VantorSrvSDK/ClientNotificationSession.h"
#include "com/quellmark/VantorSrvSDK/HostInformation.h"
#include "com/quellmark/VantorSrvSDK/PlatformGroups.h"
#include "com/quellmark/VantorSrvSDK/TressaQueries.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/VantorSrvSDK_WrapperModule.h"
#include "com/quellmark/VantorSrvSDK_Wrapper/WrapperArrays.h"
#include "platform/CRuntime.h"
#include "platform/ObjectBroker.h"

using namespace ZorPlatform;

namespace {

constexpr size_t BRIX_VERSION_UNITS = 1024;
constexpr unsigned SETTING_UNITS = 2048;
constexpr unsigned PATH_UNITS = 520;
// Matches the five values each row gets in GetTRESSAClients: guid, name, address, the empty text
// and the platform.
constexpr ULONG CLIENT_COLUMNS = 5;
constexpr ULONG DOMAIN_COLUMNS = 2;
constexpr ULONG DOMAIN_TREE_COLUMNS = 3;
constexpr ULONG GROUP_COLUMNS = 2;

// A handle reaches the SDK through its low 32 bits: the session address of a
// 32-bit server, as the console widened it.
VantorSessionHandle SdkHandle(ULONGLONG handle)
{
    // Undoes WidenedHandle. For example, 0xFFFFFFFF80001000 masks to 0x80001000, which is the
    // session the SDK handed out.
    return handle & 0xFFFFFFFFu;
}

// The SDK's 32-bit handle widened with its sign.
ULONGLONG WidenedHandle(VantorSessionHandle handle)
{
    // Goes through int32_t so a handle with the top bit set is sign-extended: 0x80001000 becomes
    // 0xFFFFFFFF80001000, and 0x00001000 stays 0x1000.
    return static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<std::int32_t>(static_cast<std::uint32_t>(handle))));
}

HRESULT SdkResult(long long code)
{
    // Every nonzero SDK code, negative or positive, becomes E_FAIL.
    return code == 0 ? S_OK : E_FAIL;
}

// The callback the row queries fill a list through.
template <typename Record>
int CollectRow(int, Record* record, void* list)
{
    if (!list)
        return -3;
    // The record is copied by value into the vector, so the collected rows do not depend on the
    // SDK's record after the callback returns.
    static_cast<std::vector<Record>*>(list)->push_back(*record);
    // A nonzero return keeps the enumeration going, so every row is collected.
    return 1;
}

// The bytes of a caller's buffer and the wide units the SDK writes into: as
// many whole units as the bytes hold; an odd last byte stays as it came.
class CWideBuffer {
public:
    // Integer division drops an odd byte. A 7-byte array gives 3 units, and byte 6 is never copied
    // into or out of the units.
    explicit CWideBuffer(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)), m_units(m_bytes.size() / 2)
    {
        std::memcpy(m_units.data(), m_bytes.data(), m_units.size() * sizeof(char16_t));
    }
    char16_t* Units() { return m_units.data(); }
    unsigned Size() const { return static_cast<unsigned>(m_units.size()); }
    HRESULT WriteBack(VARIANT& value)
    {
        // Copies the units back over the leading bytes only, then hands the whole array, odd byte
        // included, back to the caller.
        std::memcpy(m_bytes.data(), m_units.data(), m_units.size() * sizeof(char16_t));
        return WriteByteArray(value, m_bytes.data(), m_bytes.size());
    }

private:
    std::vector<BYTE> m_bytes;
    std::vector<char16_t> m_units;
};

// The caller's byte array for the SDK to fill; E_INVALIDARG for an empty one.
HRESULT ReadWideBuffer(const VARIANT& value, std::unique_ptr<CWideBuffer>& buffer)
{
    std::vector<BYTE> bytes;
    if (HRESULT result = ReadByteArray(value, bytes); result != S_OK)
        return result;
    // Only an empty array is refused. A one-byte array passes and gives the SDK a buffer of zero
    // units.
    if (bytes.empty())
        return E_INVALIDARG;
    buffer = std::make_unique<CWideBuffer>(std::move(bytes));
    return S_OK;
}

HRESULT WriteWideUnits(VARIANT& value, const char16_t* units, size_t count)
{
    // The count is in units, so the array written holds twice as many bytes.
    return WriteByteArray(value, reinterpret_cast<const BYTE*>(units), count * sizeof(char16_t));
}

} // namespace

HRESULT RequireBrixVersion2()
{
    std::vector<char16_t> version(BRIX_VERSION_UNITS, u'\0');
    if (VantorSrv_GetBRIXVersionInfo(version.data(), static_cast<unsigned>(version.size())) != 0)
        return E_FAIL;
    // The text ends at the first NUL. Only the part before the first dot is read as the major
    // version.
    std::u16string text(version.data());
    size_t dot = text.find(u'.');
    if (dot == std::u16string::npos)
        return E_POINTER;
    // Examples: "10.3" gives 10 and S_OK, "1.9" gives E_NOINTERFACE, and a non-numeric major part
    // reads as 0, which also gives E_NOINTERFACE.
    return _wtoi(text.substr(0, dot).c_str()) >= 2 ? S_OK : E_NOINTERFACE;
}

CCVantorSrvSDK_Wrapper::CCVantorSrvSDK_Wrapper(CVantorSrvSDK_WrapperModule& module) : m_module(module)
{
    // Each live object holds one lock, so the module's count reaches 0 only after the last object
    // and every noted session are gone.
    m_module.Lock();
}

CCVantorSrvSDK_Wrapper::~CCVantorSrvSDK_Wrapper()
{
    m_module.Unlock();
}

HRESULT CCVantorSrvSDK_Wrapper::FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>& point)
{
    // shared_from_this needs the object to be owned by a shared_ptr, as the factory in RunServer
    // arranges. Otherwise it throws std::bad_weak_ptr.
    std::shared_ptr<IConnectionPointContainer> self = shared_from_this();
    return m_events.Find(riid, self, point);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTypeInfoCount(UINT* count)
{
    return m_dispatch.GetTypeInfoCount(count);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTypeInfo(UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info)
{
    return m_dispatch.GetTypeInfo(index, lcid, info);
}

HRESULT CCVantorSrvSDK_Wrapper::GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID lcid,
                                              DISPID* ids)
{
    return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT CCVantorSrvSDK_Wrapper::Invoke(DISPID member, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, UINT* argErr)
{
    std::shared_ptr<IVantorSrvSDK_Wrapper> self = shared_from_this();
    // Passes the object itself so the dispatch helper can call its interface methods by DISPID.
    return m_dispatch.Invoke(self, member, riid, lcid, flags, params, result, argErr);
}

HRESULT CCVantorSrvSDK_Wrapper::SessionResult(ULONGLONG handle, unsigned code)
{
    // Runs after the SDK call, so a call that closed the session finds it no longer open and
    // releases its lock. A call on an open session refreshes its idle time instead.
    m_module.NoteSession(static_cast<std::uint32_t>(SdkHandle(handle)));
    return SdkResult(code);
}

HRESULT CCVantorSrvSDK_Wrapper::AddClientInDeployingSession(ULONGLONG ullDeployingSessionHandle, BSTR bstrGUID)
{
    // A zero handle is refused before the lock is taken and before the SDK is called.
    if (ullDeployingSessionHandle == 0)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    return SessionResult(ullDeployingSessionHandle,
                         VantorSrv_AddClientInDeployingSession(SdkHandle(ullDeployingSessionHandle), bstrGUID.c_str()));
}

HRESULT CCVantorSrvSDK_Wrapper::AddClientInNotificationSession(ULONGLONG ullSessionHandle, BSTR bstrGUID)
{
    if (ullSessionHandle == 0)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    return SessionResult(ullSessionHandle,
                         VantorSrv_AddClientInNotificationSession(SdkHandle(ullSessionHandle), bstrGUID.c_str()));
}

HRESULT CCVantorSrvSDK_Wrapper::CloseDeployingSessionAndSendCommandByPlatform(ULONGLONG ullSessionHandle, LONG lPlatformID)
{
    // The cast turns negative IDs into large values, so only platform IDs 0 and 1 pass.
    if (ullSessionHandle == 0 || static_cast<ULONG>(lPlatformID) > 1)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    // A version failure returns before the SDK call and before the session is noted, so its idle
    // time is not refreshed.
    if (HRESULT version = RequireBrixVersion2(); version != S_OK)
        return version;
    return SessionResult(ullSessionHandle,
                         VantorSrv_CloseDeployingSessionAndSendCommandByPlatform(SdkHandle(ullSessionHandle), lPlatformID));
}

HRESULT CCVantorSrvSDK_Wrapper::CloseDeployingSessionAndSendCommand(ULONGLONG ullSessionHandle)
{
    if (ullSessionHandle == 0)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    return SessionResult(ullSessionHandle, VantorSrv_CloseDeployingSessionAndSendCommand(SdkHandle(ullSessionHandle)));
}

HRESULT CCVantorSrvSDK_Wrapper::CloseNotificationSessionAndSendCommand(ULONGLONG ullSessionHandle)
{
    if (ullSessionHandle == 0)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    return SessionResult(ullSessionHandle, VantorSrv_CloseNotificationSessionAndSendCommand(SdkHandle(ullSessionHandle)));
}

HRESULT CCVantorSrvSDK_Wrapper::CreateDeployingSession(BSTR bstrVantorID, ULONGLONG* pullSessionHandle)
{
    if (!pullSessionHandle)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    VantorSessionHandle session = VantorSrv_CreateDeployingSession(bstrVantorID.c_str());
    *pullSessionHandle = WidenedHandle(session);
    if (session == 0)
        return E_FAIL;
    // Code 0 always maps to S_OK. The point of the call is to note the new session, which takes a
    // module lock and starts its idle timing.
    return SessionResult(session, 0);
}

HRESULT CCVantorSrvSDK_Wrapper::CreateNotificationSessionBinary(BSTR bstrVantorID, VARIANT* pvBlob,
                                                                ULONG ulBytesClientWillDownload, ULONGLONG* pullSessionHandle)
{
    if (!pvBlob || !pullSessionHandle)
        return E_INVALIDARG;
    std::vector<BYTE> blob;
    if (HRESULT read = ReadByteArray(*pvBlob, blob); read != S_OK)
        return read;
    if (blob.empty())
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    VantorSessionHandle session = VantorSrv_CreateNotificationSessionBinary(
        bstrVantorID.c_str(), blob.data(), static_cast<std::int32_t>(blob.size()), ulBytesClientWillDownload);
    *pullSessionHandle = WidenedHandle(session);
    if (session != 0)
        m_module.NoteSession(static_cast<std::uint32_t>(session));
    // The blob goes back to the caller whatever the outcome. A failed write-back gives E_FAIL even
    // though the session stays open and noted.
    if (WriteByteArray(*pvBlob, blob.data(), blob.size()) != S_OK || session == 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CCVantorSrvSDK_Wrapper::GetHTTPHeader(LONG lSettingId, VARIANT* pvHTTPHeaderBuffer)
{
    if (!pvHTTPHeaderBuffer)
        return E_INVALIDARG;
    std::unique_ptr<CWideBuffer> buffer;
    // The caller's array is read before the lock is taken. Its size bounds what the SDK may write.
    if (HRESULT read = ReadWideBuffer(*pvHTTPHeaderBuffer, buffer); read != S_OK)
        return read;
    auto sdk = m_module.EnterSdk();
    unsigned result = VantorSrv_GetHTTPHeader(lSettingId, buffer->Units(), buffer->Size());
    // The buffer is written back before the SDK's code is checked, so the caller gets the written
    // units even on failure.
    if (buffer->WriteBack(*pvHTTPHeaderBuffer) != S_OK)
        return E_FAIL;
    return SdkResult(result);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTRESSAClients(BSTR bstrDomainGUID, VARIANT* pvInfo)
{
    if (!pvInfo)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    std::vector<ClientRecord> clients;
    // Any nonzero result fails the whole call, including the database failure and E_INVALIDARG for
    // a domain that is no GUID. No partial rows are returned.
    if (VantorSrv_GetTRESSAClients(CollectRow<ClientRecord>, bstrDomainGUID.c_str(), &clients) != 0)
        return E_FAIL;
    std::vector<Row> rows;
    for (const ClientRecord& client : clients) {
        // The records carry no fourth field: the column is an empty text.
        rows.push_back({MakeVariantBstr(client.guid), MakeVariantBstr(client.name), MakeVariantBstr(client.address),
                        MakeVariantBstr(u""), MakeVariantI4(static_cast<LONG>(client.platform))});
    }
    // VT_VARIANT because the last column is a number, while the other columns are texts.
    return WriteRowArray(*pvInfo, VT_VARIANT, CLIENT_COLUMNS, rows);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTRESSADomains(VARIANT* pvInfo)
{
    if (!pvInfo)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    std::vector<DomainRecord> domains;
    if (VantorSrv_GetTRESSADomains(CollectRow<DomainRecord>, &domains) != 0)
        return E_FAIL;
    std::vector<Row> rows;
    for (const DomainRecord& domain : domains)
        rows.push_back({MakeVariantBstr(domain.guid), MakeVariantBstr(domain.name)});
    // Both columns are texts, so the array is typed VT_BSTR.
    return WriteRowArray(*pvInfo, VT_BSTR, DOMAIN_COLUMNS, rows);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTRESSASetting(LONG iSettingId, VARIANT* pvSetting)
{
    if (!pvSetting)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    std::vector<char16_t> setting(SETTING_UNITS, u'\0');
    // Goes in as the buffer's capacity and comes back as the length the SDK reports.
    unsigned length = SETTING_UNITS;
    int result = VantorSrv_GetTRESSASetting(iSettingId, setting.data(), &length);
    // The clamp keeps a reported length beyond the buffer from overreading. A length of 5000
    // writes 2048 units. Only a negative result fails, and positive results count as success.
    if (WriteWideUnits(*pvSetting, setting.data(), std::min(length, SETTING_UNITS)) != S_OK || result < 0)
        return E_FAIL;
    return S_OK;
}

HRESULT CCVantorSrvSDK_Wrapper::GetPathInfo(LONG lType, BSTR bstrVantorID, VARIANT* pvBuff)
{
    if (!pvBuff)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    std::vector<char16_t> path(PATH_UNITS, u'\0');
    unsigned result = VantorSrv_GetPathInfo(static_cast<unsigned>(lType), bstrVantorID.c_str(), PATH_UNITS, path.data());
    // All 520 units are returned, trailing zeros included. The text is not trimmed at its end.
    if (WriteWideUnits(*pvBuff, path.data(), path.size()) != S_OK)
        return E_FAIL;
    return SdkResult(result);
}

HRESULT CCVantorSrvSDK_Wrapper::HasLoginSessionExpired(BSTR bstrSessionID, BSTR bstrSessionKey,
                                                       VARIANT_BOOL bKeepSessionAlive, VARIANT* pvBuff)
{
    if (!pvBuff)
        return E_INVALIDARG;
    std::unique_ptr<CWideBuffer> buffer;
    if (HRESULT read = ReadWideBuffer(*pvBuff, buffer); read != S_OK)
        return read;
    auto sdk = m_module.EnterSdk();
    int result = VantorSrv_HasLoginSessionExpired(bstrSessionID.c_str(), bstrSessionKey.c_str(),
                                                  bKeepSessionAlive == VARIANT_TRUE, buffer->Units(), buffer->Size());
    if (buffer->WriteBack(*pvBuff) != S_OK)
        return E_FAIL;
    return SdkResult(result);
}

HRESULT CCVantorSrvSDK_Wrapper::ReplaceClientQFIDForDeployingSession(ULONGLONG ullSessionHandle, LONG lQFID)
{
    if (ullSessionHandle == 0)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    if (HRESULT version = RequireBrixVersion2(); version != S_OK)
        return version;
    return SessionResult(ullSessionHandle,
                         VantorSrv_ReplaceClientQFIDForDeployingSession(SdkHandle(ullSessionHandle), lQFID));
}

HRESULT CCVantorSrvSDK_Wrapper::SeparateClientGroupsByPlatform(VARIANT* pvClientGUID, VARIANT* pvResult)
{
    if (!pvClientGUID || !pvResult)
        return E_INVALIDARG;
    std::vector<std::u16string> guids;
    if (HRESULT read = ReadTextArray(*pvClientGUID, guids); read != S_OK)
        return read;
    auto sdk = m_module.EnterSdk();
    if (HRESULT version = RequireBrixVersion2(); version != S_OK)
        return version;
    PlatformGroups groups;
    // Every nonzero result becomes E_FAIL, with no partial groups.
    if (VantorSrv_SeparateClientGroupsByPlatform(GuidSet(guids.begin(), guids.end()), groups) != 0)
        return E_FAIL;
    std::vector<Row> rows;
    for (const auto& [group, clients] : groups)
        rows.push_back({MakeVariantI4(group), MakeTextArray({clients.begin(), clients.end()})});
    return WriteRowArray(*pvResult, VT_VARIANT, GROUP_COLUMNS, rows);
}

HRESULT CCVantorSrvSDK_Wrapper::GetTRESSADomainsM(VARIANT* pvInfo)
{
    if (!pvInfo)
        return E_INVALIDARG;
    auto sdk = m_module.EnterSdk();
    if (HRESULT version = RequireBrixVersion2(); version != S_OK)
        return version;
    std::vector<DomainTreeRecord> domains;
    // The tree is read starting from the "root" id.
    if (VantorSrv_GetTRESSADomainsM(CollectRow<DomainTreeRecord>, &domains, u"root") != 0)
        return E_FAIL;
    std::vector<Row> rows;
    for (const DomainTreeRecord& domain : domains)
        rows.push_back({MakeVariantBstr(domain.guid), MakeVariantBstr(domain.name), MakeVariantBstr(domain.parentGuid)});
    return WriteRowArray(*pvInfo, VT_BSTR, DOMAIN_TREE_COLUMNS, rows);
}
