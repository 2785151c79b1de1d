/*
 * Carries IDispatch calls across a CRemoteObject as vectors of VARIANTs. The proxy's methods pack
 * their arguments and call a numbered slot, and on the other side InvokeDispatchSlot unpacks them,
 * calls the real object and fills the reply. GetTypeInfo ships the whole containing type library's
 * bytes with the type's index. Invoke sends member, locale and flags ahead of the arguments and
 * gets back the result, the argument-error index and the arguments. Each Remote function checks
 * the reply's shape and turns a malformed one into E_UNEXPECTED unless the call itself failed; the
 * registration functions write and remove the proxy/stub keys under HKEY_CLASSES_ROOT.
 */
#include "platform/ProxyStubs.h"

#include "platform/ConnectionPoints.h"
#include "platform/OleAutomation.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace ZorPlatform {

namespace {

VARIANT Scalar(VARTYPE type, ULONGLONG bits)
{
    // The value is stored zero-extended in ullVal whatever the type; no other member is written.
    VARIANT value;
    value.vt = type;
    value.ullVal = bits;
    return value;
}

template <typename T> bool UnmarshalScalar(const VARIANT& value, VARTYPE type, T VARIANT::*member, T& target)
{
    // On a type mismatch target is left unchanged, and false tells the caller the value was
    // malformed.
    if (value.vt != type)
        return false;
    target = value.*member;
    return true;
}

// Invoke's fixed arguments in a frame, ahead of the DISPPARAMS' own.
constexpr std::size_t INVOKE_HEADER = 3;
// The reply's result and argument-error index, ahead of the arguments.
constexpr std::size_t INVOKE_REPLY_HEADER = 2;

class CDispatchProxy : public IDispatch {
public:
    // Each IDispatch method forwards to the matching Remote function with the held remote object.
    explicit CDispatchProxy(CRemoteObject remote) : m_remote(std::move(remote)) {}

    HRESULT GetTypeInfoCount(UINT* count) override { return RemoteGetTypeInfoCount(m_remote, count); }
    HRESULT GetTypeInfo(UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info) override
    {
        return RemoteGetTypeInfo(m_remote, index, lcid, info);
    }
    HRESULT GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return RemoteGetIDsOfNames(m_remote, riid, names, count, lcid, ids);
    }
    HRESULT Invoke(DISPID member, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   UINT* argErr) override
    {
        return RemoteInvoke(m_remote, member, riid, lcid, flags, params, result, argErr);
    }

private:
    CRemoteObject m_remote;
};

class CDispatchStub : public IInterfaceStub {
public:
    // The stub shares ownership of the real object; InvokeDispatchSlot decodes each slot's
    // arguments.
    explicit CDispatchStub(std::shared_ptr<IDispatch> object) : m_object(std::move(object)) {}

    HRESULT Invoke(ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out) override
    {
        return InvokeDispatchSlot(*m_object, slot, in, out);
    }

private:
    std::shared_ptr<IDispatch> m_object;
};

// The IDispatch entry that AutomationProxyStub hands out.
const CProxyStubFactory<IDispatch, CDispatchProxy, CDispatchStub> g_dispatchFactory;

HRESULT StubGetTypeInfo(IDispatch& object, const std::vector<VARIANT>& in, std::vector<VARIANT>& out)
{
    // The request must be exactly the index and the locale, both VT_UI4.
    if (!ValuesAre(in, {VT_UI4, VT_UI4}))
        return DISP_E_BADVARTYPE;
    std::shared_ptr<ITypeInfo> info;
    const HRESULT result = object.GetTypeInfo(in[0].ulVal, in[1].ulVal, info);
    // A success without a type info counts as E_UNEXPECTED, since the reply needs a library to
    // send.
    if (result < 0 || !info)
        return result < 0 ? result : E_UNEXPECTED;
    UINT index = 0;
    // ContainingTypeLib sets index to the type's position in its library; the proxy rebuilds the
    // library from these bytes and looks the type up by that index.
    const std::string& bytes = info->ContainingTypeLib(index)->Bytes();
    out = {MakeVariantBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), MarshalValue(ULONG{index})};
    return result;
}

