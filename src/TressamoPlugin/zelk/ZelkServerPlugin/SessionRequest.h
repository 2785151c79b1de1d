// The session request of the console UI request: the console's cookie read
// for its session and key, the request text with the add-on's account, and
// its exchange with the session service of the add-on's manager, one UDP
// datagram each way on 127.0.0.1:4121.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WipingString.h"

// The service's address.
constexpr std::uint32_t SESSION_SERVICE_ADDRESS = 0x7F000001;
constexpr std::uint16_t SESSION_SERVICE_PORT = 4121;
// The room of the request, its NUL included, and of the answer.
constexpr std::size_t SESSION_REQUEST_UNITS = 260;
constexpr std::size_t SESSION_ANSWER_BYTES = 1024;
// Settings of the exchange's time-outs (milliseconds, 10,000 by default).
constexpr const char* SESSION_SEND_TIMEOUT_VARIABLE = "HVA_ZELK_SESSION_SEND_TIMEOUT_MS";
constexpr const char* SESSION_RECEIVE_TIMEOUT_VARIABLE = "HVA_ZELK_SESSION_RECEIVE_TIMEOUT_MS";
constexpr unsigned SESSION_TIMEOUT_DEFAULT_MS = 10000;

// The tokens of text between runs of delimiter characters, each trimmed of
// white space at both ends; no empty token comes from a run of delimiters.
std::vector<std::u16string> SplitTokens(const std::u16string& text, const std::u16string& delimiters);

// The values of the "session" and "key" parts of a cookie ("name=value"
// parts separated by ";"; names case-sensitive; a part without exactly one
// "=" is skipped; a later part replaces an earlier one). True when both are
// not empty.
bool ParseConsoleCookie(const std::u16string& cookie, std::u16string& session, std::u16string& key);
// The cookie for a log line: the values of its "session" and "key" parts
// masked.
std::u16string MaskedConsoleCookie(const std::u16string& cookie);

// The text with each of $+,/:;=?@#%&<>{}[]'\`" as "%" and two upper-case
// hexadecimal digits; every other character as it is.
// Wiping, as the text may be a password.
ZorPlatform::CWipingU16String PercentEncode(std::u16string_view text);

// "username=<user>&password=<password>", with "&sessionID=<session>&sessionKey=<key>"
// when withSession; each value percent-encoded.
ZorPlatform::CWipingU16String SessionRequestText(std::u16string_view user, std::u16string_view password,
                                                bool withSession, std::u16string_view session, std::u16string_view key);

// One exchange with the session service over a socket connected to it, so
// that only its datagrams are taken: 1 when an answer arrived (reply holds
// it, the rest zero), -1 otherwise. Reply is cleared first (unless the
// request is null), so a failed exchange leaves an empty answer.
std::int32_t GetUDPClient(const char* request, char (&reply)[SESSION_ANSWER_BYTES]);
