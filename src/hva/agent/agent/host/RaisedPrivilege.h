// A privilege that a gatherer enables on the calling thread for the length of
// its call (platform/Tokens.h: privileges are the thread's capabilities), and
// puts back to the state it found.
#pragma once

#include "host/sekra/Token.h"

namespace ZorAgent {

class CRaisedPrivilege {
public:
    // When the privilege cannot be enabled, the failure is logged with the
    // text and nothing is put back later.
    CRaisedPrivilege(const wchar_t* name, const wchar_t* failureText,
                     const wchar_t* restoreFailureText = L"unable to restore old thread privileges.");
    // Puts the state back; a failure logs the restore failure text.
    ~CRaisedPrivilege();
    CRaisedPrivilege(const CRaisedPrivilege&) = delete;
    CRaisedPrivilege& operator=(const CRaisedPrivilege&) = delete;

    bool IsRaised() const { return m_raised; }

private:
    sekra::priv m_privilege;
    bool m_raised = false;
    bool m_wasEnabled = false;
    const wchar_t* m_restoreFailureText;
};

} // namespace ZorAgent
