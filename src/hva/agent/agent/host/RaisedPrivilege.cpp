/*
 * Enables a named privilege in the constructor and restores its earlier state in the destructor,
 * logging a failure of either step instead of letting it escape.
 */
#include "host/RaisedPrivilege.h"

#include "rpc/base/Log.h"

namespace ZorAgent {

CRaisedPrivilege::CRaisedPrivilege(const wchar_t* name, const wchar_t* failureText,
                                   const wchar_t* restoreFailureText)
    : m_restoreFailureText(restoreFailureText)
{
    try {
        m_privilege = name;
        m_wasEnabled = m_privilege.Enable();
        // Set only after Enable succeeds, so a failed raise leaves the destructor nothing to
        // restore.
        m_raised = true;
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), failureText);
        e->Delete();
    }
}

CRaisedPrivilege::~CRaisedPrivilege()
{
    if (!m_raised)
        return;
    try {
        m_privilege.SetState(m_wasEnabled);
    } catch (sekra::ex* e) {
        ZorRpc::LogSysErrorCode(e->GetErrWin32(), m_restoreFailureText);
        e->Delete();
    }
}

} // namespace ZorAgent
