// Connection points: how a client offers an object a sink for the object's
// outgoing (source) interface. A sink does not cross processes here: a
// proxy keeps its client's sink and the object records a cookie for it, so
// an object of another process can be advised but calls no sink back.
#pragma once

#include <map>
#include <memory>

#include "platform/ObjectBroker.h"

namespace ZorPlatform {

// {B196B284-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                               {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);

class IConnectionPoint;

// Slot 3 (EnumConnectionPoints) is not served.
class IConnectionPointContainer : public IUnknown {
public:
    static constexpr ULONG SLOT_FINDCONNECTIONPOINT = 4;
    // The point for the source interface; CONNECT_E_NOCONNECTION when the
    // object has none.
    virtual HRESULT FindConnectionPoint(const IID& riid, std::shared_ptr<IConnectionPoint>& point) = 0;
};

// Slot 7 (EnumConnections) is not served.
class IConnectionPoint : public IUnknown {
public:
    static constexpr ULONG SLOT_GETCONNECTIONINTERFACE = 3;
    static constexpr ULONG SLOT_GETCONNECTIONPOINTCONTAINER = 4;
    static constexpr ULONG SLOT_ADVISE = 5;
    static constexpr ULONG SLOT_UNADVISE = 6;
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(std::shared_ptr<IConnectionPointContainer>& container) = 0;
    // E_POINTER for no sink; the cookie names the connection.
    virtual HRESULT Advise(const std::shared_ptr<IUnknown>& sink, DWORD* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that names none.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// A connection point that records its sinks (cookies from 1) and calls none.
class CConnectionPoint : public IConnectionPoint {
public:
    CConnectionPoint(const IID& iid, std::weak_ptr<IConnectionPointContainer> container);

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(std::shared_ptr<IConnectionPointContainer>& container) override;
    HRESULT Advise(const std::shared_ptr<IUnknown>& sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    std::size_t Connections() const { return m_sinks.size(); }

private:
    IID m_iid;
    std::weak_ptr<IConnectionPointContainer> m_container;
    std::map<DWORD, std::shared_ptr<IUnknown>> m_sinks;
    DWORD m_nextCookie = 1;
};

// An object's one connection point, made on first use. The object answers
// FindConnectionPoint with Find, passing itself as the container.
class CSingleConnectionPoint {
public:
    explicit CSingleConnectionPoint(const IID& iid) : m_iid(iid) {}
    HRESULT Find(const IID& riid, std::weak_ptr<IConnectionPointContainer> container,
                 std::shared_ptr<IConnectionPoint>& point);
    std::size_t Connections() const { return m_point ? m_point->Connections() : 0; }

private:
    IID m_iid;
    std::shared_ptr<CConnectionPoint> m_point;
};

// The proxy/stub factories of IConnectionPointContainer and
// IConnectionPoint, or null for another interface.
const IProxyStubFactory* ConnectionPointProxyStub(const IID& iid);

} // namespace ZorPlatform
