/*
 * Holds a SID as six authority bytes, a subauthority count and the subauthorities, with m_valid
 * set once a value has been filled in. A value comes from memory (operator=, Assign), from text
 * (FromString), from an account name (LookupName), or from the numeric constructor used for the
 * constants at the end. The binary form is written on demand: StoreSid writes into a caller's
 * buffer, and MakePSID writes once into m_cached. Assignment and LookupName drop that cache before
 * the value changes.
 */
#include "host/sekra/Sid.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Sddl.h"

namespace ZorAgent {
namespace sekra {

namespace {

constexpr DWORD NAME_BUFFER_CHARS = 256;

// A system name for the platform: none for the local machine.
const char* SystemName(const wxScopedCharBuffer& utf8)
{
    // An empty name gives a null pointer, which the platform takes as the local machine.
    return utf8.length() ? utf8.data() : nullptr;
}

} // namespace

sid::sid() = default;

// Copies the fields only; this object builds its own cache on its first MakePSID.
sid::sid(const sid& other)
{
    *this = other;
}

// Throws errInvalidSid when source does not hold a valid SID.
sid::sid(const void* source)
{
    *this = source;
}

sid::sid(std::uint64_t authority, int count, DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
         DWORD s7)
{
    const DWORD given[] = {s0, s1, s2, s3, s4, s5, s6, s7};
    // The authority fills the six bytes from last to first, so the most significant byte comes
    // first: 5 gives {0,0,0,0,0,5}.
    for (int i = 5; i >= 0; --i, authority >>= 8)
        m_authority[i] = static_cast<BYTE>(authority);
    m_subAuthorityCount = static_cast<BYTE>(count);
    // Only the first count of the given subauthorities are copied.
    for (int i = 0; i < count && i < 8; ++i)
        m_subAuthorities[i] = given[i];
    m_valid = true;
    // The binary form is built during construction, so each constant made this way holds its cache
    // from the start.
    MakePSID();
}

sid::~sid() = default;

void sid::Clear()
{
    // Clear leaves m_cached alone; each caller drops the cache itself first.
    m_valid = false;
    std::memset(m_authority, 0, sizeof m_authority);
    m_subAuthorityCount = 0;
    std::memset(m_subAuthorities, 0, sizeof m_subAuthorities);
}

void sid::ReleaseCache() const
{
    m_cached.reset();
}

sid& sid::operator=(const sid& other)
{
    if (this == &other)
        return *this;
    // Only the fields are copied; other keeps its own cache.
    ReleaseCache();
    m_valid = other.m_valid;
    std::memcpy(m_authority, other.m_authority, sizeof m_authority);
    m_subAuthorityCount = other.m_subAuthorityCount;
    std::memcpy(m_subAuthorities, other.m_subAuthorities, sizeof m_subAuthorities);
    return *this;
}

sid& sid::operator=(const void* source)
{
    // Assigning the object's own MakePSID pointer would free it in ReleaseCache while it is being
    // read, so the object is left unchanged.
    if (m_cached && source == m_cached.get())
        return *this;
    ReleaseCache();
    // After Clear, a throw below leaves an invalid, empty SID.
    Clear();
    if (!ZorPlatform::IsValidSid(source))
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::operator=( PSID ): invalid SID passed in");
    ZorPlatform::SID_IDENTIFIER_AUTHORITY authority = ZorPlatform::GetSidIdentifierAuthority(source);
    BYTE count = ZorPlatform::GetSidSubAuthorityCount(source);
    // The system refuses more already; the count is checked all the same.
    if (count > ZorPlatform::SID_MAX_SUB_AUTHORITIES)
        throw new ex(modSid, __LINE__, errTooManySubAuths,
                     "sid::operator=( PSID ): more than SID_MAX_SUB_AUTHORITIES subauthorities in the SID");
    std::memcpy(m_authority, authority.Value, sizeof m_authority);
    m_subAuthorityCount = count;
    for (BYTE i = 0; i < count; ++i)
        m_subAuthorities[i] = ZorPlatform::GetSidSubAuthority(source, i);
    m_valid = true;
    return *this;
}

void sid::Assign(const void* bytes, size_t size)
{
    // The size check makes sure the whole SID lies within the bytes before operator= reads it; on
    // failure the object is cleared before the throw.
    if (!ZorPlatform::IsValidSidBuffer(bytes, size)) {
        ReleaseCache();
        Clear();
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::operator=( PSID ): invalid SID passed in");
    }
    *this = bytes;
}

DWORD sid::GetLength() const
{
    // 8 bytes plus 4 per subauthority, so two subauthorities give 16.
    return ZorPlatform::GetSidLengthRequired(m_subAuthorityCount);
}

PSID sid::MakePSID() const
{
    if (!m_valid)
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::MakePSID(): invalid SID");
    // The cached pointer is returned as is; it stays good until the object is assigned, looked up
    // again or destroyed.
    if (m_cached)
        return m_cached.get();
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[GetLength()]);
    if (!buffer)
        throw new ex(modSid, __LINE__, errNoMemory, "sid::MakePSID(): no memory for SID buffer");
    ZorPlatform::SID_IDENTIFIER_AUTHORITY authority;
    std::memcpy(authority.Value, m_authority, sizeof m_authority);
    if (DWORD error = ZorPlatform::InitializeSid(buffer.get(), authority, m_subAuthorityCount))
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::MakePSID(): invalid SID", error);
    for (BYTE i = 0; i < m_subAuthorityCount; ++i)
        ZorPlatform::SetSidSubAuthority(buffer.get(), i, m_subAuthorities[i]);
    m_cached = std::move(buffer);
    return m_cached.get();
}

void sid::StoreSid(void* buffer, DWORD size) const
{
    if (!m_valid)
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::StoreSid(): invalid SID");
    // On a short buffer, GetData gives the bytes needed, for example 16 for two subauthorities.
    if (size < GetLength())
        throw new ex(modSid, __LINE__, errBufferTooSmall,
                     "sid::StoreSid(): provided buffer is too small, ex::GetData() gives required size", 0,
                     GetLength());
    // Writes straight into the caller's buffer without touching the cache.
    ZorPlatform::SID_IDENTIFIER_AUTHORITY authority;
    std::memcpy(authority.Value, m_authority, sizeof m_authority);
    if (DWORD error = ZorPlatform::InitializeSid(buffer, authority, m_subAuthorityCount))
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::StoreSid(): InitializeSid() failed, see GetErrWin32()",
                     error);
    for (BYTE i = 0; i < m_subAuthorityCount; ++i)
        ZorPlatform::SetSidSubAuthority(buffer, i, m_subAuthorities[i]);
}

