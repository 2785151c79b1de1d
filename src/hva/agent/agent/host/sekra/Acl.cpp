/*
 * Holds editable copies of Windows access-control entries (ace) and lists (acl), parsed from their
 * binary layout and written back into caller-supplied buffers. Parsing goes through the ace byte
 * constructor and acl operator= or Assign; writing goes through StoreAcl, which lays out the ACL
 * header and then calls StoreAce for each entry. Each GetLength recomputes the size from the
 * parsed contents and must match what Store writes, which StoreAcl checks at the end. Errors are
 * thrown as heap-allocated ex pointers, and each level adds its own context before rethrowing.
 */
#include "host/sekra/Acl.h"

#include <algorithm>
#include <cstring>

namespace ZorAgent {
namespace sekra {

using namespace ZorPlatform;

namespace {

constexpr BYTE AUDIT_FLAGS = 0xE0;
constexpr DWORD GUID_SIZE = sizeof(GUID);

} // namespace

ace::ace() = default;

ace::ace(const ace& other) = default;

ace::ace(const void* source)
{
    const BYTE* bytes = static_cast<const BYTE*>(source);
    m_type = bytes[0];
    // Flag bits that are in neither the inheritance mask nor the audit mask are not kept, so a
    // rewritten ACE carries only those two groups.
    m_inheritFlags = bytes[1] & VALID_INHERIT_FLAGS;
    m_auditFlags = bytes[1] & AUDIT_FLAGS;
    DWORD size = ReadWord(bytes + 2);
    m_mask = ReadDword(bytes + 4);
    DWORD sidOffset = ACE_SID_OFFSET;
    // In an object ACE the flags word sits where a plain ACE's SID would start, and the SID
    // follows the fixed part and whichever GUIDs are present.
    if (IsObjectAce()) {
        sidOffset = OBJECT_ACE_FIXED_SIZE;
        m_objectFlags = size >= sidOffset ? ReadDword(bytes + ACE_SID_OFFSET) : 0;
        for (auto [flag, guid] : {std::pair<DWORD, GUID*>{ACE_OBJECT_TYPE_PRESENT, &m_objectType},
                                  std::pair<DWORD, GUID*>{ACE_INHERITED_OBJECT_TYPE_PRESENT, &m_inheritedObjectType}}) {
            if (!(m_objectFlags & flag))
                continue;
            // A GUID is copied only if it fits within the declared size, but the SID offset still
            // moves past it.
            if (sidOffset + GUID_SIZE <= size)
                std::memcpy(guid, bytes + sidOffset, GUID_SIZE);
            sidOffset += GUID_SIZE;
        }
    }
    try {
        // The SID gets the bytes left in the declared size after the offset, or none when the
        // offset is already beyond that size.
        m_sid.Assign(bytes + sidOffset, sidOffset <= size ? size - sidOffset : 0);
    } catch (ex* e) {
        e->AddContext(modAce, __LINE__, "ace::StoreAce(): invalid SID");
        throw;
    }
}

ace::~ace() = default;

ace& ace::operator=(const ace& other) = default;

bool ace::IsObjectAce() const
{
    return m_type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || m_type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           m_type == SYSTEM_AUDIT_OBJECT_ACE_TYPE;
}

// The length is rebuilt from the contents, so any padding the source ACE had beyond its SID is not
// counted. With both GUIDs present an object ACE takes 32 bytes more than its fixed part and SID.
DWORD ace::GetLength() const
{
    if (!IsObjectAce())
        return ACE_SID_OFFSET + m_sid.GetLength();
    DWORD length = OBJECT_ACE_FIXED_SIZE + m_sid.GetLength();
    if (m_objectFlags & ACE_OBJECT_TYPE_PRESENT)
        length += GUID_SIZE;
    if (m_objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
        length += GUID_SIZE;
    return length;
}

bool ace::IsValid() const
{
    return m_sid.IsValid();
}

void ace::StoreAce(void* buffer, DWORD size) const
{
    if (!IsValid())
        throw new ex(modAce, __LINE__, errInvalidAce, "ace::StoreAce(): invalid ACE");
    DWORD length = GetLength();
    // On a buffer that is too small, the thrown ex carries the required length as its data.
    if (size < length)
        throw new ex(modAce, __LINE__, errBufferTooSmall,
                     "ace::StoreAce(): insufficient buffer, see ex::GetData() for required size", 0, length);
    BYTE* bytes = static_cast<BYTE*>(buffer);
    bytes[0] = m_type;
    bytes[1] = m_inheritFlags | m_auditFlags;
    // The size field is written as the recomputed length, not the one read from the source.
    WriteWord(bytes + 2, static_cast<WORD>(length));
    WriteDword(bytes + 4, m_mask);
    DWORD sidOffset = ACE_SID_OFFSET;
    if (IsObjectAce()) {
        WriteDword(bytes + ACE_SID_OFFSET, m_objectFlags);
        sidOffset = OBJECT_ACE_FIXED_SIZE;
        if (m_objectFlags & ACE_OBJECT_TYPE_PRESENT) {
            std::memcpy(bytes + sidOffset, &m_objectType, GUID_SIZE);
            sidOffset += GUID_SIZE;
        }
        if (m_objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
            std::memcpy(bytes + sidOffset, &m_inheritedObjectType, GUID_SIZE);
            sidOffset += GUID_SIZE;
        }
    }
    try {
        m_sid.StoreSid(bytes + sidOffset, size - sidOffset);
    } catch (ex* e) {
        e->AddContext(modAce, __LINE__, "ace::StoreAce(): invalid SID");
        throw;
    }
}

acl::acl() = default;

acl::acl(const acl& other) = default;

acl::~acl() = default;

acl& acl::operator=(const acl& other) = default;

// The list is cleared first, so a rejected source leaves it empty. An ACE that GetAce cannot fetch
// is skipped, while an ACE that fails to parse clears the list before the error is rethrown.
acl& acl::operator=(const void* source)
{
    clear();
    if (!IsValidAcl(source))
        throw new ex(modAcl, __LINE__, errInvalidAcl, "acl::operator=(ACL *): invalid ACL");
    ACL_SIZE_INFORMATION information{};
    GetAclInformation(source, information);
    // The free space is kept, so a list that is stored again reaches the same total size.
    m_freeBytes = information.AclBytesFree;
    for (DWORD i = 0; i < information.AceCount; ++i) {
        const void* entry = nullptr;
        if (GetAce(source, i, entry) != ERROR_SUCCESS)
            continue;
        try {
            m_aces.push_back(ace(entry));
        } catch (ex* e) {
            clear();
            e->AddContext(modAcl, __LINE__, "acl::operator=(ACL *): failed to add an ACE");
            throw;
        }
    }
    return *this;
}

void acl::Assign(const void* bytes, size_t size)
{
    // The buffer is checked against its size before any byte is parsed; a failure also empties the
    // list.
    if (!IsValidAclBuffer(bytes, size)) {
        clear();
        throw new ex(modAcl, __LINE__, errInvalidAcl, "acl::operator=(ACL *): invalid ACL");
    }
    *this = bytes;
}

void acl::AddAce(size_t index, const ace& entry)
{
    // An index past the end appends the entry.
    m_aces.insert(m_aces.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_aces.size())), entry);
}

DWORD acl::GetLength() const
{
    DWORD length = sizeof(ACL) + m_freeBytes;
    for (const ace& entry : m_aces)
        length += entry.GetLength();
    return length;
}

// A single object ACE is enough to raise the whole list to the DS revision.
BYTE acl::GetRevision() const
{
    for (const ace& entry : m_aces) {
        if (entry.IsObjectAce())
            return ACL_REVISION_DS;
    }
    return ACL_REVISION;
}

bool acl::IsValid() const
{
    for (const ace& entry : m_aces) {
        if (!entry.IsValid())
            return false;
    }
    return GetLength() <= MAX_ACL_SIZE;
}

void acl::StoreAcl(void* buffer, DWORD size) const
{
    if (!IsValid())
        throw new ex(modAcl, __LINE__, errInvalidAcl, "acl::StoreAcl(): invalid ACL");
    DWORD length = GetLength();
    if (size < length)
        throw new ex(modAcl, __LINE__, errBufferTooSmall,
                     "acl::StoreAcl(): insufficient buffer, see ex::GetData() for required size", 0, length);
    // InitializeAcl reports failure as a nonzero error code, which is passed on inside the thrown
    // ex.
    if (DWORD error = InitializeAcl(buffer, length, GetRevision()))
        throw new ex(modAcl, __LINE__, errInvalidAcl, "acl::StoreAcl(): ::InitializeAcl() failed, see ex::GetErrWin32",
                     error);
    BYTE* bytes = static_cast<BYTE*>(buffer);
    // Fills in the ACE count field in the header that InitializeAcl has just written.
    WriteWord(bytes + 4, static_cast<WORD>(m_aces.size()));
    DWORD offset = sizeof(ACL);
    for (const ace& entry : m_aces) {
        try {
            entry.StoreAce(bytes + offset, length - offset);
        } catch (ex* e) {
            e->AddContext(modAcl, __LINE__, "acl::StoreAcl(): ran into a stubborn ACE");
            throw;
        }
        offset += entry.GetLength();
    }
    // The free bytes are written as zeros, so that a list is rebuilt the same.
    std::memset(bytes + offset, 0, length - offset);
    // The trailing free space must equal the stored free bytes and the platform must accept the
    // result; otherwise the lengths and the written layout disagree.
    if (length - offset != m_freeBytes || !IsValidAcl(buffer))
        throw new ex(modAcl, __LINE__, errInvalidAcl,
                     "acl::StoreAcl(): size calculation incorrect, or invalid ACL produced");
}

void acl::clear()
{
    m_aces.clear();
    m_freeBytes = 0;
}

} // namespace sekra
} // namespace ZorAgent
