// The security descriptors of objects whose security Linux keeps its own way:
// files and directories, services (their unit files) and the registry
// stand-in's keys (the descriptor each key keeps as data). Descriptors come
// back in self-relative form (Security.h) with the parts asked for.
//
// Files and directories:
//   owner  S-1-22-1-<uid>          group  S-1-22-2-<gid>
//   DACL   one ACCESS_ALLOWED ACE per entry of the POSIX access ACL (the mode
//          bits when the file has no ACL), in the order getfacl lists them:
//            user::             the owner's SID
//            user:<uid>:        S-1-22-1-<uid>   rights & mask
//            group::            the group's SID  rights & mask
//            group:<gid>:       S-1-22-2-<gid>   rights & mask
//            other::            Everyone (S-1-1-0)
//          (the mask entry only limits the others, as getfacl's "effective"),
//          then, for a directory, its default ACL the same way as inheritable
//          ACEs (OBJECT_INHERIT, CONTAINER_INHERIT, INHERIT_ONLY), with
//          user:: as Creator Owner (S-1-3-0) and group:: as Creator Group
//          (S-1-3-1).
//   rights r FILE_GENERIC_READ (0x120089), w FILE_GENERIC_WRITE (0x120116),
//          x FILE_GENERIC_EXECUTE (0x1200A0), joined; none gives 0.
//   SACL   never: Linux has no audit list.
// A file that the caller may not reach (EACCES) answers
// ERROR_PRIVILEGE_NOT_HELD: the capability behind SeSecurityPrivilege
// (Tokens.h) overcomes it.
#pragma once

#include <string>

#include "platform/Registry.h"
#include "platform/Security.h"

namespace ZorPlatform {

// ERROR_INSUFFICIENT_BUFFER, with the length needed, when the descriptor
// does not fit; on success the length needed is the length written.
DWORD GetFileSecurity(const std::string& path, SECURITY_INFORMATION information, void* buffer, DWORD length,
                      DWORD& lengthNeeded);

// A service's security is its unit file's.
DWORD QueryServiceObjectSecurity(const std::string& unitFile, SECURITY_INFORMATION information, void* buffer,
                                 DWORD length, DWORD& lengthNeeded);

// The key's descriptor (a key that keeps none answers one without parts).
// The handle needs READ_CONTROL; ERROR_INVALID_SECURITY_DESCR when what the
// key keeps is not a valid self-relative descriptor. length is the buffer's
// size, and becomes the length needed or written.
DWORD RegGetKeySecurity(const CRegistryKey& key, SECURITY_INFORMATION information, void* buffer, DWORD& length);

enum SE_OBJECT_TYPE : DWORD {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
    SE_SERVICE = 2,
    SE_PRINTER = 3,
    SE_REGISTRY_KEY = 4,
};

// SetNamedSecurityInfo for the registry's keys (CRegistryKey::
// SetSecurityParts), named as the security functions name them: "MACHINE",
// "USERS", "CURRENT_USER" or "CLASSES_ROOT", "\" and the key's path. Only the
// owner and the DACL can be set; ERROR_INVALID_PARAMETER for another object
// type or other parts.
DWORD SetNamedSecurityInfo(const std::u16string& objectName, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                           const void* owner, const void* group, const void* dacl, const void* sacl);

} // namespace ZorPlatform
