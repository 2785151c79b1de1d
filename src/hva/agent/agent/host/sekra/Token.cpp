/*
 * Wraps a token handle for reading its information, and a privilege that is looked up by name and
 * then switched on or off in a token. GetTokenInfo sizes a buffer with one call and fills it with
 * a second. GetOwner and GetPrimaryGroup copy the structure out of that buffer and build a sid
 * from the SID pointer inside it. A priv holds the LUID and both names that LookupValue fills in.
 * SetState opens a token lazily through openToken and keeps it until closeToken, SetHandle or
 * destruction. Failures are thrown as ex pointers made with new, and each caller adds its context
 * as the exception passes up.
 */
#include "host/sekra/Token.h"

#include <cstring>
#include <new>

#include <unistd.h>

namespace ZorAgent {
namespace sekra {

using namespace ZorPlatform;

namespace {

constexpr DWORD NAME_BUFFER_CHARS = 256;
// SetState needs both rights: querying the token for previous state and adjusting its privileges.
constexpr DWORD PRIVILEGE_TOKEN_ACCESS = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;

// Both null and INVALID_HANDLE_VALUE mean no handle, so the constructor refuses them and the
// destructor does not close them.
bool IsValidHandle(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A failure of opening a thread's token that sends the look-up on.
bool TriesFurther(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_NO_TOKEN || error == ERROR_NO_IMPERSONATION_TOKEN;
}

// Reads one name into a buffer that doubles while it is too small.
template <typename Lookup>
wxString LookupText(Lookup lookup, const char* noMemory, const char* notFound, int line)
{
    // The buffer starts at 256 chars and doubles only while the lookup answers
    // ERROR_INSUFFICIENT_BUFFER (256, 512, 1024, …). Each round allocates afresh and unique_ptr
    // frees the previous one.
    for (DWORD chars = NAME_BUFFER_CHARS;; chars *= 2) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[chars]);
        if (!buffer)
            throw new ex(modPriv, line, errNoMemory, noMemory);
        // The lookup takes the size by reference and may overwrite it, so it is reset to the
        // buffer's size before every try.
        DWORD size = chars;
        DWORD error = lookup(buffer.get(), size);
        if (error == ERROR_SUCCESS)
            return wxString::FromUTF8(buffer.get());
        if (error != ERROR_INSUFFICIENT_BUFFER)
            throw new ex(modPriv, line, errInvalidPriv, notFound, error);
    }
}

// The SID that the information's structure points to.
template <typename Structure, typename SidOf>
sid SidOfInformation(const token& owner, TOKEN_INFORMATION_CLASS information, const char* context, int line,
                     SidOf sidOf)
{
    std::unique_ptr<BYTE[]> buffer;
    try {
        // The caller owns the returned buffer. Any failure keeps its own error and gains this
        // function's context.
        buffer = owner.GetTokenInfo(information);
    } catch (ex* e) {
        e->AddContext(modToken, line, context);
        throw;
    }
    Structure structure;
    // Only the fixed structure is copied out. Its SID pointer still points into the buffer, which
    // must live until the sid on the next line has copied the SID.
    std::memcpy(&structure, buffer.get(), sizeof structure);
    return sid(static_cast<const void*>(sidOf(structure)));
}

} // namespace

// The token takes over the handle, and the destructor closes it.
token::token(HANDLE handle) : m_handle(handle)
{
    if (!IsValidHandle(handle))
        throw new ex(modToken, __LINE__, errInvalidHandle, "token::token(): Invalid Handle Value");
}

token::token(pid_t processId, DWORD desiredAccess)
{
    // The platform calls here return an error code, with zero for success, so any nonzero value
    // throws.
    if (DWORD error = OpenProcessToken(processId, desiredAccess, m_handle))
        throw new ex(modToken, __LINE__, errOpenToken, "token::OpenProcessToken(): cannot open process token", error);
}

token::~token()
{
    if (IsValidHandle(m_handle))
        CloseHandle(m_handle);
}

std::unique_ptr<BYTE[]> token::GetTokenInfo(TOKEN_INFORMATION_CLASS information) const
{
    if (!IsValidHandle(m_handle))
        throw new ex(modToken, __LINE__, errInvalidHandle, "token::operator=(): Invalid Handle Value");
    DWORD length = 0;
    // The first call passes no buffer only to learn the length. Any answer other than
    // ERROR_INSUFFICIENT_BUFFER throws, including success.
    DWORD error = GetTokenInformation(m_handle, information, nullptr, 0, length);
    if (error != ERROR_INSUFFICIENT_BUFFER)
        throw new ex(modToken, __LINE__, errQueryToken, "token::GetTokenInfo() 1: GetTokenInformation() failed", error);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[length]);
    if (!buffer)
        throw new ex(modToken, __LINE__, errNoMemory, "token::GetTokenInfo(): failed to allocate memory");
    // The second call fills the buffer of exactly the length reported by the first.
    if ((error = GetTokenInformation(m_handle, information, buffer.get(), length, length)))
        throw new ex(modToken, __LINE__, errQueryToken, "token::GetTokenInfo() 2: GetTokenInformation() failed", error);
    return buffer;
}

