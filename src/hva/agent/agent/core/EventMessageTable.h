// The agent's event-log message table: the texts that an event viewer shows for
// the records the agent writes (identifier = severity bits | event code, the
// category = code / 1000). Texts use the event-log inserts: "%1" the record's
// string, "%n" a line break, "%0" no trailing line break; each line of a text
// ends in CR LF.
#pragma once

#include <cstdint>

namespace ZorAgent {

// The name of a category (1-6); null for any other number.
const wchar_t* EventCategoryName(unsigned category);

// The text of a message identifier; null when the table has none.
const wchar_t* EventMessageText(std::uint32_t identifier);

} // namespace ZorAgent
