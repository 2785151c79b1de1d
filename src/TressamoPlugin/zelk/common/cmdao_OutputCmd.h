// The console CGI library's requests to the antivirus server's command
// handler: each builds its line with a fresh brix::CCmdProtocol and a fresh
// reply-pipe name of tag "0202", sends it with cmdao_PipeSendAndRecv and
// reads the reply's tokens.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

std::u16string cmdao_MakeReplyPipeName(const char16_t* command);

// One request of byteCount bytes (UTF-16, no NUL); see SendToCommandHandler.
bool cmdao_PipeSendAndRecv(const char16_t* request, ZorPlatform::DWORD byteCount, const char16_t* replyPipe, std::u16string& reply);

// "CMDHO_GET_INI_INT": section, key, default, INI file ("" when none); value
// is the reply read by _wtoi, 0 when the exchange failed.
bool cmdao_GetIniInt(const char16_t* section, const char16_t* key, std::int32_t defaultValue, std::int32_t& value,
                     const char16_t* iniFile);
// "CMDHO_GET_ACCOUNT_BY_INDEX": true only when the handler's first token is non-zero.
bool cmdao_GetAccountByIndex(std::int32_t index, std::u16string& account);
// "CMDHO_IS_DATABASE_BACKUP_IN_PROGRESS": the flag and eight 16-bit tokens in
// the order day, day of week, hour, milliseconds, minute, month, second,
// year; untouched when the exchange failed.
bool cmdao_IsDatabaseBackupInProgress(bool& inProgress, ZorPlatform::SYSTEMTIME& time);
// "CMDHO_GET_SSO_CFG": the whole reply.
bool cmdao_GetSSOConfig(std::u16string& config);
