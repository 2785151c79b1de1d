/*
 * Keeps a security descriptor as separate values: control word, revision, owner, group, and DACL
 * and SACL with their present and protected flags. It also rebuilds the absolute binary form from
 * those values. operator= copies every part out of a descriptor in memory, and Assign checks
 * outside bytes before doing the same. StoreSd lays out the header and then each present part in a
 * caller's buffer, and MakePSD does that once into m_cached. operator=, Assign and SetControl all
 * drop the cache, so a pointer from MakePSD stays good only until one of them runs.
 */
#include "host/sekra/Sd.h"

#include <cstring>
#include <new>

namespace ZorAgent {
namespace sekra {

using namespace ZorPlatform;

namespace {

// The control bits that the members decide are left out of the kept word:
// SE_DACL_PRESENT, SE_SACL_PRESENT, both protections and SE_SELF_RELATIVE.
constexpr WORD KEPT_CONTROL = 0x4FEB;

} // namespace

sd::sd() = default;

sd::~sd() = default;

void sd::Reset()
{
    // Dropping the cache first frees any descriptor that MakePSD handed out.
    m_cached.reset();
    m_control = 0;
    m_revision = SECURITY_DESCRIPTOR_REVISION;
    m_ownerPresent = m_groupPresent = false;
    m_owner = emptySid;
    m_group = emptySid;
    m_daclPresent = m_daclProtected = m_saclPresent = m_saclProtected = false;
    m_dacl.clear();
    m_sacl.clear();
}

sd& sd::operator=(const void* source)
{
    // Assigning the object's own cached descriptor would free it in Reset while it is still being
    // read, so in that case the object is left as it is.
    if (m_cached && source == m_cached.get())
        return *this;
    // Starting from Reset means that a throw below leaves an object holding only the parts read so
    // far.
    Reset();
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (DWORD error = GetSecurityDescriptorControl(source, control, revision))
        throw new ex(modSd, __LINE__, errUnreadableSD,
                     "sd::operator=(SECURITY_DESCRIPTOR *): cannot read control word, see ex::GetErrWin32()", error);
    // SetControl masks the word down to KEPT_CONTROL; presence and protection come back from the
    // flags set below.
    SetControl(control);
    m_revision = static_cast<BYTE>(revision);

    const void* part = nullptr;
    bool defaulted = false;
    // A call that fails or gives no owner leaves the owner absent rather than throwing, unlike the
    // reads of the lists.
    if (GetSecurityDescriptorOwner(source, part, defaulted) == ERROR_SUCCESS && part) {
        m_owner = part;
        m_ownerPresent = true;
        if (defaulted)
            m_control |= SE_OWNER_DEFAULTED;
    }
    if (GetSecurityDescriptorGroup(source, part, defaulted) == ERROR_SUCCESS && part) {
        m_group = part;
        m_groupPresent = true;
        if (defaulted)
            m_control |= SE_GROUP_DEFAULTED;
    }

    // The source's full control word is passed because m_control no longer holds the protection
    // bits.
    ReadList(source, true, control);
    ReadList(source, false, control);
    return *this;
}

void sd::ReadList(const void* source, bool discretionary, SECURITY_DESCRIPTOR_CONTROL sourceControl)
{
    bool present = false;
    bool defaulted = false;
    const void* list = nullptr;
    DWORD error = discretionary ? GetSecurityDescriptorDacl(source, present, list, defaulted)
                                : GetSecurityDescriptorSacl(source, present, list, defaulted);
    if (error != ERROR_SUCCESS)
        throw new ex(modSd, __LINE__, errUnreadableSD,
                     discretionary ? "sd::operator=(SECURITY_DESCRIPTOR *): cannot read DACL, see ex::GetErrWin32()"
                                   : "sd::operator=(SECURITY_DESCRIPTOR *): cannot read SACL, see ex::GetErrWin32()",
                     error);
    // A list that is absent or null leaves the object without one.
    if (!present || !list)
        return;
    // The acl copies the entries, so nothing points into the source afterwards.
    try {
        (discretionary ? m_dacl : m_sacl) = list;
    } catch (ex* e) {
        e->AddContext(modSd, __LINE__,
                      discretionary ? "sd::operator=(SECURITY_DESCRIPTOR *): cannot copy DACL"
                                    : "sd::operator=(SECURITY_DESCRIPTOR *): cannot copy SACL");
        throw;
    }
    if (discretionary) {
        m_daclPresent = true;
        m_daclProtected = (sourceControl & SE_DACL_PROTECTED) != 0;
    } else {
        m_saclPresent = true;
        m_saclProtected = (sourceControl & SE_SACL_PROTECTED) != 0;
    }
}

void sd::Assign(const void* bytes, size_t size)
{
    // The bytes are checked to hold a whole descriptor before operator= follows its offsets; on
    // failure Reset empties the object before the throw.
    if (!IsValidRelativeSecurityDescriptor(bytes, size, 0)) {
        Reset();
        throw new ex(modSd, __LINE__, errUnreadableSD,
                     "sd::operator=(SECURITY_DESCRIPTOR *): cannot read control word, see ex::GetErrWin32()",
                     ERROR_INVALID_SECURITY_DESCR);
    }
    *this = bytes;
}

sd::operator SECURITY_DESCRIPTOR*()
{
    try {
        return MakePSD();
    } catch (ex* e) {
        e->AddContext(modSd, __LINE__, "sd::operator SECURITY_DESCRIPTOR *(): sd::MakePSD() failed");
        throw;
    }
}

// Absent parts give emptySid, so callers always get a reference and need no null check.
const sid& sd::GetOwnerSid() const
{
    return m_ownerPresent ? m_owner : emptySid;
}

const sid& sd::GetGroupSid() const
{
    return m_groupPresent ? m_group : emptySid;
}

void sd::SetControl(WORD control)
{
    m_cached.reset();
    m_control = control & KEPT_CONTROL;
}

WORD sd::GetControl() const
{
    // Presence bits come from the flags, and each defaulted bit is set exactly when its owner or
    // group is absent. Example: a protected DACL, no SACL, no owner and a group give
    // SE_DACL_PRESENT, SE_DACL_PROTECTED and SE_OWNER_DEFAULTED on top of the kept bits, with
    // SE_GROUP_DEFAULTED cleared.
    WORD control = m_control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT);
    if (m_daclPresent)
        control |= SE_DACL_PRESENT;
    if (m_daclProtected)
        control |= SE_DACL_PROTECTED;
    if (m_saclPresent)
        control |= SE_SACL_PRESENT;
    if (m_saclProtected)
        control |= SE_SACL_PROTECTED;
    if (m_ownerPresent)
        control &= ~SE_OWNER_DEFAULTED;
    else
        control |= SE_OWNER_DEFAULTED;
    if (m_groupPresent)
        control &= ~SE_GROUP_DEFAULTED;
    else
        control |= SE_GROUP_DEFAULTED;
    // An auto-inherited list also reports its auto-inherit request bit.
    if (control & SE_DACL_AUTO_INHERITED)
        control |= SE_DACL_AUTO_INHERIT_REQ;
    if (control & SE_SACL_AUTO_INHERITED)
        control |= SE_SACL_AUTO_INHERIT_REQ;
    return control;
}

DWORD sd::GetLength() const
{
    // The header plus each present part; for example, an owner with two subauthorities adds
    // GetSidLengthRequired(2), which is 16 bytes.
    DWORD length = sizeof(SECURITY_DESCRIPTOR);
    if (m_ownerPresent)
        length += m_owner.GetLength();
    if (m_groupPresent)
        length += m_group.GetLength();
    if (m_daclPresent)
        length += m_dacl.GetLength();
    if (m_saclPresent)
        length += m_sacl.GetLength();
    return length;
}

bool sd::IsValid() const
{
    // An absent part counts as valid, so an empty object is valid.
    return (!m_ownerPresent || m_owner.IsValid()) && (!m_groupPresent || m_group.IsValid()) &&
           (!m_daclPresent || m_dacl.IsValid()) && (!m_saclPresent || m_sacl.IsValid());
}

void sd::StoreSd(void* buffer, DWORD size) const
{
    // Validity and size are both checked before any byte of the caller's buffer is written.
    if (!IsValid())
        throw new ex(modSd, __LINE__, errInvalidSD, "sd::StoreSd(): invalid SD");
    DWORD length = GetLength();
    if (size < length)
        throw new ex(modSd, __LINE__, errBufferTooSmall,
                     "sd::StoreSd(): insufficient buffer, see ex::GetData() for required size", 0, length);
    // The header is initialised in place, then copied into a local so its fields can be filled and
    // written back in one piece at the end.
    if (DWORD error = InitializeSecurityDescriptor(buffer, m_revision))
        throw new ex(modSd, __LINE__, errInvalidSD, "sd::StoreSD(): InitializeSecurityDescriptor() failed inexplicably",
                     error);
    SECURITY_DESCRIPTOR header;
    std::memcpy(&header, buffer, sizeof header);
    BYTE* bytes = static_cast<BYTE*>(buffer);
    DWORD offset = sizeof(SECURITY_DESCRIPTOR);
    // Each present part goes behind the one before; the header points at it.
    auto place = [&](bool present, DWORD partLength, auto store, const char* context, int line) -> void* {
        if (!present)
            return nullptr;
        void* at = bytes + offset;
        try {
            store(at, length - offset);
        } catch (ex* e) {
            e->AddContext(modSd, line, context);
            throw;
        }
        offset += partLength;
        return at;
    };
    header.Owner = place(
        m_ownerPresent, m_owner.GetLength(), [&](void* at, DWORD left) { m_owner.StoreSid(at, left); },
        "sd::StoreSd(): cannot size or store owner SID", __LINE__);
    header.Group = place(
        m_groupPresent, m_group.GetLength(), [&](void* at, DWORD left) { m_group.StoreSid(at, left); },
        "sd::StoreSd(): cannot size or store group SID", __LINE__);
    header.Dacl = static_cast<ACL*>(place(
        m_daclPresent, m_dacl.GetLength(), [&](void* at, DWORD left) { m_dacl.StoreAcl(at, left); },
        "sd::StoreSd(): cannot size or store DACL", __LINE__));
    header.Sacl = static_cast<ACL*>(place(
        m_saclPresent, m_sacl.GetLength(), [&](void* at, DWORD left) { m_sacl.StoreAcl(at, left); },
        "sd::StoreSd(): cannot size or store SACL", __LINE__));
    // The header holds absolute pointers into this buffer, so the self-relative bit is cleared and
    // the buffer must stay where it is while in use.
    header.Control = (GetControl() | header.Control) & ~SE_SELF_RELATIVE;
    std::memcpy(buffer, &header, sizeof header);
}

SECURITY_DESCRIPTOR* sd::MakePSD()
{
    if (!m_cached) {
        // The descriptor is built at most once until the cache is dropped; an allocation failure
        // becomes an errNoMemory exception.
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[GetLength()]);
        if (!buffer)
            throw new ex(modSd, __LINE__, errNoMemory, "sd::MakePSD() absolute: no memory for SD buffer");
        try {
            StoreSd(buffer.get(), GetLength());
        } catch (ex* e) {
            e->AddContext(modSd, __LINE__, "sd::MakePSD() absolute: sd::StoreSd() failed");
            throw;
        }
        // The cache takes the buffer only after a complete store, so a failed store leaves no
        // cache behind.
        m_cached = std::move(buffer);
    }
    return reinterpret_cast<SECURITY_DESCRIPTOR*>(m_cached.get());
}

} // namespace sekra
} // namespace ZorAgent
