/*
 * Implements connection points locally and carries IConnectionPointContainer and IConnectionPoint
 * calls between a client and a server. Each proxy turns a method into a numbered slot sent through
 * CRemoteObject::Call with VARIANT arguments. The matching stub decodes those arguments, calls the
 * real object and packs its results in the same order. Interface IDs travel as GUID text in a
 * BSTR, and interface pointers as VT_UNKNOWN values. Sinks never cross: the client proxy keeps
 * each one under the cookie the server returns, while the server's point records a CRemoteSink for
 * it. ConnectionPointProxyStub picks the factory for an interface ID.
 */
#include "platform/ConnectionPoints.h"

#include "platform/ProxyStubs.h"
#include "platform/TypeLibrary.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// What a server records for a client's sink, which stays in the client.
class CRemoteSink : public IUnknown {
};

VARIANT IidValue(const IID& iid)
{
    return MakeVariantBstr(GuidText(iid));
}

bool IidFromValue(const VARIANT& value, IID& iid)
{
    return value.vt == VT_BSTR && GuidFromText(Utf16ToUtf8(value.bstrVal), iid);
}

// The interface pointer a reply carries as its one out value.
template <typename Interface>
HRESULT InterfaceResult(HRESULT result, const std::vector<VARIANT>& out, std::shared_ptr<Interface>& target)
{
    // Failure codes pass through unchanged; a success must carry exactly one VT_UNKNOWN value, and
    // a value that does not cast to the wanted interface gives E_NOINTERFACE.
    if (result < 0)
        return result;
    if (out.size() != 1 || out[0].vt != VT_UNKNOWN)
        return E_UNEXPECTED;
    target = std::dynamic_pointer_cast<Interface>(out[0].punkVal);
    return target ? result : E_NOINTERFACE;
}

class CContainerProxy : public IConnectionPointContainer {
public:
    explicit CContainerProxy(CRemoteObject remote) : m_remote(std::move(remote)) {}

    HRESULT FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>& point) override
    {
        std::vector<VARIANT> out;
        return InterfaceResult(m_remote.Call(SLOT_FINDCONNECTIONPOINT, {IidValue(riid)}, out), out, point);
    }

private:
    CRemoteObject m_remote;
};

class CContainerStub : public IInterfaceStub {
public:
    explicit CContainerStub(std::shared_ptr<IConnectionPointContainer> object) : m_object(std::move(object)) {}

    HRESULT Invoke(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        if (slot != IConnectionPointContainer::SLOT_FINDCONNECTIONPOINT)
            return E_NOTIMPL;
        IID iid{};
        if (in.size() != 1 || !IidFromValue(in[0], iid))
            return DISP_E_BADVARTYPE;
        std::shared_ptr<IConnectionPoint> point;
        const HRESULT result = m_object->FindConnectionPoint(iid, point);
        // The value is pushed even when the lookup fails, holding a null pointer, so the reply
        // keeps its one-value shape alongside the server's code.
        out.push_back(MakeInterfaceValue(VT_UNKNOWN, point, IID_IConnectionPoint));
        return result;
    }

private:
    std::shared_ptr<IConnectionPointContainer> m_object;
};

// The client's side of a connection point: its sinks stay here, the object
// records a cookie for each.
class CPointProxy : public IConnectionPoint {
public:
    explicit CPointProxy(CRemoteObject remote) : m_remote(std::move(remote)) {}

    HRESULT GetConnectionInterface(IID* iid) override
    {
        if (iid == nullptr)
            return E_POINTER;
        std::vector<VARIANT> out;
        const HRESULT result = m_remote.Call(SLOT_GETCONNECTIONINTERFACE, {}, out);
        if (result < 0)
            return result;
        return out.size() == 1 && IidFromValue(out[0], *iid) ? result : E_UNEXPECTED;
    }

    HRESULT GetConnectionPointContainer(std::shared_ptr<IConnectionPointContainer>& container) override
    {
        std::vector<VARIANT> out;
        return InterfaceResult(m_remote.Call(SLOT_GETCONNECTIONPOINTCONTAINER, {}, out), out, container);
    }

    HRESULT Advise(const std::shared_ptr<IUnknown>& sink, DWORD* cookie) override
    {
        if (!sink || cookie == nullptr)
            return E_POINTER;
        std::vector<VARIANT> out;
        // Only an empty VARIANT goes out; the sink stays in m_sinks, and the server records a
        // CRemoteSink under the cookie it returns.
        const HRESULT result = m_remote.Call(SLOT_ADVISE, {VARIANT()}, out);
        if (result < 0)
            return result;
        if (!ValuesAre(out, {VT_UI4}))
            return E_UNEXPECTED;
        *cookie = out[0].ulVal;
        // Holding the sink under the server's cookie keeps a reference to it until Unadvise
        // removes the entry.
        m_sinks[*cookie] = sink;
        return result;
    }

