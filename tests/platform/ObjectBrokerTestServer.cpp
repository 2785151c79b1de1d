// The object broker's test server: started by activation with "-Embedding",
// it serves the test classes until a client asks it to quit or the last
// counter, and with it the last server lock, is released.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ObjectBrokerTestServer.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// Counts the CTestObject instances now alive; SLOT_LIVE_OBJECTS reports this number.
ULONG g_liveObjects = 0;

// A hand-written stub object: it answers raw slots of ITestEcho and ITestNamed itself, with no
// proxy/stub library.
class CTestObject : public IStubObject {
public:
    CTestObject() { ++g_liveObjects; }
    ~CTestObject() override { --g_liveObjects; }

    bool HasInterface(const IID& iid) const override { return iid == IID_ITestEcho || iid == IID_ITestNamed; }

    HRESULT Invoke(const IID& iid, ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        // ITestNamed's only slot answers the text "named"; any other slot gets E_NOTIMPL.
        if (iid == IID_ITestNamed)
            return slot == SLOT_NAME ? Reply(MakeVariantBstr(u"named"), out) : E_NOTIMPL;
        VARIANT value;
        switch (slot) {
        case SLOT_ECHO:
            // Echo replaces out with a copy of every in argument, in order.
            out = in;
            return S_OK;
        case SLOT_LIVE_OBJECTS:
            value.vt = VT_UI4;
            value.ulVal = g_liveObjects;
            return Reply(value, out);
        case SLOT_QUIT:
            // Posts the quit message with code 0, and the call itself still answers S_OK.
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

// Counts only CCounter instances and is kept apart from g_liveObjects; Live reports it.
ULONG g_liveCounters = 0;

class CCounter : public ITestCounter, public ITestLabel {
public:
    CCounter()
    {
        ++g_liveCounters;
        // Every counter holds one server lock for its lifetime: it is taken here and released in
        // the destructor.
        CoAddRefServerProcess();
    }
    ~CCounter() override
    {
        --g_liveCounters;
        // The lock count reaching 0 ends the server. With two counters alive, releasing them takes
        // the count 2 to 1 to 0, and the quit is posted only on the second release.
        if (CoReleaseServerProcess() == 0)
            PostQuitMessage(0);
    }

    HRESULT Add(LONG amount, LONG* total) override
    {
        *total = m_total += amount;
        return S_OK;
    }

    HRESULT Spawn(std::shared_ptr<ITestCounter>* child) override
    {
        *child = std::make_shared<CCounter>();
        return S_OK;
    }

    HRESULT Merge(const std::shared_ptr<ITestCounter>& other, LONG* total) override
    {
        LONG theirs = 0;
        // The other total is read by adding 0, which works the same through a proxy. With this at
        // 5 and other at 3, theirs is 3 and the result is 8. A null other, or a failing read,
        // gives E_POINTER.
        if (!other || other->Add(0, &theirs) != S_OK)
            return E_POINTER;
        return Add(theirs, total);
    }

    HRESULT Live(ULONG* count) override
    {
        *count = g_liveCounters;
        return S_OK;
    }

    HRESULT ProcessId(LONG* id) override
    {
        *id = static_cast<LONG>(::getpid());
        return S_OK;
    }

    HRESULT Label(BSTR* text) override
    {
        *text = u"counter";
        return S_OK;
    }

private:
    LONG m_total = 0;
};

// A server that ends with an activation unanswered, as one does when its
// last object went a moment before: the test leaves the marker file.
std::shared_ptr<IUnknown> NewCounterUnlessEnding()
{
    const char* root = std::getenv("HVA_PLATFORM_ROOT");
    // remove succeeds only while the marker exists, so only one activation ends the process. _Exit
    // skips destructors and the reply. With HVA_PLATFORM_ROOT unset, the server never ends this
    // way.
    if (root && std::remove((std::string(root) + "/" + END_ON_NEXT_COUNTER).c_str()) == 0)
        std::_Exit(0);
    // Converting through ITestCounter selects that interface's IUnknown base for the returned
    // pointer.
    return std::shared_ptr<ITestCounter>(std::make_shared<CCounter>());
}

} // namespace

int main(int argc, char** argv)
{
    // Anything other than exactly one "-Embedding" argument exits with 2 before COM is
    // initialised.
    if (argc != 2 || std::strcmp(argv[1], "-Embedding") != 0)
        return 2;
    DWORD cookie = 0, counters = 0;
    // A failure to initialise or to register either class exits with 1. The cookies are kept so
    // the classes can be revoked later.
    if (CoInitialize(nullptr) != S_OK ||
        CoRegisterClassObject(
            CLSID_BrokerTestServer, [] { return std::make_shared<CTestObject>(); }, CLSCTX_LOCAL_SERVER,
            REGCLS_MULTIPLEUSE, cookie) != S_OK ||
        CoRegisterClassObject(
            CLSID_BrokerTestCounter, [] { return NewCounterUnlessEnding(); },
            CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, counters) != S_OK)
        return 1;
    // Serves until a quit message arrives, then revokes the classes in reverse order of
    // registration before uninitialising.
    const int exitCode = RunApartment();
    CoRevokeClassObject(counters);
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return exitCode;
}
