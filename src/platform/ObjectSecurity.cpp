/*
 * Builds security descriptors for files and directories from stat and their POSIX ACLs, and for
 * registry keys from the descriptor each key keeps. It also sets a registry key's owner and DACL
 * by name. For a file, BuildFileDacl reads the access ACL and, for a directory, the default ACL.
 * AppendAces turns each entry into an allowed ACE in a CAceList, and the bytes are framed in an
 * ACL header. StoreDescriptor then points an absolute descriptor at the chosen parts and writes it
 * self-relative into the caller's buffer. The parts are only borrowed, so they must stay alive
 * until StoreDescriptor returns.
 */
#include "platform/ObjectSecurity.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include "platform/Accounts.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/WideText.h"
#include "platform/Sddl.h"

namespace ZorPlatform {

namespace {

using Bytes = std::vector<BYTE>;

// Flags for the ACEs that come from a directory's default ACL, so they are inherited by new
// children and do not apply to the directory itself.
constexpr BYTE DEFAULT_ACL_FLAGS = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE;

DWORD ErrorOfObject(int error)
{
    // EACCES gets its own code so a caller can tell a denied lookup from other errno failures,
    // which Win32ErrorFromErrno maps.
    return error == EACCES ? ERROR_PRIVILEGE_NOT_HELD : Win32ErrorFromErrno(error);
}

Bytes WellKnownSid(const char* text)
{
    Bytes sid;
    // The conversion result is not checked, so an unconverted text gives whatever sid holds
    // afterwards.
    ConvertStringSidToSid(text, sid);
    return sid;
}

// ACEs back to back, as an ACL holds them.
struct CAceList {
    Bytes bytes;
    WORD count = 0;

    // Lays out one ACE: type byte, flags byte, the ACE's total size as a WORD at offset 2, the
    // mask at offset 4, then the SID from ACE_SID_OFFSET. The size counts header and SID together,
    // so the next ACE starts right after this one.
    void AppendAllowed(BYTE flags, ACCESS_MASK mask, const Bytes& sid)
    {
        size_t at = bytes.size();
        bytes.resize(at + ACE_SID_OFFSET + sid.size());
        BYTE* ace = bytes.data() + at;
        ace[0] = ACCESS_ALLOWED_ACE_TYPE;
        ace[1] = flags;
        WriteWord(ace + 2, static_cast<WORD>(ACE_SID_OFFSET + sid.size()));
        WriteDword(ace + 4, mask);
        std::memcpy(ace + ACE_SID_OFFSET, sid.data(), sid.size());
        ++count;
    }
};

// Owns an acl_t and frees it on scope exit, including early error returns.
class CPosixAcl {
public:
    explicit CPosixAcl(acl_t acl) : m_Acl(acl) {}
    ~CPosixAcl()
    {
        if (m_Acl)
            acl_free(m_Acl);
    }
    CPosixAcl(const CPosixAcl&) = delete;
    CPosixAcl& operator=(const CPosixAcl&) = delete;
    acl_t Get() const { return m_Acl; }

private:
    acl_t m_Acl;
};

// Maps the entry's r, w and x bits to the generic file rights OR'd together. A failed permset read
// gives 0, so the ACE grants nothing.
ACCESS_MASK Rights(acl_entry_t entry)
{
    acl_permset_t permissions = nullptr;
    if (acl_get_permset(entry, &permissions) != 0)
        return 0;
    ACCESS_MASK mask = 0;
    if (acl_get_perm(permissions, ACL_READ) == 1)
        mask |= FILE_GENERIC_READ;
    if (acl_get_perm(permissions, ACL_WRITE) == 1)
        mask |= FILE_GENERIC_WRITE;
    if (acl_get_perm(permissions, ACL_EXECUTE) == 1)
        mask |= FILE_GENERIC_EXECUTE;
    return mask;
}

// Reads the uid or gid a named user or group entry carries. The libacl copy is freed here, and a
// missing qualifier gives 0.
std::uint32_t Qualifier(acl_entry_t entry)
{
    void* qualifier = acl_get_qualifier(entry);
    std::uint32_t id = qualifier ? *static_cast<const id_t*>(qualifier) : 0;
    acl_free(qualifier);
    return id;
}

// The ACEs of one POSIX ACL, in its own (getfacl's) order.
void AppendAces(acl_t acl, const struct stat& status, bool isDefault, CAceList& aces)
{
    // With no mask entry every bit stays set, so the AND below leaves the rights unchanged.
    ACCESS_MASK limit = ~ACCESS_MASK(0);
    acl_entry_t entry = nullptr;
    // A first pass finds the mask before any entry is emitted, because the mask may be listed
    // after the entries it limits.
    for (int next = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); next == 1;
         next = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK)
            limit = Rights(entry);
    }
    // For example, with mask r-- an entry user:1000:rw- gives (0x12019F & 0x120089) = 0x120089,
    // read only, as getfacl shows "effective".
    BYTE flags = isDefault ? DEFAULT_ACL_FLAGS : 0;
    for (int next = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); next == 1;
         next = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        switch (tag) {
        case ACL_USER_OBJ:
            aces.AppendAllowed(flags, Rights(entry), isDefault ? WellKnownSid("S-1-3-0") : UserSid(status.st_uid));
            break;
        case ACL_USER: aces.AppendAllowed(flags, Rights(entry) & limit, UserSid(Qualifier(entry))); break;
        case ACL_GROUP_OBJ:
            aces.AppendAllowed(flags, Rights(entry) & limit,
                               isDefault ? WellKnownSid("S-1-3-1") : GroupSid(status.st_gid));
            break;
        case ACL_GROUP: aces.AppendAllowed(flags, Rights(entry) & limit, GroupSid(Qualifier(entry))); break;
        case ACL_OTHER: aces.AppendAllowed(flags, Rights(entry), WellKnownSid("S-1-1-0")); break;
        default: break;
        }
    }
}

