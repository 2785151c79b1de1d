// A security descriptor as a value: owner, group and both access lists
// copied out of a descriptor in either form, rebuilt on demand in the
// absolute form (MakePSD, cached until the object changes).
#pragma once

#include <cstddef>
#include <memory>

#include "host/sekra/Acl.h"
#include "host/sekra/Sid.h"
#include "platform/Security.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::SECURITY_DESCRIPTOR;
using ZorPlatform::SECURITY_DESCRIPTOR_CONTROL;
using ZorPlatform::WORD;

class sd {
public:
    sd();
    virtual ~sd();
    sd(const sd&) = delete;
    sd& operator=(const sd&) = delete;

    // A descriptor in memory (trusted: from the system or checked bytes).
    sd& operator=(const void* source);
    // Bytes from outside: a self-relative descriptor that must lie within
    // them (else errUnreadableSD with ERROR_INVALID_SECURITY_DESCR).
    void Assign(const void* bytes, size_t size);
    // The absolute descriptor, valid until the object changes or goes.
    operator SECURITY_DESCRIPTOR*();

    // The owner or group, or the empty SID when there is none.
    const sid& GetOwnerSid() const;
    const sid& GetGroupSid() const;
    const acl* GetDacl() const { return m_daclPresent ? &m_dacl : nullptr; }
    const acl* GetSacl() const { return m_saclPresent ? &m_sacl : nullptr; }

    WORD GetControl() const;
    void SetControl(WORD control);
    DWORD GetLength() const;
    void StoreSd(void* buffer, DWORD size) const;
    SECURITY_DESCRIPTOR* MakePSD();
    bool IsValid() const;

private:
    void Reset();
    // The DACL (discretionary) or the SACL of a descriptor in memory.
    void ReadList(const void* source, bool discretionary, SECURITY_DESCRIPTOR_CONTROL sourceControl);

    WORD m_control = 0;
    BYTE m_revision = ZorPlatform::SECURITY_DESCRIPTOR_REVISION;
    bool m_ownerPresent = false;
    sid m_owner;
    bool m_groupPresent = false;
    sid m_group;
    bool m_daclPresent = false;
    bool m_daclProtected = false;
    acl m_dacl;
    bool m_saclPresent = false;
    bool m_saclProtected = false;
    acl m_sacl;
    std::unique_ptr<BYTE[]> m_cached;
};

} // namespace sekra
} // namespace ZorAgent
