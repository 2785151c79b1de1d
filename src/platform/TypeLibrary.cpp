/*
 * Checks, encodes and decodes type-library descriptions, and turns GUID text into a GUID.
 * CheckTypeLibrary walks the library, then each type through CheckType, CheckMethods and
 * CheckParams, and stops at the first rule broken, leaving its reason in the error text.
 * EncodeTypeLibrary writes the magic and then the library through PutType and PutMethod.
 * DecodeTypeLibrary reads the same fields in the same order through GetType and GetMethod, so any
 * change to one side's field order must be made on the other. A decoded library is handed over
 * only after it has been read to its last byte and has passed CheckTypeLibrary.
 */
#include "platform/TypeLibrary.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>

#include "platform/ByteStreams.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Slots taken before an interface's own methods. MethodSlot picks 3 for a base of IUnknown and 7
// for a base of IDispatch.
constexpr ULONG IUNKNOWN_SLOTS = 3;
constexpr ULONG IDISPATCH_SLOTS = 7;

// Only these seven VARTYPEs pass CheckParams; any other type is rejected as one that cannot be
// passed.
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

// Orders names by their bytes folded to lower case, so a set built with it treats "Foo" and "FOO"
// as the same key. That is how the duplicate checks ignore case. The bytes go through unsigned
// char because std::tolower needs a value in that range.
struct CNameLess {
    bool operator()(const std::string& left, const std::string& right) const
    {
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                            [](unsigned char a, unsigned char b) {
                                                return std::tolower(a) < std::tolower(b);
                                            });
    }
};

// Stores the reason and returns false, so a check can end with a single return Fail(...).
bool Fail(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}

// Each text must be at most MAX_TYPE_LIBRARY_TEXT bytes, the same bound GetText enforces, so a
// checked library's texts will also be accepted when read back.
bool TextsFit(std::initializer_list<const std::string*> texts)
{
    return std::all_of(texts.begin(), texts.end(),
                       [](const std::string* text) { return text->size() <= MAX_TYPE_LIBRARY_TEXT; });
}

bool CheckParams(const CMethodDescription& method, std::string& error)
{
    if (method.params.size() > MAX_METHOD_PARAMS)
        return Fail(error, method.name + ": too many parameters");
    std::set<std::string, CNameLess> names;
    for (const CParamDescription& param : method.params) {
        const std::string where = method.name + "(" + param.name + ")";
        if (!TextsFit({&param.name}))
            return Fail(error, where + ": name too long");
        if (param.name.empty() || !names.insert(param.name).second)
            return Fail(error, where + ": parameter names must be present and unique");
        if (!IsParameterType(param.type))
            return Fail(error, where + ": the type cannot be passed");
        // The flags must hold in, out or both, and nothing else. For example, 0 fails, 3 (in and
        // out) passes, and 4 fails.
        if ((param.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT)) == 0 ||
            (param.flags & ~(PARAMFLAG_FIN | PARAMFLAG_FOUT)) != 0)
            return Fail(error, where + ": the direction must be in, out or both");
        // Any out parameter, including an in-out one, must have byReference set.
        if ((param.flags & PARAMFLAG_FOUT) != 0 && !param.byReference)
            return Fail(error, where + ": an out parameter must be a pointer");
        // An in-only parameter may be by reference only when it is a VARIANT. An in-only VT_BSTR
        // by pointer fails here, while an in-only VT_VARIANT by pointer passes.
        if (param.byReference && (param.flags & PARAMFLAG_FOUT) == 0 && param.type != VT_VARIANT)
            return Fail(error, where + ": only a VARIANT is passed in by pointer");
    }
    return true;
}

