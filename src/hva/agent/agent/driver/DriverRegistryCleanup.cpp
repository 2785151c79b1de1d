// Left-over registry keys of orphaned miniport instances: the system owns
// them and refuses their deletion, so the installer takes ownership first.
#include <vector>

#include "driver/DriverInstallerThread.h"
#include "platform/LastError.h"
#include "platform/ObjectSecurity.h"
#include "platform/Security.h"
#include "platform/Tokens.h"
#include "platform/WideText.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// Values as RegistryKeyExists returns them. cleanup_registry acts only on KEY_PRESENT, so a failed
// check is handled like a missing key.
enum KeyPresence { KEY_PRESENT = 0, KEY_CHECK_FAILED = 1, KEY_MISSING = 2 };
// Results of DeleteKeyTakingOwnership and DeleteKeyTree, with DELETED as 0.
enum DeleteResult { DELETED = 0, NOT_DELETED = 1 };
// TakeOwnership enables this privilege only for the call that sets the owner, then disables it
// again.
constexpr const char* TAKE_OWNERSHIP_PRIVILEGE = "SeTakeOwnershipPrivilege";
// Longest subkey name the tree walk takes.
constexpr size_t MAX_SUBKEY_NAME = 260;

// Converts a UTF-16 path for the wide %s of Print.
wxString Wide(const std::u16string& text) { return wxString(Utf16ToWide(text)); }

// Administrators: S-1-5-32-544.
bool AdministratorsSid(std::vector<BYTE>& sid)
{
    constexpr SID_IDENTIFIER_AUTHORITY NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
    constexpr DWORD BUILTIN_DOMAIN = 32;
    constexpr DWORD ADMINISTRATORS = 544;
    // The buffer is sized for exactly two subauthorities, the built-in domain and the
    // Administrators group, which are set below at indexes 0 and 1.
    sid.assign(GetSidLengthRequired(2), 0);
    if (InitializeSid(sid.data(), NT_AUTHORITY, 2) != ERROR_SUCCESS)
        return false;
    SetSidSubAuthority(sid.data(), 0, BUILTIN_DOMAIN);
    SetSidSubAuthority(sid.data(), 1, ADMINISTRATORS);
    return true;
}

// The DACL that gives Administrators everything, down the subkeys.
bool AdministratorsOnlyAcl(const std::vector<BYTE>& administrators, std::vector<BYTE>& acl)
{
    // Room for the ACL header and one access-allowed ACE carrying the SID, rounded up to a
    // multiple of 4. For example, a sum of 42 bytes becomes 44.
    acl.assign((sizeof(ACL) + ACE_SID_OFFSET + administrators.size() + 3) & ~size_t(3), 0);
    // One ACE grants GENERIC_ALL and is inherited by subkeys (container) and values (object). The
    // function fails if either step does not return ERROR_SUCCESS.
    return InitializeAcl(acl.data(), static_cast<DWORD>(acl.size()), ACL_REVISION) == ERROR_SUCCESS &&
           AddAccessAllowedAceEx(acl.data(), ACL_REVISION, CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE, GENERIC_ALL,
                                 administrators.data()) == ERROR_SUCCESS;
}

} // namespace

// Deletes the key only after RegistryKeyExists reports it present. Every outcome is printed, and
// nothing is returned to the caller.
void CDriverInstallerThread::cleanup_registry(RegistryRoot root, const std::u16string& path)
{
    Print(L"cleanup_registry: Scanning for registry key %s", Wide(path));
    if (RegistryKeyExists(root, path) != KEY_PRESENT) {
        Print(L"    cleanup_registry: no matches found");
        return;
    }
    Print(L"cleanup_registry: Found %s key", Wide(path));
    if (DeleteKeyTakingOwnership(root, path) == DELETED)
        Print(L"    cleanup_registry: successfuly deleted");
    else
        Print(L"    cleanup_registry: failed to delete");
}

// Opens the key read-only just to probe it, and the key object closes it on scope exit. Only
// ERROR_FILE_NOT_FOUND counts as missing, so access denied and other errors give KEY_CHECK_FAILED.
int CDriverInstallerThread::RegistryKeyExists(RegistryRoot root, const std::u16string& path)
{
    CRegistryKey key;
    switch (key.Open(root, path, KEY_READ)) {
    case ERROR_SUCCESS:
        return KEY_PRESENT;
    case ERROR_FILE_NOT_FOUND:
        return KEY_MISSING;
    default:
        return KEY_CHECK_FAILED;
    }
}

// The DACL is replaced first so that the delete has rights. A plain delete is tried next. The
// recursive DeleteKeyTree runs only if that fails, for example because subkeys remain. The
// ownership path is always formed under MACHINE, whatever root is passed.
int CDriverInstallerThread::DeleteKeyTakingOwnership(RegistryRoot root, const std::u16string& path)
{
    // A failed ownership change is printed; the delete is tried anyway.
    TakeOwnership(u"MACHINE\\" + path);
    if (RegDeleteKey(root, path) == ERROR_SUCCESS)
        return DELETED;
    return DeleteKeyTree(root, path);
}

