// Windows security structures in their binary layouts, and the system calls
// that build and read them: security identifiers (SIDs), access control
// entries (ACEs), access control lists (ACLs) and security descriptors, the
// latter in the absolute form (a 40-byte header with pointers, the 64-bit
// layout) and the self-relative form (a 20-byte header with offsets).
//
// The calls that take a bare pointer trust the structure behind it, as
// Windows does. Bytes from outside (stored descriptors, files, answers of
// other programs) go through the checks that take a size first:
// IsValidSidBuffer, IsValidAclBuffer and IsValidRelativeSecurityDescriptor.
// Every access is byte-wise, so no structure needs to be aligned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorPlatform {

using PSID = void*;
using ACCESS_MASK = DWORD;
using SECURITY_INFORMATION = DWORD;
using SECURITY_DESCRIPTOR_CONTROL = WORD;

// SIDs: revision, count, 6-byte authority (most significant byte first), then
// the sub-authorities as little-endian 32-bit values.
constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr DWORD SID_HEADER_SIZE = 8;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

// ACLs: an 8-byte header, then the ACEs back to back, then free bytes.
struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
static_assert(sizeof(ACL) == 8, "ACL header is 8 bytes");

constexpr BYTE ACL_REVISION = 2;
constexpr BYTE ACL_REVISION_DS = 4;
constexpr DWORD MAX_ACL_SIZE = 65535;

struct ACL_SIZE_INFORMATION {
    DWORD AceCount;
    DWORD AclBytesInUse;
    DWORD AclBytesFree;
};

// ACEs: type, flags, size (16 bits), access mask, then the SID; object ACEs
// put object flags and up to two GUIDs between the mask and the SID.
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

constexpr DWORD ACE_HEADER_SIZE = 4;
constexpr DWORD ACE_SID_OFFSET = 8;
constexpr DWORD OBJECT_ACE_FIXED_SIZE = 12;

constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0x0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 0x1;
constexpr BYTE SYSTEM_AUDIT_ACE_TYPE = 0x2;
constexpr BYTE SYSTEM_ALARM_ACE_TYPE = 0x3;
constexpr BYTE ACCESS_ALLOWED_OBJECT_ACE_TYPE = 0x5;
constexpr BYTE ACCESS_DENIED_OBJECT_ACE_TYPE = 0x6;
constexpr BYTE SYSTEM_AUDIT_OBJECT_ACE_TYPE = 0x7;
constexpr BYTE SYSTEM_ALARM_OBJECT_ACE_TYPE = 0x8;
constexpr BYTE SYSTEM_MANDATORY_LABEL_ACE_TYPE = 0x11;

constexpr BYTE OBJECT_INHERIT_ACE = 0x01;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x02;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x04;
constexpr BYTE INHERIT_ONLY_ACE = 0x08;
constexpr BYTE INHERITED_ACE = 0x10;
constexpr BYTE VALID_INHERIT_FLAGS = 0x1F;
constexpr BYTE SUCCESSFUL_ACCESS_ACE_FLAG = 0x40;
constexpr BYTE FAILED_ACCESS_ACE_FLAG = 0x80;

constexpr DWORD ACE_OBJECT_TYPE_PRESENT = 0x1;
constexpr DWORD ACE_INHERITED_OBJECT_TYPE_PRESENT = 0x2;

// Access rights: the standard and generic ones every object has, and those
// of files.
constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK ACCESS_SYSTEM_SECURITY = 0x01000000;
constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x001F01FF;
constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;
constexpr ACCESS_MASK FILE_GENERIC_EXECUTE = 0x001200A0;

// Security descriptors.
constexpr BYTE SECURITY_DESCRIPTOR_REVISION = 1;

struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    ACL* Sacl;
    ACL* Dacl;
};
static_assert(sizeof(SECURITY_DESCRIPTOR) == 40, "the absolute descriptor has the 64-bit layout");

struct SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20, "the self-relative header is 20 bytes");

constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_DACL_DEFAULTED = 0x0008;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SACL_DEFAULTED = 0x0020;
constexpr WORD SE_DACL_AUTO_INHERIT_REQ = 0x0100;
constexpr WORD SE_SACL_AUTO_INHERIT_REQ = 0x0200;
constexpr WORD SE_DACL_AUTO_INHERITED = 0x0400;
constexpr WORD SE_SACL_AUTO_INHERITED = 0x0800;
constexpr WORD SE_DACL_PROTECTED = 0x1000;
constexpr WORD SE_SACL_PROTECTED = 0x2000;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

