/*
 * Reads a security descriptor into an sd through one platform call, passed in as a lambda with the
 * (buffer, length, needed) shape. The read is retried once with the size the call asks for, and
 * once with SeSecurityPrivilege enabled. The three public readers only wrap their own call and
 * supply their messages. On success the sd copies every part out of the local buffer, so nothing
 * points into it once the function returns.
 */
#include "host/sekra/Readers.h"

#include <vector>

#include "host/NativePaths.h"
#include "host/sekra/Token.h"
#include "platform/ObjectSecurity.h"

namespace ZorAgent {
namespace sekra {

using namespace ZorPlatform;

namespace {

constexpr DWORD FIRST_BUFFER_SIZE = 2048;

} // namespace

void ReadSecurityDescriptor(const CSecurityReaderMessages& messages, const SecurityDescriptorRead& read,
                            sd& descriptor)
{
    // The privilege is resolved by name before any read; a failure there ends the read with the
    // callee's exception plus this context.
    priv security;
    try {
        security = L"SeSecurityPrivilege";
    } catch (ex* e) {
        e->AddContext(modApis, __LINE__, messages.cannotIdentifyPrivilege);
        throw;
    }
    std::vector<BYTE> buffer(FIRST_BUFFER_SIZE);
    bool resized = false;
    bool privilegeTried = false;
    bool enableFailed = false;
    bool wasEnabled = false;
    // The privilege goes back to its state before, or off when it could not
    // be enabled, whatever the read came to.
    auto restorePrivilege = [&]() {
        // There is nothing to restore when the read never needed the privilege. A failure to
        // restore is deleted so it cannot replace the read's own result or exception.
        if (!privilegeTried)
            return;
        try {
            security.SetState(enableFailed ? false : wasEnabled);
        } catch (ex* e) {
            e->Delete();
        }
    };
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        DWORD needed = 0;
        // needed starts at 0 on each pass; only an ERROR_INSUFFICIENT_BUFFER answer uses it.
        error = read(buffer.data(), static_cast<DWORD>(buffer.size()), needed);
        if (error == ERROR_SUCCESS) {
            try {
                // If copying out of the buffer throws, the privilege is restored before the
                // exception goes on.
                descriptor = buffer.data();
            } catch (ex*) {
                restorePrivilege();
                throw;
            }
            break;
        }
        // Example: a 3000-byte descriptor fails the 2048-byte read, so the buffer becomes 3000
        // zero bytes and the loop reads again. A second too-small answer ends the loop with that
        // error.
        if (error == ERROR_INSUFFICIENT_BUFFER && !resized) {
            resized = true;
            buffer.assign(needed, 0);
            continue;
        }
        // The privilege is enabled at most once. If enabling throws, the read is still retried,
        // and restorePrivilege then turns the privilege off; otherwise it writes back whatever
        // Enable returned.
        if (error == ERROR_PRIVILEGE_NOT_HELD && !privilegeTried) {
            privilegeTried = true;
            try {
                wasEnabled = security.Enable();
            } catch (ex* e) {
                e->Delete();
                enableFailed = true;
            }
            continue;
        }
        // Any other error, or a repeat of one already handled, stops the loop with error still
        // set.
        break;
    }
    restorePrivilege();
    if (error != ERROR_SUCCESS)
        throw new ex(modApis, __LINE__, errUnreadableSD, messages.cannotRead, error);
}

void GetFileSecurity(const wxString& path, SECURITY_INFORMATION information, sd& descriptor)
{
    std::string native = ToNativePath(path);
    ReadSecurityDescriptor({"sekra::GetFileSecurity(): cannot identify SeSecurityPrivilege",
                            "sekra::GetFileSecurity(): cannot read SD, see ex::GetErrWin32()"},
                           [&](void* buffer, DWORD length, DWORD& needed) {
                               return ZorPlatform::GetFileSecurity(native, information, buffer, length, needed);
                           },
                           descriptor);
}

void QueryServiceObjectSecurity(const wxString& unitFile, SECURITY_INFORMATION information, sd& descriptor)
{
    std::string native = ToNativePath(unitFile);
    ReadSecurityDescriptor({"sekra::QueryServiceObjectSecurity(): cannot identify SeSecurityPrivilege",
                            "sekra::QueryServiceObjectSecurity(): cannot read SD, see ex::GetErrWin32()"},
                           [&](void* buffer, DWORD length, DWORD& needed) {
                               return ZorPlatform::QueryServiceObjectSecurity(native, information, buffer, length,
                                                                              needed);
                           },
                           descriptor);
}

void RegGetKeySecurity(const CRegistryKey& key, SECURITY_INFORMATION information, sd& descriptor)
{
    ReadSecurityDescriptor({"sekra::RegGetKeySecurity(): cannot identify SeSecurityPrivilege",
                            "sekra::RegGetKeySecurity(): cannot read SD, see ex::GetErrWin32()"},
                           [&](void* buffer, DWORD length, DWORD& needed) {
                               // The registry call takes one in/out size: the buffer length goes
                               // in, and the needed length comes back in the same variable.
                               needed = length;
                               return ZorPlatform::RegGetKeySecurity(key, information, buffer, needed);
                           },
                           descriptor);
}

} // namespace sekra
} // namespace ZorAgent
