// Automation: IDispatch, through which a client calls an object's methods by
// DISPID with arguments of any automation type, and the type information that
// names them. A dual interface derives from IDispatch, so its methods are
// reachable both ways: through its own slots and through Invoke.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ObjectBroker.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr MEMBERID MEMBERID_NIL = -1;

// What Invoke is asked to do; methods are all this platform's interfaces have.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
constexpr HRESULT TYPE_E_INVALIDSTATE = static_cast<HRESULT>(0x80028029u);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);

// The arguments of Invoke, the last argument first as callers push them.
// The callee writes out and in/out arguments back into their places, so a
// caller finds them where it put the values in.
struct DISPPARAMS {
    std::vector<VARIANT> rgvarg;
    // Names of named arguments; none are accepted.
    std::vector<DISPID> rgdispidNamedArgs;
};

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    // 1 when the object has type information, else 0.
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    // The type information of the object's interface (index 0).
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info) = 0;
    // The DISPIDs of a member name (names[0], compared without case) and of
    // its parameters (names[1..]); DISP_E_UNKNOWNNAME when one is unknown,
    // its DISPID then DISPID_UNKNOWN.
    virtual HRESULT GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID lcid,
                                  DISPID* ids) = 0;
    // Calls the member with the arguments converted to its parameters'
    // types; *argErr receives the index (in rgvarg) of an argument that
    // cannot be converted.
    virtual HRESULT Invoke(DISPID member, const IID& riid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, UINT* argErr) = 0;
};

// IDispatch of a dual interface from its type information: an object
// forwards its four IDispatch methods to one of these. Invoke takes the
// arguments by position, converts each in argument to its parameter's type
// (VariantChangeType; a VARIANT parameter takes any value), calls the method
// through the interface's stub (CoGetProxyStubFactory) and puts the out
// arguments back in their places. It returns the method's own result.
class CTypeInfoDispatch {
public:
    // The interface as the registered library of the version describes it
    // (loaded on first use).
    CTypeInfoDispatch(const IID& iid, const GUID& libid, WORD majorVersion, WORD minorVersion);
    // The interface as the type information describes it.
    explicit CTypeInfoDispatch(std::shared_ptr<ITypeInfo> info);

    HRESULT GetTypeInfoCount(UINT* count) const;
    // DISP_E_BADINDEX for an index other than 0; the loading's error when the
    // library cannot be loaded.
    HRESULT GetTypeInfo(UINT index, LCID lcid, std::shared_ptr<ITypeInfo>& info);
    HRESULT GetIDsOfNames(const IID& riid, const std::u16string* names, UINT count, LCID lcid, DISPID* ids);
    // On the object, which implements the interface. DISP_E_UNKNOWNINTERFACE
    // for a riid other than IID_NULL, DISP_E_MEMBERNOTFOUND for an unknown
    // member or a call other than DISPATCH_METHOD, DISP_E_NONAMEDARGS,
    // DISP_E_BADPARAMCOUNT when the count is not the method's,
    // DISP_E_TYPEMISMATCH (*argErr: the argument's index) when an argument
    // does not convert, E_NOINTERFACE when the interface has no stub for
    // the object.
    HRESULT Invoke(const std::shared_ptr<IUnknown>& object, DISPID member, const IID& riid, LCID lcid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, UINT* argErr);

private:
    HRESULT Load();

    IID m_iid;
    GUID m_libid{};
    WORD m_majorVersion = 0;
    WORD m_minorVersion = 0;
    std::shared_ptr<ITypeInfo> m_info;
};

} // namespace ZorPlatform