    HRESULT Unadvise(DWORD cookie) override
    {
        std::vector<VARIANT> out;
        const HRESULT result = m_remote.Call(SLOT_UNADVISE, {MarshalValue(ULONG{cookie})}, out);
        // The local entry is dropped only when the server accepted the cookie, so a refused
        // Unadvise leaves the sink held.
        if (result >= 0)
            m_sinks.erase(cookie);
        return result;
    }

private:
    CRemoteObject m_remote;
    std::map<DWORD, std::shared_ptr<IUnknown>> m_sinks;
};

class CPointStub : public IInterfaceStub {
public:
    explicit CPointStub(std::shared_ptr<IConnectionPoint> object) : m_object(std::move(object)) {}

    HRESULT Invoke(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        switch (slot) {
        case IConnectionPoint::SLOT_GETCONNECTIONINTERFACE: {
            IID iid{};
            const HRESULT result = m_object->GetConnectionInterface(&iid);
            out.push_back(IidValue(iid));
            return result;
        }
        case IConnectionPoint::SLOT_GETCONNECTIONPOINTCONTAINER: {
            std::shared_ptr<IConnectionPointContainer> container;
            const HRESULT result = m_object->GetConnectionPointContainer(container);
            out.push_back(MakeInterfaceValue(VT_UNKNOWN, container, IID_IConnectionPointContainer));
            return result;
        }
        case IConnectionPoint::SLOT_ADVISE: {
            // Only the argument count is checked, because the client sends no sink data.
            if (in.size() != 1)
                return DISP_E_BADVARTYPE;
            DWORD cookie = 0;
            // Each Advise from a client registers a new CRemoteSink, so the server sees a separate
            // sink for each connection.
            const HRESULT result = m_object->Advise(std::make_shared<CRemoteSink>(), &cookie);
            out.push_back(MarshalValue(ULONG{cookie}));
            return result;
        }
        case IConnectionPoint::SLOT_UNADVISE:
            return ValuesAre(in, {VT_UI4}) ? m_object->Unadvise(in[0].ulVal) : DISP_E_BADVARTYPE;
        default:
            return E_NOTIMPL;
        }
    }

private:
    std::shared_ptr<IConnectionPoint> m_object;
};

// Both factories are constant objects for the whole program; ConnectionPointProxyStub hands out
// their addresses.
const CProxyStubFactory<IConnectionPointContainer, CContainerProxy, CContainerStub> g_containerFactory;
const CProxyStubFactory<IConnectionPoint, CPointProxy, CPointStub> g_pointFactory;

} // namespace

CConnectionPoint::CConnectionPoint(const IID& iid, std::weak_ptr<IConnectionPointContainer> container)
    : m_iid(iid), m_container(std::move(container))
{
}

HRESULT CConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (iid == nullptr)
        return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT CConnectionPoint::GetConnectionPointContainer(std::shared_ptr<IConnectionPointContainer>& container)
{
    // The container is held weakly, so the point does not keep it alive; once it is gone, this
    // call reports E_UNEXPECTED.
    container = m_container.lock();
    return container ? S_OK : E_UNEXPECTED;
}

HRESULT CConnectionPoint::Advise(const std::shared_ptr<IUnknown>& sink, DWORD* cookie)
{
    if (!sink || cookie == nullptr)
        return E_POINTER;
    *cookie = m_nextCookie++;
    m_sinks[*cookie] = sink;
    return S_OK;
}

HRESULT CConnectionPoint::Unadvise(DWORD cookie)
{
    // An unknown or already removed cookie gives CONNECT_E_NOCONNECTION.
    return m_sinks.erase(cookie) == 1 ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT CSingleConnectionPoint::Find(const IID& riid, std::weak_ptr<IConnectionPointContainer> container,
                                     std::shared_ptr<IConnectionPoint>& point)
{
    point.reset();
    if (!(riid == m_iid))
        return CONNECT_E_NOCONNECTION;
    // The point is created on the first matching lookup and shared afterwards; the container
    // passed to later calls is ignored.
    if (!m_point)
        m_point = std::make_shared<CConnectionPoint>(m_iid, std::move(container));
    point = m_point;
    return S_OK;
}

const IProxyStubFactory* ConnectionPointProxyStub(const IID& iid)
{
    if (iid == IID_IConnectionPointContainer)
        return &g_containerFactory;
    return iid == IID_IConnectionPoint ? &g_pointFactory : nullptr;
}

} // namespace ZorPlatform
