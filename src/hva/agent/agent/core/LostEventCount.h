// The number of agent events that a stop could not store, kept beside the
// main database until storing works again, when the dropped-events warning
// takes it. The file is made with its full size while there is room and later
// written in place only, so that a stop on a full volume still records it. It
// is used only as a regular file of the agent's own user, never through a
// link, and holds exactly 20 digits and a line feed.
#pragma once

#include <wx/string.h>

namespace ZorAgent {

class CLostEventCount {
public:
    // The file that belongs to the main database file.
    explicit CLostEventCount(const wxString& databaseFile);

    const wxString& File() const { return m_file; }
    // The count in the file; 0 when there is none. A damaged file, or one
    // that is not a regular file of the agent's, is named in a warning (an
    // event-log record too) and counts nothing.
    long long Read() const;
    // Writes the count, making the file when it is missing; false when the
    // count could not be written.
    bool Write(long long count) const;
    // Makes the file whole, holding 0, unless it holds a count.
    void Reserve() const;

private:
    wxString m_file;
};

} // namespace ZorAgent
