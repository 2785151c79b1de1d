// Objects served by one process to others on this machine, as COM's local
// servers serve them. A client activates a class by its CLSID: the class's
// endpoint, a Unix stream socket of the platform root that anyone may reach
// and that admits only the users the class's AppID names, is reached, and
// when nobody answers the program registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\LocalServer32 is started with "-Embedding"
// and waited for. The server's main thread is its single-threaded apartment:
// one loop serves every call of every client in turn until WM_QUIT. Calls
// travel as call frames; a proxy for an interface turns its methods into
// slots and arguments of a CRemoteObject, the stub on the server side turns
// them back (IInterfaceStub, or IStubObject for a whole object).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CallFrames.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

using CLSID = GUID;
using IID = GUID;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FDu);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// Apartment kinds of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020400-0000-0000-C000-000000000046}
constexpr IID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The first slot of an interface's own methods: 0 to 2 are QueryInterface,
// AddRef and Release, which the broker serves itself.
constexpr ULONG FIRST_METHOD_SLOT = 3;

// The server side of one object: the stub of each interface it has.
class IStubObject {
public:
    virtual ~IStubObject() = default;
    virtual bool HasInterface(const IID& iid) const = 0;
    // A method of the interface (a slot from FIRST_METHOD_SLOT); out receives
    // the out arguments in their order.
    virtual HRESULT Invoke(const IID& iid, ULONG slot, const std::vector<VARIANT>& in,
                           std::vector<VARIANT>& out) = 0;
};

// A class object: makes a new object for each activation.
using ClassFactory = std::function<std::shared_ptr<IStubObject>()>;

// The calling thread enters an apartment of the kind the flags ask for:
// S_OK when this call put it there, S_FALSE when it already is in one of that
// kind, RPC_E_CHANGED_MODE when it is in the other kind. Each success is
// undone by one CoUninitialize on the same thread.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// The calling thread enters a single-threaded apartment, which also becomes
// the process's apartment of served classes (S_FALSE when it already is).
HRESULT CoInitialize(void* reserved);
// Leaves the thread's apartment once; when the thread that made the
// process's apartment leaves it for the last time, every endpoint and
// connection is closed and every object released.
void CoUninitialize();

