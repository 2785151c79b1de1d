// Access tokens and privileges. A priv adjusts the token of the thread that
// first uses it; on Linux that token is the thread's own capabilities
// (platform/Tokens.h), so a privilege raised here stays on this thread.
// Objects are not shared between threads.
#pragma once

#include <memory>

#include <sys/types.h>
#include <wx/string.h>

#include "host/sekra/Sid.h"
#include "platform/Tokens.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::HANDLE;

class token {
public:
    // Takes the handle over; none or INVALID_HANDLE_VALUE is refused.
    explicit token(HANDLE handle);
    // Opens the token of the process (on Linux named by its id).
    token(pid_t processId, DWORD desiredAccess);
    virtual ~token();
    token(const token&) = delete;
    token& operator=(const token&) = delete;

    // The information of the class, in a buffer the caller owns.
    std::unique_ptr<BYTE[]> GetTokenInfo(ZorPlatform::TOKEN_INFORMATION_CLASS information) const;
    sid GetOwner() const;
    sid GetPrimaryGroup() const;

private:
    HANDLE m_handle = nullptr;
};

class priv {
public:
    priv();
    virtual ~priv();
    priv(const priv&) = delete;
    // Selects a privilege by name.
    priv& operator=(const wchar_t* name);
    // Copies identifier and names and duplicates the other's token handle.
    priv& operator=(const priv& other);

    void LookupValue(const wchar_t* name);
    void LookupNames();
    void openToken();
    void closeToken();
    void SetHandle(HANDLE handle);
    // Whether it was enabled before.
    bool SetState(bool enable);
    bool Enable();

    const wxString& GetName() const { return m_name; }
    const wxString& GetDisplayName() const { return m_displayName; }

private:
    ZorPlatform::LUID m_luid{};
    wxString m_name;
    wxString m_displayName;
    HANDLE m_tokenHandle = nullptr;
};

} // namespace sekra
} // namespace ZorAgent
