/*
 * Loads type libraries from a module's type library section or from a plain file and decodes them
 * into descriptions. It registers and unregisters them under HKEY_CLASSES_ROOT and finds them
 * again from there. A CTypeLib owns the raw bytes and the decoded description. Each CTypeInfo it
 * hands out holds a shared pointer back to the library plus an index, so type information keeps
 * its library alive. A CTypeLib must be owned by a shared_ptr before GetTypeInfo is called,
 * because GetTypeInfo uses shared_from_this. Registry writes go through CRegistryWriter, which
 * stops at the first failed write and reports it once.
 */
#include "platform/OleAutomation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ModuleResources.h"
#include "platform/Registry.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

class CTypeLib;

// Reads its type through the library on every call rather than copying it, so it is only as valid
// as the index into the library's types.
class CTypeInfo : public ITypeInfo {
public:
    CTypeInfo(std::shared_ptr<const CTypeLib> library, UINT index) : m_library(std::move(library)), m_index(index) {}

    const CTypeDescription& Description() const override;
    std::shared_ptr<ITypeLib> ContainingTypeLib(UINT& index) const override;

    HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* helpString) const override
    {
        const CTypeDescription& type = Description();
        const std::string* foundName = &type.name;
        const std::string* foundHelp = &type.helpString;
        // MEMBERID_NIL asks for the type's own strings. Any other id must match a method's id.
        if (member != MEMBERID_NIL) {
            const CMethodDescription* method = FindMethod(member);
            if (method == nullptr)
                return TYPE_E_ELEMENTNOTFOUND;
            foundName = &method->name;
            foundHelp = &method->helpString;
        }
        if (name != nullptr)
            *name = Utf8ToUtf16(*foundName);
        if (helpString != nullptr)
            *helpString = Utf8ToUtf16(*foundHelp);
        return S_OK;
    }

    // Fills ids[0] with the method's id and ids[1..count-1] with parameter positions. Names are
    // converted and compared with NamesEqual. With no break, the last matching method or parameter
    // is taken.
    HRESULT GetIDsOfNames(const std::u16string* names, UINT count, MEMBERID* ids) const override
    {
        if (count == 0)
            return S_OK;
        if (names == nullptr || ids == nullptr)
            return E_INVALIDARG;
        // Every slot starts as DISPID_UNKNOWN, so names that match nothing stay marked and the
        // caller can see which ones failed.
        std::fill(ids, ids + count, DISPID_UNKNOWN);
        const CMethodDescription* method = nullptr;
        for (const CMethodDescription& candidate : Description().methods) {
            if (NamesEqual(candidate.name, Utf16ToUtf8(names[0])))
                method = &candidate;
        }
        if (method == nullptr)
            return DISP_E_UNKNOWNNAME;
        ids[0] = method->id;
        // For a method Add(x, y), the names {"Add", "z", "y"} give {Add's id, DISPID_UNKNOWN, 1}
        // and DISP_E_UNKNOWNNAME. The names that matched are still filled in.
        HRESULT result = S_OK;
        // A parameter's DISPID is its position.
        for (UINT i = 1; i < count; ++i) {
            for (std::size_t param = 0; param < method->params.size(); ++param) {
                if (NamesEqual(method->params[param].name, Utf16ToUtf8(names[i])))
                    ids[i] = static_cast<MEMBERID>(param);
            }
            if (ids[i] == DISPID_UNKNOWN)
                result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }

private:
    const CMethodDescription* FindMethod(MEMBERID member) const
    {
        for (const CMethodDescription& method : Description().methods) {
            if (method.id == member)
                return &method;
        }
        return nullptr;
    }

    std::shared_ptr<const CTypeLib> m_library;
    UINT m_index;
};

// Derives from enable_shared_from_this so the type information it creates can share ownership of
// it.
class CTypeLib : public ITypeLib, public std::enable_shared_from_this<CTypeLib> {
public:
    CTypeLib(std::string bytes, CTypeLibraryDescription description)
        : m_bytes(std::move(bytes)), m_description(std::move(description))
    {
    }

    const CTypeLibraryDescription& Description() const override { return m_description; }
    const std::string& Bytes() const override { return m_bytes; }
    UINT GetTypeInfoCount() const override { return static_cast<UINT>(m_description.types.size()); }

    HRESULT GetTypeInfo(UINT index, std::shared_ptr<ITypeInfo>& info) const override
    {
        if (index >= GetTypeInfoCount())
            return TYPE_E_ELEMENTNOTFOUND;
        // shared_from_this requires an owning shared_ptr to exist already, which
        // CreateTypeLibFromBytes provides through make_shared.
        info = std::make_shared<CTypeInfo>(shared_from_this(), index);
        return S_OK;
    }

