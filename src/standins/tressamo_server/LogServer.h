// The server's log server: it keeps each LOG_WRITE line exactly as received.
#pragma once

#include "Records.h"

namespace ZorPlatform::Standins {

constexpr const char16_t* LOG_SERVER_PIPE = u"Log_ServerNamePipe";
constexpr const char* LOG_SERVER_LABEL = "log_server";

inline void KeepLogLine(CRecords& records, const CRequest& request)
{
    records.Keep(LOG_SERVER_LABEL, request);
}

} // namespace ZorPlatform::Standins
