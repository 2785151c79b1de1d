// The automation test server: started by activation with "-Embedding", it
// serves objects of the test class through the generated proxy/stub library
// and ends when the last one is released.
#include <cstring>
#include <string>

#include <unistd.h>

#include "AutomationTestKinds_i.h"
#include "platform/ConnectionPoints.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

class CAutomationTest : public IAutomationTestKinds,
                        public IConnectionPointContainer,
                        public std::enable_shared_from_this<CAutomationTest> {
public:
    CAutomationTest() { CoAddRefServerProcess(); }
    ~CAutomationTest() override
    {
        if (CoReleaseServerProcess() == 0)
            PostQuitMessage(0);
    }

    HRESULT GetTypeInfoCount(UINT* count) override { return m_dispatch.GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info) override
    {
        return m_dispatch.GetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return m_dispatch.GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID member, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* argErr) override
    {
        const std::shared_ptr<IAutomationTestKinds> self = shared_from_this();
        return m_dispatch.Invoke(self, member, riid, lcid, flags, params, result, argErr);
    }

    HRESULT FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>& point) override
    {
        return m_events.Find(riid, std::shared_ptr<IConnectionPointContainer>(shared_from_this()), point);
    }

    HRESULT Describe(ULONGLONG ullHandle, LONG lNumber, ULONG ulCount, VARIANT_BOOL bFlag, BSTR bstrText,
                     VARIANT* pvText) override
    {
        const std::string text = "handle=" + std::to_string(ullHandle) + " number=" + std::to_string(lNumber) +
                                 " count=" + std::to_string(ulCount) + " flag=" + std::to_string(bFlag) +
                                 " text=" + Utf16ToUtf8(bstrText);
        *pvText = MakeVariantBstr(Utf8ToUtf16(text));
        return S_OK;
    }

    HRESULT Reverse(VARIANT* pvBytes) override
    {
        if (pvBytes->vt != (VT_ARRAY | VT_UI1))
            return E_INVALIDARG;
        std::vector<BYTE> bytes = VariantBytes(*pvBytes);
        std::reverse(bytes.begin(), bytes.end());
        *pvBytes = MakeVariantBytes(bytes.data(), bytes.size());
        return S_OK;
    }

    HRESULT MakeHandle(BSTR bstrSeed, VARIANT* pvBlob, ULONGLONG* pullHandle) override
    {
        *pullHandle = (ULONGLONG{bstrSeed.size()} << 32) | VariantBytes(*pvBlob).size();
        VariantClear(*pvBlob);
        return S_OK;
    }

    HRESULT Rows(LONG lCount, VARIANT* pvRows) override
    {
        const SAFEARRAYBOUND bounds[] = {{static_cast<ULONG>(lCount), 0}, {2, 0}};
        std::shared_ptr<SAFEARRAY> rows = SafeArrayCreate(VT_BSTR, 2, bounds);
        if (!rows)
            return E_INVALIDARG;
        for (LONG row = 0; row < lCount; ++row) {
            for (LONG column = 0; column < 2; ++column) {
                const LONG indices[] = {row, column};
                const std::string text = "r" + std::to_string(row) + "c" + std::to_string(column);
                SafeArrayPutElement(*rows, indices, MakeVariantBstr(Utf8ToUtf16(text)));
            }
        }
        pvRows->vt = VT_ARRAY | VT_BSTR;
        pvRows->parray = rows;
        return S_OK;
    }

    HRESULT Fail(LONG lCode, ULONGLONG* pullWritten) override
    {
        *pullWritten = 77;
        return lCode;
    }

    HRESULT ProcessId(ULONG* pulId) override
    {
        *pulId = static_cast<ULONG>(::getpid());
        return S_OK;
    }

private:
    CTypeInfoDispatch m_dispatch{IID_IAutomationTestKinds, LIBID_AutomationTestLib, 2, 3};
    CSingleConnectionPoint m_events{DIID__IAutomationTestEvents};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0)
        return 2;
    DWORD cookie = 0;
    if (CoInitialize(nullptr) != S_OK ||
        CoRegisterClassObject(
            CLSID_AutomationTest,
            [] { return std::shared_ptr<IAutomationTestKinds>(std::make_shared<CAutomationTest>()); },
            CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, cookie) != S_OK)
        return 1;
    const int exitCode = RunApartment();
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return exitCode;
}
