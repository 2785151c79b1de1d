/*
 * Builds the heap-allocated exception of the security classes: the constructor clamps the code and
 * records the thrower's frame, and AddContext appends each later frame.
 */
#include "host/sekra/Ex.h"

namespace ZorAgent {
namespace sekra {

const char* ModuleName(module which)
{
    static const char* const NAMES[] = {"priv", "sd", "apis", "sid", "token", "acl", "ace"};
    return NAMES[which];
}

// An out-of-range code, such as -1 or errMaxError itself, is kept as errNone.
ex::ex(module mod, int line, errCode code, const char* message, DWORD errWin32, DWORD data)
    : m_code(code < errNone || code >= errMaxError ? errNone : code), m_errWin32(errWin32), m_data(data)
{
    AddContext(mod, line, message);
}

void ex::Delete()
{
    delete this;
}

void ex::AddContext(module mod, int line, const char* message)
{
    m_frames.push_back(frame{mod, line, message});
}

} // namespace sekra
} // namespace ZorAgent
