// A client of the broker's test server, for tests that run it as another
// user: activates a counter, adds one to it and prints the activation's
// HRESULT and the counter's total.
#include <cstdio>

#include "ObjectBrokerTestServer.h"

using namespace ZorPlatform;
using namespace HvaTest;

int main()
{
    std::shared_ptr<IUnknown> object;
    const HRESULT result = CoCreateInstance(CLSID_BrokerTestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter, object);
    LONG total = 0;
    if (result == S_OK && std::dynamic_pointer_cast<ITestCounter>(object)->Add(1, &total) != S_OK)
        return 1;
    std::printf("%08X %d\n", static_cast<unsigned>(result), static_cast<int>(total));
    return 0;
}