// Opens the class's endpoint; clients are admitted by their user: the names
// of the REG_MULTI_SZ "AccessPermission" of HKEY_CLASSES_ROOT\AppID\{appid}
// (the class key's "AppID"), by default this process's user and root.
// E_INVALIDARG for a context without CLSCTX_LOCAL_SERVER or flags other than
// REGCLS_MULTIPLEUSE; CO_E_NOTINITIALIZED before CoInitialize; the error of
// opening the endpoint as an HRESULT.
HRESULT CoRegisterClassObject(const CLSID& clsid, ClassFactory factory, DWORD context, DWORD flags,
                              DWORD& cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// The apartment's loop: serves connections and calls until WM_QUIT, whose
// exit code it returns.
int RunApartment();
// Posts WM_QUIT to the apartment; may be called from any thread.
void PostQuitMessage(int exitCode);

class CRemoteObject;

// The connection through which remote references call. Its operations are
// virtual, so that a proxy in a library that carries its own copy of the
// platform still goes through the broker of the process that made it.
class CCallChannel {
public:
    virtual ~CCallChannel() = default;
    // One request and its reply; RPC_E_DISCONNECTED when the server has gone,
    // DISP_E_BADVARTYPE for an argument the frames do not carry.
    virtual HRESULT Exchange(const CCallRequest& request, CCallReply& reply) = 0;
    // A method: interface pointers among the arguments travel as the objects
    // they stand for, those among the results arrive as proxies.
    virtual HRESULT Call(std::uint64_t object, const IID& iid, ULONG slot, const std::vector<VARIANT>& in,
                         std::vector<VARIANT>& out) = 0;

protected:
    // A handle that takes over a reference the server entered for this connection.
    static CRemoteObject Adopt(std::shared_ptr<CCallChannel> channel, std::uint64_t object, const IID& iid);
};

// A client's reference to one interface of an object in another process,
// which the handle holds while it is bound (copies add references).
class CRemoteObject {
public:
    CRemoteObject() = default;
    CRemoteObject(const CRemoteObject& other);
    CRemoteObject(CRemoteObject&& other) noexcept;
    CRemoteObject& operator=(CRemoteObject other) noexcept;
    ~CRemoteObject();

    bool IsBound() const { return m_channel != nullptr; }
    // Calls a method of the interface; RPC_E_DISCONNECTED when the server has
    // gone, DISP_E_BADVARTYPE for an argument the frames do not carry.
    // Interface pointers (VT_UNKNOWN, VT_DISPATCH) go as CallFrames.h says
    // and come back as their interfaces' proxies.
    HRESULT Call(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) const;
    // Another interface of the same object, with a reference of its own.
    HRESULT QueryInterface(const IID& iid, CRemoteObject& other) const;
    // Releases the handle's reference and unbinds it.
    void Reset();

private:
    friend class CCallChannel;
    CRemoteObject(std::shared_ptr<CCallChannel> channel, std::uint64_t object, const IID& iid);
    HRESULT Exchange(const CCallRequest& request, CCallReply& reply) const;

    std::shared_ptr<CCallChannel> m_channel;
    std::uint64_t m_object = 0;
    IID m_iid{};
};

// What an in-process server library exports under INPROC_CLASS_SYMBOL: a new
// object of the class with the interface; CLASS_E_CLASSNOTAVAILABLE for a
// class the library does not serve, E_NOINTERFACE for an interface the object
// lacks. The interface's own class is the object's type: callers take it with
// dynamic_pointer_cast.
using InprocClassEntry = HRESULT (*)(const CLSID& clsid, const IID& iid, std::shared_ptr<IUnknown>& object);
constexpr const char* INPROC_CLASS_SYMBOL = "DllGetClassObject";

// Registers (or takes away) the library as the class's in-process server:
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32; the Win32 error as an
// HRESULT.
HRESULT RegisterInprocServer(const CLSID& clsid, const std::string& library);
HRESULT UnregisterInprocServer(const CLSID& clsid);

// A new object of the class with the interface. REGDB_E_CLASSNOTREG when the
// class has no LocalServer32 (or the context does not ask for a local
// server), CO_E_SERVER_EXEC_FAILURE when its program cannot be started or
// does not open the endpoint in time, E_ACCESSDENIED when the server does not
// admit the caller, CLASS_E_NOAGGREGATION with an outer object.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         CRemoteObject& object);

// One interface's server side over an object: slots and arguments back into calls.
class IInterfaceStub {
public:
    virtual ~IInterfaceStub() = default;
    virtual HRESULT Invoke(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) = 0;
};

// What a proxy/stub library gives for one interface.
class IProxyStubFactory {
public:
    virtual ~IProxyStubFactory() = default;
    // Client side: a typed object whose methods call through the remote reference.
    virtual std::shared_ptr<IUnknown> CreateProxy(CRemoteObject remote) const = 0;
    // Server side: a stub over an object that implements the interface; nullptr when it does not.
    virtual std::unique_ptr<IInterfaceStub> CreateStub(const std::shared_ptr<IUnknown>& object) const = 0;
};

// The C-linkage function a proxy/stub library exports under this name: its
// factory for the interface, or null.
using ProxyStubLookup = const IProxyStubFactory* (*)(const IID& iid);
constexpr const char* PROXY_STUB_SYMBOL = "HvaGetProxyStubFactory";

// The factory for an interface: the platform's own for IDispatch and the
// connection-point interfaces (ProxyStubs.h), one registered in this process, else the
// library that HKEY_CLASSES_ROOT\Interface\{iid}\ProxyStubClsid32 names
// through HKEY_CLASSES_ROOT\CLSID\{ps}\InprocServer32 (loaded once and kept).
// E_NOINTERFACE when there is none. The factory must outlive the process's
// calls.
void RegisterBuiltInProxyStub(const IID& iid, const IProxyStubFactory& factory);
HRESULT CoGetProxyStubFactory(const IID& iid, const IProxyStubFactory*& factory);

// Typed activation. With CLSCTX_INPROC_SERVER in the context and a library
// under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, the object is made in
// this process by the library's INPROC_CLASS_SYMBOL entry (the library is
// loaded once and kept): CO_E_NOTINITIALIZED when the calling thread is in no
// apartment, CO_E_DLLNOTFOUND when the library or its entry is missing, else
// what the entry answers. Otherwise the remote reference wrapped by the
// interface's proxy: E_NOINTERFACE when the interface has no proxy, else as
// above.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         std::shared_ptr<IUnknown>& object);

// Another interface of the object behind a proxy that the broker made, as
// that interface's proxy; E_NOINTERFACE when the object or the interface has
// none, E_INVALIDARG for an object that is no such proxy.
HRESULT QueryRemoteInterface(const std::shared_ptr<IUnknown>& proxy, const IID& iid,
                             std::shared_ptr<IUnknown>& other);

// A class object that makes plain C++ objects: every interface a client asks
// for (activation, QueryInterface, an interface a method returns) is served
// by the stub that the interface's proxy/stub factory makes over the object;
// E_NOINTERFACE when there is none.
using ObjectFactory = std::function<std::shared_ptr<IUnknown>()>;
HRESULT CoRegisterClassObject(const CLSID& clsid, ObjectFactory factory, DWORD context, DWORD flags,
                              DWORD& cookie);

// The process's server locks: a count that a server's module reads to decide
// when to end; each returns the count after the change.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

} // namespace ZorPlatform