HRESULT StubGetIDsOfNames(IDispatch& object, const std::vector<VARIANT>& in, std::vector<VARIANT>& out)
{
    if (in.empty() || in[0].vt != VT_UI4)
        return DISP_E_BADVARTYPE;
    std::vector<std::u16string> names;
    for (std::size_t i = 1; i < in.size(); ++i) {
        if (in[i].vt != VT_BSTR)
            return DISP_E_BADVARTYPE;
        names.push_back(in[i].bstrVal);
    }
    // Every id starts as DISPID_UNKNOWN and all of them are returned even when the call fails, so
    // a name the object cannot resolve comes back as unknown while the others keep theirs.
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    const HRESULT result =
        object.GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), in[0].ulVal, ids.data());
    for (DISPID id : ids)
        out.push_back(MarshalValue(LONG{id}));
    return result;
}

HRESULT StubInvoke(IDispatch& object, const std::vector<VARIANT>& in, std::vector<VARIANT>& out)
{
    // Request layout: member as VT_I4, locale and flags as VT_UI4 (flags narrowed to WORD), then
    // the arguments; named arguments never travel.
    if (in.size() < INVOKE_HEADER || in[0].vt != VT_I4 || in[1].vt != VT_UI4 || in[2].vt != VT_UI4)
        return DISP_E_BADVARTYPE;
    DISPPARAMS params;
    params.rgvarg.assign(in.begin() + INVOKE_HEADER, in.end());
    VARIANT result;
    UINT argErr = 0;
    const HRESULT invoked = object.Invoke(in[0].lVal, IID_NULL, in[1].ulVal, static_cast<WORD>(in[2].ulVal),
                                         &params, &result, &argErr);
    // The arguments go back after the call, so changes the object made to them reach the caller.
    out = {result, MarshalValue(ULONG{argErr})};
    out.insert(out.end(), params.rgvarg.begin(), params.rgvarg.end());
    return invoked;
}

DWORD SetKeyText(const std::u16string& path, const std::u16string& name, const std::u16string& text)
{
    // Every value is written as REG_SZ.
    return RegSetKeyValue(HKEY_CLASSES_ROOT, path, name, REG_SZ, RegStringData(text));
}

} // namespace

VARIANT MarshalValue(BYTE value)
{
    return Scalar(VT_UI1, value);
}

VARIANT MarshalValue(LONG value)
{
    return MakeVariantI4(value);
}

VARIANT MarshalValue(ULONG value)
{
    return Scalar(VT_UI4, value);
}

VARIANT MarshalValue(ULONGLONG value)
{
    return Scalar(VT_UI8, value);
}

VARIANT MarshalValue(VARIANT_BOOL value)
{
    VARIANT result;
    result.vt = VT_BOOL;
    result.boolVal = value;
    return result;
}

VARIANT MarshalValue(const BSTR& value)
{
    return MakeVariantBstr(value);
}

VARIANT MarshalValue(const VARIANT& value)
{
    return value;
}

bool UnmarshalValue(const VARIANT& value, BYTE& target)
{
    return UnmarshalScalar(value, VT_UI1, &VARIANT::bVal, target);
}

bool UnmarshalValue(const VARIANT& value, LONG& target)
{
    return UnmarshalScalar(value, VT_I4, &VARIANT::lVal, target);
}

bool UnmarshalValue(const VARIANT& value, ULONG& target)
{
    return UnmarshalScalar(value, VT_UI4, &VARIANT::ulVal, target);
}

bool UnmarshalValue(const VARIANT& value, ULONGLONG& target)
{
    return UnmarshalScalar(value, VT_UI8, &VARIANT::ullVal, target);
}

bool UnmarshalValue(const VARIANT& value, VARIANT_BOOL& target)
{
    return UnmarshalScalar(value, VT_BOOL, &VARIANT::boolVal, target);
}

bool UnmarshalValue(const VARIANT& value, BSTR& target)
{
    if (value.vt != VT_BSTR)
        return false;
    target = value.bstrVal;
    return true;
}

bool UnmarshalValue(const VARIANT& value, VARIANT& target)
{
    // Always succeeds, whatever the type.
    target = value;
    return true;
}