// The parts of a descriptor that a call reads or converts.
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;
constexpr SECURITY_INFORMATION LABEL_SECURITY_INFORMATION = 0x10;

// Little-endian fields at any alignment.
WORD ReadWord(const void* at);
DWORD ReadDword(const void* at);
void WriteWord(void* at, WORD value);
void WriteDword(void* at, DWORD value);

// SIDs.
bool IsValidSid(const void* sid);
DWORD GetSidLengthRequired(BYTE subAuthorityCount);
DWORD GetLengthSid(const void* sid);
// ERROR_INVALID_PARAMETER for more than SID_MAX_SUB_AUTHORITIES.
DWORD InitializeSid(void* sid, const SID_IDENTIFIER_AUTHORITY& authority, BYTE subAuthorityCount);
SID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(const void* sid);
BYTE GetSidSubAuthorityCount(const void* sid);
DWORD GetSidSubAuthority(const void* sid, DWORD index);
void SetSidSubAuthority(void* sid, DWORD index, DWORD value);
// A valid SID that lies within the bytes.
bool IsValidSidBuffer(const void* bytes, size_t size);

// ACLs. IsValidAcl checks the revision, the size and every ACE: the ACEs lie
// within the ACL, each is a multiple of four bytes and the SID of each known
// type lies within its ACE (object ACEs only in revision 4 lists).
DWORD InitializeAcl(void* acl, DWORD length, DWORD revision);
bool IsValidAcl(const void* acl);
DWORD GetAclInformation(const void* acl, ACL_SIZE_INFORMATION& information);
// ERROR_INVALID_PARAMETER past the last ACE.
DWORD GetAce(const void* acl, DWORD index, const void*& ace);
bool IsValidAclBuffer(const void* bytes, size_t size);
// Appends an ACCESS_ALLOWED ACE: ERROR_INSUFFICIENT_BUFFER when the ACL has
// no room for it, ERROR_INVALID_ACL or ERROR_INVALID_SID for bad input.
DWORD AddAccessAllowedAceEx(void* acl, DWORD revision, DWORD flags, ACCESS_MASK mask, const void* sid);
bool EqualSid(const void* a, const void* b);

// The rights that a self-relative descriptor grants to the SIDs, from
// wanted: its DACL's ACEs in order (denials first come first), the owner's
// implicit READ_CONTROL and WRITE_DAC, everything without a DACL or for a
// descriptor that is not valid (a key that keeps none). genericAll, Read and
// Write: the object's mapping of the generic rights.
ACCESS_MASK GrantedAccess(const std::string& descriptor, const std::vector<std::vector<BYTE>>& sids,
                          ACCESS_MASK wanted, ACCESS_MASK genericAll, ACCESS_MASK genericRead,
                          ACCESS_MASK genericWrite);

// Security descriptors, in either form.
DWORD InitializeSecurityDescriptor(void* descriptor, DWORD revision);
DWORD GetSecurityDescriptorControl(const void* descriptor, SECURITY_DESCRIPTOR_CONTROL& control, DWORD& revision);
// A null owner or group when there is none.
DWORD GetSecurityDescriptorOwner(const void* descriptor, const void*& owner, bool& defaulted);
DWORD GetSecurityDescriptorGroup(const void* descriptor, const void*& group, bool& defaulted);
// present tells SE_DACL_PRESENT; a present list may still be null.
DWORD GetSecurityDescriptorDacl(const void* descriptor, bool& present, const void*& dacl, bool& defaulted);
DWORD GetSecurityDescriptorSacl(const void* descriptor, bool& present, const void*& sacl, bool& defaulted);
bool IsValidSecurityDescriptor(const void* descriptor);
// The self-relative length of the descriptor's parts.
DWORD GetSecurityDescriptorLength(const void* descriptor);
// The descriptor in self-relative form: header, owner, group, SACL, DACL.
// ERROR_INSUFFICIENT_BUFFER with the length needed when it does not fit.
DWORD MakeSelfRelativeSD(const void* descriptor, void* buffer, DWORD& length);
// Bytes that hold a valid self-relative descriptor with every part that the
// required information names.
bool IsValidRelativeSecurityDescriptor(const void* bytes, size_t length, SECURITY_INFORMATION required);

} // namespace ZorPlatform
