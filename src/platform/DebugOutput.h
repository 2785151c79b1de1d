// OutputDebugString: text for whatever debugger output viewer is listening.
// Here a viewer (the stand-in hva_debug_viewer) binds a datagram socket in
// an owner-only folder of the platform root; each line of a text goes to it
// as one datagram, without its line end. With no viewer bound the text goes
// nowhere, as on Windows when no debugger listens.
#pragma once

#include <string>

namespace ZorPlatform {

void OutputDebugStringA(const char* text);
// UTF-16 text, sent as UTF-8.
void OutputDebugStringW(const char16_t* text);

// The folder (owner-only) and the socket that a viewer binds.
std::string DebugOutputFolder();
std::string DebugOutputSocketPath();

} // namespace ZorPlatform
