// The SDK's COM object: each method checks its arguments, converts them for
// the add-on server SDK, calls it and turns its result into an HRESULT (the
// SDK's own code goes to the debug log only). The object keeps no state:
// sessions are the SDK's, process-wide, so a handle made through one object
// serves on every other object of the server. Calls come from the server's
// one apartment and hold the module's SDK lock, which the module's shutdown
// monitor takes to drop sessions left standing.
#pragma once

#include <memory>

#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/ConnectionPoints.h"
#include "platform/Dispatch.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

class CVantorSrvSDK_WrapperModule;

// The major version of the installed Brix Manager must be 2 or more: S_OK,
// E_NOINTERFACE for an older one, E_POINTER for a version text without a dot,
// E_FAIL when it cannot be read.
ZorPlatform::HRESULT RequireBrixVersion2();

// Made shared (the broker holds it so): automation and the connection point
// hand the object itself on.
class CCVantorSrvSDK_Wrapper : public IVantorSrvSDK_Wrapper,
                               public ZorPlatform::IConnectionPointContainer,
                               public std::enable_shared_from_this<CCVantorSrvSDK_Wrapper> {
public:
    using HRESULT = ZorPlatform::HRESULT;
    using LONG = ZorPlatform::LONG;
    using ULONG = ZorPlatform::ULONG;
    using ULONGLONG = ZorPlatform::ULONGLONG;
    using BSTR = ZorPlatform::BSTR;
    using VARIANT = ZorPlatform::VARIANT;
    using VARIANT_BOOL = ZorPlatform::VARIANT_BOOL;

    // Holds one of the module's locks while it lives.
    explicit CCVantorSrvSDK_Wrapper(CVantorSrvSDK_WrapperModule& module);
    ~CCVantorSrvSDK_Wrapper() override;
    CCVantorSrvSDK_Wrapper(const CCVantorSrvSDK_Wrapper&) = delete;
    CCVantorSrvSDK_Wrapper& operator=(const CCVantorSrvSDK_Wrapper&) = delete;

    // The one connection point, of _IVantorSrvSDK_WrapperEvents: clients may
    // advise it; no event is ever fired.
    HRESULT FindConnectionPoint(const ZorPlatform::IID& riid,
                                std::shared_ptr<ZorPlatform::IConnectionPoint>& point) override;

    // IDispatch, from the registered type library.
    HRESULT GetTypeInfoCount(ZorPlatform::UINT* count) override;
    HRESULT GetTypeInfo(ZorPlatform::UINT index, ZorPlatform::LCID lcid,
                        std::shared_ptr<ZorPlatform::ITypeInfo>& info) override;
    HRESULT GetIDsOfNames(const ZorPlatform::IID& riid, const std::u16string* names, ZorPlatform::UINT count,
                          ZorPlatform::LCID lcid, ZorPlatform::DISPID* ids) override;
    HRESULT Invoke(ZorPlatform::DISPID member, const ZorPlatform::IID& riid, ZorPlatform::LCID lcid,
                   ZorPlatform::WORD flags, ZorPlatform::DISPPARAMS* params, VARIANT* result,
                   ZorPlatform::UINT* argErr) override;

    HRESULT AddClientInDeployingSession(ULONGLONG ullDeployingSessionHandle, BSTR bstrGUID) override;
    HRESULT AddClientInNotificationSession(ULONGLONG ullSessionHandle, BSTR bstrGUID) override;
    HRESULT CloseDeployingSessionAndSendCommandByPlatform(ULONGLONG ullSessionHandle, LONG lPlatformID) override;
    HRESULT CloseDeployingSessionAndSendCommand(ULONGLONG ullSessionHandle) override;
    HRESULT CloseNotificationSessionAndSendCommand(ULONGLONG ullSessionHandle) override;
    HRESULT CreateDeployingSession(BSTR bstrVantorID, ULONGLONG* pullSessionHandle) override;
    HRESULT CreateNotificationSessionBinary(BSTR bstrVantorID, VARIANT* pvBlob, ULONG ulBytesClientWillDownload,
                                            ULONGLONG* pullSessionHandle) override;
    HRESULT GetHTTPHeader(LONG lSettingId, VARIANT* pvHTTPHeaderBuffer) override;
    HRESULT GetTRESSAClients(BSTR bstrDomainGUID, VARIANT* pvInfo) override;
    HRESULT GetTRESSADomains(VARIANT* pvInfo) override;
    HRESULT GetTRESSASetting(LONG iSettingId, VARIANT* pvSetting) override;
    HRESULT GetPathInfo(LONG lType, BSTR bstrVantorID, VARIANT* pvBuff) override;
    HRESULT HasLoginSessionExpired(BSTR bstrSessionID, BSTR bstrSessionKey, VARIANT_BOOL bKeepSessionAlive,
                                   VARIANT* pvBuff) override;
    HRESULT ReplaceClientQFIDForDeployingSession(ULONGLONG ullSessionHandle, LONG lQFID) override;
    HRESULT SeparateClientGroupsByPlatform(VARIANT* pvClientGUID, VARIANT* pvResult) override;
    HRESULT GetTRESSADomainsM(VARIANT* pvInfo) override;

private:
    // Notes the session with the module and turns the SDK's code into the result.
    HRESULT SessionResult(ULONGLONG handle, unsigned code);

    CVantorSrvSDK_WrapperModule& m_module;
    ZorPlatform::CTypeInfoDispatch m_dispatch{IID_IVantorSrvSDK_Wrapper, LIBID_VantorSrvSDK_WrapperLib, 1, 0};
    ZorPlatform::CSingleConnectionPoint m_events{DIID__IVantorSrvSDK_WrapperEvents};
};
