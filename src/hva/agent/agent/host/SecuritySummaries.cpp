/*
 * Turns security descriptors into summaries: owner and group as SID text and "domain\name", and
 * the access parts as SDDL. GetFileSecurityInfo reads a file's descriptor and passes it to
 * GetSecurityDescriptorInfo. That function resolves owner and group through the agent's lookups
 * when an agent is running, or directly through SidToString and SidToAccountName otherwise, and
 * then converts the descriptor to SDDL. The sekra calls report failure by throwing sekra::ex
 * pointers, and every catch here must call Delete on them.
 */
#include "host/SecuritySummaries.h"

#include "core/AgentApp.h"
#include "host/sekra/Readers.h"
#include "platform/Sddl.h"
#include "rpc/base/Log.h"

namespace ZorAgent {

using namespace ZorPlatform;

namespace {

// The server of a network path ("\\server\share..."); empty for any other.
wxString ServerOf(const wxString& objectName)
{
    // "\\srv\share\f" gives "srv". A name with no backslash after the server, such as "\\srv",
    // gives an empty result.
    if (!objectName.StartsWith(wxS("\\\\")))
        return wxString();
    size_t end = objectName.find(wxS('\\'), 2);
    return end == wxString::npos ? wxString() : objectName.substr(2, end - 2);
}

void LookUp(const sekra::sid& sid, const wxString& systemName, wxString& accountName)
{
    wxString name;
    wxString domain;
    SID_NAME_USE use = SidTypeUnknown;
    // Failures arrive as a thrown sekra::ex and reach SidToAccountName's catch. An empty system
    // name means this machine.
    sid.LookupSid(systemName, name, domain, use);
    accountName = domain + wxS("\\") + name;
}

} // namespace

bool GetFileSecurityInfo(const wxString& path, wxString& ownerSid, wxString& ownerName, wxString& groupSid,
                         wxString& groupName, wxString& sddl)
{
    sekra::sd descriptor;
    try {
        // The SACL is requested as well. When it cannot be read, the whole call fails and false is
        // returned.
        sekra::GetFileSecurity(path,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   SACL_SECURITY_INFORMATION,
                               descriptor);
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), L"Error accessing security information for %s", path);
        e->Delete();
        return false;
    }
    return GetSecurityDescriptorInfo(path, descriptor, ownerSid, ownerName, groupSid, groupName, sddl);
}

bool GetSecurityDescriptorInfo(const wxString& objectName, sekra::sd& descriptor, wxString& ownerSid,
                               wxString& ownerName, wxString& groupSid, wxString& groupName, wxString& sddl)
{
    // The names are cleared first, so a failed lookup leaves them empty rather than stale. Only
    // the SDDL conversion decides the result.
    ownerName.clear();
    groupName.clear();
    ResolveOwnerName(objectName, descriptor.GetOwnerSid(), ownerSid, ownerName);
    ResolveGroupName(objectName, descriptor.GetGroupSid(), groupSid, groupName);
    return SecurityDescriptorToSddl(
        objectName, descriptor, DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
        sddl);
}

bool ResolveOwnerName(const wxString& objectName, const sekra::sid& sid, wxString& sidText, wxString& name)
{
    if (CAgentApp* app = FindAgentApp())
        return app->LookupOwnerName(objectName, sid, sidText, name);
    // Both steps must succeed; the name lookup is made from the SID text just produced.
    return SidToString(sid, sidText) && SidToAccountName(objectName, sidText, name);
}

bool ResolveGroupName(const wxString& objectName, const sekra::sid& sid, wxString& sidText, wxString& name)
{
    if (CAgentApp* app = FindAgentApp())
        return app->LookupGroupName(objectName, sid, sidText, name);
    return SidToString(sid, sidText) && SidToAccountName(objectName, sidText, name);
}

bool SecurityDescriptorToSddl(const wxString& objectName, sekra::sd& descriptor, SECURITY_INFORMATION information,
                              wxString& sddl)
{
    DWORD error = ERROR_SUCCESS;
    std::string text;
    try {
        error = ConvertSecurityDescriptorToStringSecurityDescriptor(static_cast<SECURITY_DESCRIPTOR*>(descriptor),
                                                                    SDDL_REVISION_1, information, text);
    } catch (sekra::ex* e) {
        // An exception with no Win32 code is reported as ERROR_INVALID_SECURITY_DESCR, so a
        // failure is never taken for success.
        error = e->GetErrWin32() ? e->GetErrWin32() : ERROR_INVALID_SECURITY_DESCR;
        e->Delete();
    }
    if (error != ERROR_SUCCESS) {
        ZorRpc::LogSysErrorCode(error, L"ConvertSecurityDescriptorToStringSecurityDescriptor() for %s", objectName);
        return false;
    }
    sddl = wxString::FromUTF8(text.c_str());
    return true;
}

bool SidToString(const sekra::sid& sid, wxString& text)
{
    text = sid.ToString();
    return !text.empty();
}

bool SidToAccountName(const wxString& objectName, const wxString& sidText, wxString& accountName)
{
    sekra::sid sid;
    DWORD firstError = ERROR_SUCCESS;
    try {
        // A malformed SID text throws here and skips the local lookup. Its code is kept as
        // firstError.
        sid.FromString(sidText);
        LookUp(sid, wxString(), accountName);
        return true;
    } catch (sekra::ex* e) {
        firstError = e->GetErrWin32();
        e->Delete();
    }
    wxString server = ServerOf(objectName);
    // The server is tried only when the SID is unknown locally and the object lies on a network
    // path. The log reports the local error, not the server's.
    if (firstError == ERROR_NONE_MAPPED && !server.empty()) {
        try {
            LookUp(sid, server, accountName);
            return true;
        } catch (sekra::ex* e) {
            e->Delete();
        }
    }
    ZorRpc::LogSysErrorCode(firstError, L"Couldn't resolve SID of %s", objectName);
    return false;
}

} // namespace ZorAgent