// The file's ACL of the type; an object without ACL support has the one its
// mode gives (access) or none (default).
DWORD ReadPosixAcl(const std::string& path, acl_type_t type, mode_t mode, acl_t& acl)
{
    // A file without ACL support reports ENOTSUP or ENOSYS. Any other errno, such as ENOENT or
    // EACCES, is passed back as a real failure.
    acl = acl_get_file(path.c_str(), type);
    if (acl)
        return ERROR_SUCCESS;
    if (errno != ENOTSUP && errno != ENOSYS)
        return ErrorOfObject(errno);
    // acl_from_mode synthesizes the three-entry ACL of user, group and other from the mode bits.
    // An empty default ACL adds no ACEs.
    acl = type == ACL_TYPE_ACCESS ? acl_from_mode(mode) : acl_init(0);
    return acl ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD BuildFileDacl(const std::string& path, const struct stat& status, Bytes& dacl)
{
    CAceList aces;
    for (acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
        // Only directories have a default ACL, and it comes second, so the inheritable ACEs follow
        // the ACEs that apply to the object itself.
        if (type == ACL_TYPE_DEFAULT && !S_ISDIR(status.st_mode))
            break;
        acl_t read = nullptr;
        DWORD error = ReadPosixAcl(path, type, status.st_mode, read);
        // Wrapped before the error check, so a non-null ACL is freed on every path.
        CPosixAcl acl(read);
        if (error != ERROR_SUCCESS)
            return error;
        AppendAces(acl.Get(), status, type == ACL_TYPE_DEFAULT, aces);
    }
    DWORD size = static_cast<DWORD>(sizeof(ACL) + aces.bytes.size());
    // The ACL header stores its size in a WORD, so a file with very many entries is refused
    // instead of truncated.
    if (size > MAX_ACL_SIZE)
        return ERROR_INVALID_ACL;
    dacl.resize(size);
    InitializeAcl(dacl.data(), size, ACL_REVISION);
    // Offset 4 of the ACL header is its ACE count, written here over what InitializeAcl set.
    WriteWord(dacl.data() + 4, aces.count);
    std::memcpy(dacl.data() + sizeof(ACL), aces.bytes.data(), aces.bytes.size());
    return ERROR_SUCCESS;
}

// An absolute descriptor over the given parts (null: absent), written out in
// self-relative form.
DWORD StoreDescriptor(const void* owner, const void* group, const void* sacl, bool saclPresent, const void* dacl,
                      bool daclPresent, SECURITY_DESCRIPTOR_CONTROL control, void* buffer, DWORD length,
                      DWORD& lengthNeeded)
{
    // The absolute descriptor only points at the caller's buffers. MakeSelfRelativeSD copies them
    // into one block.
    SECURITY_DESCRIPTOR absolute;
    InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
    absolute.Owner = const_cast<void*>(owner);
    absolute.Group = const_cast<void*>(group);
    absolute.Sacl = static_cast<ACL*>(const_cast<void*>(sacl));
    absolute.Dacl = static_cast<ACL*>(const_cast<void*>(dacl));
    absolute.Control = control;
    if (saclPresent)
        absolute.Control |= SE_SACL_PRESENT;
    if (daclPresent)
        absolute.Control |= SE_DACL_PRESENT;
    // lengthNeeded goes in as the buffer size and comes back as the size needed or written, so a
    // too-small buffer yields ERROR_INSUFFICIENT_BUFFER with the size to retry with.
    lengthNeeded = length;
    return MakeSelfRelativeSD(&absolute, buffer, lengthNeeded);
}

} // namespace

DWORD GetFileSecurity(const std::string& path, SECURITY_INFORMATION information, void* buffer, DWORD length,
                      DWORD& lengthNeeded)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return ErrorOfObject(errno);
    // Owner and group SIDs are always built and passed on only when asked for. The DACL is built
    // only on request, so a query for owner alone never reads the ACLs.
    Bytes owner = UserSid(status.st_uid);
    Bytes group = GroupSid(status.st_gid);
    Bytes dacl;
    bool wantDacl = (information & DACL_SECURITY_INFORMATION) != 0;
    if (wantDacl) {
        if (DWORD error = BuildFileDacl(path, status, dacl))
            return error;
    }
    return StoreDescriptor((information & OWNER_SECURITY_INFORMATION) ? owner.data() : nullptr,
                           (information & GROUP_SECURITY_INFORMATION) ? group.data() : nullptr, nullptr, false,
                           wantDacl ? dacl.data() : nullptr, wantDacl, 0, buffer, length, lengthNeeded);
}

