// A client of VantorSrvSDK_Wrapper for tests that run it as another user:
// activates the server's object and, when admitted, opens a deploying session
// with one client and closes it. Prints the activation's HRESULT and the
// close's, in hexadecimal.
#include <cstdio>

#include "VantorSrvSDK_Wrapper_i.h"
#include "platform/ObjectBroker.h"

using namespace ZorPlatform;

int main()
{
    std::shared_ptr<IUnknown> unknown;
    const HRESULT activated =
        CoCreateInstance(CLSID_CoCVantorSrvSDK_Wrapper, nullptr, CLSCTX_ALL, IID_IVantorSrvSDK_Wrapper, unknown);
    HRESULT closed = E_FAIL;
    if (auto object = std::dynamic_pointer_cast<IVantorSrvSDK_Wrapper>(unknown)) {
        ULONGLONG handle = 0;
        object->CreateDeployingSession(u"ZelkAddon", &handle);
        object->AddClientInDeployingSession(handle, u"a1b2c3d4-0000-1111-2222-333344445555");
        closed = object->CloseDeployingSessionAndSendCommand(handle);
    }
    std::printf("%08X %08X\n", static_cast<unsigned>(activated), static_cast<unsigned>(closed));
    return 0;
}