// The counts must match exactly, and VT_VARIANT in types accepts any type at its position:
// {VT_UI4} wants one VT_UI4 and nothing more.
bool ValuesAre(const std::vector<VARIANT>& values, std::initializer_list<VARTYPE> types)
{
    if (values.size() != types.size())
        return false;
    auto type = types.begin();
    for (const VARIANT& value : values) {
        if (*type != VT_VARIANT && value.vt != *type)
            return false;
        ++type;
    }
    return true;
}

HRESULT RemoteGetTypeInfoCount(const CRemoteObject& remote, UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    std::vector<VARIANT> out;
    const HRESULT result = remote.Call(SLOT_GETTYPEINFOCOUNT, {}, out);
    // After a successful call the reply must be a single VT_UI4; a failed call's result passes
    // through with count untouched.
    if (result >= 0 && !(ValuesAre(out, {VT_UI4}) && UnmarshalValue(out[0], *count)))
        return E_UNEXPECTED;
    return result;
}

HRESULT RemoteGetTypeInfo(const CRemoteObject& remote, UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info)
{
    std::vector<VARIANT> out;
    HRESULT result = remote.Call(SLOT_GETTYPEINFO, {MarshalValue(ULONG{index}), MarshalValue(ULONG{lcid})}, out);
    if (result < 0)
        return result;
    // The reply must be a byte array holding the library and the type's index, as StubGetTypeInfo
    // sends them.
    if (!ValuesAre(out, {VT_ARRAY | VT_UI1, VT_UI4}))
        return E_UNEXPECTED;
    const std::vector<BYTE> bytes = VariantBytes(out[0]);
    std::shared_ptr<ITypeLib> library;
    result = CreateTypeLibFromBytes(std::string(bytes.begin(), bytes.end()), library);
    return result < 0 ? result : library->GetTypeInfo(out[1].ulVal, info);
}

HRESULT RemoteGetIDsOfNames(const CRemoteObject& remote, const IID& riid, const std::u16string* names, UINT count,
                            LCID lcid, DISPID* ids)
{
    // Only IID_NULL is carried; any other interface id is refused before a call is made.
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (count > 0 && (names == nullptr || ids == nullptr))
        return E_INVALIDARG;
    std::vector<VARIANT> in = {MarshalValue(ULONG{lcid})};
    for (UINT i = 0; i < count; ++i)
        in.push_back(MarshalValue(names[i]));
    std::vector<VARIANT> out;
    const HRESULT result = remote.Call(SLOT_GETIDSOFNAMES, in, out);
    // The reply must hold one id per name; a failed call that still delivered them copies the ids
    // and then returns its failure.
    if (out.size() != count)
        return result < 0 ? result : E_UNEXPECTED;
    for (UINT i = 0; i < count; ++i) {
        if (!UnmarshalValue(out[i], ids[i]))
            return E_UNEXPECTED;
    }
    return result;
}

HRESULT RemoteInvoke(const CRemoteObject& remote, DISPID member, const IID& riid, LCID lcid, WORD flags,
                     DISPPARAMS* params, VARIANT* result, UINT* argErr)
{
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // Named arguments are refused, as the request carries only positional ones.
    if (params != nullptr && !params->rgdispidNamedArgs.empty())
        return DISP_E_NONAMEDARGS;
    std::vector<VARIANT> in = {MarshalValue(LONG{member}), MarshalValue(ULONG{lcid}), MarshalValue(ULONG{flags})};
    if (params != nullptr)
        in.insert(in.end(), params->rgvarg.begin(), params->rgvarg.end());
    std::vector<VARIANT> out;
    const HRESULT invoked = remote.Call(SLOT_INVOKE, in, out);
    // The reply must hold the result, the argument-error index and as many arguments as were sent:
    // two arguments make a five-value request and need a four-value reply, and without params the
    // reply is just the two header values.
    if (out.size() != in.size() - INVOKE_HEADER + INVOKE_REPLY_HEADER || out[1].vt != VT_UI4)
        return invoked < 0 ? invoked : E_UNEXPECTED;
    if (result != nullptr)
        *result = out[0];
    if (argErr != nullptr)
        *argErr = out[1].ulVal;
    // The returned arguments overwrite params->rgvarg, carrying back whatever the object changed.
    if (params != nullptr)
        params->rgvarg.assign(out.begin() + INVOKE_REPLY_HEADER, out.end());
    return invoked;
}

