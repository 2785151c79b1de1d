/*
 * Implements Windows-style SIDs, ACLs, ACEs and security descriptors directly on byte buffers,
 * reading and writing each field as little-endian through ReadWord, ReadDword, WriteWord and
 * WriteDword. A descriptor is either absolute, with pointers in its header, or self-relative, with
 * offsets in it. ReadParts turns either form into one set of part pointers, which the accessors,
 * the length calculation and MakeSelfRelativeSD all use. The IsValid functions check sizes and
 * bounds, while GetAce and the descriptor accessors walk the bytes without them, so input must
 * pass validation first. GrantedAccess combines these to evaluate a DACL against a set of SIDs.
 */
#include "platform/Security.h"

#include <cstring>

namespace ZorPlatform {

namespace {

const BYTE* Bytes(const void* at)
{
    return static_cast<const BYTE*>(at);
}

bool IsObjectAceType(BYTE type)
{
    // The object ACEs, with and without callback data.
    return (type >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && type <= SYSTEM_ALARM_OBJECT_ACE_TYPE) || type == 0x0B ||
           type == 0x0C || type == 0x0F || type == 0x10;
}

// Where an ACE's SID starts: after the mask, or after an object ACE's flags
// and GUIDs; 0 when the ACE is too short to say.
DWORD AceSidOffset(const BYTE* ace, DWORD aceSize)
{
    if (!IsObjectAceType(ace[0]))
        return ACE_SID_OFFSET;
    // Too short to hold the flags DWORD. Since 0 cannot be a SID offset, callers read it as
    // failure.
    if (aceSize < OBJECT_ACE_FIXED_SIZE)
        return 0;
    DWORD flags = ReadDword(ace + ACE_SID_OFFSET);
    // An object ACE with both flags set has its SID at OBJECT_ACE_FIXED_SIZE + 32.
    DWORD offset = OBJECT_ACE_FIXED_SIZE;
    if (flags & ACE_OBJECT_TYPE_PRESENT)
        offset += sizeof(GUID);
    if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
        offset += sizeof(GUID);
    return offset;
}

// room is the number of bytes left in the ACL's declared size from this ACE on, and aceSize comes
// back so the caller can step to the next ACE. The header must fit before its size field is read.
// The declared size must be a multiple of 4 that fits in room.
bool IsValidAceIn(const BYTE* ace, DWORD room, BYTE aclRevision, DWORD& aceSize)
{
    if (room < ACE_SID_OFFSET)
        return false;
    aceSize = ReadWord(ace + 2);
    if (aceSize < ACE_SID_OFFSET || aceSize % 4 != 0 || aceSize > room)
        return false;
    if (IsObjectAceType(ace[0]) && aclRevision < ACL_REVISION_DS)
        return false;
    DWORD sidOffset = AceSidOffset(ace, aceSize);
    // The SID must start inside the ACE and fit, sub-authorities included, in the bytes the ACE
    // declares.
    return sidOffset != 0 && sidOffset <= aceSize && IsValidSidBuffer(ace + sidOffset, aceSize - sidOffset);
}

// The absolute header's fields, from either form.
struct CDescriptorParts {
    BYTE revision;
    SECURITY_DESCRIPTOR_CONTROL control;
    // These point into the descriptor's bytes, or are nullptr when the part is absent.
    const void* owner;
    const void* group;
    const void* sacl;
    const void* dacl;
};

// Does not check the revision; callers do that before relying on the result. In the self-relative
// form, offsets sit at bytes 4, 8, 12 and 16 and count from the descriptor's start, with 0 meaning
// absent. An owner offset of 20 points 20 bytes past base.
CDescriptorParts ReadParts(const void* descriptor)
{
    const BYTE* base = Bytes(descriptor);
    CDescriptorParts parts{base[0], ReadWord(base + 2), nullptr, nullptr, nullptr, nullptr};
    if (parts.control & SE_SELF_RELATIVE) {
        auto at = [base](size_t field) -> const void* {
            DWORD offset = ReadDword(base + field);
            return offset ? base + offset : nullptr;
        };
        parts.owner = at(4);
        parts.group = at(8);
        parts.sacl = at(12);
        parts.dacl = at(16);
    } else {
        // The absolute header holds native pointers, and copying it out with memcpy avoids reading
        // them from a possibly unaligned buffer.
        SECURITY_DESCRIPTOR absolute;
        std::memcpy(&absolute, base, sizeof absolute);
        parts.owner = absolute.Owner;
        parts.group = absolute.Group;
        parts.sacl = absolute.Sacl;
        parts.dacl = absolute.Dacl;
    }
    // A list that is not present is not there, whatever the field holds.
    if (!(parts.control & SE_SACL_PRESENT))
        parts.sacl = nullptr;
    if (!(parts.control & SE_DACL_PRESENT))
        parts.dacl = nullptr;
    return parts;
}

// The parts of a descriptor of the known revision.
DWORD ReadKnownParts(const void* descriptor, CDescriptorParts& parts)
{
    if (!descriptor || Bytes(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION)
        return ERROR_UNKNOWN_REVISION;
    parts = ReadParts(descriptor);
    return ERROR_SUCCESS;
}

DWORD AclLength(const void* acl)
{
    return ReadWord(Bytes(acl) + 2);
}

} // namespace

// Little-endian regardless of host byte order, so bytes 0x34, 0x12 read as 0x1234. Only single
// bytes are read, so any alignment works.
WORD ReadWord(const void* at)
{
    const BYTE* b = Bytes(at);
    return static_cast<WORD>(b[0] | (b[1] << 8));
}

DWORD ReadDword(const void* at)
{
    const BYTE* b = Bytes(at);
    return static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) | (static_cast<DWORD>(b[2]) << 16) |
           (static_cast<DWORD>(b[3]) << 24);
}

void WriteWord(void* at, WORD value)
{
    BYTE* b = static_cast<BYTE*>(at);
    b[0] = static_cast<BYTE>(value);
    b[1] = static_cast<BYTE>(value >> 8);
}

void WriteDword(void* at, DWORD value)
{
    BYTE* b = static_cast<BYTE*>(at);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<BYTE>(value >> (8 * i));
}

// SIDs.

bool IsValidSid(const void* sid)
{
    // Checks only the revision and sub-authority count, not the buffer size; IsValidSidBuffer adds
    // that check.
    return sid && Bytes(sid)[0] == SID_REVISION && Bytes(sid)[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD GetSidLengthRequired(BYTE subAuthorityCount)
{
    // Header plus 4 bytes per sub-authority, so two sub-authorities need SID_HEADER_SIZE + 8.
    return SID_HEADER_SIZE + 4u * subAuthorityCount;
}

DWORD GetLengthSid(const void* sid)
{
    return GetSidLengthRequired(Bytes(sid)[1]);
}

// The buffer must already hold GetSidLengthRequired(subAuthorityCount) bytes. The authority goes
// to bytes 2 to 7 in stored order, and every sub-authority starts at 0.
DWORD InitializeSid(void* sid, const SID_IDENTIFIER_AUTHORITY& authority, BYTE subAuthorityCount)
{
    if (subAuthorityCount > SID_MAX_SUB_AUTHORITIES)
        return ERROR_INVALID_PARAMETER;
    BYTE* b = static_cast<BYTE*>(sid);
    b[0] = SID_REVISION;
    b[1] = subAuthorityCount;
    std::memcpy(b + 2, authority.Value, sizeof authority.Value);
    std::memset(b + SID_HEADER_SIZE, 0, 4u * subAuthorityCount);
    return ERROR_SUCCESS;
}

SID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(const void* sid)
{
    SID_IDENTIFIER_AUTHORITY authority;
    std::memcpy(authority.Value, Bytes(sid) + 2, sizeof authority.Value);
    return authority;
}

BYTE GetSidSubAuthorityCount(const void* sid)
{
    return Bytes(sid)[1];
}

DWORD GetSidSubAuthority(const void* sid, DWORD index)
{
    return ReadDword(Bytes(sid) + SID_HEADER_SIZE + 4 * index);
}

void SetSidSubAuthority(void* sid, DWORD index, DWORD value)
{
    WriteDword(static_cast<BYTE*>(sid) + SID_HEADER_SIZE + 4 * index, value);
}

bool IsValidSidBuffer(const void* bytes, size_t size)
{
    // The size check comes first, so the header that IsValidSid reads lies within the buffer. The
    // full length implied by the count must then fit too.
    return size >= SID_HEADER_SIZE && IsValidSid(bytes) && GetLengthSid(bytes) <= size;
}

// ACLs.

DWORD InitializeAcl(void* acl, DWORD length, DWORD revision)
{
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS)
        return ERROR_INVALID_PARAMETER;
    if (length < sizeof(ACL))
        return ERROR_INSUFFICIENT_BUFFER;
    if (length > MAX_ACL_SIZE || length % 4 != 0)
        return ERROR_INVALID_PARAMETER;
    BYTE* b = static_cast<BYTE*>(acl);
    // The zeroed header gives an empty ACL with AceCount 0, and the length is stored as a WORD at
    // byte 2.
    std::memset(b, 0, sizeof(ACL));
    b[0] = static_cast<BYTE>(revision);
    WriteWord(b + 2, static_cast<WORD>(length));
    return ERROR_SUCCESS;
}

bool IsValidAcl(const void* acl)
{
    if (!acl)
        return false;
    const BYTE* b = Bytes(acl);
    BYTE revision = b[0];
    DWORD size = AclLength(acl);
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS || size < sizeof(ACL) || size % 4 != 0)
        return false;
    // ACEs follow the header back to back. IsValidAceIn keeps each aceSize within room, so offset
    // never passes size and size - offset cannot wrap. Space after the last ACE is not examined.
    DWORD offset = sizeof(ACL);
    for (DWORD i = 0, count = ReadWord(b + 4); i < count; ++i) {
        DWORD aceSize = 0;
        if (!IsValidAceIn(b + offset, size - offset, revision, aceSize))
            return false;
        offset += aceSize;
    }
    return true;
}

DWORD GetAclInformation(const void* acl, ACL_SIZE_INFORMATION& information)
{
    if (!IsValidAcl(acl))
        return ERROR_INVALID_ACL;
    const BYTE* b = Bytes(acl);
    information.AceCount = ReadWord(b + 4);
    // Bytes in use are the header plus each ACE's declared size. Two ACEs of 20 and 24 bytes give
    // sizeof(ACL) + 44, and the free bytes are the declared length minus that.
    DWORD inUse = sizeof(ACL);
    for (DWORD i = 0; i < information.AceCount; ++i)
        inUse += ReadWord(b + inUse + 2);
    information.AclBytesInUse = inUse;
    information.AclBytesFree = AclLength(acl) - inUse;
    return ERROR_SUCCESS;
}

// Only the index is checked. The walk trusts each ACE's size field, so the ACL must have passed
// IsValidAcl.
DWORD GetAce(const void* acl, DWORD index, const void*& ace)
{
    const BYTE* b = Bytes(acl);
    if (index >= ReadWord(b + 4))
        return ERROR_INVALID_PARAMETER;
    DWORD offset = sizeof(ACL);
    for (DWORD i = 0; i < index; ++i)
        offset += ReadWord(b + offset + 2);
    ace = b + offset;
    return ERROR_SUCCESS;
}

bool IsValidAclBuffer(const void* bytes, size_t size)
{
    // The header-size test comes first, so the length field lies in the buffer. The declared
    // length must then fit before the ACEs are walked.
    return size >= sizeof(ACL) && AclLength(bytes) <= size && IsValidAcl(bytes);
}

// Security descriptors.

DWORD InitializeSecurityDescriptor(void* descriptor, DWORD revision)
{
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return ERROR_UNKNOWN_REVISION;
    // Leaves the absolute form with control 0 and no owner, group or lists.
    std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<BYTE*>(descriptor)[0] = SECURITY_DESCRIPTOR_REVISION;
    return ERROR_SUCCESS;
}

DWORD GetSecurityDescriptorControl(const void* descriptor, SECURITY_DESCRIPTOR_CONTROL& control, DWORD& revision)
{
    if (!descriptor)
        return ERROR_INVALID_SECURITY_DESCR;
    // Revision and control are filled in even for an unknown revision, which is still reported as
    // an error.
    revision = Bytes(descriptor)[0];
    control = ReadWord(Bytes(descriptor) + 2);
    return revision == SECURITY_DESCRIPTOR_REVISION ? ERROR_SUCCESS : ERROR_UNKNOWN_REVISION;
}

DWORD GetSecurityDescriptorOwner(const void* descriptor, const void*& owner, bool& defaulted)
{
    CDescriptorParts parts{};
    if (DWORD error = ReadKnownParts(descriptor, parts))
        return error;
    owner = parts.owner;
    defaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
    return ERROR_SUCCESS;
}

DWORD GetSecurityDescriptorGroup(const void* descriptor, const void*& group, bool& defaulted)
{
    CDescriptorParts parts{};
    if (DWORD error = ReadKnownParts(descriptor, parts))
        return error;
    group = parts.group;
    defaulted = (parts.control & SE_GROUP_DEFAULTED) != 0;
    return ERROR_SUCCESS;
}

DWORD GetSecurityDescriptorDacl(const void* descriptor, bool& present, const void*& dacl, bool& defaulted)
{
    CDescriptorParts parts{};
    if (DWORD error = ReadKnownParts(descriptor, parts))
        return error;
    // present and dacl are separate results. A present flag with a null dacl is a null DACL,
    // distinct from one that is absent.
    present = (parts.control & SE_DACL_PRESENT) != 0;
    dacl = parts.dacl;
    defaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
    return ERROR_SUCCESS;
}

DWORD GetSecurityDescriptorSacl(const void* descriptor, bool& present, const void*& sacl, bool& defaulted)
{
    CDescriptorParts parts{};
    if (DWORD error = ReadKnownParts(descriptor, parts))
        return error;
    present = (parts.control & SE_SACL_PRESENT) != 0;
    sacl = parts.sacl;
    defaulted = (parts.control & SE_SACL_DEFAULTED) != 0;
    return ERROR_SUCCESS;
}

bool IsValidSecurityDescriptor(const void* descriptor)
{
    // Self-relative offsets are not checked against a length here;
    // IsValidRelativeSecurityDescriptor does that for a buffer of known size.
    if (!descriptor || Bytes(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION)
        return false;
    CDescriptorParts parts = ReadParts(descriptor);
    return (!parts.owner || IsValidSid(parts.owner)) && (!parts.group || IsValidSid(parts.group)) &&
           (!parts.sacl || IsValidAcl(parts.sacl)) && (!parts.dacl || IsValidAcl(parts.dacl));
}

DWORD GetSecurityDescriptorLength(const void* descriptor)
{
    CDescriptorParts parts = ReadParts(descriptor);
    // This is the size of the self-relative form: the header plus each part. An ACL counts by its
    // declared size, unused bytes included.
    DWORD length = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    if (parts.owner)
        length += GetLengthSid(parts.owner);
    if (parts.group)
        length += GetLengthSid(parts.group);
    if (parts.sacl)
        length += AclLength(parts.sacl);
    if (parts.dacl)
        length += AclLength(parts.dacl);
    return length;
}

// Uses a two-call pattern: a short buffer gets the needed size in length and
// ERROR_INSUFFICIENT_BUFFER, and nothing is written.
DWORD MakeSelfRelativeSD(const void* descriptor, void* buffer, DWORD& length)
{
    if (!IsValidSecurityDescriptor(descriptor))
        return ERROR_INVALID_SECURITY_DESCR;
    DWORD needed = GetSecurityDescriptorLength(descriptor);
    if (length < needed) {
        length = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    CDescriptorParts parts = ReadParts(descriptor);
    BYTE* out = static_cast<BYTE*>(buffer);
    // Zeroing the header leaves 0 in the offset field of each absent part.
    std::memset(out, 0, sizeof(SECURITY_DESCRIPTOR_RELATIVE));
    out[0] = parts.revision;
    WriteWord(out + 2, static_cast<WORD>(parts.control | SE_SELF_RELATIVE));
    DWORD offset = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    // Parts are copied back to back after the header, in the order owner, group, SACL, DACL, and
    // each offset is written into its header field. A 16-byte owner SID placed right after the
    // header puts the group at header size + 16.
    auto place = [&](const void* part, DWORD partLength, size_t field) {
        if (!part)
            return;
        std::memcpy(out + offset, part, partLength);
        WriteDword(out + field, offset);
        offset += partLength;
    };
    place(parts.owner, parts.owner ? GetLengthSid(parts.owner) : 0, 4);
    place(parts.group, parts.group ? GetLengthSid(parts.group) : 0, 8);
    place(parts.sacl, parts.sacl ? AclLength(parts.sacl) : 0, 12);
    place(parts.dacl, parts.dacl ? AclLength(parts.dacl) : 0, 16);
    length = needed;
    return ERROR_SUCCESS;
}

bool IsValidRelativeSecurityDescriptor(const void* bytes, size_t length, SECURITY_INFORMATION required)
{
    constexpr size_t HEADER = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    if (!bytes || length < HEADER)
        return false;
    const BYTE* b = Bytes(bytes);
    WORD control = ReadWord(b + 2);
    if (b[0] != SECURITY_DESCRIPTOR_REVISION || !(control & SE_SELF_RELATIVE))
        return false;
    bool daclPresent = (control & SE_DACL_PRESENT) != 0;
    bool saclPresent = (control & SE_SACL_PRESENT) != 0;
    if (((required & DACL_SECURITY_INFORMATION) && !daclPresent) ||
        ((required & SACL_SECURITY_INFORMATION) && !saclPresent))
        return false;
    // A part is fine when it is absent (an owner or group only when not
    // required; a present list may be null) or lies wholly within the bytes,
    // after the header.
    auto partIsValid = [&](size_t field, bool present, bool mustExist, bool isSid) {
        // A list whose present flag is clear counts as offset 0 whatever the field holds, while
        // owner and group offsets are always read. A nonzero offset is then checked against only
        // the bytes from there to the end.
        DWORD offset = present ? ReadDword(b + field) : 0;
        if (offset == 0)
            return !mustExist;
        if (offset < HEADER || offset >= length)
            return false;
        return isSid ? IsValidSidBuffer(b + offset, length - offset) : IsValidAclBuffer(b + offset, length - offset);
    };
    return partIsValid(4, true, (required & OWNER_SECURITY_INFORMATION) != 0, true) &&
           partIsValid(8, true, (required & GROUP_SECURITY_INFORMATION) != 0, true) &&
           partIsValid(12, saclPresent, false, false) && partIsValid(16, daclPresent, false, false);
}

DWORD AddAccessAllowedAceEx(void* acl, DWORD revision, DWORD flags, ACCESS_MASK mask, const void* sid)
{
    ACL_SIZE_INFORMATION information{};
    if (GetAclInformation(acl, information) != ERROR_SUCCESS || revision < ACL_REVISION || revision > ACL_REVISION_DS)
        return ERROR_INVALID_ACL;
    if (!sid || !IsValidSid(sid))
        return ERROR_INVALID_SID;
    // The new ACE goes right after the bytes in use, so it follows the last ACE. Its size is the
    // fixed header and mask plus the SID, and it must fit in the free bytes. AceCount, a WORD,
    // must also still have room to grow.
    const DWORD size = ACE_SID_OFFSET + GetLengthSid(sid);
    if (size > information.AclBytesFree || information.AceCount == 0xFFFF)
        return ERROR_INSUFFICIENT_BUFFER;
    BYTE* ace = static_cast<BYTE*>(acl) + information.AclBytesInUse;
    ace[0] = ACCESS_ALLOWED_ACE_TYPE;
    ace[1] = static_cast<BYTE>(flags & VALID_INHERIT_FLAGS);
    WriteWord(ace + 2, static_cast<WORD>(size));
    WriteDword(ace + 4, mask);
    std::memcpy(ace + ACE_SID_OFFSET, sid, GetLengthSid(sid));
    WriteWord(static_cast<BYTE*>(acl) + 4, static_cast<WORD>(information.AceCount + 1));
    return ERROR_SUCCESS;
}

bool EqualSid(const void* a, const void* b)
{
    // Compares the whole SID byte for byte: revision, count, authority and sub-authorities. A null
    // or invalid SID never matches.
    return a && b && IsValidSid(a) && IsValidSid(b) && GetLengthSid(a) == GetLengthSid(b) &&
           std::memcmp(a, b, GetLengthSid(a)) == 0;
}

ACCESS_MASK GrantedAccess(const std::string& descriptor, const std::vector<std::vector<BYTE>>& sids,
                          ACCESS_MASK wanted, ACCESS_MASK genericAll, ACCESS_MASK genericRead,
                          ACCESS_MASK genericWrite)
{
    const void* sd = descriptor.data();
    // The descriptor is self-relative bytes held in a string. An unreadable descriptor, or one
    // whose DACL is absent or null, grants every wanted right.
    if (!IsValidRelativeSecurityDescriptor(sd, descriptor.size(), 0))
        return wanted;
    auto matches = [&](const void* sid) {
        for (const std::vector<BYTE>& own : sids) {
            if (EqualSid(own.data(), sid))
                return true;
        }
        return false;
    };
    ACCESS_MASK granted = 0;
    const void* owner = nullptr;
    bool defaulted = false;
    // Owning the object grants READ_CONTROL and WRITE_DAC before any ACE is read. Deny ACEs only
    // take bits not yet granted, so no ACE can remove these two.
    if (GetSecurityDescriptorOwner(sd, owner, defaulted) == ERROR_SUCCESS && owner && matches(owner))
        granted |= READ_CONTROL | WRITE_DAC;
    bool present = false;
    const void* dacl = nullptr;
    if (GetSecurityDescriptorDacl(sd, present, dacl, defaulted) != ERROR_SUCCESS || !present || !dacl)
        return wanted;
    ACCESS_MASK denied = 0;
    ACL_SIZE_INFORMATION information{};
    GetAclInformation(dacl, information);
    for (DWORD i = 0; i < information.AceCount; ++i) {
        const void* ace = nullptr;
        if (GetAce(dacl, i, ace) != ERROR_SUCCESS)
            break;
        const BYTE* b = static_cast<const BYTE*>(ace);
        if ((b[1] & INHERIT_ONLY_ACE) || (b[0] != ACCESS_ALLOWED_ACE_TYPE && b[0] != ACCESS_DENIED_ACE_TYPE) ||
            !matches(b + ACE_SID_OFFSET))
            continue;
        ACCESS_MASK mask = ReadDword(b + 4);
        if (mask & GENERIC_ALL)
            mask |= genericAll;
        if (mask & GENERIC_READ)
            mask |= genericRead;
        if (mask & GENERIC_WRITE)
            mask |= genericWrite;
        // GENERIC_EXECUTE is cleared without being mapped, so it adds no rights.
        mask &= ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
        // The first matching ACE to mention a bit decides it. Deny 0x2 then allow 0x3 grants 0x1,
        // while allow 0x1 then deny 0x1 leaves 0x1 granted.
        if (b[0] == ACCESS_DENIED_ACE_TYPE)
            denied |= mask & ~granted;
        else
            granted |= mask & ~denied;
    }
    // Only wanted bits come back; a bit that no ACE allowed stays off.
    return granted & wanted;
}

} // namespace ZorPlatform
