// Messages of a module's own message table (the add-on modules' localised
// texts), formatted in a language with typed inserts.
#pragma once

#include <string>
#include <vector>

#include "platform/WinPrintf.h"
#include "platform/WinTypes.h"

// The languages the add-on modules' tables carry.
constexpr ZorPlatform::DWORD ZELK_MESSAGE_LANGUAGES[] = {1028, 1031, 1033, 1036, 1041, 1042, 1045, 1049, 2052, 3082};

using ZelkMessageInserts = std::vector<ZorPlatform::CFormatArg>;

// The message of the module file's table in the language: empty on failure,
// with the formatter's error as the thread's last error (0 on success).
std::u16string FormatMessageFromModule(ZorPlatform::DWORD messageId, ZorPlatform::DWORD languageId,
                                       const std::string& moduleFile, const ZelkMessageInserts& inserts);
// As above; a language that the table lacks (1815) is tried again with
// language 0, which the platform chooses.
std::u16string LoadMessageText(ZorPlatform::DWORD messageId, ZorPlatform::DWORD languageId,
                               const std::string& moduleFile, const ZelkMessageInserts& inserts);
