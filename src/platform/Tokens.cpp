/*
 * Emulates Windows access tokens and privileges on Linux. A token handle records the effective uid
 * and gid read from a /proc status file, and for a thread token the thread's id;
 * GetTokenInformation turns those ids into user and primary-group SIDs. Privileges come from a
 * fixed table that pairs each name and LUID with a Linux capability. Lookups go by name
 * (case-insensitive) or by LUID, and adjusting or testing a privilege reads and sets that
 * capability of the calling thread through libcap. CallerSids builds the caller's SID list from
 * its effective ids.
 */
#include "platform/Tokens.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <strings.h>
#include <sys/capability.h>
#include <unistd.h>

#include "platform/Accounts.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Sddl.h"
#include "platform/TextFiles.h"

namespace ZorPlatform {

namespace {

// Reported by LookupPrivilegeDisplayName, since the table's display names are English.
constexpr DWORD LANGUAGE_ENGLISH_US = 0x0409;

struct CPrivilege {
    DWORD luid;
    const char* name;
    const char* displayName;
    // The capability that AdjustTokenPrivilege and IsPrivilegeEnabled test and set;
    // SeSecurityPrivilege and SeBackupPrivilege both map to CAP_DAC_READ_SEARCH, so enabling one
    // shows the other as enabled too.
    cap_value_t capability;
};

// The locally unique identifiers are those Windows gives these privileges.
const CPrivilege PRIVILEGES[] = {
    {4, "SeLockMemoryPrivilege", "Lock pages in memory", CAP_IPC_LOCK},
    {7, "SeTcbPrivilege", "Act as part of the operating system", CAP_SYS_ADMIN},
    {8, "SeSecurityPrivilege", "Manage auditing and security log", CAP_DAC_READ_SEARCH},
    {9, "SeTakeOwnershipPrivilege", "Take ownership of files or other objects", CAP_CHOWN},
    {10, "SeLoadDriverPrivilege", "Load and unload device drivers", CAP_SYS_MODULE},
    {12, "SeSystemtimePrivilege", "Change the system time", CAP_SYS_TIME},
    {14, "SeIncreaseBasePriorityPrivilege", "Increase scheduling priority", CAP_SYS_NICE},
    {17, "SeBackupPrivilege", "Back up files and directories", CAP_DAC_READ_SEARCH},
    {18, "SeRestorePrivilege", "Restore files and directories", CAP_DAC_OVERRIDE},
    {19, "SeShutdownPrivilege", "Shut down the system", CAP_SYS_BOOT},
    {20, "SeDebugPrivilege", "Debug programs", CAP_SYS_PTRACE},
    {21, "SeAuditPrivilege", "Generate security audits", CAP_AUDIT_WRITE},
};

const CPrivilege* FindPrivilegeByName(const char* name)
{
    for (const CPrivilege& privilege : PRIVILEGES) {
        // A null name matches nothing, so the caller gets null and reports
        // ERROR_NO_SUCH_PRIVILEGE.
        if (name && strcasecmp(name, privilege.name) == 0)
            return &privilege;
    }
    return nullptr;
}

const CPrivilege* FindPrivilegeByLuid(const LUID& luid)
{
    for (const CPrivilege& privilege : PRIVILEGES) {
        // Every table LUID has a zero high part, so any nonzero HighPart finds nothing.
        if (luid.HighPart == 0 && luid.LowPart == privilege.luid)
            return &privilege;
    }
    return nullptr;
}

// The ids are a snapshot taken when the token was opened; later changes of the process's ids do
// not show in it.
class CToken : public CKernelObject {
public:
    CToken(std::uint32_t uid, std::uint32_t gid, pid_t thread) : m_Uid(uid), m_Gid(gid), m_Thread(thread) {}
    std::uint32_t Uid() const { return m_Uid; }
    std::uint32_t Gid() const { return m_Gid; }
    // The thread whose token this is; 0 for a process's.
    pid_t Thread() const { return m_Thread; }

private:
    std::uint32_t m_Uid;
    std::uint32_t m_Gid;
    pid_t m_Thread;
};

// The effective id of a "Uid:" or "Gid:" line (real, effective, saved, file
// system).
bool EffectiveId(const std::string& status, const std::string& key, std::uint32_t& id)
{
    // The key is taken only at the start of the text or right after a line feed, so text inside
    // another line never matches; find returns the position of the "\n", which the next step
    // skips.
    size_t start = status.compare(0, key.size(), key) == 0 ? 0 : status.find("\n" + key);
    if (start == std::string::npos)
        return false;
    if (start != 0)
        ++start;
    size_t end = status.find('\n', start);
    size_t values = start + key.size();
    // The fields after the key, up to the line end or the end of the text: for
    // "Uid:\t1000\t1001\t1000\t1000" the second field, 1001, is the effective id.
    std::istringstream fields(status.substr(values, end == std::string::npos ? end : end - values));
    std::string real;
    std::string effective;
    std::uint64_t value = 0;
    // A missing second field, or one that is not plain decimal within 32 bits, makes the whole
    // open fail with ERROR_INVALID_DATA.
    if (!(fields >> real >> effective) || !ParseDecimal(effective, value) || value > 0xFFFFFFFFu)
        return false;
    id = static_cast<std::uint32_t>(value);
    return true;
}

DWORD OpenToken(const std::string& statusPath, pid_t thread, DWORD access, HANDLE& token)
{
    std::string status;
    int error = ReadTextFile(statusPath, status);
    if (error != 0)
        return error == ENOENT || error == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(error);
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    if (!EffectiveId(status, "Uid:", uid) || !EffectiveId(status, "Gid:", gid))
        return ERROR_INVALID_DATA;
    // The handle carries the requested access, which GetTokenInformation and AdjustTokenPrivilege
    // later demand through ReferenceHandle.
    token = CreateHandle(std::make_shared<CToken>(uid, gid, thread), access);
    return ERROR_SUCCESS;
}

// Size comes in as the buffer's capacity counting the terminator; on success it goes out as the
// length without it, on a short buffer as the capacity needed with it. Example: "Debug programs"
// has 14 characters, so size 10 fails and returns 15, and size 15 copies it and returns 14.
DWORD StoreText(const char* text, char* buffer, DWORD& size)
{
    DWORD needed = static_cast<DWORD>(std::strlen(text) + 1);
    if (size < needed) {
        size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text, needed);
    size = needed - 1;
    return ERROR_SUCCESS;
}

// Owns a libcap copy of the calling thread's capability sets, taken at construction and freed at
// the end; SetEffective edits that copy and writes it back.
class CCapabilities {
public:
    CCapabilities() : m_Caps(cap_get_proc()) {}
    ~CCapabilities()
    {
        if (m_Caps)
            cap_free(m_Caps);
    }
    CCapabilities(const CCapabilities&) = delete;
    CCapabilities& operator=(const CCapabilities&) = delete;

