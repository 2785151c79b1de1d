// The failures the user must see: texts of the module's message table, in
// the installation's language, recorded with a code in the add-on's
// component record of the add-on registry, where the console's Brix Manager
// reads them ("LastErrorOccurred", "LastErrorCode", "LastErrorMsg").
//
// The message table's source is ZelkPatchAgentMessages.txt beside this file
// (ids and languages in one catalogue); the module carries it in its
// message-table section (hva_module_resources MESSAGE_TABLE, CMake variable
// ZELK_PATCH_AGENT_MESSAGES).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinPrintf.h"
#include "platform/WinTypes.h"
#include "zelk/common/ModuleMessages.h"

// The messages; the comments name their inserts.
enum ZelkMessageId : ZorPlatform::DWORD {
    // Brix Manager older than 1.0.3151.
    MSG_BRIX_VERSION_TOO_OLD = 0xC0000001,
    // Required MB (%1!u!), available MB (%2!u!), the path of the drive (%3!.2s!).
    MSG_DISK_SPACE = 0xC0000002,
    // The header of the missing components, ending with a line break.
    MSG_COMPONENTS_MISSING = 0xC0000003,
    // Windows Installer: major (%1) and minor (%2) as texts.
    MSG_WINDOWS_INSTALLER = 0xC0000004,
    MSG_MDAC = 0xC0000005,
    // .NET Framework: the version text (%1).
    MSG_DOTNET = 0xC0000006,
    MSG_NO_SYSTEM_FOLDER = 0xC0000007,
    // The key path (%1).
    MSG_REGISTRY_NOT_WRITABLE = 0xC0000008,
    MSG_SQL_RESTART = 0xC0000009,
    // The setup program's folder name (%1, "100" or "90").
    MSG_SQL_FAILED = 0xC000000A,
    // The MSI log file (%1) and the install folder (%2).
    MSG_ADDON_FAILED = 0xC000000B,
};

// VantorSrv_SetLastError's results.
constexpr std::int32_t REPORT_RECORDED = 0;
constexpr std::int32_t REPORT_TEXT_TOO_LONG = 122;
constexpr std::int32_t REPORT_NO_COMPONENT = 1011;
// The longest recorded text, in characters.
constexpr std::size_t REPORT_TEXT_LIMIT = 4096;

// The message of the agent's module in the installation's language
// (PatchAgentState()).
std::u16string AgentMessage(ZorPlatform::DWORD messageId, const ZelkMessageInserts& inserts = {});

// Records the text without one final "." or U+3002, and the code:
// VantorSrv_SetLastError's result.
std::int32_t ReportError(const std::u16string& text, ZorPlatform::DWORD code);
// Records the text (length in characters) and code in the component record
// of "TRESSA_ADDON_ZELK" with the agent's plug-in version: REPORT_RECORDED;
// REPORT_TEXT_TOO_LONG for 4098 characters or more; REPORT_NO_COMPONENT when
// the add-on registry or the record is missing.
std::int32_t VantorSrv_SetLastError(const char16_t* text, ZorPlatform::DWORD code, std::size_t length);
