/*
 * Serves IDispatch calls for one interface from its type information, given directly or loaded on
 * first need from the registered library. Names map to ids through that information; Invoke finds
 * the method by id, converts the positional arguments to the parameter types, calls the object
 * through a stub from the interface's proxy-stub factory, and writes out values back into the
 * argument slots. Arguments arrive in DISPPARAMS order, last parameter first.
 */
#include "platform/Dispatch.h"

#include "platform/OleAutomation.h"
#include "platform/ProxyStubs.h"

namespace ZorPlatform {

namespace {

bool IsIn(const CParamDescription& param)
{
    return (param.flags & PARAMFLAG_FIN) != 0;
}

bool IsOut(const CParamDescription& param)
{
    return (param.flags & PARAMFLAG_FOUT) != 0;
}

// The in values of the method's parameters from the arguments (the last
// first); on a conversion's failure its argument's index.
HRESULT InValues(const CMethodDescription& method, const std::vector<VARIANT>& arguments, std::vector<VARIANT>& in,
                 UINT* argErr)
{
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < method.params.size(); ++i) {
        const CParamDescription& param = method.params[i];
        if (!IsIn(param))
            continue;
        // With 3 arguments, parameter 0 is arguments[2] and parameter 2 is arguments[0]; Invoke
        // has checked that the counts are equal.
        const VARIANT& argument = arguments[count - 1 - i];
        VARIANT value = argument;
        // VT_VARIANT parameters take the argument as it is; others go through VariantChangeType,
        // and argErr gets the index in rgvarg, the position DISPPARAMS uses.
        if (param.type != VT_VARIANT && VariantChangeType(value, argument, 0, param.type) < 0) {
            if (argErr != nullptr)
                *argErr = static_cast<UINT>(count - 1 - i);
            return DISP_E_TYPEMISMATCH;
        }
        in.push_back(std::move(value));
    }
    return S_OK;
}

void PutOutValues(const CMethodDescription& method, const std::vector<VARIANT>& out, std::vector<VARIANT>& arguments)
{
    const std::size_t count = arguments.size();
    std::size_t next = 0;
    // Out values are used in parameter order, one per out parameter, until either runs out; an
    // in-out parameter's slot is overwritten.
    for (std::size_t i = 0; i < method.params.size() && next < out.size(); ++i) {
        if (IsOut(method.params[i]))
            arguments[count - 1 - i] = out[next++];
    }
}

} // namespace

CTypeInfoDispatch::CTypeInfoDispatch(const IID& iid, const GUID& libid, WORD majorVersion, WORD minorVersion)
    : m_iid(iid), m_libid(libid), m_majorVersion(majorVersion), m_minorVersion(minorVersion)
{
}

CTypeInfoDispatch::CTypeInfoDispatch(std::shared_ptr<ITypeInfo> info)
    : m_iid(info->Description().guid), m_info(std::move(info))
{
}

HRESULT CTypeInfoDispatch::Load()
{
    // Only a successful load fills m_info; a failure leaves it empty so the next call tries again,
    // and the constructor given an ITypeInfo never reaches the library.
    if (m_info)
        return S_OK;
    std::shared_ptr<ITypeLib> library;
    HRESULT result = LoadRegTypeLib(m_libid, m_majorVersion, m_minorVersion, 0, library);
    return result < 0 ? result : library->GetTypeInfoOfGuid(m_iid, m_info);
}

HRESULT CTypeInfoDispatch::GetTypeInfoCount(UINT* count) const
{
    if (count == nullptr)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CTypeInfoDispatch::GetTypeInfo(UINT index, LCID, std::shared_ptr<ITypeInfo>& info)
{
    if (index != 0)
        return DISP_E_BADINDEX;
    const HRESULT result = Load();
    if (result >= 0)
        info = m_info;
    return result;
}

HRESULT CTypeInfoDispatch::GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID, DISPID* ids)
{
    // Only IID_NULL, as IDispatch requires, is accepted.
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const HRESULT result = Load();
    return result < 0 ? result : m_info->GetIDsOfNames(names, count, ids);
}

HRESULT CTypeInfoDispatch::Invoke(const std::shared_ptr<IUnknown>& object, DISPID member, const IID& riid, LCID,
                                  WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr)
{
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    HRESULT loaded = Load();
    if (loaded < 0)
        return loaded;
    const CTypeDescription& type = m_info->Description();
    std::size_t index = 0;
    // A linear search by id; the position found is also the method's slot for the stub.
    while (index < type.methods.size() && type.methods[index].id != member)
        ++index;
    // Without DISPATCH_METHOD in flags, property calls are refused as not found.
    if (index == type.methods.size() || (flags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    const CMethodDescription& method = type.methods[index];
    DISPPARAMS none;
    // A null params stands for no arguments, which matches only a method without parameters.
    DISPPARAMS& arguments = params != nullptr ? *params : none;
    if (!arguments.rgdispidNamedArgs.empty())
        return DISP_E_NONAMEDARGS;
    if (arguments.rgvarg.size() != method.params.size())
        return DISP_E_BADPARAMCOUNT;
    std::vector<VARIANT> in;
    HRESULT invoked = InValues(method, arguments.rgvarg, in, argErr);
    if (invoked < 0)
        return invoked;
    const IProxyStubFactory* factory = nullptr;
    std::unique_ptr<IInterfaceStub> stub;
    // A stub is made for each call from the factory registered for the interface; no factory, or
    // one that cannot wrap the object, gives E_NOINTERFACE.
    if (CoGetProxyStubFactory(m_iid, factory) < 0 || !(stub = factory->CreateStub(object)))
        return E_NOINTERFACE;
    std::vector<VARIANT> out;
    invoked = stub->Invoke(MethodSlot(type, index), in, out);
    // Out values are copied back whatever the stub returned, as far as it filled them.
    PutOutValues(method, out, arguments.rgvarg);
    if (result != nullptr)
        VariantClear(*result);
    return invoked;
}

} // namespace ZorPlatform