sid token::GetOwner() const
{
    return SidOfInformation<TOKEN_USER>(*this, TokenUser, "token::GetOwner(): GetTokenInfo() failed", __LINE__,
                                        [](const TOKEN_USER& user) { return user.User.Sid; });
}

sid token::GetPrimaryGroup() const
{
    return SidOfInformation<TOKEN_PRIMARY_GROUP>(*this, TokenPrimaryGroup,
                                                 "token::GetPrimaryGroup(): GetTokenInfo() failed", __LINE__,
                                                 [](const TOKEN_PRIMARY_GROUP& group) { return group.PrimaryGroup; });
}

priv::priv() = default;

priv::~priv()
{
    // A destructor must not throw, so a failed close is discarded by deleting its exception.
    try {
        closeToken();
    } catch (ex* e) {
        e->Delete();
    }
}

priv& priv::operator=(const wchar_t* name)
{
    try {
        LookupValue(name);
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__,
                      "priv::operator=(const TCHAR *): LookupValue() failed; invalid privilege name?");
        throw;
    }
    return *this;
}

priv& priv::operator=(const priv& other)
{
    // Without this guard, closeToken would clear the very handle that SetHandle is about to
    // duplicate, leaving the object with no token.
    if (this == &other)
        return *this;
    try {
        closeToken();
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::operator=(): closeToken() failed");
        throw;
    }
    m_luid = other.m_luid;
    m_name = other.m_name;
    m_displayName = other.m_displayName;
    try {
        // A null handle on the other side leaves this object with no token; openToken then opens
        // one on first use.
        SetHandle(other.m_tokenHandle);
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::operator=(const priv&): invalid token handle");
        throw;
    }
    return *this;
}

void priv::LookupValue(const wchar_t* name)
{
    // The name is passed as UTF-8. Once the LUID is found, both names are refreshed so GetName and
    // GetDisplayName match it.
    if (DWORD error = LookupPrivilegeValue(wxString(name).utf8_str(), m_luid))
        throw new ex(modPriv, __LINE__, errInvalidPriv, "priv::LookupValue(): privilege not found", error);
    try {
        LookupNames();
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::LookupValue(): cannot get names for privilege");
        throw;
    }
}

void priv::LookupNames()
{
    m_name = LookupText([&](char* buffer, DWORD& size) { return LookupPrivilegeName(m_luid, buffer, size); },
                        "priv::LookupNames(): no memory for priv name buffer",
                        "priv::LookupNames(): privilege name not found", __LINE__);
    // The UTF-8 copy is kept in a local so its buffer outlives every call of the lambda below,
    // which may run several times as the buffer doubles.
    wxScopedCharBuffer name = m_name.utf8_str();
    m_displayName = LookupText(
        [&](char* buffer, DWORD& size) {
            // The language the display name comes in is not kept.
            DWORD language = 0;
            return LookupPrivilegeDisplayName(name, buffer, size, language);
        },
        "priv::LookupNames(): no memory for priv display-name buffer",
        "priv::LookupNames(): privilege display-name not found", __LINE__);
}

