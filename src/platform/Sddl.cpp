/*
 * Writes SIDs as "S-1-..." strings, parses such strings or SDDL aliases back into SID bytes, and
 * renders security descriptors as SDDL text. The descriptor writer reads owner, group and both
 * ACLs through the Security accessors. AppendAce turns each ACE into its six fields by looking up
 * its type, flags and rights in the code tables below, and SidText prints well-known SIDs as their
 * alias. Output is built in a local string and reaches the caller only when every part succeeds.
 */
#include "platform/Sddl.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "platform/WellKnownSids.h"

namespace ZorPlatform {

namespace {

// Authorities that fit in 32 bits print in decimal and larger ones in hexadecimal. The identifier
// authority has six bytes, so MAX_AUTHORITY is its 48-bit ceiling.
constexpr std::uint64_t MAX_DECIMAL_AUTHORITY = 0xFFFFFFFFull;
constexpr std::uint64_t MAX_AUTHORITY = 0xFFFFFFFFFFFFull;

struct CCode {
    DWORD value;
    const char* text;
};

// Each table pairs a value with its SDDL text and is searched front to back. In the bit tables,
// the entry order is therefore the order in which aliases are written.
const CCode ACE_TYPES[] = {
    {ACCESS_ALLOWED_ACE_TYPE, "A"},         {ACCESS_DENIED_ACE_TYPE, "D"},
    {SYSTEM_AUDIT_ACE_TYPE, "AU"},          {SYSTEM_ALARM_ACE_TYPE, "AL"},
    {ACCESS_ALLOWED_OBJECT_ACE_TYPE, "OA"}, {ACCESS_DENIED_OBJECT_ACE_TYPE, "OD"},
    {SYSTEM_AUDIT_OBJECT_ACE_TYPE, "OU"},   {SYSTEM_ALARM_OBJECT_ACE_TYPE, "OL"},
    {SYSTEM_MANDATORY_LABEL_ACE_TYPE, "ML"},
};

const CCode ACE_FLAGS[] = {
    {OBJECT_INHERIT_ACE, "OI"}, {CONTAINER_INHERIT_ACE, "CI"},      {NO_PROPAGATE_INHERIT_ACE, "NP"},
    {INHERIT_ONLY_ACE, "IO"},   {INHERITED_ACE, "ID"},              {SUCCESSFUL_ACCESS_ACE_FLAG, "SA"},
    {FAILED_ACCESS_ACE_FLAG, "FA"},
};

const CCode WHOLE_RIGHTS[] = {
    {FILE_ALL_ACCESS, "FA"}, {FILE_GENERIC_READ, "FR"}, {FILE_GENERIC_WRITE, "FW"}, {FILE_GENERIC_EXECUTE, "FX"},
    {0x000F003F, "KA"},      {0x00020019, "KR"},        {0x00020006, "KW"},
};

const CCode RIGHT_BITS[] = {
    {0x00000001, "CC"},  {0x00000002, "DC"},  {0x00000004, "LC"}, {0x00000008, "SW"},  {0x00000010, "RP"},
    {0x00000020, "WP"},  {0x00000040, "DT"},  {0x00000080, "LO"}, {0x00000100, "CR"},  {DELETE, "SD"},
    {READ_CONTROL, "RC"}, {WRITE_DAC, "WD"},  {WRITE_OWNER, "WO"}, {GENERIC_ALL, "GA"}, {GENERIC_EXECUTE, "GX"},
    {GENERIC_WRITE, "GW"}, {GENERIC_READ, "GR"},
};

const CCode LABEL_BITS[] = {{0x1, "NW"}, {0x2, "NR"}, {0x4, "NX"}};

const char* FindCode(const CCode* begin, const CCode* end, DWORD value)
{
    for (const CCode* code = begin; code != end; ++code) {
        if (code->value == value)
            return code->text;
    }
    return nullptr;
}

// The aliases of the set bits, in table order; false when a bit has none.
template <size_t N>
bool AppendBits(DWORD value, const CCode (&table)[N], std::string& text)
{
    // Aliases collect in a local string, so a failed match leaves text untouched. Each matched
    // entry's bits are cleared, so any bit left over has no alias. With RIGHT_BITS, 0x3 yields
    // "CCDC", while value 0 yields nothing and true.
    std::string bits;
    for (const CCode& code : table) {
        if (value & code.value) {
            bits += code.text;
            value &= ~code.value;
        }
    }
    if (value != 0)
        return false;
    text += bits;
    return true;
}

void AppendRights(BYTE aceType, ACCESS_MASK mask, std::string& text)
{
    // A label mask goes only through LABEL_BITS. A label mask of 0x8 matches none of them, so
    // AppendBits fails and the mask is written as "0x8".
    if (aceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE && mask != 0 && AppendBits(mask, LABEL_BITS, text))
        return;
    if (aceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
        // An exact whole-mask alias wins over the bit aliases. A zero mask never reaches
        // AppendBits, which would write nothing for it, so it ends in the hexadecimal form.
        if (const char* whole = FindCode(std::begin(WHOLE_RIGHTS), std::end(WHOLE_RIGHTS), mask)) {
            text += whole;
            return;
        }
        if (mask != 0 && AppendBits(mask, RIGHT_BITS, text))
            return;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%" PRIx32, mask);
    text += hex;
}

std::string SidText(const void* sid)
{
    std::string text;
    ConvertSidToStringSid(sid, text);
    const CWellKnownSid* known = FindWellKnownSidByText(text);
    return known && known->alias ? known->alias : text;
}

void AppendGuid(const BYTE* guid, std::string& text)
{
    // The first GUID field is a little-endian DWORD and the next two are little-endian WORDs,
    // while the last eight bytes print in stored order. The 36 characters fit the 40-byte buffer.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08" PRIx32 "-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", ReadDword(guid),
                  ReadWord(guid + 4), ReadWord(guid + 6), guid[8], guid[9], guid[10], guid[11], guid[12], guid[13],
                  guid[14], guid[15]);
    text += buffer;
}

// Expects an ACE from a validated ACL, with the type at byte 0, flags at byte 1 and mask at byte
// 4. On an unknown type or flag it returns after part of the ACE is already appended. The
// descriptor conversion then drops its whole output.
DWORD AppendAce(const BYTE* ace, std::string& text)
{
    const char* type = FindCode(std::begin(ACE_TYPES), std::end(ACE_TYPES), ace[0]);
    if (!type)
        return ERROR_INVALID_PARAMETER;
    text += "(";
    text += type;
    text += ";";
    if (!AppendBits(ace[1], ACE_FLAGS, text))
        return ERROR_INVALID_PARAMETER;
    text += ";";
    AppendRights(ace[0], ReadDword(ace + 4), text);
    text += ";";
    DWORD sidOffset = ACE_SID_OFFSET;
    // Object ACEs in this range carry a flags DWORD where other ACEs start their SID, followed by
    // up to two 16-byte GUIDs. Each GUID present moves the SID 16 bytes later.
    if (ace[0] >= ACCESS_ALLOWED_OBJECT_ACE_TYPE && ace[0] <= SYSTEM_ALARM_OBJECT_ACE_TYPE) {
        DWORD flags = ReadDword(ace + ACE_SID_OFFSET);
        sidOffset = OBJECT_ACE_FIXED_SIZE;
        if (flags & ACE_OBJECT_TYPE_PRESENT) {
            AppendGuid(ace + sidOffset, text);
            sidOffset += sizeof(GUID);
        }
        // Both GUID fields are always delimited, so an absent GUID leaves an empty field and every
        // ACE has six fields.
        text += ";";
        if (flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) {
            AppendGuid(ace + sidOffset, text);
            sidOffset += sizeof(GUID);
        }
        text += ";";
    } else {
        text += ";;";
    }
    text += SidText(ace + sidOffset);
    text += ")";
    return ERROR_SUCCESS;
}

void AppendListFlags(SECURITY_DESCRIPTOR_CONTROL control, WORD protectedBit, WORD requestedBit, WORD inheritedBit,
                     std::string& text)
{
    if (control & protectedBit)
        text += "P";
    if (control & requestedBit)
        text += "AR";
    if (control & inheritedBit)
        text += "AI";
}

// The ACEs of the list that the filter keeps.
template <typename Keep>
DWORD AppendAces(const void* acl, Keep keep, std::string& text)
{
    // If GetAclInformation fails, the loop never runs and its error is returned. Otherwise the
    // first ACE that cannot be written stops the walk. The filter sees only the ACE type.
    ACL_SIZE_INFORMATION information{};
    DWORD error = GetAclInformation(acl, information);
    for (DWORD i = 0; error == ERROR_SUCCESS && i < information.AceCount; ++i) {
        const void* ace = nullptr;
        GetAce(acl, i, ace);
        if (keep(static_cast<const BYTE*>(ace)[0]))
            error = AppendAce(static_cast<const BYTE*>(ace), text);
    }
    return error;
}

bool HasLabel(const void* acl)
{
    // An error here leaves AceCount at 0 from the zero initialization, so the answer is false.
    ACL_SIZE_INFORMATION information{};
    GetAclInformation(acl, information);
    for (DWORD i = 0; i < information.AceCount; ++i) {
        const void* ace = nullptr;
        GetAce(acl, i, ace);
        if (static_cast<const BYTE*>(ace)[0] == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            return true;
    }
    return false;
}

DWORD AppendSacl(const void* descriptor, SECURITY_DESCRIPTOR_CONTROL control, SECURITY_INFORMATION information,
                 std::string& text)
{
    bool present = false;
    bool defaulted = false;
    const void* sacl = nullptr;
    GetSecurityDescriptorSacl(descriptor, present, sacl, defaulted);
    bool wantSacl = (information & SACL_SECURITY_INFORMATION) != 0;
    bool wantLabel = (information & LABEL_SECURITY_INFORMATION) != 0;
    if (!present || !(wantSacl || wantLabel))
        return ERROR_SUCCESS;
    // A label alone is written only when the list has one.
    if (!wantSacl && (!sacl || !HasLabel(sacl)))
        return ERROR_SUCCESS;
    // When only the label is requested, "S:" carries no control flags and the list holds just its
    // label ACEs.
    text += "S:";
    if (wantSacl)
        AppendListFlags(control, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERIT_REQ, SE_SACL_AUTO_INHERITED, text);
    // A null SACL is written as NO_ACCESS_CONTROL only when the SACL itself was requested, since a
    // label-only request returned earlier.
    if (!sacl) {
        text += "NO_ACCESS_CONTROL";
        return ERROR_SUCCESS;
    }
    return AppendAces(
        sacl,
        [&](BYTE type) { return type == SYSTEM_MANDATORY_LABEL_ACE_TYPE ? wantLabel : wantSacl; },
        text);
}

// Reads digits of the given base starting at at, leaving at on the first non-digit. Checking the
// limit after each digit keeps value far from 64-bit overflow, because no limit exceeds 48 bits.
// Returns false when no digit was read or the limit is passed; "32-544" read from 0 gives 32 and
// stops on '-'.
bool ParseNumber(const std::string& text, size_t& at, int base, std::uint64_t limit, std::uint64_t& value)
{
    size_t start = at;
    value = 0;
    while (at < text.size()) {
        char c = text[at];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
        if (digit < 0)
            break;
        value = value * base + static_cast<unsigned>(digit);
        if (value > limit)
            return false;
        ++at;
    }
    return at > start;
}

} // namespace

DWORD ConvertSidToStringSid(const void* sid, std::string& text)
{
    if (!IsValidSid(sid))
        return ERROR_INVALID_SID;
    // The six authority bytes are big-endian: bytes 0,0,0,0,0,5 give 5 and "S-1-5". Any value
    // above 0xFFFFFFFF prints as "0x" followed by twelve upper-case hex digits.
    SID_IDENTIFIER_AUTHORITY authority = GetSidIdentifierAuthority(sid);
    std::uint64_t value = 0;
    for (BYTE byte : authority.Value)
        value = (value << 8) | byte;
    char buffer[32];
    if (value <= MAX_DECIMAL_AUTHORITY)
        std::snprintf(buffer, sizeof buffer, "S-1-%" PRIu64, value);
    else
        std::snprintf(buffer, sizeof buffer, "S-1-0x%012" PRIX64, value);
    text = buffer;
    for (DWORD i = 0, count = GetSidSubAuthorityCount(sid); i < count; ++i)
        text += "-" + std::to_string(GetSidSubAuthority(sid, i));
    return ERROR_SUCCESS;
}

DWORD ConvertStringSidToSid(const std::string& text, std::vector<BYTE>& sid)
{
    // An alias is replaced by the string form of its well-known SID, which is then parsed again.
    if (const CWellKnownSid* known = FindWellKnownSidByAlias(text))
        return ConvertStringSidToSid(known->sid, sid);
    if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text.compare(1, 3, "-1-") != 0)
        return ERROR_INVALID_SID;
    size_t at = 4;
    std::uint64_t authority = 0;
    // With "0x" the authority may use all 48 bits. In decimal it is capped at 32 bits, matching
    // how ConvertSidToStringSid writes it.
    bool hex = text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
    if (hex)
        at += 2;
    if (!ParseNumber(text, at, hex ? 16 : 10, hex ? MAX_AUTHORITY : MAX_DECIMAL_AUTHORITY, authority))
        return ERROR_INVALID_SID;
    std::vector<DWORD> subAuthorities;
    // Each sub-authority needs a leading '-' and at least one digit, so "S-1-5-" and "S-1-5--1"
    // fail. Going past SID_MAX_SUB_AUTHORITIES fails before the next number is parsed. "S-1-5"
    // alone gives a SID with zero sub-authorities.
    while (at < text.size()) {
        std::uint64_t value = 0;
        if (text[at] != '-' || subAuthorities.size() == SID_MAX_SUB_AUTHORITIES ||
            !ParseNumber(text, ++at, 10, 0xFFFFFFFFull, value))
            return ERROR_INVALID_SID;
        subAuthorities.push_back(static_cast<DWORD>(value));
    }
    SID_IDENTIFIER_AUTHORITY identifier;
    // Stores the authority big-endian with the low byte in Value[5]: 0x1234 gives Value[4]=0x12
    // and Value[5]=0x34.
    for (int i = 5; i >= 0; --i, authority >>= 8)
        identifier.Value[i] = static_cast<BYTE>(authority);
    BYTE count = static_cast<BYTE>(subAuthorities.size());
    sid.assign(GetSidLengthRequired(count), 0);
    InitializeSid(sid.data(), identifier, count);
    for (BYTE i = 0; i < count; ++i)
        SetSidSubAuthority(sid.data(), i, subAuthorities[i]);
    return ERROR_SUCCESS;
}

DWORD ConvertSecurityDescriptorToStringSecurityDescriptor(const void* descriptor, DWORD revision,
                                                          SECURITY_INFORMATION information, std::string& text)
{
    if (revision != SDDL_REVISION_1)
        return ERROR_UNKNOWN_REVISION;
    if (!IsValidSecurityDescriptor(descriptor))
        return ERROR_INVALID_SECURITY_DESCR;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD descriptorRevision = 0;
    GetSecurityDescriptorControl(descriptor, control, descriptorRevision);
    std::string out;
    bool defaulted = false;
    const void* sid = nullptr;
    // Owner and group appear only when requested and non-null. A descriptor without one simply
    // omits that part.
    if ((information & OWNER_SECURITY_INFORMATION) &&
        GetSecurityDescriptorOwner(descriptor, sid, defaulted) == ERROR_SUCCESS && sid)
        out += "O:" + SidText(sid);
    if ((information & GROUP_SECURITY_INFORMATION) &&
        GetSecurityDescriptorGroup(descriptor, sid, defaulted) == ERROR_SUCCESS && sid)
        out += "G:" + SidText(sid);
    bool present = false;
    const void* dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, present, dacl, defaulted);
    if ((information & DACL_SECURITY_INFORMATION) && present) {
        out += "D:";
        AppendListFlags(control, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERIT_REQ, SE_DACL_AUTO_INHERITED, out);
        if (!dacl)
            out += "NO_ACCESS_CONTROL";
        else if (DWORD error = AppendAces(dacl, [](BYTE) { return true; }, out))
            return error;
    }
    if (DWORD error = AppendSacl(descriptor, control, information, out))
        return error;
    // The caller's text changes only here, so any earlier error leaves it as it was.
    text = out;
    return ERROR_SUCCESS;
}

} // namespace ZorPlatform
