// The proxy/stub library of the broker's test interfaces ITestCounter and
// ITestLabel, loaded by the broker from the registry in the test and in its
// server: a proxy turns each method into a slot and arguments, a stub turns
// them back into the method.
#include "ObjectBrokerTestServer.h"

using namespace ZorPlatform;
using namespace HvaTest;

namespace {

// ITestCounter's method slots, numbered in declaration order from FIRST_METHOD_SLOT: ADD is
// FIRST_METHOD_SLOT and PROCESS_ID is FIRST_METHOD_SLOT + 4. The proxy and the stub both take
// their numbering from here, so moving an entry changes both sides together.
enum CounterSlot : ULONG { ADD = FIRST_METHOD_SLOT, SPAWN, MERGE, LIVE, PROCESS_ID };
// ITestLabel has a single method. Its slot has the same value as ADD, but a separate stub class
// answers it, so the two do not clash.
constexpr ULONG LABEL = FIRST_METHOD_SLOT;

// The one out argument of a call, of the type the method declares.
HRESULT OneOut(HRESULT result, const std::vector<VARIANT>& out, VARTYPE type, VARIANT& value)
{
    // A failing HRESULT is returned as it came, and value is not written.
    if (result < 0)
        return result;
    // A success with anything but exactly one out argument of the declared type becomes
    // E_UNEXPECTED. For example, a VT_I4 reply to a call that expects VT_UI4 is rejected.
    if (out.size() != 1 || out[0].vt != type)
        return E_UNEXPECTED;
    // The caller's success code passes through, whether it is S_OK or another non-negative code.
    value = out[0];
    return result;
}

// Client side of ITestCounter: each method becomes m_remote.Call with its slot and VARIANT
// arguments, and the one reply is checked by OneOut before it is unpacked.
class CCounterProxy : public ITestCounter {
public:
    explicit CCounterProxy(CRemoteObject remote) : m_remote(std::move(remote)) {}

    // The amount goes out as one VT_I4, and the new total comes back as a VT_I4.
    HRESULT Add(LONG amount, LONG* total) override { return CallForI4(ADD, {MakeVariantI4(amount)}, total); }

    HRESULT Spawn(std::shared_ptr<ITestCounter>* child) override
    {
        std::vector<VARIANT> out;
        VARIANT value;
        // The child comes back as VT_UNKNOWN and is cast to ITestCounter. An object without that
        // interface gives null.
        const HRESULT result = OneOut(m_remote.Call(SPAWN, {}, out), out, VT_UNKNOWN, value);
        *child = std::dynamic_pointer_cast<ITestCounter>(value.punkVal);
        return result;
    }

    HRESULT Merge(const std::shared_ptr<ITestCounter>& other, LONG* total) override
    {
        // The other counter is passed as an interface value tagged IID_ITestCounter. On the stub
        // side it is cast back to that interface.
        return CallForI4(MERGE, {MakeInterfaceValue(VT_UNKNOWN, other, IID_ITestCounter)}, total);
    }

    HRESULT Live(ULONG* count) override
    {
        std::vector<VARIANT> out;
        VARIANT value;
        // The count is unsigned, so it is read as VT_UI4 and does not go through CallForI4.
        const HRESULT result = OneOut(m_remote.Call(LIVE, {}, out), out, VT_UI4, value);
        *count = value.ulVal;
        return result;
    }

    HRESULT ProcessId(LONG* id) override { return CallForI4(PROCESS_ID, {}, id); }

private:
    // Shared by every method whose only out argument is a LONG: Add, Merge and ProcessId.
    HRESULT CallForI4(ULONG slot, const std::vector<VARIANT>& in, LONG* result)
    {
        std::vector<VARIANT> out;
        VARIANT value;
        const HRESULT called = OneOut(m_remote.Call(slot, in, out), out, VT_I4, value);
        *result = value.lVal;
        return called;
    }

    CRemoteObject m_remote;
};

// Server side of ITestCounter: for each slot it checks and unpacks in, calls the real object, and
// pushes exactly one out value.
class CCounterStub : public IInterfaceStub {
public:
    explicit CCounterStub(std::shared_ptr<ITestCounter> object) : m_object(std::move(object)) {}