void priv::openToken()
{
    // A token that is already open, or was set by SetHandle, is reused, so the first use fixes
    // which token this priv adjusts.
    if (m_tokenHandle)
        return;
    // The search tries three tokens in turn: the thread's token checked against the thread, then
    // the thread's token opened as self, then the process token. Only the errors that TriesFurther
    // accepts move on to the next step.
    DWORD error = OpenThreadToken(PRIVILEGE_TOKEN_ACCESS, false, m_tokenHandle);
    if (error == ERROR_SUCCESS)
        return;
    if (!TriesFurther(error))
        throw new ex(modPriv, __LINE__, errOpenToken,
                     "priv::openToken(): OpenThreadToken() failed, see ex::GetErrWin32()", error);
    error = OpenThreadToken(PRIVILEGE_TOKEN_ACCESS, true, m_tokenHandle);
    if (error == ERROR_SUCCESS)
        return;
    if (!TriesFurther(error))
        throw new ex(modPriv, __LINE__, errOpenToken,
                     "priv::openToken(): OpenThreadToken() as self failed, see ex::GetErrWin32()", error);
    if ((error = OpenProcessToken(getpid(), PRIVILEGE_TOKEN_ACCESS, m_tokenHandle)))
        throw new ex(modPriv, __LINE__, errOpenToken,
                     "priv::openToken(): OpenProcessToken() failed, see ex::GetErrWin32()", error);
}

void priv::closeToken()
{
    if (!m_tokenHandle)
        return;
    DWORD error = CloseHandle(m_tokenHandle);
    // The handle is forgotten before the result is checked, so a failed close never leaves a
    // handle that would be closed a second time.
    m_tokenHandle = nullptr;
    if (error != ERROR_SUCCESS)
        throw new ex(modPriv, __LINE__, errCloseToken,
                     "priv::closeToken(): CloseHandle() failed, see ex::GetErrWin32()", error);
}

void priv::SetHandle(HANDLE handle)
{
    try {
        closeToken();
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::SetHandle(): closeToken() failed");
        throw;
    }
    // A null handle leaves the priv without a token.
    if (!handle)
        return;
    // The handle is duplicated with only the two privilege rights, so the caller keeps ownership
    // of its own handle.
    if (DWORD error = DuplicateHandle(handle, PRIVILEGE_TOKEN_ACCESS, m_tokenHandle)) {
        m_tokenHandle = nullptr;
        throw new ex(modPriv, __LINE__, errDupTokenHandle,
                     "priv::SetHandle(): DuplicateHandle() failed, see ex::GetErrWin32()", error);
    }
}

bool priv::SetState(bool enable)
{
    try {
        openToken();
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::SetState(): openToken() failed");
        throw;
    }
    DWORD previous = 0;
    DWORD error = AdjustTokenPrivilege(m_tokenHandle, LUID_AND_ATTRIBUTES{m_luid, enable ? SE_PRIVILEGE_ENABLED : 0},
                                       previous);
    // Both failures throw errStubbornPriv. This one marks a call that went through but did not
    // change the privilege, which happens when the token does not hold it.
    if (error == ERROR_NOT_ALL_ASSIGNED)
        throw new ex(modPriv, __LINE__, errStubbornPriv,
                     "priv::SetState(): AdjustTokenPrivileges() succeeded but did not set the privilege state, see "
                     "ex::GetErrWin32()",
                     error);
    if (error != ERROR_SUCCESS)
        throw new ex(modPriv, __LINE__, errStubbornPriv,
                     "priv::SetState(): AdjustTokenPrivileges() failed, see ex::GetErrWin32()", error);
    // Either enabled bit counts. For example, a previous state of SE_PRIVILEGE_ENABLED_BY_DEFAULT
    // alone gives true.
    return (previous & (SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT)) != 0;
}

bool priv::Enable()
{
    try {
        return SetState(true);
    } catch (ex* e) {
        e->AddContext(modPriv, __LINE__, "priv::Enable(): SetState() failed");
        throw;
    }
}

} // namespace sekra
} // namespace ZorAgent