HRESULT InvokeDispatchSlot(IDispatch& object, ULONG slot, const std::vector<VARIANT>& in, std::vector<VARIANT>& out)
{
    switch (slot) {
    case SLOT_GETTYPEINFOCOUNT: {
        UINT count = 0;
        // The count is sent even when the call fails; it stays 0 unless the object set it.
        const HRESULT result = object.GetTypeInfoCount(&count);
        out.push_back(MarshalValue(ULONG{count}));
        return result;
    }
    case SLOT_GETTYPEINFO:
        return StubGetTypeInfo(object, in, out);
    case SLOT_GETIDSOFNAMES:
        return StubGetIDsOfNames(object, in, out);
    case SLOT_INVOKE:
        return StubInvoke(object, in, out);
    default:
        // An unknown slot leaves out untouched.
        return E_NOTIMPL;
    }
}

HRESULT RegisterProxyStubLibrary(const std::vector<CProxyStubInterface>& interfaces, const void* address)
{
    Dl_info library{};
    char path[PATH_MAX];
    // address must lie in the library being registered: dladdr finds its file and realpath makes
    // the path absolute for InprocServer32. An empty list, or a file that cannot be located,
    // returns SELFREG_E_CLASS before anything is written.
    if (interfaces.empty() || ::dladdr(address, &library) == 0 || library.dli_fname == nullptr ||
        ::realpath(library.dli_fname, path) == nullptr)
        return SELFREG_E_CLASS;
    // The first interface's IID doubles as the proxy/stub class id.
    const std::u16string proxyStubClass = GuidText(interfaces.front().iid);
    const std::u16string classKey = u"CLSID\\" + proxyStubClass;
    DWORD error = SetKeyText(classKey, u"", u"PSFactoryBuffer");
    if (error == ERROR_SUCCESS)
        error = SetKeyText(classKey + u"\\InprocServer32", u"", Utf8ToUtf16(path));
    if (error == ERROR_SUCCESS)
        error = SetKeyText(classKey + u"\\InprocServer32", u"ThreadingModel", u"Both");
    for (const CProxyStubInterface& entry : interfaces) {
        const std::u16string key = u"Interface\\" + GuidText(entry.iid);
        // After the first failed write every remaining write is skipped, and keys already written
        // stay in the registry.
        if (error == ERROR_SUCCESS)
            error = SetKeyText(key, u"", Utf8ToUtf16(entry.name));
        if (error == ERROR_SUCCESS)
            error = SetKeyText(key + u"\\ProxyStubClsid32", u"", proxyStubClass);
    }
    return error == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterProxyStubLibrary(const std::vector<CProxyStubInterface>& interfaces)
{
    if (interfaces.empty())
        return SELFREG_E_CLASS;
    const std::u16string proxyStubClass = GuidText(interfaces.front().iid);
    for (const CProxyStubInterface& entry : interfaces) {
        const std::u16string key = u"Interface\\" + GuidText(entry.iid);
        std::u16string registered;
        // ProxyStubClsid32 is removed only when it names this class, so an interface registered to
        // another proxy/stub keeps its entry.
        if (RegGetStringValue(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", u"", registered) == ERROR_SUCCESS &&
            registered == proxyStubClass)
            RegDeleteKey(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32");
        CRegistryKey left;
        std::u16string subkey;
        // The interface key goes only when it opens and has no subkey left; the handle is closed
        // first, and the results of these deletions do not decide the return value.
        if (left.Open(HKEY_CLASSES_ROOT, key, KEY_READ) == ERROR_SUCCESS && left.EnumKey(0, subkey) != ERROR_SUCCESS) {
            left.Close();
            RegDeleteKey(HKEY_CLASSES_ROOT, key);
        }
    }
    const DWORD error = RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\" + proxyStubClass);
    // A class key that is already missing counts as success.
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

const IProxyStubFactory* AutomationProxyStub(const IID& iid)
{
    // Any other interface id is left to ConnectionPointProxyStub.
    return iid == IID_IDispatch ? &g_dispatchFactory : ConnectionPointProxyStub(iid);
}

} // namespace ZorPlatform