bool sid::IsValid() const
{
    try {
        // Builds the binary form so the system can check it. Any exception, from an invalid value
        // or a failed build, is deleted and gives false.
        return ZorPlatform::IsValidSid(MakePSID());
    } catch (ex* e) {
        e->Delete();
        return false;
    }
}

wxString sid::ToString() const
{
    // Built in a buffer of its own: ToString runs on shared constants too.
    std::vector<BYTE> buffer(GetLength());
    std::string text;
    try {
        // If storing or conversion fails, the result is "*invalid*" rather than an exception.
        StoreSid(buffer.data(), static_cast<DWORD>(buffer.size()));
    } catch (ex* e) {
        e->Delete();
        return wxS("*invalid*");
    }
    if (ZorPlatform::ConvertSidToStringSid(buffer.data(), text) != ZorPlatform::ERROR_SUCCESS)
        return wxS("*invalid*");
    return wxString::FromUTF8(text.c_str());
}

void sid::FromString(const wxString& text)
{
    std::vector<BYTE> buffer;
    // The platform fills a vector it sizes itself; operator= copies the SID out before the vector
    // goes out of scope.
    if (DWORD error = ZorPlatform::ConvertStringSidToSid(std::string(text.utf8_str()), buffer))
        throw new ex(modSid, __LINE__, errInvalidSid, "ConvertStringSidToSid() failed, see GetErrWin32()", error);
    *this = static_cast<const void*>(buffer.data());
}

void sid::LookupName(const wxString& systemName, const wxString& accountName)
{
    ReleaseCache();
    // A buffer sized for the largest SID lets one call succeed without a size query first.
    DWORD sidSize = ZorPlatform::GetSidLengthRequired(ZorPlatform::SID_MAX_SUB_AUTHORITIES);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[sidSize]);
    if (!buffer)
        throw new ex(modSid, __LINE__, errNoMemory, "sid::LookupName(): no memory for SID buffer");
    char domain[NAME_BUFFER_CHARS];
    DWORD domainSize = NAME_BUFFER_CHARS;
    ZorPlatform::SID_NAME_USE use = ZorPlatform::SidTypeUnknown;
    wxScopedCharBuffer system = systemName.utf8_str();
    // An empty system name looks up on the local machine. The domain is read into a fixed 256-char
    // buffer and then dropped.
    DWORD error = ZorPlatform::LookupAccountName(SystemName(system), accountName.utf8_str(), buffer.get(), sidSize,
                                                 domain, domainSize, use);
    if (error != ZorPlatform::ERROR_SUCCESS)
        throw new ex(modSid, __LINE__, errInvalidSid, "sid::LookupName(): failed, see GetErrWin32()", error);
    *this = static_cast<const void*>(buffer.get());
}

