// Type libraries: the description of a library's interfaces, dispinterfaces
// and classes (identifiers, methods, DISPIDs, parameter types and directions,
// help strings) as the interface compiler writes it into a module and as the
// automation calls read it back. The binary form is our own: a magic, then
// the library and its types, every text and count length-prefixed and every
// count bounded, little-endian throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

enum TYPEKIND : BYTE {
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
};

constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;

constexpr WORD IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr WORD IMPLTYPEFLAG_FSOURCE = 0x2;

constexpr WORD PARAMFLAG_FIN = 0x1;
constexpr WORD PARAMFLAG_FOUT = 0x2;

struct CParamDescription {
    std::string name;
    // VT_UI1, VT_I4, VT_UI4, VT_UI8, VT_BOOL, VT_BSTR or VT_VARIANT.
    VARTYPE type = VT_EMPTY;
    // Passed by pointer (every out parameter; VARIANT may be so passed in).
    bool byReference = false;
    WORD flags = PARAMFLAG_FIN;
};

// A method; it returns an HRESULT.
struct CMethodDescription {
    std::string name;
    DISPID id = 0;
    std::string helpString;
    std::vector<CParamDescription> params;
};

// An interface a class implements, by the interface's name.
struct CImplementedType {
    std::string name;
    WORD flags = 0;
};

struct CTypeDescription {
    TYPEKIND kind = TKIND_INTERFACE;
    std::string name;
    GUID guid{};
    std::string helpString;
    WORD flags = 0;
    // An interface's base: "IUnknown" or "IDispatch".
    std::string baseName;
    std::vector<CMethodDescription> methods;
    std::vector<CImplementedType> implemented;
};

struct CTypeLibraryDescription {
    std::string name;
    GUID guid{};
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    std::string helpString;
    // Libraries whose types this one may name (recorded only).
    std::vector<std::string> imports;
    std::vector<CTypeDescription> types;
};

// The limits the binary reader holds a library to.
constexpr std::size_t MAX_TYPE_LIBRARY_TYPES = 256;
constexpr std::size_t MAX_TYPE_METHODS = 1024;
constexpr std::size_t MAX_METHOD_PARAMS = 64;
constexpr std::size_t MAX_TYPE_LIBRARY_TEXT = 4096;

// The rules every library keeps, whether compiled from a definition or read
// from a module: names of types unique (without case), interfaces derived
// from IUnknown or IDispatch (a dual one from IDispatch), methods' names and
// DISPIDs unique within their interface, out parameters by reference, by
// reference in only for VARIANT, implemented types present in the library,
// dispinterfaces without methods of their own. False with the reason.
bool CheckTypeLibrary(const CTypeLibraryDescription& library, std::string& error);

// The vtable slot of an interface's method: after IUnknown's three slots, or
// after IDispatch's seven for an interface derived from it.
ULONG MethodSlot(const CTypeDescription& type, std::size_t index);

// Texts compared as names are: ASCII letters without case.
bool NamesEqual(const std::string& left, const std::string& right);

// The binary form of a library, and back. Decoding is bounded by the limits
// above and takes exactly one library that CheckTypeLibrary accepts, with no
// byte left over; false for anything else.
std::string EncodeTypeLibrary(const CTypeLibraryDescription& library);
bool DecodeTypeLibrary(const std::string& bytes, CTypeLibraryDescription& library);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", braces optional, either case.
bool GuidFromText(const std::string& text, GUID& guid);

} // namespace ZorPlatform
