#include "platform/TypeLibrary.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace ZorPlatform {

namespace {

constexpr ULONG IUNKNOWN_SLOTS = 3;
constexpr ULONG IDISPATCH_SLOTS = 7;

bool IsParameterType(VARTYPE type)
{
    switch (type) {
    case VT_UI1:
    case VT_I4:
    case VT_UI4:
    case VT_UI8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_VARIANT:
        return true;
    default:
        return false;
    }
}

struct CNameLess {
    bool operator()(const std::string& left, const std::string& right) const
    {
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                            [](unsigned char a, unsigned char b) {
                                                return std::tolower(a) < std::tolower(b);
                                            });
    }
};

bool Fail(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}

bool CheckParams(const CMethodDescription& method, std::string& error)
{
    std::set<std::string, CNameLess> names;
    for (const CParamDescription& param : method.params) {
        const std::string where = method.name + "(" + param.name + ")";
        if (param.name.empty() || !names.insert(param.name).second)
            return Fail(error, where + ": parameter names must be present and unique");
        if (!IsParameterType(param.type))
            return Fail(error, where + ": the type cannot be passed");
        if ((param.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == 0 ||
            (param.flags & ~(PARAMFLAG_FIN | PARAMFLAG_FOUT)) != 0)
            return Fail(error, where + ": the direction must be in, out or both");
        if ((param.flags & PARAMFLAG_FOUT) != 0 && !param.byReference)
            return Fail(error, where + ": an out parameter must be a pointer");
        if (param.byReference && (param.flags & PARAMFLAG_FOUT) == 0 && param.type != VT_VARIANT)
            return Fail(error, where + ": only a VARIANT is passed in by pointer");
    }
    return true;
}

bool CheckMethods(const CTypeDescription& type, std::string& error)
{
    std::set<std::string, CNameLess> names;
    std::set<DISPID> ids;
    for (const CMethodDescription& method : type.methods) {
        if (method.name.empty() || !names.insert(method.name).second)
            return Fail(error, type.name + ": method names must be present and unique");
        if (!ids.insert(method.id).second)
            return Fail(error, type.name + "." + method.name + ": DISPID used twice");
        if (!CheckParams(method, error))
            return false;
    }
    return true;
}

bool CheckType(const CTypeDescription& type, const std::set<std::string, CNameLess>& typeNames, std::string& error)
{
    switch (type.kind) {
    case TKIND_INTERFACE:
        if (!NamesEqual(type.baseName, "IUnknown") && !NamesEqual(type.baseName, "IDispatch"))
            return Fail(error, type.name + ": an interface derives from IUnknown or IDispatch");
        if ((type.flags & TYPEFLAG_FDUAL) != 0 && !NamesEqual(type.baseName, "IDispatch"))
            return Fail(error, type.name + ": a dual interface derives from IDispatch");
        if (type.methods.size() > MAX_TYPE_METHODS)
            return Fail(error, type.name + ": too many methods");
        if (!type.implemented.empty())
            return Fail(error, type.name + ": only a class implements interfaces");
        return CheckMethods(type, error);
    case TKIND_DISPATCH:
        if (!type.methods.empty() || !type.implemented.empty() || !type.baseName.empty())
            return Fail(error, type.name + ": a dispinterface here has no members");
        return true;
    case TKIND_COCLASS:
        if (!type.methods.empty() || !type.baseName.empty())
            return Fail(error, type.name + ": a class has no methods of its own");
        for (const CImplementedType& implemented : type.implemented) {
            if (typeNames.count(implemented.name) == 0)
                return Fail(error, type.name + ": " + implemented.name + " is not in the library");
            if ((implemented.flags & ~(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != 0)
                return Fail(error, type.name + ": unknown flags on " + implemented.name);
        }
        return true;
    }
    return Fail(error, type.name + ": unknown kind of type");
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

bool NamesEqual(const std::string& left, const std::string& right)
{
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

bool CheckTypeLibrary(const CTypeLibraryDescription& library, std::string& error)
{
    if (library.name.empty())
        return Fail(error, "the library has no name");
    if (library.types.size() > MAX_TYPE_LIBRARY_TYPES)
        return Fail(error, "too many types");
    std::set<std::string, CNameLess> typeNames;
    for (const CTypeDescription& type : library.types) {
        if (type.name.empty() || !typeNames.insert(type.name).second)
            return Fail(error, "type names must be present and unique: " + type.name);
    }
    for (const CTypeDescription& type : library.types) {
        if (!CheckType(type, typeNames, error))
            return false;
    }
    return true;
}

ULONG MethodSlot(const CTypeDescription& type, std::size_t index)
{
    const ULONG first = NamesEqual(type.baseName, "IDispatch") ? IDISPATCH_SLOTS : IUNKNOWN_SLOTS;
    return first + static_cast<ULONG>(index);
}

bool GuidFromText(const std::string& text, GUID& guid)
{
    std::string digits = text;
    if (digits.size() == 38 && digits.front() == '{' && digits.back() == '}')
        digits = digits.substr(1, 36);
    static constexpr std::size_t DASHES[] = {8, 13, 18, 23};
    if (digits.size() != 36)
        return false;
    for (std::size_t dash : DASHES) {
        if (digits[dash] != '-')
            return false;
    }
    BYTE bytes[16];
    std::size_t count = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (std::find(std::begin(DASHES), std::end(DASHES), i) != std::end(DASHES))
            continue;
        const int high = HexValue(digits[i]);
        const int low = i + 1 < digits.size() ? HexValue(digits[i + 1]) : -1;
        if (high < 0 || low < 0)
            return false;
        bytes[count++] = static_cast<BYTE>(high * 16 + low);
        ++i;
    }
    guid.Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, guid.Data4);
    return true;
}

} // namespace ZorPlatform
