// The exception of the NT security classes. Every failure throws a pointer to
// an ex made with new; whoever catches it deletes it (Delete). A function
// that catches one from a callee adds a context frame and rethrows the same
// object, so the code, Win32 error and data stay those of the first failure.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace ZorAgent {
namespace sekra {

using ZorPlatform::DWORD;

enum errCode {
    errNone = 0,
    errBadHopIndex,
    errTooManySubAuths,
    errInvalidSid,
    errInvalidSubAuthIndex,
    errNoMemory,
    errBufferTooSmall,
    errInvalidAce,
    errInvalidAcl,
    errInvalidAceIndex,
    errStubbornPriv,
    errQueryToken,
    errDupTokenHandle,
    errOpenToken,
    errCloseToken,
    errInvalidPriv,
    errUnreadableSD,
    errUnwritableSD,
    errInvalidSD,
    errNoPrefixSid,
    errInvalidHandle,
    errAdjustToken,
    errNetApi32,
    errMaxError // bound, never stored
};

// The module recorded in each frame.
enum module { modPriv, modSd, modApis, modSid, modToken, modAcl, modAce };

const char* ModuleName(module which);

class ex {
public:
    struct frame {
        module mod;
        int line;
        std::string message;
    };

    // A code of errMaxError or above is stored as errNone.
    ex(module mod, int line, errCode code, const char* message, DWORD errWin32 = 0, DWORD data = 0);
    virtual ~ex() = default;
    virtual void Delete();

    void AddContext(module mod, int line, const char* message);

    errCode GetErrCode() const { return m_code; }
    DWORD GetErrWin32() const { return m_errWin32; }
    DWORD GetData() const { return m_data; }
    // The thrower's frame first, then the context added on the way up.
    const std::vector<frame>& GetFrames() const { return m_frames; }

private:
    std::vector<frame> m_frames;
    errCode m_code;
    DWORD m_errWin32;
    DWORD m_data;
};

} // namespace sekra
} // namespace ZorAgent
