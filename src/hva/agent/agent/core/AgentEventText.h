// The text of an agent event. A log message may begin with any number of
// prefixes: "!" code "!" asks for an event-log record whose text is everything
// after the closing "!"; "^" seconds "^" gives the event its own time. The
// rest is an event when its first bar is one to four characters in: the
// number before the bar is the event code, the text after it the data.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/string.h>

namespace ZorAgent {

struct CEventLogRequest {
    unsigned long code;
    wxString text;
};

struct CAgentEventText {
    std::vector<CEventLogRequest> eventLogRecords;
    bool hasTime = false;
    std::int64_t seconds = 0;
    // The message after the prefixes.
    wxString message;
    bool isEvent = false;
    int code = 0;
    wxString data;
};

CAgentEventText ParseAgentEventText(const wxString& text);

} // namespace ZorAgent
