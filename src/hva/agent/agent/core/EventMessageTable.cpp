/*
 * Maps event categories and message identifiers to the texts an event viewer shows. Categories are
 * found by their position in a fixed array, and messages by a linear scan of a constant table.
 * Both lookups return pointers into static storage that stay valid for the whole program, and null
 * for anything the tables do not list.
 */
#include "core/EventMessageTable.h"

#include <iterator>

namespace ZorAgent {

namespace {

const wchar_t* const CATEGORIES[] = {
    L"Driver Communication", L"Configuration", L"OS Interface", L"HVM Communication", L"Agent", L"Logging",
};

struct CEventMessage {
    std::uint32_t identifier;
    const wchar_t* text;
};

const CEventMessage MESSAGES[] = {
    {0x80007530u, L"A reboot is required due to a driver update.%0\r\n"},
    {0x80007531u, L"Please Reboot%0\r\n"},
    {0xC00003ECu, L"Unable to install/upgrade the driver. Activity log is%n\r\n%1\r\n"},
    {0xC00007D1u, L"%1\r\n"},
    {0xC0000BBDu, L"A system API returned an error.\r\n%1\r\n"},
    {0xC0000BC0u, L"Unable to create/access the machine-specific key.\r\n"},
    {0xC0000BC1u, L"The application window is being asked to close and we are unable to veto the request.\r\n"},
    {0xC0000BC2u, L"Unable to access local database. Database error is%n\r\n%1\r\n"},
    {0xC0001389u, L"A run-time error occurred in the application.%n%n%1\r\n"},
    {0xC00013ECu, L"A run-time error occurred in the application.%n%nAn application crash dump file has been saved "
                  L"in: %1%n%nAn agent diagnostic package will automatically pick up the above file if crash dump "
                  L"collection is enabled.\r\n"},
    {0xC0001771u, L"%1\r\n"},
};

} // namespace

const wchar_t* EventCategoryName(unsigned category)
{
    // Categories are 1-based, so category 1 is CATEGORIES[0]. Zero and anything past the array's
    // size (6) give null, which also keeps category - 1 from underflowing.
    if (category < 1 || category > std::size(CATEGORIES))
        return nullptr;
    return CATEGORIES[category - 1];
}

const wchar_t* EventMessageText(std::uint32_t identifier)
{
    // With eleven entries a linear scan is cheap. The first match wins, so every identifier must
    // appear only once in MESSAGES.
    for (const CEventMessage& message : MESSAGES) {
        if (message.identifier == identifier)
            return message.text;
    }
    return nullptr;
}

} // namespace ZorAgent