    bool Valid() const { return m_Caps != nullptr; }
    bool Has(cap_value_t capability, cap_flag_t set) const
    {
        cap_flag_value_t value = CAP_CLEAR;
        // A failed lookup counts as not set.
        return cap_get_flag(m_Caps, capability, set, &value) == 0 && value == CAP_SET;
    }
    // Sets the effective bit on the calling thread.
    bool SetEffective(cap_value_t capability, bool on)
    {
        return cap_set_flag(m_Caps, CAP_EFFECTIVE, 1, &capability, on ? CAP_SET : CAP_CLEAR) == 0 &&
               cap_set_proc(m_Caps) == 0;
    }

private:
    cap_t m_Caps;
};

} // namespace

DWORD OpenProcessToken(pid_t processId, DWORD access, HANDLE& token)
{
    if (processId <= 0)
        return ERROR_INVALID_PARAMETER;
    return OpenToken("/proc/" + std::to_string(processId) + "/status", 0, access, token);
}

// The second argument is ignored; the token always describes the calling thread, read from its own
// task status file.
DWORD OpenThreadToken(DWORD access, bool, HANDLE& token)
{
    pid_t thread = gettid();
    return OpenToken("/proc/self/task/" + std::to_string(thread) + "/status", thread, access, token);
}

DWORD GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information, void* buffer, DWORD length,
                          DWORD& returnLength)
{
    std::shared_ptr<CToken> object;
    DWORD error = ReferenceHandle(token, TOKEN_QUERY, object);
    if (error != ERROR_SUCCESS)
        return error;
    std::vector<BYTE> sid;
    size_t header = 0;
    // Only the user and primary-group classes are answered.
    switch (information) {
    case TokenUser:
        sid = UserSid(object->Uid());
        header = sizeof(TOKEN_USER);
        break;
    case TokenPrimaryGroup:
        sid = GroupSid(object->Gid());
        header = sizeof(TOKEN_PRIMARY_GROUP);
        break;
    default: return ERROR_INVALID_PARAMETER;
    }
    // Set before the size check, so that a call with a short buffer still tells the caller the
    // size needed.
    returnLength = static_cast<DWORD>(header + sid.size());
    if (length < returnLength)
        return ERROR_INSUFFICIENT_BUFFER;
    BYTE* out = static_cast<BYTE*>(buffer);
    // The structure's SID pointer points into the caller's buffer right after the header, so the
    // result stays usable only while that buffer lives.
    PSID sidAt = out + header;
    std::memcpy(sidAt, sid.data(), sid.size());
    if (information == TokenUser) {
        TOKEN_USER user{{sidAt, 0}};
        std::memcpy(out, &user, sizeof user);
    } else {
        TOKEN_PRIMARY_GROUP group{sidAt};
        std::memcpy(out, &group, sizeof group);
    }
    return ERROR_SUCCESS;
}