// Method names, compared without case, and DISPIDs are kept in separate sets. Two methods may
// therefore not share either, and each method's parameters are checked as it is reached.
bool CheckMethods(const CTypeDescription& type, std::string& error)
{
    std::set<std::string, CNameLess> names;
    std::set<DISPID> ids;
    for (const CMethodDescription& method : type.methods) {
        if (method.name.empty() || !names.insert(method.name).second)
            return Fail(error, type.name + ": method names must be present and unique");
        if (!TextsFit({&method.name, &method.helpString}))
            return Fail(error, type.name + ": a method's texts are too long");
        if (!ids.insert(method.id).second)
            return Fail(error, type.name + "." + method.name + ": DISPID used twice");
        if (!CheckParams(method, error))
            return false;
    }
    return true;
}

bool CheckType(const CTypeDescription& type, const std::set<std::string, CNameLess>& typeNames, std::string& error)
{
    // The count of implemented types is bounded for every kind, the same bound GetType reads with,
    // before the per-kind rules run.
    if (!TextsFit({&type.name, &type.helpString, &type.baseName}) || type.implemented.size() > MAX_TYPE_LIBRARY_TYPES)
        return Fail(error, type.name + ": texts too long or too many implemented types");
    switch (type.kind) {
    case TKIND_INTERFACE:
        // The base name is compared without case, so "idispatch" is accepted as well.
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
        // A dispinterface must have no methods, no implemented types and no base name.
        if (!type.methods.empty() || !type.implemented.empty() || !type.baseName.empty())
            return Fail(error, type.name + ": a dispinterface here has no members");
        return true;
    case TKIND_COCLASS:
        if (!type.methods.empty() || !type.baseName.empty())
            return Fail(error, type.name + ": a class has no methods of its own");
        for (const CImplementedType& implemented : type.implemented) {
            // typeNames holds every type in the library, so a class may name a type declared after
            // it, matched without case.
            if (typeNames.count(implemented.name) == 0)
                return Fail(error, type.name + ": " + implemented.name + " is not in the library");
            if ((implemented.flags & ~(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != 0)
                return Fail(error, type.name + ": unknown flags on " + implemented.name);
        }
        return true;
    }
    // Reached when kind is none of the three kinds the switch handles.
    return Fail(error, type.name + ": unknown kind of type");
}

constexpr char MAGIC[4] = {'H', 'V', 'T', 'L'};
constexpr std::uint16_t FORMAT_VERSION = 1;

class CTypeLibraryWriter : public CByteWriter {
public:
    using CByteWriter::CByteWriter;

    // A 16-bit length followed by the raw bytes of the text. Texts within MAX_TYPE_LIBRARY_TEXT
    // fit that length.
    void PutText(const std::string& text)
    {
        Put(static_cast<std::uint16_t>(text.size()));
        m_out += text;
    }
};

class CTypeLibraryReader : public CByteReader {
public:
    using CByteReader::CByteReader;

    bool GetText(std::string& text)
    {
        std::uint16_t length = 0;
        // The length is checked against MAX_TYPE_LIBRARY_TEXT before any text bytes are read.
        return Get(length) && length <= MAX_TYPE_LIBRARY_TEXT && GetBytes(length, text);
    }
    // A count no larger than the limit.
    template <typename T> bool GetCount(T& count, std::size_t limit) { return Get(count) && count <= limit; }
    // Lets DecodeTypeLibrary reject input that has bytes left after the last type.
    bool AtEnd() const { return Remaining() == 0; }
};

// The field order here must match GetMethod: id as a 32-bit value, name, help string, an 8-bit
// parameter count, then for each parameter its name, type, a by-reference byte and flags.
void PutMethod(CTypeLibraryWriter& out, const CMethodDescription& method)
{
    out.Put(static_cast<std::int32_t>(method.id));
    out.PutText(method.name);
    out.PutText(method.helpString);
    out.Put(static_cast<std::uint8_t>(method.params.size()));
    for (const CParamDescription& param : method.params) {
        out.PutText(param.name);
        out.Put(param.type);
        out.Put(static_cast<std::uint8_t>(param.byReference ? 1 : 0));
        out.Put(param.flags);
    }
}

// The field order here must match GetType: kind byte, name, GUID, help string, flags, base name, a
// 16-bit count of implemented types with their entries, then a 16-bit count of methods with their
// entries.
void PutType(CTypeLibraryWriter& out, const CTypeDescription& type)
{
    out.Put(static_cast<std::uint8_t>(type.kind));
    out.PutText(type.name);
    out.PutGuid(type.guid);
    out.PutText(type.helpString);
    out.Put(type.flags);
    out.PutText(type.baseName);
    out.Put(static_cast<std::uint16_t>(type.implemented.size()));
    for (const CImplementedType& implemented : type.implemented) {
        out.PutText(implemented.name);
        out.Put(implemented.flags);
    }
    out.Put(static_cast<std::uint16_t>(type.methods.size()));
    for (const CMethodDescription& method : type.methods)
        PutMethod(out, method);
}

bool GetMethod(CTypeLibraryReader& in, CMethodDescription& method)
{
    std::int32_t id = 0;
    std::uint8_t count = 0;
    if (!in.Get(id) || !in.GetText(method.name) || !in.GetText(method.helpString) ||
        !in.GetCount(count, MAX_METHOD_PARAMS))
        return false;
    method.id = id;
    // Elements are read before they are kept, so a count costs nothing the bytes do not hold.
    for (std::uint8_t i = 0; i < count; ++i) {
        CParamDescription param;
        std::uint8_t byReference = 0;
        // The by-reference byte must be exactly 0 or 1; any other value fails the read.
        if (!in.GetText(param.name) || !in.Get(param.type) || !in.Get(byReference) || byReference > 1 ||
            !in.Get(param.flags))
            return false;
        param.byReference = byReference == 1;
        method.params.push_back(std::move(param));
    }
    return true;
}

bool GetType(CTypeLibraryReader& in, CTypeDescription& type)
{
    std::uint8_t kind = 0;
    std::uint16_t implementedCount = 0;
    std::uint16_t methodCount = 0;
    if (!in.Get(kind) || !in.GetText(type.name) || !in.GetGuid(type.guid) || !in.GetText(type.helpString) ||
        !in.Get(type.flags) || !in.GetText(type.baseName) || !in.GetCount(implementedCount, MAX_TYPE_LIBRARY_TYPES))
        return false;
    // An unknown kind fails the read here, before any of its implemented types or methods are
    // read.
    if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH && kind != TKIND_COCLASS)
        return false;
    type.kind = static_cast<TYPEKIND>(kind);
    for (std::uint16_t i = 0; i < implementedCount; ++i) {
        CImplementedType implemented;
        if (!in.GetText(implemented.name) || !in.Get(implemented.flags))
            return false;
        type.implemented.push_back(std::move(implemented));
    }
    if (!in.GetCount(methodCount, MAX_TYPE_METHODS))
        return false;
    for (std::uint16_t i = 0; i < methodCount; ++i) {
        CMethodDescription method;
        if (!GetMethod(in, method))
            return false;
        type.methods.push_back(std::move(method));
    }
    return true;
}

} // namespace

