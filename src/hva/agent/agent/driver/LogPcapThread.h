// The packet capture writer of the driver log reader: the driver's capture
// records become the packets of a capture file in the libpcap format,
// "hva_pcap" in the agent's log folder, each written at once and never
// folded, sent to syslog or queried.
#pragma once

#include <cstdint>
#include <string>

#include "driver/LoggerThread.h"

namespace ZorAgent {

class CLogPcapThread : public CLoggerThread {
public:
    // The libpcap global header: version 2.4, snapshot length 65536, Ethernet.
    static const std::string FILE_HEADER;

    CLogPcapThread();

    const char* GetName() override { return "CLogPcapThread"; }

protected:
    bool FormatRecord(const CDriverLogRecord& record, std::string& text, std::int64_t& firstTime,
                      std::int64_t& lastTime) override;
    bool ProcessLogEntry(const std::string& text, std::int64_t firstTime, std::int64_t lastTime,
                         const CDriverLogRecord& record) override;
    bool WriteFileHeader() override;

private:
    std::uint32_t m_lastConfigurationTick = 0;
};

// The capture record of a driver record: its 16-byte header (time, captured
// length, length on the wire) and the frame bytes, the header copies that
// the record holds and its payload. Empty for bytes that do not hold a whole
// record header.
std::string FormatCaptureRecord(const CDriverLogRecord& record);

} // namespace ZorAgent
