// What the console pages need to know of the antivirus server on whose
// machine they run: its folders, the Brix Manager's version, the console's
// login cookie and sessions, and a handful of its settings. Each call reads
// the registry, the INI files and the session key files afresh and writes
// only into the caller's buffer.
#pragma once

#include <cstdint>

// Path types: 0 the add-on's temporary folder, 1 the add-on folder, 2 the
// download folder, 3 the server folder. 0, or 1 for another type.
unsigned VantorSrv_GetPathInfo(unsigned type, const char16_t* vantorId, unsigned size, char16_t* buffer);
// 0 (the buffer untouched when no Brix Manager is installed), or 1011 when
// the add-on's registry key cannot be opened.
int VantorSrv_GetBRIXVersionInfo(char16_t* buffer, unsigned size);
// Setting 0: the Set-Cookie lines that refresh the request's login cookies,
// with their NUL. 0, 1 for another setting, 122 when they do not fit size.
unsigned VantorSrv_GetHTTPHeader(int id, char16_t* buffer, unsigned size);
// Whether the console's login session of the id and key has expired, by the
// server's cookie period: 0 live (with keepAlive its refreshed Set-Cookie
// lines in the buffer), 1 expired, unknown or not matching, 122 buffer too
// small, -1 no stamp or no server folder.
int VantorSrv_HasLoginSessionExpired(const char16_t* sessionId, const char16_t* sessionKey, bool keepAlive, char16_t* buffer,
                                     unsigned size);
// The setting's text; length in: the buffer's capacity, out: the characters
// written (no NUL after a text that fills it). 0, or -1 too small, -2 unknown
// id, -3 an INI file cannot be opened or the web service is not installed,
// -4 the server folder is unknown.
int VantorSrv_GetTRESSASetting(int id, char16_t* buffer, unsigned* length);

constexpr int VANTOR_BRIX_KEY_MISSING = 1011;
constexpr unsigned VANTOR_BUFFER_TOO_SMALL = 122;
constexpr int VANTOR_SETTING_TOO_SMALL = -1;
constexpr int VANTOR_SETTING_UNKNOWN = -2;
constexpr int VANTOR_SETTING_NOT_READABLE = -3;
constexpr int VANTOR_SETTING_NO_SERVER = -4;