    HRESULT Invoke(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        LONG number = 0;
        ULONG count = 0;
        std::shared_ptr<ITestCounter> child;
        // Unknown slots reach default and return this E_NOTIMPL with out left empty.
        HRESULT result = E_NOTIMPL;
        switch (slot) {
        case ADD:
            // A wrong argument count or type is refused before the object is called.
            if (in.size() != 1 || in[0].vt != VT_I4)
                return DISP_E_BADVARTYPE;
            result = m_object->Add(in[0].lVal, &number);
            // The total is pushed even when Add fails. A failed call is still answered with one
            // value, and the proxy drops it because of the negative HRESULT.
            out.push_back(MakeVariantI4(number));
            return result;
        case SPAWN:
            result = m_object->Spawn(&child);
            out.push_back(MakeInterfaceValue(VT_UNKNOWN, child, IID_ITestCounter));
            return result;
        case MERGE:
            if (in.size() != 1 || in[0].vt != VT_UNKNOWN)
                return DISP_E_BADVARTYPE;
            // An interface that is not a counter casts to null, so the object's Merge is called
            // with no counter.
            result = m_object->Merge(std::dynamic_pointer_cast<ITestCounter>(in[0].punkVal), &number);
            out.push_back(MakeVariantI4(number));
            return result;
        case LIVE:
            result = m_object->Live(&count);
            // Typed stores count widened in ullVal; the proxy reads it back through ulVal.
            out.push_back(Typed(VT_UI4, count));
            return result;
        case PROCESS_ID:
            result = m_object->ProcessId(&number);
            out.push_back(MakeVariantI4(number));
            return result;
        default:
            return result;
        }
    }

private:
    std::shared_ptr<ITestCounter> m_object;
};

class CLabelProxy : public ITestLabel {
public:
    explicit CLabelProxy(CRemoteObject remote) : m_remote(std::move(remote)) {}

    HRESULT Label(BSTR* text) override
    {
        std::vector<VARIANT> out;
        VARIANT value;
        const HRESULT result = OneOut(m_remote.Call(LABEL, {}, out), out, VT_BSTR, value);
        *text = value.bstrVal;
        return result;
    }

private:
    CRemoteObject m_remote;
};

class CLabelStub : public IInterfaceStub {
public:
    explicit CLabelStub(std::shared_ptr<ITestLabel> object) : m_object(std::move(object)) {}

    HRESULT Invoke(ULONG slot, const std::vector<VARIANT>&, std::vector<VARIANT>& out) override
    {
        // LABEL is the only slot this interface has.
        if (slot != LABEL)
            return E_NOTIMPL;
        BSTR text;
        const HRESULT result = m_object->Label(&text);
        out.push_back(MakeVariantBstr(text));
        return result;
    }

private:
    std::shared_ptr<ITestLabel> m_object;
};

// One factory per interface, binding the interface to its proxy and stub classes.
template <typename Interface, typename Proxy, typename Stub> class CFactory : public IProxyStubFactory {
public:
    std::shared_ptr<IUnknown> CreateProxy(CRemoteObject remote) const override
    {
        return std::make_shared<Proxy>(std::move(remote));
    }

    std::unique_ptr<IInterfaceStub> CreateStub(const std::shared_ptr<IUnknown>& object) const override
    {
        auto typed = std::dynamic_pointer_cast<Interface>(object);
        // An object that lacks Interface gets no stub: the result is null rather than a stub
        // around a null pointer.
        return typed ? std::make_unique<Stub>(std::move(typed)) : nullptr;
    }
};

// Static instances, handed out by address, that last as long as the library is loaded.
const CFactory<ITestCounter, CCounterProxy, CCounterStub> g_counter;
const CFactory<ITestLabel, CLabelProxy, CLabelStub> g_label;

} // namespace

// Exported with C linkage and default visibility so it can be found by its plain name. It maps the
// two test IIDs to their factories and gives null for any other IID.
extern "C" __attribute__((visibility("default"))) const IProxyStubFactory* HvaGetProxyStubFactory(const IID& iid)
{
    if (iid == IID_ITestCounter)
        return &g_counter;
    return iid == IID_ITestLabel ? &g_label : nullptr;
}
