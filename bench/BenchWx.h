// wxWidgets set up for a benchmark program, whose messages go to standard
// error.
#pragma once

#include <wx/init.h>
#include <wx/log.h>

namespace HvaBench {

class CBenchWx {
public:
    CBenchWx()
    {
        if (m_wx.IsOk())
            delete wxLog::SetActiveTarget(new wxLogStderr());
    }
    bool IsOk() const { return m_wx.IsOk(); }

private:
    wxInitializer m_wx;
};

} // namespace HvaBench