void sid::LookupSid(const wxString& systemName, wxString& name, wxString& domain,
                    ZorPlatform::SID_NAME_USE& use) const
{
    PSID system = nullptr;
    try {
        // The cached binary form is what gets passed, so this const call may build the cache.
        system = MakePSID();
    } catch (ex* e) {
        e->AddContext(modSid, __LINE__, "sid::lookupSid(): cannot generate NT-formatted SID");
        throw;
    }
    DWORD nameSize = NAME_BUFFER_CHARS;
    DWORD domainSize = NAME_BUFFER_CHARS;
    wxScopedCharBuffer systemText = systemName.utf8_str();
    // At most two calls are made: the second allocates new buffers of whatever nameSize and
    // domainSize hold after the first. Any other error, or a second failure, throws with the Win32
    // code.
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<char[]> nameBuffer(new (std::nothrow) char[nameSize]);
        std::unique_ptr<char[]> domainBuffer(new (std::nothrow) char[domainSize]);
        if (!nameBuffer || !domainBuffer)
            throw new ex(modSid, __LINE__, errNoMemory, "sid::LookupSid(): no memory for SID buffer");
        DWORD error = ZorPlatform::LookupAccountSid(SystemName(systemText), system, nameBuffer.get(), nameSize,
                                                    domainBuffer.get(), domainSize, use);
        if (error == ZorPlatform::ERROR_SUCCESS) {
            name = wxString::FromUTF8(nameBuffer.get());
            domain = wxString::FromUTF8(domainBuffer.get());
            return;
        }
        if (error != ZorPlatform::ERROR_INSUFFICIENT_BUFFER || attempt > 0)
            throw new ex(modSid, __LINE__, errInvalidSid,
                         "sid::LookupSid(): LookupAccountSid() failed, see GetErrWin32()", error);
    }
}

// Default-constructed and never assigned; sd returns it for an absent owner or group.
const sid emptySid;

// Each constant is given as (authority, count, subauthorities...); for example, wkCreatorGroup has
// authority 3 and one subauthority, 1.
const sid wkNullSid(0, 1, 0);
const sid wkEveryone(1, 1, 0);
const sid wkLocal(2, 1, 0);
const sid wkCreatorOwner(3, 1, 0);
const sid wkCreatorGroup(3, 1, 1);
const sid wkCreatorOwnerServer(3, 1, 2);
const sid wkCreatorGroupServer(3, 1, 3);
// A count of 0 gives a SID of the authority alone, 8 bytes long.
const sid wkNtAuthority(5, 0);
const sid wkDialup(5, 1, 1);
const sid wkNetwork(5, 1, 2);
const sid wkBatch(5, 1, 3);
const sid wkInteractive(5, 1, 4);
const sid wkLogonIds(5, 1, 5);
const sid wkService(5, 1, 6);
const sid wkAnonymous(5, 1, 7);
const sid wkProxy(5, 1, 8);
const sid wkEnterpriseControllers(5, 1, 9);
const sid wkPrincipalSelf(5, 1, 10);
const sid wkAuthenticatedUsers(5, 1, 11);
const sid wkRestrictedCode(5, 1, 12);
const sid wkTerminalServerUser(5, 1, 13);
const sid wkLocalSystem(5, 1, 18);
const sid wkNtNonUnique(5, 1, 21);
const sid wkBuiltinDomain(5, 1, 32);
// From here on there are two subauthorities, 32 and then a second value, for example 544 for
// wkAdministrators.
const sid wkBuiltin500(5, 2, 32, 500);
const sid wkBuiltin501(5, 2, 32, 501);
const sid wkAdministrators(5, 2, 32, 544);
const sid wkUsers(5, 2, 32, 545);
const sid wkGuests(5, 2, 32, 546);
const sid wkPowerUsers(5, 2, 32, 547);
const sid wkAccountOperators(5, 2, 32, 548);
const sid wkServerOperators(5, 2, 32, 549);
const sid wkPrintOperators(5, 2, 32, 550);
const sid wkBackupOperators(5, 2, 32, 551);
const sid wkReplicator(5, 2, 32, 552);
const sid wkRasServers(5, 2, 32, 553);
const sid wkPreWindows2000Access(5, 2, 32, 554);

} // namespace sekra
} // namespace ZorAgent