DWORD QueryServiceObjectSecurity(const std::string& unitFile, SECURITY_INFORMATION information, void* buffer,
                                 DWORD length, DWORD& lengthNeeded)
{
    return GetFileSecurity(unitFile, information, buffer, length, lengthNeeded);
}

DWORD RegGetKeySecurity(const CRegistryKey& key, SECURITY_INFORMATION information, void* buffer, DWORD& length)
{
    std::string kept;
    if (DWORD error = key.GetSecurity(kept))
        return error;
    // A key with nothing stored answers a descriptor with no owner, group or ACLs.
    if (kept.empty())
        return StoreDescriptor(nullptr, nullptr, nullptr, false, nullptr, false, 0, buffer, length, length);
    if (!IsValidRelativeSecurityDescriptor(kept.data(), kept.size(), 0))
        return ERROR_INVALID_SECURITY_DESCR;
    const void* descriptor = kept.data();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const void* owner = nullptr;
    const void* group = nullptr;
    const void* sacl = nullptr;
    const void* dacl = nullptr;
    bool saclPresent = false;
    bool daclPresent = false;
    bool defaulted = false;
    // Only pointers into kept are taken, and kept lives until StoreDescriptor has copied them. The
    // defaulted outputs are overwritten each time and not used. The defaulted bits travel in
    // control instead.
    GetSecurityDescriptorControl(descriptor, control, revision);
    GetSecurityDescriptorOwner(descriptor, owner, defaulted);
    GetSecurityDescriptorGroup(descriptor, group, defaulted);
    GetSecurityDescriptorSacl(descriptor, saclPresent, sacl, defaulted);
    GetSecurityDescriptorDacl(descriptor, daclPresent, dacl, defaulted);
    // The control bits of the parts left out go with them.
    SECURITY_DESCRIPTOR_CONTROL keep = 0;
    if (!(information & OWNER_SECURITY_INFORMATION))
        owner = nullptr;
    else
        keep |= SE_OWNER_DEFAULTED;
    if (!(information & GROUP_SECURITY_INFORMATION))
        group = nullptr;
    else
        keep |= SE_GROUP_DEFAULTED;
    // A mandatory label travels in the SACL, so asking for the label alone also keeps the SACL.
    if (!(information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)))
        saclPresent = false;
    else
        keep |= SE_SACL_DEFAULTED | SE_SACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED;
    if (!(information & DACL_SECURITY_INFORMATION))
        daclPresent = false;
    else
        keep |= SE_DACL_DEFAULTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
    return StoreDescriptor(owner, group, saclPresent ? sacl : nullptr, saclPresent, daclPresent ? dacl : nullptr,
                           daclPresent, control & keep, buffer, length, length);
}

DWORD SetNamedSecurityInfo(const std::u16string& objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                           const void* owner, const void* group, const void* dacl, const void* sacl)
{
    static const struct {
        const char16_t* name;
        RegistryRoot root;
    } ROOTS[] = {
        {u"MACHINE", HKEY_LOCAL_MACHINE},
        {u"USERS", HKEY_USERS},
        {u"CURRENT_USER", HKEY_CURRENT_USER},
        {u"CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    // Only a key's owner and DACL can be set, so any group or SACL pointer makes the call fail
    // before anything is opened.
    if (type != SE_REGISTRY_KEY || group || sacl)
        return ERROR_INVALID_PARAMETER;
    // The name splits at the first backslash. "machine\Software\X" gives root "machine", which
    // matches HKEY_LOCAL_MACHINE case-insensitively, and path "Software\X". A name without a
    // backslash targets the root itself, with an empty path.
    const size_t separator = objectName.find(u'\\');
    const std::u16string rootName = objectName.substr(0, separator);
    const std::u16string path = separator == std::u16string::npos ? std::u16string() : objectName.substr(separator + 1);
    for (const auto& known : ROOTS) {
        if (!EqualsIgnoringCase(rootName, known.name))
            continue;
        // The key is opened with just the write rights the parts being set need: WRITE_OWNER for
        // the owner, WRITE_DAC for the DACL.
        const REGSAM access = ((information & OWNER_SECURITY_INFORMATION) ? WRITE_OWNER : 0) |
                              ((information & DACL_SECURITY_INFORMATION) ? WRITE_DAC : 0);
        CRegistryKey key;
        DWORD error = key.Open(known.root, path, access);
        return error != ERROR_SUCCESS ? error : key.SetSecurityParts(information, owner, dacl);
    }
    // Reached only when the first component names none of the four roots.
    return ERROR_INVALID_PARAMETER;
}

} // namespace ZorPlatform
