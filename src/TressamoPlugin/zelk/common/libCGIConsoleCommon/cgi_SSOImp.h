// Single sign-on from the management console: the console's sign-on library
// "SSO_PKIHelper.dll" checks the session data of a request, parses it and
// builds the response for the browser.
#pragma once

#include <cstdint>

// Room of the response, its NUL included.
constexpr int SSO_RESPONSE_SIZE = 256;
// What the library is told as its time limit.
constexpr std::int32_t SSO_SESSION_TIMEOUT = 30000;

// The library's verdict on sessionData (the result of its
// En_SSO_PKI_IsSessionExpired), with its response copied into response
// (SSO_RESPONSE_SIZE bytes); 1 when the library or one of its functions
// cannot be loaded, response then untouched. The library comes from the
// server's "Web_TRESSA\Web\CGI" folder with useServerFolder, else from the
// running program's folder; it is loaded for the call only.
std::int32_t ValidateSSO(const char16_t* sessionData, const char* secondValue, const char* firstValue, char* response,
                         bool useServerFolder);
