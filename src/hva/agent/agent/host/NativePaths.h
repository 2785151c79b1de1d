// File names are bytes to the system and Unicode text to the agent. A name
// that is not UTF-8 keeps its bytes through the round trip: each byte that
// does not decode stands as one character of a private-use range (as the
// GUI library's UTF-8 conversion maps them), which encodes back to that
// byte. Every path the agent hands to the system goes through ToNativePath.
#pragma once

#include <string>

#include <wx/string.h>

namespace ZorAgent {

std::string ToNativePath(const wxString& path);
wxString FromNativePath(const std::string& path);

} // namespace ZorAgent
