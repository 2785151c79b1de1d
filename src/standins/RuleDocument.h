// The payload compiler's reading of the agent's rule document: the "fset"
// element with its settings, contexts, interface configurations, packet
// engine, connection types, payload filters and SSL settings, each with the
// attributes the agent always writes. The content of "context", "conType" and
// "PayloadFilter" is rule code of the payload engine, taken as it is.
//
// The document holds secret rule code: a report names the line, the column
// and the element by this reader's own words, never a byte of the document.
#pragma once

#include <string>
#include <vector>

#include "platform/CompiledConfiguration.h"

namespace ZorPlatform {

// Checks a document (UTF-8 bytes) and collects its "SystemSetting" elements in
// document order. False with a report such as
//   line 4, column 2, element "PacketEngine": an element that does not belong here
bool CheckRuleDocument(const std::string& document, std::vector<CCompiledSetting>& settings, std::string& report);

} // namespace ZorPlatform
