// Type information at run time: type libraries loaded from a module or a
// type library file, their registration under HKEY_CLASSES_ROOT (TypeLib and
// Interface keys, as registering a type library writes them) and the type
// information objects through which automation names members.
#pragma once

#include <memory>
#include <string>

#include "platform/Dispatch.h"
#include "platform/TypeLibrary.h"

namespace ZorPlatform {

class ITypeLib;

class ITypeInfo : public IUnknown {
public:
    // The type as the library describes it.
    virtual const CTypeDescription& Description() const = 0;
    // The library and the type's index in it.
    virtual std::shared_ptr<ITypeLib> ContainingTypeLib(UINT& index) const = 0;
    // The name and help string of a method (MEMBERID_NIL: of the type);
    // TYPE_E_ELEMENTNOTFOUND for an unknown member.
    virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* helpString) const = 0;
    // IDispatch::GetIDsOfNames over the type's methods.
    virtual HRESULT GetIDsOfNames(const std::u16string* names, UINT count, MEMBERID* ids) const = 0;
};

class ITypeLib : public IUnknown {
public:
    virtual const CTypeLibraryDescription& Description() const = 0;
    // The library in its binary form.
    virtual const std::string& Bytes() const = 0;
    virtual UINT GetTypeInfoCount() const = 0;
    // TYPE_E_ELEMENTNOTFOUND for an index or a GUID the library does not have.
    virtual HRESULT GetTypeInfo(UINT index, std::shared_ptr<ITypeInfo>& info) const = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, std::shared_ptr<ITypeInfo>& info) const = 0;
};

// The library held in the bytes of its binary form; TYPE_E_INVALIDSTATE when
// they are not one.
HRESULT CreateTypeLibFromBytes(const std::string& bytes, std::shared_ptr<ITypeLib>& library);
// The library of a module (an ELF file's type library section) or of a type
// library file. TYPE_E_CANTLOADLIBRARY when the file cannot be read or has no
// type library, TYPE_E_INVALIDSTATE when its bytes are not one.
HRESULT LoadTypeLib(const std::string& path, std::shared_ptr<ITypeLib>& library);

// Where a registered library's file is named: TypeLib\{libid}\a.b\<lcid>\win32.
constexpr const char16_t* TYPE_LIBRARY_PLATFORM = u"win32";
// The proxy/stub classes registration names for automation interfaces, when
// no proxy/stub library has been registered for them.
// {00020424-0000-0000-C000-000000000046}: dual and oleautomation interfaces.
constexpr CLSID CLSID_PSOAInterface = {0x00020424, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020420-0000-0000-C000-000000000046}: dispinterfaces.
constexpr CLSID CLSID_PSDispatch = {0x00020420, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Writes HKEY_CLASSES_ROOT\TypeLib\{libid}\major.minor (the help string, or
// the name when there is none; FLAGS "0"; 0\win32 the path; HELPDIR the help
// folder, by default the path's folder) and Interface\{iid} of each dual or
// oleautomation interface and dispinterface (its name; TypeLib = the LIBID
// with "Version"; ProxyStubClsid and ProxyStubClsid32 unless a proxy/stub
// library is already registered for it). The error of a registry write as
// TYPE_E_REGISTRYACCESS.
HRESULT RegisterTypeLib(const ITypeLib& library, const std::string& fullPath, const std::string& helpDir);
// Removes what RegisterTypeLib wrote for the version: the Interface keys that
// name this library and version, TypeLib\{libid}\major.minor, and
// TypeLib\{libid} when no other version is left. TYPE_E_LIBNOTREGISTERED when
// the version is not registered.
HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid);
// The registered library of the version, loaded from its registered path.
HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, std::shared_ptr<ITypeLib>& library);

} // namespace ZorPlatform