    // A linear search over the types. The first type with the GUID wins.
    HRESULT GetTypeInfoOfGuid(const GUID& guid, std::shared_ptr<ITypeInfo>& info) const override
    {
        for (UINT index = 0; index < GetTypeInfoCount(); ++index) {
            if (m_description.types[index].guid == guid)
                return GetTypeInfo(index, info);
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    std::string m_bytes;
    CTypeLibraryDescription m_description;
};

const CTypeDescription& CTypeInfo::Description() const
{
    return m_library->Description().types[m_index];
}

std::shared_ptr<ITypeLib> CTypeInfo::ContainingTypeLib(UINT& index) const
{
    index = m_index;
    // The library is held as const inside CTypeInfo. The cast hands it back through the non-const
    // ITypeLib interface.
    return std::const_pointer_cast<CTypeLib>(m_library);
}

// A type library file, read whole but no larger than a module's section may be.
bool ReadTypeLibraryFile(const std::string& path, std::string& bytes)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status {};
    // Only regular files within the section limit are read. This rules out directories and
    // devices, and caps the allocation before resizing.
    bool read = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<std::uint64_t>(status.st_size) <= MAX_RESOURCE_SECTION;
    if (read) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        // A single read must return the full size. A short read counts as failure and is not
        // retried.
        read = ::read(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    ::close(file);
    return read;
}

// Decimal major and minor: 1 and 10 give "1.10".
std::u16string VersionText(WORD major, WORD minor)
{
    return Utf8ToUtf16(std::to_string(major) + "." + std::to_string(minor));
}

std::u16string LibraryKey(const GUID& libid, WORD major, WORD minor)
{
    return u"TypeLib\\" + GuidText(libid) + u"\\" + VersionText(major, minor);
}

std::u16string LcidText(LCID lcid)
{
    return Utf8ToUtf16(std::to_string(lcid));
}

// Once a write fails, later Write calls do nothing, so Result reports the first failure and
// nothing after it is written.
class CRegistryWriter {
public:
    // The key's default value, or a named one.
    void Write(const std::u16string& path, const std::u16string& text, const std::u16string& name = u"")
    {
        if (m_error == ERROR_SUCCESS)
            m_error = RegSetKeyValue(HKEY_CLASSES_ROOT, path, name, REG_SZ, RegStringData(text));
    }
    HRESULT Result() const { return m_error == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS; }

private:
    DWORD m_error = ERROR_SUCCESS;
};

// An interface whose ProxyStubClsid32 already has a value is taken to have its own proxy/stub
// registration.
bool HasRegistration(const std::u16string& interfaceKey)
{
    std::u16string text;
    return RegGetStringValue(HKEY_CLASSES_ROOT, interfaceKey + u"\\ProxyStubClsid32", u"", text) == ERROR_SUCCESS;
}

void RegisterInterface(CRegistryWriter& writer, const CTypeLibraryDescription& library, const CTypeDescription& type)
{
    const std::u16string key = u"Interface\\" + GuidText(type.guid);
    const std::u16string proxyStub =
        GuidText(type.kind == TKIND_DISPATCH ? CLSID_PSDispatch : CLSID_PSOAInterface);
    // Checked before the interface key is written, so an existing proxy/stub registration is left
    // as it is instead of being replaced by the automation marshalers.
    const bool keepProxyStub = HasRegistration(key);
    writer.Write(key, Utf8ToUtf16(type.name));
    if (!keepProxyStub) {
        writer.Write(key + u"\\ProxyStubClsid", proxyStub);
        writer.Write(key + u"\\ProxyStubClsid32", proxyStub);
    }
    writer.Write(key + u"\\TypeLib", GuidText(library.guid));
    writer.Write(key + u"\\TypeLib", VersionText(library.majorVersion, library.minorVersion), u"Version");
}

bool IsRegisteredInterface(const CTypeDescription& type)
{
    // Dispinterfaces are always registered. Plain interfaces are registered only when they are
    // dual or oleautomation, since only those can use the automation proxy/stubs.
    return type.kind == TKIND_DISPATCH ||
           (type.kind == TKIND_INTERFACE && (type.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "/usr/lib/a.tlb" gives "/usr/lib", "/a.tlb" gives "/", and "a.tlb" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Each Interface key whose TypeLib names the library and version.
void UnregisterInterfaces(const GUID& libid, const std::u16string& version)
{
    CRegistryKey interfaces;
    if (interfaces.Open(HKEY_CLASSES_ROOT, u"Interface", KEY_READ) != ERROR_SUCCESS)
        return;
    std::vector<std::u16string> owned;
    std::u16string iid;
    // Matches are gathered first and deleted after the loop, so the enumeration by index does not
    // run over keys being deleted.
    for (DWORD index = 0; interfaces.EnumKey(index, iid) == ERROR_SUCCESS; ++index) {
        const std::u16string key = u"Interface\\" + iid + u"\\TypeLib";
        std::u16string library;
        std::u16string registeredVersion;
        // An interface goes only when both its TypeLib default value and its Version match.
        // Interfaces of another version of the same library stay.
        if (RegGetStringValue(HKEY_CLASSES_ROOT, key, u"", library) == ERROR_SUCCESS &&
            RegGetStringValue(HKEY_CLASSES_ROOT, key, u"Version", registeredVersion) == ERROR_SUCCESS &&
            library == GuidText(libid) && registeredVersion == version)
            owned.push_back(iid);
    }
    for (const std::u16string& owner : owned)
        RegDeleteTree(HKEY_CLASSES_ROOT, u"Interface\\" + owner);
}

} // namespace

HRESULT CreateTypeLibFromBytes(const std::string& bytes, std::shared_ptr<ITypeLib>& library)
{
    CTypeLibraryDescription description;
    if (!DecodeTypeLibrary(bytes, description))
        return TYPE_E_INVALIDSTATE;
    // CTypeLib takes the bytes by value, so the library keeps its own copy of the caller's buffer.
    library = std::make_shared<CTypeLib>(bytes, std::move(description));
    return S_OK;
}

HRESULT LoadTypeLib(const std::string& path, std::shared_ptr<ITypeLib>& library)
{
    std::string bytes;
    const DWORD error = LoadModuleTypeLibrary(path, bytes);
    // ERROR_BAD_EXE_FORMAT means the path is not a module, so it is read as a plain type library
    // file. Any other module error fails at once.
    if (error == ERROR_BAD_EXE_FORMAT ? !ReadTypeLibraryFile(path, bytes) : error != ERROR_SUCCESS)
        return TYPE_E_CANTLOADLIBRARY;
    return CreateTypeLibFromBytes(bytes, library);
}

HRESULT RegisterTypeLib(const ITypeLib& library, const std::string& fullPath, const std::string& helpDir)
{
    const CTypeLibraryDescription& description = library.Description();
    const std::u16string key = LibraryKey(description.guid, description.majorVersion, description.minorVersion);
    CRegistryWriter writer;
    // The version key's default value shows the help string, or the library name when the help
    // string is empty.
    writer.Write(key, Utf8ToUtf16(description.helpString.empty() ? description.name : description.helpString));
    writer.Write(key + u"\\FLAGS", u"0");
    // The path is registered only under LCID 0. LoadRegTypeLib falls back to that entry for any
    // LCID.
    writer.Write(key + u"\\" + LcidText(0) + u"\\" + TYPE_LIBRARY_PLATFORM, Utf8ToUtf16(fullPath));
    writer.Write(key + u"\\HELPDIR", Utf8ToUtf16(helpDir.empty() ? FolderOf(fullPath) : helpDir));
    for (const CTypeDescription& type : description.types) {
        if (IsRegisteredInterface(type))
            RegisterInterface(writer, description, type);
    }
    return writer.Result();
}

HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID)
{
    const std::u16string key = LibraryKey(libid, major, minor);
    CRegistryKey version;
    // Opening the key only confirms the version is registered. It is closed before the tree under
    // it is deleted.
    if (version.Open(HKEY_CLASSES_ROOT, key, KEY_READ) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    version.Close();
    // The interfaces are removed first, while the TypeLib key for this version still exists.
    UnregisterInterfaces(libid, VersionText(major, minor));
    if (RegDeleteTree(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    // The library's key goes with its last version.
    RegDeleteKey(HKEY_CLASSES_ROOT, u"TypeLib\\" + GuidText(libid));
    return S_OK;
}

HRESULT LoadRegTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid, std::shared_ptr<ITypeLib>& library)
{
    std::u16string path;
    const std::u16string key = LibraryKey(libid, major, minor);
    // The exact LCID is tried first, then LCID 0, which is where RegisterTypeLib writes the path.
    if (RegGetStringValue(HKEY_CLASSES_ROOT, key + u"\\" + LcidText(lcid) + u"\\" + TYPE_LIBRARY_PLATFORM, u"",
                          path) != ERROR_SUCCESS &&
        RegGetStringValue(HKEY_CLASSES_ROOT, key + u"\\" + LcidText(0) + u"\\" + TYPE_LIBRARY_PLATFORM, u"",
                          path) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    return LoadTypeLib(Utf16ToUtf8(path), library);
}

} // namespace ZorPlatform
