// Summaries of security descriptors: owner and group as SID texts and
// account names, and the access lists as SDDL text, for the host-metadata
// gatherers and the integrity scanners; and the SID translations behind the
// hub's owner and group caches. Stateless; any thread may call them.
#pragma once

#include <wx/string.h>

#include "host/sekra/Sd.h"
#include "platform/Security.h"

namespace ZorAgent {

// Reads the file's descriptor and summarises it; false (and the failure
// logged) when it cannot be read or converted.
bool GetFileSecurityInfo(const wxString& path, wxString& ownerSid, wxString& ownerName, wxString& groupSid,
                         wxString& groupName, wxString& sddl);

// Owner and group through the hub's caches (the object name as their
// context), the SDDL of the DACL, SACL and label. Answers the conversion's
// result.
bool GetSecurityDescriptorInfo(const wxString& objectName, sekra::sd& descriptor, wxString& ownerSid,
                               wxString& ownerName, wxString& groupSid, wxString& groupName, wxString& sddl);

// The SID's text and account name through the hub's owner (or group) cache,
// the object name as its context; without a running agent, looked up
// directly. True when the name was found.
bool ResolveOwnerName(const wxString& objectName, const sekra::sid& sid, wxString& sidText, wxString& name);
bool ResolveGroupName(const wxString& objectName, const sekra::sid& sid, wxString& sidText, wxString& name);

// The descriptor's SDDL text (revision 1) of the parts the information names.
bool SecurityDescriptorToSddl(const wxString& objectName, sekra::sd& descriptor,
                              ZorPlatform::SECURITY_INFORMATION information, wxString& sddl);

// The SID's string form; true when it is not empty.
bool SidToString(const sekra::sid& sid, wxString& text);

// "domain\name" of the SID, looked up on this machine and, when it is not
// mapped here and the object lies on a network path ("\\server\..."), on
// that server.
bool SidToAccountName(const wxString& objectName, const wxString& sidText, wxString& accountName);

} // namespace ZorAgent