// First tries to replace the DACL with an Administrators-only one. Only if that is refused with
// ERROR_ACCESS_DENIED does it enable the take-ownership privilege on the thread token, make
// Administrators the owner, and retry the DACL write as owner. Returns true only when a DACL write
// succeeds.
bool CDriverInstallerThread::TakeOwnership(const std::u16string& objectName)
{
    std::vector<BYTE> administrators;
    if (!AdministratorsSid(administrators)) {
        Print(L"TakeOwnership: AllocateAndInitializeSid (Admin) error %u", ERROR_INVALID_SID);
        return false;
    }
    std::vector<BYTE> acl;
    if (!AdministratorsOnlyAcl(administrators, acl)) {
        Print(L"TakeOwnership: Failed SetEntriesInAcl");
        return false;
    }
    DWORD error = SetNamedSecurityInfo(objectName, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       acl.data(), nullptr);
    if (error == ERROR_SUCCESS)
        return true;
    // Becoming owner does not help with any error other than access denied, so the method stops
    // here.
    if (error != ERROR_ACCESS_DENIED) {
        Print(L"TakeOwnership: First SetNamedSecurityInfo call failed: %u", error);
        return false;
    }
    // Privileges are per thread here, so the token is the calling thread's.
    HANDLE token = nullptr;
    if ((error = OpenThreadToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true, token)) != ERROR_SUCCESS) {
        Print(L"TakeOwnership: OpenProcessToken failed: %u", error);
        return false;
    }
    // Each step runs only if the one before it succeeded. The token is closed on every path once
    // it has been opened.
    bool taken = false;
    if (!SetPrivilege(token, true, TAKE_OWNERSHIP_PRIVILEGE)) {
        Print(L"TakeOwnership: Must be logged on as Administrator");
    } else if ((error = SetNamedSecurityInfo(objectName, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                                             administrators.data(), nullptr, nullptr, nullptr)) != ERROR_SUCCESS) {
        Print(L"TakeOwnership: Could not set owner. Error: %u", error);
    } else if (!SetPrivilege(token, false, TAKE_OWNERSHIP_PRIVILEGE)) {
        // The privilege must be disabled before the DACL retry. If disabling fails, the DACL is
        // not written and false is returned.
        Print(L"TakeOwnership: Failed SetPrivilege call unexpectedly");
    } else if ((error = SetNamedSecurityInfo(objectName, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl.data(), nullptr)) != ERROR_SUCCESS) {
        Print(L"TakeOwnership: Second SetNamedSecurityInfo call failed: %u", error);
    } else {
        taken = true;
    }
    CloseHandle(token);
    return taken;
}

// Looks up the privilege's LUID, then sets SE_PRIVILEGE_ENABLED, or 0 to disable it when enable is
// false. The previous state is read into a local and not passed back.
bool CDriverInstallerThread::SetPrivilege(HANDLE token, bool enable, const char* privilege)
{
    LUID_AND_ATTRIBUTES adjustment{};
    if (LookupPrivilegeValue(privilege, adjustment.Luid) != ERROR_SUCCESS)
        return false;
    adjustment.Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    DWORD previous = 0;
    return AdjustTokenPrivilege(token, adjustment, previous) == ERROR_SUCCESS;
}

// Deletes the subkeys first, then the key itself. A key that is already gone counts as DELETED.
int CDriverInstallerThread::DeleteKeyTree(RegistryRoot root, const std::u16string& path)
{
    CRegistryKey key;
    const DWORD error = key.Open(root, path, KEY_READ);
    if (error == ERROR_FILE_NOT_FOUND)
        return DELETED;
    if (error != ERROR_SUCCESS)
        return NOT_DELETED;
    // Keeps exactly one backslash between the path and each subkey name.
    const std::u16string prefix = !path.empty() && path.back() == u'\\' ? path : path + u'\\';
    std::u16string name;
    // Always enumerates index 0, because each successful delete moves the next subkey there. The
    // loop ends when enumeration fails (no subkeys left), when a name is longer than
    // MAX_SUBKEY_NAME, or when a subkey can be deleted neither directly nor as a tree, so it never
    // spins on an undeletable one.
    while (key.EnumKey(0, name) == ERROR_SUCCESS && name.size() <= MAX_SUBKEY_NAME) {
        const std::u16string subkey = prefix + name;
        if (RegDeleteKey(root, subkey) != ERROR_SUCCESS && DeleteKeyTree(root, subkey) != DELETED)
            break;
    }
    // The handle is closed before the key it refers to is deleted.
    key.Close();
    // This delete fails if any subkey remained after the loop.
    return RegDeleteKey(root, path) == ERROR_SUCCESS ? DELETED : NOT_DELETED;
}

} // namespace ZorAgent
