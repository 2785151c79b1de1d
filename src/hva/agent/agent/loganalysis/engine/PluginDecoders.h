// Log formats decoded by built-in code instead of a decoder's regular
// expression: packet-filter logs, a web-security gateway's comma-separated logs,
// a firewall appliance's key=value logs, and alert lines of another instance of
// this engine. A decoder names one with "plugin_decoder".
#pragma once

#include "loganalysis/engine/Decoders.h"

namespace ZorAgent {

// Runs the named plug-in's initialisation and returns its decoding function;
// null for an unknown name.
PluginDecoder InitPluginDecoder(const char* name);

// The decoding functions; each fills what the line holds and returns 0.
int PF_Decoder(EngineEvent* event);
int SymantecWS_Decoder(EngineEvent* event);
int SonicWall_Decoder(EngineEvent* event);
int VordakAlert_Decoder(EngineEvent* event);

// Forgets the firewall appliance's compiled patterns.
void ResetPluginDecoders();

} // namespace ZorAgent
