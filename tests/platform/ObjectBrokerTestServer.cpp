// The object broker's test server: started by activation with "-Embedding",
// it serves the test class until a client asks it to quit.
#include <cstring>

#include <unistd.h>

#include "ObjectBrokerTestServer.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

ULONG g_liveObjects = 0;

class CTestObject : public IStubObject {
public:
    CTestObject() { ++g_liveObjects; }
    ~CTestObject() override { --g_liveObjects; }

    bool HasInterface(const IID& iid) const override { return iid == IID_ITestEcho || iid == IID_ITestNamed; }

    HRESULT Invoke(const IID& iid, ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        if (iid == IID_ITestNamed)
            return slot == SLOT_NAME ? Reply(MakeVariantBstr(u"named"), out) : E_NOTIMPL;
        VARIANT value;
        switch (slot) {
        case SLOT_ECHO:
            out = in;
            return S_OK;
        case SLOT_LIVE_OBJECTS:
            value.vt = VT_UI4;
            value.ulVal = g_liveObjects;
            return Reply(value, out);
        case SLOT_QUIT:
            PostQuitMessage(0);
            return S_OK;
        case SLOT_PROCESS_ID:
            return Reply(MakeVariantI4(static_cast<LONG>(::getpid())), out);
        default:
            return E_NOTIMPL;
        }
    }

private:
    static HRESULT Reply(const VARIANT& value, std::vector<VARIANT>& out)
    {
        out.push_back(value);
        return S_OK;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0)
        return 2;
    DWORD cookie = 0;
    if (CoInitialize(nullptr) != S_OK ||
        CoRegisterClassObject(
            CLSID_BrokerTestServer, [] { return std::make_shared<CTestObject>(); }, CLSCTX_LOCAL_SERVER,
            REGCLS_MULTIPLEUSE, cookie) != S_OK)
        return 1;
    const int exitCode = RunApartment();
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return exitCode;
}
