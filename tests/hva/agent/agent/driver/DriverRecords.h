// Log records and SSL requests as the driver writes them, for the tests of
// the channel readers.
#pragma once

#include <string>

#include "support/SimulatedDriver.h"

namespace HvaTest {

// A log record: header (its size word, a marker byte at 4, the payload
// length and flag set when there is a payload) and payload.
inline std::string LogRecord(char marker, const std::string& payload, std::uint32_t sizeWord = 152)
{
    std::string header(152, '\0');
    header.replace(0, 4, Word(sizeWord));
    header[4] = marker;
    if (!payload.empty()) {
        header[124] = static_cast<char>(payload.size() & 0xFF);
        header[125] = static_cast<char>(payload.size() >> 8);
        header[132] = 0x02;
    }
    return header + payload;
}

// An SSL request: the data's length, a marker byte at 4, then the data.
inline std::string SslRequest(char marker, const std::string& data)
{
    std::string header(36, '\0');
    header.replace(0, 4, Word(static_cast<std::uint32_t>(data.size())));
    header[4] = marker;
    return header + data;
}

} // namespace HvaTest