DWORD LookupPrivilegeValue(const char* name, LUID& luid)
{
    const CPrivilege* privilege = FindPrivilegeByName(name);
    if (!privilege)
        return ERROR_NO_SUCH_PRIVILEGE;
    luid = LUID{privilege->luid, 0};
    return ERROR_SUCCESS;
}

DWORD LookupPrivilegeName(const LUID& luid, char* name, DWORD& size)
{
    const CPrivilege* privilege = FindPrivilegeByLuid(luid);
    return privilege ? StoreText(privilege->name, name, size) : ERROR_NO_SUCH_PRIVILEGE;
}

DWORD LookupPrivilegeDisplayName(const char* name, char* displayName, DWORD& size, DWORD& languageId)
{
    const CPrivilege* privilege = FindPrivilegeByName(name);
    if (!privilege)
        return ERROR_NO_SUCH_PRIVILEGE;
    languageId = LANGUAGE_ENGLISH_US;
    return StoreText(privilege->displayName, displayName, size);
}

DWORD AdjustTokenPrivilege(HANDLE token, const LUID_AND_ATTRIBUTES& privilege, DWORD& previousAttributes)
{
    std::shared_ptr<CToken> object;
    DWORD error = ReferenceHandle(token, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, object);
    if (error != ERROR_SUCCESS)
        return error;
    // Capabilities can be set only on the calling thread, so only a token that OpenThreadToken
    // opened on this same thread is adjusted; a process token has thread 0 and is refused.
    if (object->Thread() != gettid())
        return ERROR_NOT_SUPPORTED;
    const CPrivilege* known = FindPrivilegeByLuid(privilege.Luid);
    if (!known)
        return ERROR_NO_SUCH_PRIVILEGE;
    CCapabilities caps;
    if (!caps.Valid())
        return Win32ErrorFromErrno(errno);
    // Filled before the permitted check, so it is reported even when the call then fails with
    // ERROR_NOT_ALL_ASSIGNED.
    previousAttributes = caps.Has(known->capability, CAP_EFFECTIVE) ? SE_PRIVILEGE_ENABLED : 0;
    // A capability outside the permitted set cannot be raised into the effective set, so it counts
    // as a privilege the token does not hold.
    if (!caps.Has(known->capability, CAP_PERMITTED))
        return ERROR_NOT_ALL_ASSIGNED;
    // Any attributes without SE_PRIVILEGE_ENABLED clear the effective bit.
    if (!caps.SetEffective(known->capability, (privilege.Attributes & SE_PRIVILEGE_ENABLED) != 0))
        return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

bool IsPrivilegeEnabled(const char* name)
{
    const CPrivilege* privilege = FindPrivilegeByName(name);
    const CCapabilities capabilities;
    // False for an unknown name or when the thread's capabilities cannot be read.
    return privilege && capabilities.Valid() && capabilities.Has(privilege->capability, CAP_EFFECTIVE);
}

std::vector<std::vector<BYTE>> CallerSids()
{
    // Every caller gets SIDs built from its effective uid and gid plus one more fixed string; an
    // effective uid of 0 adds a fourth.
    std::vector<std::string> texts{"S-1-22-1-" + std::to_string(geteuid()), "S-1-22-2-" + std::to_string(getegid()),
                                   "S-1-1-0"};
    if (geteuid() == 0)
        texts.push_back("S-1-5-32-544");
    std::vector<std::vector<BYTE>> sids;
    for (const std::string& text : texts) {
        std::vector<BYTE> sid;
        // A text that fails to convert is dropped, so the list may come out shorter than texts.
        if (ConvertStringSidToSid(text, sid) == ERROR_SUCCESS)
            sids.push_back(std::move(sid));
    }
    return sids;
}

} // namespace ZorPlatform
