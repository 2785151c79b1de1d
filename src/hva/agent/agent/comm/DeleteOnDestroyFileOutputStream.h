// A file written for a reader that takes it by name (the log inspection
// engine's configuration files, the parts of a diagnostic package) and removed
// when the stream goes. The file is created owner-only and without following a
// link, so a link or device planted under its name is neither written nor
// removed.
#pragma once

#include <wx/string.h>
#include <wx/wfstream.h>

namespace ZorAgent {

class CDeleteOnDestroyFileOutputStream : public wxFileOutputStream {
public:
    explicit CDeleteOnDestroyFileOutputStream(const wxString& path);
    // Closes the file and, when it had opened, removes it.
    ~CDeleteOnDestroyFileOutputStream() override;

    bool IsOpened() const { return m_opened; }
    const wxString& GetPath() const { return m_path; }

private:
    const wxString m_path;
    const bool m_opened;
};

} // namespace ZorAgent
