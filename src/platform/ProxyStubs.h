// What proxies and stubs are made of, the generated ones and the platform's
// own: a factory over a proxy class and a stub class, the values of method
// parameters in call frames, and the remote form of IDispatch, whose four
// methods every dual interface's proxy and stub carry in slots 3 to 6.
//
// A method travels as its in parameters' values ([in] and [in, out]) in
// declaration order; the reply carries its out parameters' values ([out] and
// [in, out]) in declaration order, whatever the method returned, since a
// failing method may still fill them.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/ObjectBroker.h"

namespace ZorPlatform {

// A proxy's answer to a null pointer parameter, which cannot travel.
constexpr HRESULT RPC_X_NULL_REF_POINTER = static_cast<HRESULT>(0x800706F4u);

template <typename Interface, typename Proxy, typename Stub> class CProxyStubFactory : public IProxyStubFactory {
public:
    std::shared_ptr<IUnknown> CreateProxy(CRemoteObject remote) const override
    {
        return std::make_shared<Proxy>(std::move(remote));
    }

    std::unique_ptr<IInterfaceStub> CreateStub(const std::shared_ptr<IUnknown>& object) const override
    {
        auto typed = std::dynamic_pointer_cast<Interface>(object);
        return typed ? std::make_unique<Stub>(std::move(typed)) : nullptr;
    }
};

// A parameter's value in a frame.
VARIANT MarshalValue(BYTE value);
VARIANT MarshalValue(LONG value);
VARIANT MarshalValue(ULONG value);
VARIANT MarshalValue(ULONGLONG value);
VARIANT MarshalValue(VARIANT_BOOL value);
VARIANT MarshalValue(const BSTR& value);
VARIANT MarshalValue(const VARIANT& value);

// The frame's value into the parameter; false when its type is not the
// parameter's (a VARIANT takes any).
bool UnmarshalValue(const VARIANT& value, BYTE& target);
bool UnmarshalValue(const VARIANT& value, LONG& target);
bool UnmarshalValue(const VARIANT& value, ULONG& target);
bool UnmarshalValue(const VARIANT& value, ULONGLONG& target);
bool UnmarshalValue(const VARIANT& value, VARIANT_BOOL& target);
bool UnmarshalValue(const VARIANT& value, BSTR& target);
bool UnmarshalValue(const VARIANT& value, VARIANT& target);

// True when there are as many values as types and each has its type
// (VT_VARIANT: any).
bool ValuesAre(const std::vector<VARIANT>& values, std::initializer_list<VARTYPE> types);

// {00000000-0000-0000-0000-000000000000}: what Invoke and GetIDsOfNames take as riid.
constexpr IID IID_NULL = {};

// IDispatch's slots.
constexpr ULONG SLOT_GETTYPEINFOCOUNT = 3;
constexpr ULONG SLOT_GETTYPEINFO = 4;
constexpr ULONG SLOT_GETIDSOFNAMES = 5;
constexpr ULONG SLOT_INVOKE = 6;
// The first slot of a dual interface's own methods.
constexpr ULONG FIRST_DUAL_METHOD_SLOT = 7;

// A proxy's IDispatch methods, through the remote reference. GetTypeInfo
// brings the type library's bytes and builds the type information here.
HRESULT RemoteGetTypeInfoCount(const CRemoteObject& remote, UINT* count);
HRESULT RemoteGetTypeInfo(const CRemoteObject& remote, UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info);
HRESULT RemoteGetIDsOfNames(const CRemoteObject& remote, const IID& riid, const std::u16string* names, UINT count,
                            LCID lcid, DISPID* ids);
HRESULT RemoteInvoke(const CRemoteObject& remote, DISPID member, const IID& riid, LCID lcid, WORD flags,
                     DISPPARAMS* params, VARIANT* result, UINT* argErr);
// A stub's IDispatch slots (3 to 6) on the object; E_NOTIMPL for another slot.
HRESULT InvokeDispatchSlot(IDispatch& object, ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out);

// An interface of a proxy/stub library.
struct CProxyStubInterface {
    IID iid;
    const char* name;
};
// A proxy/stub library's registration entries. Registering writes, for each
// interface, HKEY_CLASSES_ROOT\Interface\{iid} (its name) and its
// ProxyStubClsid32 (the library's class: the first interface's IID), and
// CLSID\{class}\InprocServer32 (the path of the library that holds the
// address, "ThreadingModel" "Both"). Unregistering removes the class key and
// the ProxyStubClsid32 keys that name it, and an Interface key left empty.
// SELFREG_E_CLASS when a key cannot be written or the library's path found.
HRESULT RegisterProxyStubLibrary(const std::vector<CProxyStubInterface>& interfaces, const void* address);
HRESULT UnregisterProxyStubLibrary(const std::vector<CProxyStubInterface>& interfaces);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// The factories of the platform's own interfaces (IDispatch, and the
// connection-point interfaces), or null for another.
const IProxyStubFactory* AutomationProxyStub(const IID& iid);

} // namespace ZorPlatform
