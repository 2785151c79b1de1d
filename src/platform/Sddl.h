// Text forms of security structures: the string form of a SID ("S-1-5-32-544")
// and the security descriptor definition language (SDDL) at revision 1.
//
// SDDL text, as the conversion writes it:
//   "O:" owner, "G:" group, "D:" flags and DACL ACEs, "S:" flags and SACL ACEs,
//   each part only when asked for and present. Flags: "P" protected, "AR"
//   auto-inherit requested, "AI" auto-inherited; a present but null list is
//   "NO_ACCESS_CONTROL". An ACE is
//   "(" type ";" flags ";" rights ";" object GUID ";" inherited object GUID ";" SID ")".
//   Types: A D AU AL OA OD OU OL ML. Flags: OI CI NP IO ID SA FA, in that order.
//   Rights: one alias when the mask is exactly FA, FR, FW, FX (files), KA, KR,
//   KW (keys), or for a label NW/NR/NX; else the aliases of its bits in bit
//   order (CC DC LC SW RP WP DT LO CR SD RC WD WO GA GX GW GR) when every bit
//   has one; else "0x" and the mask in lower-case hexadecimal.
//   SIDs: the alias of a well-known SID (WellKnownSids.cpp: WD CO CG NU IU SU AN
//   ED PS AU RC SY BA BU BG PU AO SO PO BO RE RS RU and the levels LW ME HI
//   SI), else the string form. GUIDs in lower-case registry form without braces.
// Mandatory label ACEs are written only for LABEL_SECURITY_INFORMATION, the
// SACL's other ACEs only for SACL_SECURITY_INFORMATION.
#pragma once

#include <string>
#include <vector>

#include "platform/Security.h"

namespace ZorPlatform {

constexpr DWORD SDDL_REVISION_1 = 1;

// ERROR_INVALID_SID for a SID the system does not accept.
DWORD ConvertSidToStringSid(const void* sid, std::string& text);
// The string form, or an SDDL alias; ERROR_INVALID_SID for any other text.
DWORD ConvertStringSidToSid(const std::string& text, std::vector<BYTE>& sid);

// ERROR_UNKNOWN_REVISION for another revision, ERROR_INVALID_SECURITY_DESCR
// for an invalid descriptor, ERROR_INVALID_PARAMETER for an ACE type, flag or
// label right that SDDL cannot write.
DWORD ConvertSecurityDescriptorToStringSecurityDescriptor(const void* descriptor, DWORD revision,
                                                          SECURITY_INFORMATION information, std::string& text);

} // namespace ZorPlatform
