/*
 * Splits a log message into its parts. The loop takes the "!" and "^" prefixes from the front, one
 * at a time, and stops at the first character that is neither mark or at a mark with no partner.
 * The remainder becomes the message, which is then checked for an event code before a bar. For
 * example, "!3010!disk full" gives one record {3010, "disk full"} and the message "disk full",
 * which has no bar and so is no event.
 */
#include "core/AgentEventText.h"

namespace ZorAgent {

namespace {

// The decimal digits from the start position on (none: 0); too many digits
// wrap rather than overflow.
template <typename Number>
Number LeadingNumber(const wxString& text, size_t start)
{
    std::uint64_t value = 0;
    for (size_t i = start; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // The narrowing cast keeps only the low bits when the value does not fit the target type, such
    // as an int code.
    return static_cast<Number>(value);
}

// The bar may sit at index 1 to 4. In "5004|1|2" it sits at 4, so the code is 5004 and the data is
// "1|2".
constexpr size_t MAX_CODE_LENGTH = 4;

} // namespace

CAgentEventText ParseAgentEventText(const wxString& text)
{
    CAgentEventText parsed;
    size_t position = 0;
    while (position < text.length() && (text[position] == '!' || text[position] == '^')) {
        wxUniChar mark = text[position];
        size_t closing = text.find(mark, position + 1);
        // A prefix that is never closed is part of the message.
        if (closing == wxString::npos)
            break;
        if (mark == '!') {
            // The record text runs to the end of the whole text, so it includes any later prefixes
            // and the event text.
            wxString recordText = text.Mid(closing + 1);
            if (!recordText.empty())
                parsed.eventLogRecords.push_back({LeadingNumber<unsigned long>(text, position + 1), recordText});
        } else {
            parsed.hasTime = true;
            // When there are several "^" prefixes, the last one sets the time.
            parsed.seconds = LeadingNumber<std::int64_t>(text, position + 1);
        }
        position = closing + 1;
    }
    parsed.message = text.Mid(position);
    size_t bar = parsed.message.find('|');
    if (bar != wxString::npos && bar >= 1 && bar <= MAX_CODE_LENGTH) {
        parsed.isEvent = true;
        // Only the leading digits count. With "ab|x", isEvent is still true but the code is 0.
        parsed.code = LeadingNumber<int>(parsed.message, 0);
        parsed.data = parsed.message.Mid(bar + 1);
    }
    return parsed;
}

} // namespace ZorAgent
