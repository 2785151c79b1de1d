// The client deployment agent's side of the add-on manager: registering the
// client plug-in (with its About and uninstall commands), unregistering and
// unloading it, and Report (ReportMessage.cpp, which the client plug-in
// carries too), which sends every install and removal result to the server
// plug-in. Lines go to the module's log domain (AgentLog.h).
#pragma once

#include <cstdint>

// Report message ids.
enum : std::int32_t {
    REPORT_INSTALL_RESULT = 1,
    REPORT_REMOVAL_RESULT = 2,
    REPORT_POST_INSTALL = 3,
};

// The install report of a registration that failed: its status and text.
constexpr std::int32_t REPORT_STATUS_REGISTRATION_FAILED = 8;
constexpr char16_t REGISTRATION_FAILED_TEXT[] =
    u"Registration of Zelk Client failed - Zelk Client installation not continuing";

// The reply code when the server's reply could not be read.
constexpr std::int32_t REPORT_REPLY_UNREADABLE = -2;

// The module setting that makes registration and unregistration try once
// instead of ten times (set by the rundll-style and custom-action entries).
void SetSingleTryRegistration(bool singleTry);
bool SingleTryRegistration();

// clientFolder: the add-on's client folder without trailing "\";
// agentVersion "a.b.c" (shown as a.b.0.c in the About command). The last
// VantorCNT_Register result; while the add-on manager is not running, up to
// ten calls with a 30-second pause after each failed one.
std::int32_t RegisterZELKClientWithVantor(const char16_t* clientFolder, const char16_t* agentVersion,
                                          const char16_t* pluginVersion);
// The last VantorCNT_Unregister result, retried as registration is.
std::int32_t UnregisterZELKClientWithVantor();
// The VantorCNT_UnloadPLS result, one try.
std::int32_t UnloadClientPlugin();

// Sends the report {messageId, status, error, text} (a null text as "") to
// the server plug-in: up to eight tries 20 seconds apart. 0 when it was
// delivered and the reply read; the last VantorCNT_SendData error when every
// try failed (-10007, -10004 and -10002 end the tries at once); the message
// buffer's error code (0 out of range, 1 invalid buffer) when the reply could
// not be read. *replyCode (when given): the reply's first 32-bit integer, -1
// when nothing was delivered, REPORT_REPLY_UNREADABLE when unreadable.
std::int32_t Report(std::int32_t messageId, std::int32_t status, std::int32_t* replyCode, const char16_t* text,
                    std::int32_t error);
// Report as the client plug-in sends it: no reply code is kept.
std::int32_t Report(std::int32_t messageId, std::int32_t status, const char16_t* text, std::int32_t error);
