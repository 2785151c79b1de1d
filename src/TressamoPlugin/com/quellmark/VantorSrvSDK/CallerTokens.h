// Texts that callers hand the SDK and that it sends as tokens of command
// lines and as parts of the service URI: each must be what it claims to be,
// so that no caller text can add a token, a line or a URI parameter.
#pragma once

// 8-4-4-4-12 hexadecimal digits, the whole in braces or not.
bool IsClientGuid(const char16_t* text);
// 1 to 64 letters, digits, "_", "-" and ".".
bool IsVantorId(const char16_t* text);
