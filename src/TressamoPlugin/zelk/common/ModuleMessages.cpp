/*
 * Formats a message of a module's message table through the platform formatter; LoadMessageText
 * retries once in language 0 when the table lacks the asked language. The retry depends on
 * FormatMessageFromModule leaving the formatter's result as the thread's last error.
 */
#include "zelk/common/ModuleMessages.h"

#include "platform/LastError.h"
#include "platform/MessageTables.h"

using namespace ZorPlatform;

std::u16string FormatMessageFromModule(DWORD messageId, DWORD languageId, const std::string& moduleFile,
                                       const ZelkMessageInserts& inserts)
{
    std::u16string text;
    const DWORD result = ZorPlatform::FormatMessageFromModule(moduleFile, messageId, languageId, inserts, text);
    // Set on success too, so a caller's GetLastError never sees an older error.
    SetLastError(result);
    if (result != ERROR_SUCCESS)
        text.clear();
    return text;
}

std::u16string LoadMessageText(DWORD messageId, DWORD languageId, const std::string& moduleFile,
                               const ZelkMessageInserts& inserts)
{
    std::u16string text = FormatMessageFromModule(messageId, languageId, moduleFile, inserts);
    // Only a missing language leads to the retry, and language 0 itself is never retried.
    if (text.empty() && languageId != 0 && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND)
        text = FormatMessageFromModule(messageId, 0, moduleFile, inserts);
    return text;
}
