// The add-on's registration with the antivirus server's add-on manager, which
// the server plug-in and the server deployment agent both carry: the record
// that names the add-on, its plug-in file, its uninstall command and its
// console links, its message, and the register and unregister exchanges over
// the add-on manager's command pipe. Every line goes to the debug log.
#pragma once

#include <cstdint>
#include <string>

#include "zelk/common/util_ipc_msg_buffer.h"

struct VantorTriple {
    const char16_t* wpszFirst;
    const char16_t* wpszSecond;
    std::int32_t iThird;
};

struct VantorUIExtensionData {
    const char16_t* wpszGroupId;
    const char16_t* wpszExtensionFileName;
    const char16_t* wpszDescription;
    std::uint8_t bAllowed;
    std::uint8_t bUIDeletable;
};

struct VantorLink {
    const char16_t* wpszLinkName;
    // Relative to the console's HTML folder.
    const char16_t* wpszLinkURL;
};

// Texts and arrays stay the caller's.
struct VantorPluginInfo {
    std::int32_t iSize;
    const char16_t* wpszVantorID;
    const char16_t* wpszVersion;
    const char16_t* wpszFolder1;
    const char16_t* wpszFolder2;
    const char16_t* wpszModulePath;
    const char16_t* wpszUninstallCommand;
    std::int32_t iTotalTripleCount;
    const VantorTriple* pTriples;
    std::int32_t iTotalUIExtensionDataCount;
    const VantorUIExtensionData* pUIExtensionData;
    std::int32_t iTotalLinkCount;
    const VantorLink* pLinks;
};

// The add-on's identifier with the add-on manager.
constexpr const char16_t* ZELK_VANTOR_ID = u"TRESSA_ADDON_ZELK";
// Message and reply ids.
constexpr std::int32_t VANTOR_REGISTER_MESSAGE = 1115;
constexpr std::int32_t VANTOR_REGISTER_REPLY = 1116;
constexpr std::int32_t VANTOR_UNREGISTER_MESSAGE = 1117;
constexpr std::int32_t VANTOR_UNREGISTER_REPLY = 1118;

// The add-on root folder with its trailing "\", once GetInstallPath found it;
// "" until then.
const std::u16string& AddonRoot();
// Finds the add-on root: 0, or the lookup's error (the root then keeps what it held).
std::int32_t GetInstallPath();
// The server's root folder and "\Addon" as the add-on root: 0, or
// ERROR_PATH_NOT_FOUND when the server's folder cannot be read or the root
// would not fit.
std::int32_t VantorSrv_GetPathInfo();

// The record as the add-on manager reads it: the id, the six texts (null as
// ""), then each list's count and entries. A list without entries is written
// with the count 0.
void SerializeVantorData(std::int32_t messageId, CIPCMsgBuffer& message, const VantorPluginInfo& record);
// The add-on manager's status (0 registered), or 1 when there is no record,
// no reply within the pipe transport's reply time-out, a wrong reply or one
// cut short; another failure of the message buffer gives its code.
std::int32_t VantorSrv_Register(const VantorPluginInfo* record);
std::int32_t VantorSrv_Unregister(const VantorPluginInfo* record);

// One command to the add-on manager: the command, the reply pipe's name, the
// message's byte count and the message as text, two zero bytes appended to
// message first. True when the manager took it and closed the reply pipe
// within the reply time-out; its bytes are then appended to reply.
bool BRIXCmdMgr_SendCommand(const char16_t* command, CIPCMsgBuffer& message, CIPCMsgBuffer& reply);