bool NamesEqual(const std::string& left, const std::string& right)
{
    // The sizes are compared first, so std::equal never reads past the end of right.
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
}

bool CheckTypeLibrary(const CTypeLibraryDescription& library, std::string& error)
{
    if (library.name.empty())
        return Fail(error, "the library has no name");
    if (library.types.size() > MAX_TYPE_LIBRARY_TYPES || library.imports.size() > MAX_TYPE_LIBRARY_TYPES)
        return Fail(error, "too many types or imports");
    if (!TextsFit({&library.name, &library.helpString}) ||
        !std::all_of(library.imports.begin(), library.imports.end(),
                     [](const std::string& imported) { return TextsFit({&imported}); }))
        return Fail(error, "the library's texts are too long");
    // All names are gathered before any type is checked, so that CheckType can resolve a class's
    // implemented types wherever they appear in the list.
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

std::string EncodeTypeLibrary(const CTypeLibraryDescription& library)
{
    // The output starts with the four magic bytes; every field after them is appended in the order
    // DecodeTypeLibrary reads.
    std::string bytes(MAGIC, sizeof MAGIC);
    CTypeLibraryWriter out(bytes);
    out.Put(FORMAT_VERSION);
    out.PutGuid(library.guid);
    out.Put(library.majorVersion);
    out.Put(library.minorVersion);
    out.PutText(library.name);
    out.PutText(library.helpString);
    out.Put(static_cast<std::uint16_t>(library.imports.size()));
    for (const std::string& imported : library.imports)
        out.PutText(imported);
    out.Put(static_cast<std::uint16_t>(library.types.size()));
    for (const CTypeDescription& type : library.types)
        PutType(out, type);
    return bytes;
}

bool DecodeTypeLibrary(const std::string& bytes, CTypeLibraryDescription& library)
{
    // For input shorter than the magic, compare sees only the shorter prefix and returns nonzero,
    // so that input is rejected as well.
    if (bytes.compare(0, sizeof MAGIC, MAGIC, sizeof MAGIC) != 0)
        return false;
    const std::string body = bytes.substr(sizeof MAGIC);
    CTypeLibraryReader in(body);
    // The fields are read into a local description, so the caller's library is left unchanged on
    // any failure.
    CTypeLibraryDescription read;
    std::uint16_t version = 0;
    std::uint16_t importCount = 0;
    std::uint16_t typeCount = 0;
    // Only FORMAT_VERSION 1 is accepted.
    if (!in.Get(version) || version != FORMAT_VERSION || !in.GetGuid(read.guid) || !in.Get(read.majorVersion) ||
        !in.Get(read.minorVersion) || !in.GetText(read.name) || !in.GetText(read.helpString) ||
        !in.GetCount(importCount, MAX_TYPE_LIBRARY_TYPES))
        return false;
    for (std::uint16_t i = 0; i < importCount; ++i) {
        std::string imported;
        if (!in.GetText(imported))
            return false;
        read.imports.push_back(std::move(imported));
    }
    if (!in.GetCount(typeCount, MAX_TYPE_LIBRARY_TYPES))
        return false;
    for (std::uint16_t i = 0; i < typeCount; ++i) {
        CTypeDescription type;
        if (!GetType(in, type))
            return false;
        read.types.push_back(std::move(type));
    }
    std::string error;
    // Input with bytes left over is rejected, as is a library that breaks a rule. The reason is
    // discarded because only true or false is returned.
    if (!in.AtEnd() || !CheckTypeLibrary(read, error))
        return false;
    library = std::move(read);
    return true;
}

ULONG MethodSlot(const CTypeDescription& type, std::size_t index)
{
    // For example, the method at index 2 of an interface derived from IDispatch gets slot 9, and
    // from IUnknown it gets slot 5. Any base other than IDispatch counts as IUnknown.
    const ULONG first = NamesEqual(type.baseName, "IDispatch") ? IDISPATCH_SLOTS : IUNKNOWN_SLOTS;
    return first + static_cast<ULONG>(index);
}

bool GuidFromText(const std::string& text, GUID& guid)
{
    std::string digits = text;
    // The braces are stripped only when both are present around 36 characters; a single brace
    // leaves 37 characters, which fails the length check.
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
    // The hex runs are 8, 4, 4, 4 and 12 digits long, so the pairs never straddle a dash and
    // exactly 16 bytes are filled. A negative HexDigitValue makes the whole text fail.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (std::find(std::begin(DASHES), std::end(DASHES), i) != std::end(DASHES))
            continue;
        const int high = HexDigitValue(digits[i]);
        const int low = i + 1 < digits.size() ? HexDigitValue(digits[i + 1]) : -1;
        if (high < 0 || low < 0)
            return false;
        bytes[count++] = static_cast<BYTE>(high * 16 + low);
        ++i;
    }
    // The first three fields are taken in the order the text shows them.
    // "{00112233-4455-6677-8899-AABBCCDDEEFF}" gives Data1 0x00112233, Data2 0x4455, Data3 0x6677
    // and Data4 88 99 AA BB CC DD EE FF.
    guid.Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::copy(bytes + 8, bytes + 16, guid.Data4);
    return true;
}

} // namespace ZorPlatform
