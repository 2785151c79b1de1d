// The module's log: lines of the log4x domain "zelk.client.pagent" at the
// levels LOG4X_ERROR to LOG4X_DETAIL. Nothing is written until the domain is
// open as the module's current domain.
#pragma once

constexpr const char* AGENT_LOG_DOMAIN = "zelk.client.pagent";

// A Windows printf format in UTF-16.
void AgentLog(int level, const char16_t* format, ...);
