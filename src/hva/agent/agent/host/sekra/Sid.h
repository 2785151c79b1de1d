// A security identifier as a value: authority and sub-authorities copied out
// of the system's variable-length SID, rebuilt on demand (MakePSID, cached
// until the object changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/string.h>

#include "host/sekra/Ex.h"
#include "platform/Accounts.h"
#include "platform/Security.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::BYTE;
using ZorPlatform::PSID;

class sid {
public:
    sid();
    sid(const sid& other);
    // A SID in memory (trusted: from the system or checked bytes).
    explicit sid(const void* source);
    // The authority's most significant byte becomes the first of its six
    // bytes. The SID is built at once, so a constant is never changed by use
    // and may be read from any thread.
    sid(std::uint64_t authority, int count, DWORD s0 = 0, DWORD s1 = 0, DWORD s2 = 0, DWORD s3 = 0, DWORD s4 = 0,
        DWORD s5 = 0, DWORD s6 = 0, DWORD s7 = 0);
    virtual ~sid();

    // Copies authority, count and sub-authorities, not the cache.
    sid& operator=(const sid& other);
    sid& operator=(const void* source);
    // Bytes from outside: the SID at their start, which must lie within them
    // (else errInvalidSid, as a SID the system refuses).
    void Assign(const void* bytes, size_t size);

    DWORD GetLength() const;
    PSID MakePSID() const;
    void StoreSid(void* buffer, DWORD size) const;
    bool IsValid() const;

    // "S-1-..." as the system writes it; "*invalid*" when it does not convert.
    wxString ToString() const;
    void FromString(const wxString& text);

    // The account's SID on the system (empty: the local machine).
    void LookupName(const wxString& systemName, const wxString& accountName);
    void LookupSid(const wxString& systemName, wxString& name, wxString& domain,
                   ZorPlatform::SID_NAME_USE& use) const;

private:
    void Clear();
    void ReleaseCache() const;

    bool m_valid = false;
    BYTE m_authority[6] = {};
    BYTE m_subAuthorityCount = 0;
    DWORD m_subAuthorities[ZorPlatform::SID_MAX_SUB_AUTHORITIES] = {};
    mutable std::unique_ptr<BYTE[]> m_cached;
};

// An empty SID: what a descriptor answers for an absent owner or group.
extern const sid emptySid;

extern const sid wkNullSid;
extern const sid wkEveryone;
extern const sid wkLocal;
extern const sid wkCreatorOwner;
extern const sid wkCreatorGroup;
extern const sid wkCreatorOwnerServer;
extern const sid wkCreatorGroupServer;
extern const sid wkNtAuthority;
extern const sid wkDialup;
extern const sid wkNetwork;
extern const sid wkBatch;
extern const sid wkInteractive;
extern const sid wkLogonIds;
extern const sid wkService;
extern const sid wkAnonymous;
extern const sid wkProxy;
extern const sid wkEnterpriseControllers;
extern const sid wkPrincipalSelf;
extern const sid wkAuthenticatedUsers;
extern const sid wkRestrictedCode;
extern const sid wkTerminalServerUser;
extern const sid wkLocalSystem;
extern const sid wkNtNonUnique;
extern const sid wkBuiltinDomain;
extern const sid wkBuiltin500;
extern const sid wkBuiltin501;
extern const sid wkAdministrators;
extern const sid wkUsers;
extern const sid wkGuests;
extern const sid wkPowerUsers;
extern const sid wkAccountOperators;
extern const sid wkServerOperators;
extern const sid wkPrintOperators;
extern const sid wkBackupOperators;
extern const sid wkReplicator;
extern const sid wkRasServers;
extern const sid wkPreWindows2000Access;

} // namespace sekra
} // namespace ZorAgent
