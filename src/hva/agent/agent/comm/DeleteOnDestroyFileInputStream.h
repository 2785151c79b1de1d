// A file handed to a session as the body of an answer and removed once it has
// been sent (a diagnostic package is fetched once). The file is opened without
// following a link, so a link planted under its name is neither read nor
// removed.
#pragma once

#include <wx/string.h>
#include <wx/wfstream.h>

namespace ZorAgent {

class CDeleteOnDestroyFileInputStream : public wxFileInputStream {
public:
    explicit CDeleteOnDestroyFileInputStream(const wxString& path);
    ~CDeleteOnDestroyFileInputStream() override;

    bool IsOpened() const { return m_opened; }

private:
    const wxString m_path;
    const bool m_opened;
};

} // namespace ZorAgent
