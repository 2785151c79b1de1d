// Access control entries and lists as values: the entries of a system ACL
// copied out on the way in and written back on demand.
#pragma once

#include <cstddef>
#include <vector>

#include "host/sekra/Sid.h"
#include "platform/Security.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::ACCESS_MASK;
using ZorPlatform::GUID;

class ace {
public:
    ace();
    ace(const ace& other);
    // An ACE in memory; its SID must lie within the ACE's own size.
    explicit ace(const void* source);
    virtual ~ace();
    ace& operator=(const ace& other);

    DWORD GetLength() const;
    void StoreAce(void* buffer, DWORD size) const;
    bool IsValid() const;
    // Types 5, 6 and 7: allowed, denied and audit object ACEs.
    bool IsObjectAce() const;

    BYTE GetType() const { return m_type; }
    BYTE GetInheritFlags() const { return m_inheritFlags; }
    BYTE GetAuditFlags() const { return m_auditFlags; }
    ACCESS_MASK GetMask() const { return m_mask; }
    const sid& GetSid() const { return m_sid; }

private:
    BYTE m_type = 0;
    BYTE m_inheritFlags = 0;
    BYTE m_auditFlags = 0;
    ACCESS_MASK m_mask = 0;
    sid m_sid;
    DWORD m_objectFlags = 0;
    GUID m_objectType{};
    GUID m_inheritedObjectType{};
};

class acl {
public:
    acl();
    acl(const acl& other);
    virtual ~acl();
    acl& operator=(const acl& other);
    // A list in memory (trusted: from the system or checked bytes).
    acl& operator=(const void* source);
    // Bytes from outside: the list at their start, which must lie within them
    // (else errInvalidAcl, as a list the system refuses).
    void Assign(const void* bytes, size_t size);

    // Inserted before the index; appended at or past the end.
    void AddAce(size_t index, const ace& entry);
    DWORD GetLength() const;
    BYTE GetRevision() const;
    void StoreAcl(void* buffer, DWORD size) const;
    bool IsValid() const;
    void clear();

    const std::vector<ace>& GetAces() const { return m_aces; }
    DWORD GetFreeBytes() const { return m_freeBytes; }

private:
    std::vector<ace> m_aces;
    DWORD m_freeBytes = 0;
};

} // namespace sekra
} // namespace ZorAgent
